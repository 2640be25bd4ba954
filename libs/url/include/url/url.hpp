#pragma once
// Absolute URLs parsed the way browsers parse them (the WHATWG URL Standard's basic parser,
// without a base URL): tabs and newlines dropped, surrounding controls and blanks stripped,
// special schemes with their default ports and host rules, IPv4 hosts in every number form,
// IPv6 hosts, internationalized domain names through UTS 46, percent-encoding of the parts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace skiv::url {

// Why a text is no URL. The names are the log forms (error_name); error_text is the message.
enum class ParseError {
    EmptyHost,
    IdnaError,
    InvalidPort,
    InvalidIpv4Address,
    InvalidIpv6Address,
    InvalidDomainCharacter,
    RelativeUrlWithoutBase,
    RelativeUrlWithCannotBeABaseBase,
    SetHostOnCannotBeABaseUrl,
    Overflow,
};

std::string_view error_name(ParseError e);  // "EmptyHost"
std::string_view error_text(ParseError e);  // "empty host"

class Url {
  public:
    // The whole URL in its serialized (normalised) form.
    const std::string& href() const { return href_; }
    // Lower case, without the colon.
    std::string_view scheme() const { return scheme_; }
    std::string_view username() const { return username_; }
    std::string_view password() const { return password_; }
    // The serialized host: a domain in ASCII, a dotted IPv4 address, an IPv6 address in
    // brackets, or an opaque host; nothing for URLs without authority (mailto:, a:/b).
    const std::optional<std::string>& host() const { return host_; }
    // Nothing when absent or the scheme's default.
    std::optional<std::uint16_t> port() const { return port_; }
    // The serialized path ("/a/b", or the opaque path of mailto:x).
    std::string path() const;
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }
    bool has_opaque_path() const { return opaque_path_.has_value(); }
    bool is_special() const;

  private:
    friend class Parser;
    void serialize();

    std::string href_;
    std::string scheme_, username_, password_;
    std::optional<std::string> host_;
    std::optional<std::uint16_t> port_;
    std::vector<std::string> segments_;
    std::optional<std::string> opaque_path_;
    std::optional<std::string> query_, fragment_;
};

Result<Url, ParseError> parse(std::string_view input);

}  // namespace skiv::url
