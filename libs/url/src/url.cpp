/*
 * Turns a text into a Url by browser rules. parse() trims and cleans the input, replaces broken
 * UTF-8, and hands the bytes to Parser. Parser::run then feeds step one byte at a time, and
 * finally an end marker. Each state either consumes the byte, collects it in buffer_, or sets
 * again_ so the next state sees the same byte; the Authority state also moves p_ back to rescan
 * host text. Hosts go through parse_host, which picks bracketed IPv6, an opaque host for
 * non-special schemes, or a domain mapped by the IDNA library and then tested as IPv4. Parser
 * fills Url's private fields as a friend, serialize builds href after the last byte, and the first
 * ParseError stops everything.
 */
#include "url/url.hpp"

#include <idn2.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <memory>

namespace skiv::url {

std::string_view error_name(ParseError e) {
    switch (e) {
        case ParseError::EmptyHost:
            return "EmptyHost";
        case ParseError::IdnaError:
            return "IdnaError";
        case ParseError::InvalidPort:
            return "InvalidPort";
        case ParseError::InvalidIpv4Address:
            return "InvalidIpv4Address";
        case ParseError::InvalidIpv6Address:
            return "InvalidIpv6Address";
        case ParseError::InvalidDomainCharacter:
            return "InvalidDomainCharacter";
        case ParseError::RelativeUrlWithoutBase:
            return "RelativeUrlWithoutBase";
        case ParseError::RelativeUrlWithCannotBeABaseBase:
            return "RelativeUrlWithCannotBeABaseBase";
        case ParseError::SetHostOnCannotBeABaseUrl:
            return "SetHostOnCannotBeABaseUrl";
        case ParseError::Overflow:
            return "Overflow";
    }
    // Reached only by a value cast from outside the listed enumerators.
    return "";
}

std::string_view error_text(ParseError e) {
    switch (e) {
        case ParseError::EmptyHost:
            return "empty host";
        case ParseError::IdnaError:
            return "invalid international domain name";
        case ParseError::InvalidPort:
            return "invalid port number";
        case ParseError::InvalidIpv4Address:
            return "invalid IPv4 address";
        case ParseError::InvalidIpv6Address:
            return "invalid IPv6 address";
        case ParseError::InvalidDomainCharacter:
            return "invalid domain character";
        case ParseError::RelativeUrlWithoutBase:
            return "relative URL without a base";
        case ParseError::RelativeUrlWithCannotBeABaseBase:
            return "relative URL with a cannot-be-a-base base";
        case ParseError::SetHostOnCannotBeABaseUrl:
            return "a cannot-be-a-base URL doesn't have a host to set";
        case ParseError::Overflow:
            return "URLs more than 4 GB are not supported";
    }
    return "";
}

namespace {

using Fail = Err<ParseError>;

// --- code point classes and percent-encoding --------------------------------------------------

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_hex(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
int hex_value(char c) {
    if (is_digit(c)) return c - '0';
    // Only valid after is_hex: OR with 0x20 lower-cases a letter, so 'B' (0x42) becomes 'b' and
    // yields 11.
    return (c | 0x20) - 'a' + 10;
}
char lower(char c) {
    // ASCII only: bytes of multi-byte UTF-8 sequences pass through unchanged.
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// Each set names the bytes append_encoded turns into %XX for one part of the URL; every set is
// C0Control plus its own extra printable characters.
enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

bool in_set(unsigned char c, EncodeSet set) {
    // Controls, DEL and every byte of 0x80 or above are encoded in all sets, which percent-encodes
    // each byte of a non-ASCII character.
    if (c < 0x20 || c > 0x7E) return true;
    switch (set) {
        case EncodeSet::C0Control:
            return false;
        case EncodeSet::Fragment:
            return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
        case EncodeSet::Query:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
        case EncodeSet::SpecialQuery:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '\'';
        case EncodeSet::Path:
            return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' ||
                   c == '`' || c == '{' || c == '}';
        case EncodeSet::Userinfo:
            // Userinfo is the path set plus these delimiters, so a ':' that ends up in the
            // password comes out as %3A.
            return in_set(c, EncodeSet::Path) || c == '/' || c == ':' || c == ';' || c == '=' ||
                   c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
    }
    // Only for a value outside the listed sets; such a byte is encoded.
    return true;
}

// Input bytes are UTF-8, so encoding a code point is encoding each of its bytes.
void append_encoded(std::string& out, char ch, EncodeSet set) {
    static constexpr char digits[] = "0123456789ABCDEF";
    const auto c = static_cast<unsigned char>(ch);
    if (!in_set(c, set)) {
        out += ch;
        return;
    }
    // Upper-case hex: byte 0xC3 becomes "%C3", and a space in a path becomes "%20".
    out += '%';
    out += digits[c >> 4];
    out += digits[c & 15];
}

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A '%' counts only when two hex digits follow: "%41b" gives "Ab", while "%4" or "%zz"
        // stay as typed. The decoded byte may be anything, a zero byte or broken UTF-8 included,
        // which parse_host and domain_to_ascii deal with after this.
        if (s[i] == '%' && i + 2 < s.size() && is_hex(s[i + 1]) && is_hex(s[i + 2])) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// Invalid UTF-8 sequences become U+FFFD, as decoding text does.
std::string utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Sequence length from the lead byte: 0xC0, 0xC1, 0xF5 and above, and lone continuation
        // bytes (0x80 to 0xBF) get 0 and are replaced.
        std::size_t n = c < 0x80                   ? 1
                        : (c >= 0xC2 && c <= 0xDF) ? 2
                        : (c >> 4) == 0xE          ? 3
                        : (c >= 0xF0 && c <= 0xF4) ? 4
                                                   : 0;
        // A sequence cut short by the end of the input also fails.
        bool ok = n > 0 && i + n <= s.size();
        for (std::size_t k = 1; ok && k < n; ++k)
            ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        if (ok && n == 3) {
            const auto c1 = static_cast<unsigned char>(s[i + 1]);
            ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);  // overlong, surrogate
        } else if (ok && n == 4) {
            const auto c1 = static_cast<unsigned char>(s[i + 1]);
            // F0 followed by less than 0x90 is overlong; F4 followed by 0x90 or more lies above
            // U+10FFFF.
            ok = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
        }
        if (ok) {
            out.append(s.substr(i, n));
            i += n;
        } else {
            // One replacement per rejected byte, then decoding resumes at the very next byte:
            // "\xC3(" becomes U+FFFD followed by "(".
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
    // The Port state drops a port equal to this default; file and non-special schemes have none,
    // so their ports are always kept.
    if (scheme == "http" || scheme == "ws") return 80;
    if (scheme == "https" || scheme == "wss") return 443;
    if (scheme == "ftp") return 21;
    return std::nullopt;
}

bool special_scheme(std::string_view s) {
    return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// --- hosts ------------------------------------------------------------------------------------

bool forbidden_host(char c) {
    // Refused in every host kind. parse removes raw tabs and newlines, so in a domain they can
    // only come from percent-decoding.
    switch (c) {
        case '\0':
        case '\t':
        case '\n':
        case '\r':
        case ' ':
        case '#':
        case '/':
        case ':':
        case '<':
        case '>':
        case '?':
        case '@':
        case '[':
        case '\\':
        case ']':
        case '^':
        case '|':
            return true;
        default:
            return false;
    }
}
bool forbidden_domain(char c) {
    const auto u = static_cast<unsigned char>(c);
    // Domains also refuse the other C0 controls, DEL and '%'. parse_host applies this after
    // percent-decoding, so "%25" in a domain fails too.
    return forbidden_host(c) || u < 0x20 || u == 0x7F || c == '%';
}

// One part of an IPv4 address: decimal, octal after a leading 0, hex after 0x.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
    // An empty part is no number.
    if (s.empty()) return std::nullopt;
    int radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    // Only a bare "0x" or "0X" gets here empty, and it counts as 0.
    if (s.empty()) return 0;
    std::uint64_t v = 0;
    for (char c : s) {
        int d = -1;
        if (radix == 16 && is_hex(c)) d = hex_value(c);
        if (radix == 10 && is_digit(c)) d = c - '0';
        if (radix == 8 && c >= '0' && c <= '7') d = c - '0';
        // Any digit outside the radix fails the part: "08" is read as octal and fails, while "010"
        // gives 8.
        if (d < 0) return std::nullopt;
        // Anything beyond 2^32 is refused later; stop growing once past it.
        if (v <= 0xFFFFFFFFull)
            v = v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    }
    return v;
}

// Always returns at least one part: "" gives [""], and "a.b." gives ["a", "b", ""], whose empty
// last part marks a trailing dot.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

// Decides whether a domain must be read as IPv4: "foo.09" ends in digits and goes to parse_ipv4,
// which then refuses it, while "foo.bar" stays a domain.
bool ends_in_a_number(std::string_view domain) {
    auto parts = split_dots(domain);
    // One trailing dot is ignored, so "1.2.3.4." is judged by "4"; a lone empty part means no
    // number.
    if (parts.back().empty()) {
        if (parts.size() == 1) return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty()) {
        bool digits = true;
        for (char c : last) digits = digits && is_digit(c);
        if (digits) return true;
    }
    // Non-decimal forms count too: a last part "0x1F" makes the whole domain IPv4.
    return ipv4_number(last).has_value();
}

Result<std::uint32_t, ParseError> parse_ipv4(std::string_view s) {
    auto parts = split_dots(s);
    // A single trailing dot is dropped; an empty part anywhere else fails in ipv4_number.
    if (parts.back().empty() && parts.size() > 1) parts.pop_back();
    if (parts.size() > 4) return Fail{ParseError::InvalidIpv4Address};
    std::array<std::uint64_t, 4> numbers{};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        auto n = ipv4_number(parts[i]);
        if (!n) return Fail{ParseError::InvalidIpv4Address};
        numbers[i] = *n;
    }
    const std::size_t n = parts.size();
    for (std::size_t i = 0; i + 1 < n; ++i)
        if (numbers[i] > 255) return Fail{ParseError::InvalidIpv4Address};
    // The last number fills the bytes left over. It must be below 2^32 when alone, 2^24 after one
    // part, 2^16 after two, and 256 after three.
    if (numbers[n - 1] >= (std::uint64_t{1} << (8 * (5 - n))))
        return Fail{ParseError::InvalidIpv4Address};
    std::uint64_t v = numbers[n - 1];
    for (std::size_t i = 0; i + 1 < n; ++i) v += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(v);
}

std::string ipv4_text(std::uint32_t a) {
    // Four decimal parts without leading zeros, most significant byte first.
    return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 255) + "." +
           std::to_string((a >> 8) & 255) + "." + std::to_string(a & 255);
}

// Reads the text between the brackets into eight 16-bit pieces. compress remembers the piece index
// where "::" stood, and the pieces read after it are moved to the end at the close.
Result<std::array<std::uint16_t, 8>, ParseError> parse_ipv6(std::string_view s) {
    using A = std::array<std::uint16_t, 8>;
    const Fail bad{ParseError::InvalidIpv6Address};
    A pieces{};
    std::size_t index = 0, p = 0;
    std::optional<std::size_t> compress;
    auto at = [&](std::size_t i) { return i < s.size() ? s[i] : '\0'; };
    // A leading colon is only allowed as part of "::".
    if (at(0) == ':') {
        if (at(1) != ':') return bad;
        p = 2;
        compress = ++index;
    }
    while (p < s.size()) {
        // More than eight pieces fail.
        if (index == 8) return bad;
        // A ':' here is the second of "::", because a single colon after a piece is consumed
        // below; a second "::" fails.
        if (s[p] == ':') {
            if (compress) return bad;
            ++p;
            compress = ++index;
            continue;
        }
        std::uint32_t value = 0;
        std::size_t length = 0;
        // At most four hex digits per piece; a fifth digit is then a stray character and fails
        // below.
        while (length < 4 && p < s.size() && is_hex(s[p])) {
            value = value * 16 + static_cast<std::uint32_t>(hex_value(s[p]));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            // An IPv4 address in the last two pieces.
            if (length == 0) return bad;
            // Rewinds to the piece's start so its digits are read again as the first decimal
            // number. The dotted form needs the last two pieces, hence index at most 6.
            p -= length;
            if (index > 6) return bad;
            int numbers_seen = 0;
            while (p < s.size()) {
                std::optional<std::uint32_t> ipv4_piece;
                if (numbers_seen > 0) {
                    if (s[p] == '.' && numbers_seen < 4)
                        ++p;
                    else
                        return bad;
                }
                // Each number is decimal, at most 255 and without a leading zero: "01" fails at
                // its second digit.
                if (!is_digit(at(p))) return bad;
                while (is_digit(at(p))) {
                    const std::uint32_t d = static_cast<std::uint32_t>(s[p] - '0');
                    if (!ipv4_piece)
                        ipv4_piece = d;
                    else if (*ipv4_piece == 0)
                        return bad;
                    else
                        ipv4_piece = *ipv4_piece * 10 + d;
                    if (*ipv4_piece > 255) return bad;
                    ++p;
                }
                // Two numbers make one piece: 192 and 168 become 0xC0A8.
                pieces[index] = static_cast<std::uint16_t>(pieces[index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++index;
            }
            // Exactly four numbers, and the dotted form must end the address.
            if (numbers_seen != 4) return bad;
            break;
        }
        if (at(p) == ':') {
            ++p;
            // A colon may not end the address: "1:" fails.
            if (p >= s.size()) return bad;
        } else if (p < s.size()) {
            // Any other character after the digits fails.
            return bad;
        }
        pieces[index++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        // Example "1::2": pieces[0]=1, the "::" sets compress and index to 2, and 2 lands in
        // pieces[2]. One swap then moves it to pieces[7], giving 1:0:0:0:0:0:0:2.
        std::size_t swaps = index - *compress;
        index = 7;
        while (index != 0 && swaps > 0) {
            std::swap(pieces[index], pieces[*compress + swaps - 1]);
            --index;
            --swaps;
        }
    } else if (index != 8) {
        return bad;
    }
    return pieces;
}

std::string ipv6_text(const std::array<std::uint16_t, 8>& a) {
    // The first longest run of two or more zero pieces becomes "::".
    std::size_t best = 8, best_len = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && a[j] == 0) ++j;
        // Strictly greater, so the first of two equal runs wins.
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j == i ? i + 1 : j;
    }
    std::string out = "[";
    bool ignore0 = false;
    for (std::size_t i = 0; i < 8; ++i) {
        if (ignore0 && a[i] == 0) continue;
        ignore0 = false;
        if (i == best) {
            // The previous piece already wrote its ':' separator, so one more makes "::"; at the
            // start both colons are needed. [1,0,0,0,0,0,0,1] prints as [1::1], and all zeros as
            // [::].
            out += i == 0 ? "::" : ":";
            ignore0 = true;
            continue;
        }
        char piece[8];
        // Lower-case hex without leading zeros: 0x00AB prints as "ab".
        const auto r = std::to_chars(piece, piece + sizeof piece, a[i], 16);
        out.append(piece, r.ptr);
        if (i != 7) out += ':';
    }
    return out + "]";
}

Result<std::string, ParseError> domain_to_ascii(const std::string& domain) {
    bool plain = true;
    for (char c : domain) plain = plain && static_cast<unsigned char>(c) < 0x80;
    std::string lowered;
    lowered.reserve(domain.size());
    for (char c : domain) lowered += lower(c);
    // Pure ASCII without the text "xn--" only needs lower-casing; everything else goes through the
    // IDNA mapping.
    if (plain && lowered.find("xn--") == std::string::npos) return lowered;
    // The library reads a C string: a zero byte would end the domain early, and no mapping
    // removes one.
    if (lowered.find('\0') != std::string::npos) return Fail{ParseError::InvalidDomainCharacter};
    // Mapped first and checked after (by the caller): composition can turn a refused character
    // into part of an allowed one ("<" and a combining overlay).
    char* out = nullptr;
    // Nontransitional processing keeps characters such as ß instead of mapping them to ss;
    // IDN2_NFC_INPUT has the library normalise the input to NFC first.
    const int rc = idn2_to_ascii_8z(lowered.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
    // The library allocates the result, and this owner frees it on every return path below.
    std::unique_ptr<char, decltype(&idn2_free)> owned(out, &idn2_free);
    if (rc == IDN2_OK && out != nullptr) return std::string(out);
    // The mapping keeps forbidden characters, but the library's stricter rules refuse a label
    // that holds one: that is still a character the host check refuses, not a mapping failure.
    for (char c : lowered)
        if (static_cast<unsigned char>(c) < 0x80 && forbidden_domain(c))
            return Fail{ParseError::InvalidDomainCharacter};
    return Fail{ParseError::IdnaError};
}

// Hosts of non-special schemes are kept as written: no percent-decoding, no lower-casing, no IDNA.
// Only controls, DEL and non-ASCII bytes are percent-encoded, and '%' passes through.
Result<std::string, ParseError> parse_opaque_host(std::string_view s) {
    for (char c : s)
        if (forbidden_host(c)) return Fail{ParseError::InvalidDomainCharacter};
    std::string out;
    for (char c : s) append_encoded(out, c, EncodeSet::C0Control);
    return out;
}

Result<std::string, ParseError> parse_host(std::string_view s, bool special) {
    // A bracketed host is IPv6 for every scheme; a '[' without a closing ']' at the end fails.
    if (!s.empty() && s.front() == '[') {
        if (s.back() != ']' || s.size() < 2) return Fail{ParseError::InvalidIpv6Address};
        auto a = parse_ipv6(s.substr(1, s.size() - 2));
        if (!a) return Fail{a.error()};
        return ipv6_text(*a);
    }
    if (!special) return parse_opaque_host(s);
    // Percent-decoding comes first, so "ex%41mple" maps to example and "a%2Fb" is refused for its
    // '/'. utf8_lossy turns decoded broken UTF-8 into U+FFFD before the mapping.
    auto ascii = domain_to_ascii(utf8_lossy(percent_decode(s)));
    if (!ascii) return Fail{ascii.error()};
    const std::string& domain = *ascii;
    // Callers pass a non-empty text here, so this catches a host that the mapping reduced to
    // nothing.
    if (domain.empty()) return Fail{ParseError::EmptyHost};
    for (char c : domain)
        if (forbidden_domain(c)) return Fail{ParseError::InvalidDomainCharacter};
    if (ends_in_a_number(domain)) {
        auto v4 = parse_ipv4(domain);
        if (!v4) return Fail{v4.error()};
        return ipv4_text(*v4);
    }
    return domain;
}

// --- paths ------------------------------------------------------------------------------------

bool is_single_dot(std::string_view s) {
    // The path buffer is already percent-encoded, but '%' and '.' are never encoded, so input
    // "%2e" arrives here unchanged.
    return s == "." || s == "%2e" || s == "%2E";
}
bool is_double_dot(std::string_view s) {
    // The two-character form is only ".."; four and six characters cover ".%2e", "%2e." and
    // "%2e%2e" in any case.
    if (s.size() == 2) return s == "..";
    if (s.size() == 4) {
        std::string l;
        for (char c : s) l += lower(c);
        return l == ".%2e" || l == "%2e.";
    }
    return s.size() == 6 && (s[0] == '%' && s[1] == '2' && lower(s[2]) == 'e' && s[3] == '%' &&
                             s[4] == '2' && lower(s[5]) == 'e');
}
bool is_drive_letter(std::string_view s, bool normalized) {
    // Normalized drive letters use ':' only; the raw form also accepts '|', as in "C|".
    return s.size() == 2 && is_alpha(s[0]) && (s[1] == ':' || (!normalized && s[1] == '|'));
}

}  // namespace

bool Url::is_special() const {
    return special_scheme(scheme_);
}

std::string Url::path() const {
    // Each segment adds a leading '/': ["a", "b"] gives "/a/b", [""] gives "/", and no segments
    // give an empty path.
    if (opaque_path_) return *opaque_path_;
    std::string out;
    for (const auto& s : segments_) out += "/" + s;
    return out;
}

void Url::serialize() {
    href_ = scheme_ + ":";
    if (host_) {
        href_ += "//";
        // Userinfo is written only with a host, and '@' only when a username or password exists;
        // an empty password drops its ':'.
        if (!username_.empty() || !password_.empty()) {
            href_ += username_;
            if (!password_.empty()) href_ += ":" + password_;
            href_ += "@";
        }
        href_ += *host_;
        // port_ never holds the scheme's default, since the Port state cleared it.
        if (port_) href_ += ":" + std::to_string(*port_);
    } else if (!opaque_path_ && segments_.size() > 1 && segments_[0].empty()) {
        href_ += "/.";
    }
    href_ += path();
    if (query_) href_ += "?" + *query_;
    if (fragment_) href_ += "#" + *fragment_;
}

// The basic URL parser's state machine, for input without a base URL.
class Parser {
  public:
    // Owns the cleaned input; run walks it by byte position.
    explicit Parser(std::string input) : in_(std::move(input)) {}

    Result<Url, ParseError> run();

  private:
    enum class State {
        SchemeStart,
        Scheme,
        SpecialAuthoritySlashes,
        SpecialAuthorityIgnoreSlashes,
        PathOrAuthority,
        Authority,
        Host,
        Port,
        File,
        FileSlash,
        FileHost,
        PathStart,
        Path,
        OpaquePath,
        Query,
        Fragment,
    };
    // at() returns eof past the last byte. The state current at the end sees eof at least once, so
    // it can store its buffered text.
    static constexpr int eof = -1;

    int at(std::size_t i) const {
        return i < in_.size() ? static_cast<unsigned char>(in_[i]) : eof;
    }
    // Looks after the current byte, not at it, and is false at the end of the input.
    bool remaining_starts_with(std::string_view s) const {
        return p_ + 1 <= in_.size() && std::string_view(in_).substr(p_ + 1).starts_with(s);
    }
    bool special() const { return special_scheme(url_.scheme_); }
    void shorten_path();
    // A slash or backslash leads to `next`; anything else starts the path.
    void slash_then(int c, State next) {
        if (c == '/' || c == '\\') {
            state_ = next;
        } else {
            state_ = State::Path;
            again_ = true;
        }
    }
    // '?' starts the query and '#' the fragment; true when c was one of them.
    bool query_or_fragment(int c) {
        if (c == '?') {
            url_.query_ = std::string();
            state_ = State::Query;
        } else if (c == '#') {
            url_.fragment_ = std::string();
            state_ = State::Fragment;
        } else {
            return false;
        }
        return true;
    }
    std::optional<ParseError> step(int c);

    std::string in_;
    // Index of the byte being stepped; states move it forward to skip bytes or back to rescan
    // them.
    std::size_t p_ = 0;
    State state_ = State::SchemeStart;
    Url url_;
    // Collects scheme, userinfo, host, port or path-segment text until the byte that ends it.
    std::string buffer_;
    // at_sign_seen_ and password_token_seen_ last across several '@' in one authority;
    // inside_brackets_ keeps IPv6 colons from ending the host.
    bool at_sign_seen_ = false, inside_brackets_ = false, password_token_seen_ = false;
    // Set by a state that wants to see the same code point again in its next state.
    bool again_ = false;
    bool restart_ = false;
};

void Parser::shorten_path() {
    auto& segs = url_.segments_;
    if (url_.scheme_ == "file" && segs.size() == 1 && is_drive_letter(segs[0], true)) return;
    if (!segs.empty()) segs.pop_back();
}

Result<Url, ParseError> Parser::run() {
    for (;;) {
        const int c = at(p_);
        // The first error ends parsing, and no partial Url is returned.
        if (auto e = step(c)) return Fail{*e};
        if (restart_) {
            restart_ = false;
            p_ = 0;
            continue;
        }
        // The new state gets the same position and byte; at the end this lets several states see
        // eof in turn.
        if (again_) {
            again_ = false;
            continue;
        }
        // eof is stepped before leaving, so the last state can store its buffer.
        if (c == eof) break;
        ++p_;
    }
    // href is built only once all fields are final.
    url_.serialize();
    return std::move(url_);
}

std::optional<ParseError> Parser::step(int c) {
    // At eof, ch holds byte 0xFF, so states test c against eof before using ch.
    const char ch = static_cast<char>(c);
    switch (state_) {
        case State::SchemeStart:
            if (c != eof && is_alpha(ch)) {
                buffer_ += lower(ch);
                state_ = State::Scheme;
                return std::nullopt;
            }
            // Input must start with a letter: "1a:" and "/x" fail here.
            return ParseError::RelativeUrlWithoutBase;
        case State::Scheme:
            if (c != eof && (is_alpha(ch) || is_digit(ch) || ch == '+' || ch == '-' || ch == '.')) {
                buffer_ += lower(ch);
                return std::nullopt;
            }
            if (c == ':') {
                url_.scheme_ = std::move(buffer_);
                buffer_.clear();
                // The scheme picks the next state. "file" has its own host rules, other special
                // schemes expect slashes, and a non-special scheme followed by '/' may have an
                // authority. Anything else has an opaque path, such as mailto:x.
                if (url_.scheme_ == "file") {
                    state_ = State::File;
                } else if (special()) {
                    state_ = State::SpecialAuthoritySlashes;
                } else if (remaining_starts_with("/")) {
                    state_ = State::PathOrAuthority;
                    // Skips the first '/'; PathOrAuthority then looks at the byte after it.
                    ++p_;
                } else {
                    url_.opaque_path_ = std::string();
                    state_ = State::OpaquePath;
                }
                return std::nullopt;
            }
            // No scheme: a relative URL, and there is no base to resolve it against.
            return ParseError::RelativeUrlWithoutBase;
        case State::SpecialAuthoritySlashes:
            // Both slashes of "//" are consumed when present; otherwise the byte is passed on, so
            // "http:example.com" still gets a host.
            state_ = State::SpecialAuthorityIgnoreSlashes;
            if (c == '/' && remaining_starts_with("/"))
                ++p_;
            else
                again_ = true;
            return std::nullopt;
        case State::SpecialAuthorityIgnoreSlashes:
            if (c != '/' && c != '\\') {
                state_ = State::Authority;
                again_ = true;
            }
            return std::nullopt;
        case State::PathOrAuthority:
            // A second '/' means an authority follows; otherwise the byte starts the path, so
            // "a:/b" has path "/b".
            if (c == '/') {
                state_ = State::Authority;
            } else {
                state_ = State::Path;
                again_ = true;
            }
            return std::nullopt;
        case State::Authority:
            if (c == '@') {
                // A later '@' puts the earlier one back as "%40": "a@b@c" gives username "a%40b"
                // and host c.
                if (at_sign_seen_) buffer_.insert(0, "%40");
                at_sign_seen_ = true;
                for (char b : buffer_) {
                    // The first ':' in all of the userinfo splits username from password; later
                    // ones are encoded into the password, so "u:p:q@h" gives password "p%3Aq".
                    if (b == ':' && !password_token_seen_) {
                        password_token_seen_ = true;
                        continue;
                    }
                    append_encoded(password_token_seen_ ? url_.password_ : url_.username_, b,
                                   EncodeSet::Userinfo);
                }
                buffer_.clear();
                return std::nullopt;
            }
            if (c == eof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                if (at_sign_seen_ && buffer_.empty()) return ParseError::EmptyHost;
                // Each byte took one buffer position, so this moves p_ back to the first byte of
                // the host text, and again_ keeps it there for Host.
                p_ -= buffer_.size();
                buffer_.clear();
                state_ = State::Host;
                again_ = true;
                return std::nullopt;
            }
            buffer_ += ch;
            return std::nullopt;
        case State::Host:
            // Colons inside brackets belong to an IPv6 address, not to a port.
            if (c == ':' && !inside_brackets_) {
                if (buffer_.empty()) return ParseError::EmptyHost;
                auto host = parse_host(buffer_, special());
                if (!host) return host.error();
                url_.host_ = std::move(*host);
                buffer_.clear();
                state_ = State::Port;
                return std::nullopt;
            }
            if (c == eof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                if (special() && buffer_.empty()) return ParseError::EmptyHost;
                auto host = parse_host(buffer_, special());
                if (!host) return host.error();
                url_.host_ = std::move(*host);
                buffer_.clear();
                state_ = State::PathStart;
                again_ = true;
                return std::nullopt;
            }
            if (c == '[') inside_brackets_ = true;
            if (c == ']') inside_brackets_ = false;
            buffer_ += ch;
            return std::nullopt;
        case State::Port:
            if (c != eof && is_digit(ch)) {
                buffer_ += ch;
                return std::nullopt;
            }
            if (c == eof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                if (!buffer_.empty()) {
                    std::uint32_t port = 0;
                    for (char d : buffer_) {
                        port = port * 10 + static_cast<std::uint32_t>(d - '0');
                        if (port > 65535) return ParseError::InvalidPort;
                    }
                    if (default_port(url_.scheme_) == port)
                        url_.port_.reset();
                    else
                        url_.port_ = static_cast<std::uint16_t>(port);
                    buffer_.clear();
                }
                state_ = State::PathStart;
                again_ = true;
                return std::nullopt;
            }
            return ParseError::InvalidPort;
        case State::File:
            url_.host_ = std::string();
            slash_then(c, State::FileSlash);
            return std::nullopt;
        case State::FileSlash:
            slash_then(c, State::FileHost);
            return std::nullopt;
        case State::FileHost:
            if (c == eof || c == '/' || c == '\\' || c == '?' || c == '#') {
                again_ = true;
                if (is_drive_letter(buffer_, false)) {
                    // A drive letter, not a host: it starts the path.
                    state_ = State::Path;
                } else if (buffer_.empty()) {
                    url_.host_ = std::string();
                    state_ = State::PathStart;
                } else {
                    auto host = parse_host(buffer_, true);
                    if (!host) return host.error();
                    // localhost is dropped, and so is LOCALHOST, which the mapping has
                    // lower-cased.
                    url_.host_ = *host == "localhost" ? std::string() : std::move(*host);
                    buffer_.clear();
                    state_ = State::PathStart;
                }
                return std::nullopt;
            }
            buffer_ += ch;
            return std::nullopt;
        case State::PathStart:
            if (special()) {
                state_ = State::Path;
                if (c != '/' && c != '\\') again_ = true;
            } else if (!query_or_fragment(c) && c != eof) {
                state_ = State::Path;
                if (c != '/') again_ = true;
            }
            return std::nullopt;
        case State::Path: {
            const bool end =
                c == eof || c == '/' || (special() && c == '\\') || c == '?' || c == '#';
            if (!end) {
                append_encoded(buffer_, ch, EncodeSet::Path);
                return std::nullopt;
            }
            const bool slash = c == '/' || (special() && c == '\\');
            auto& segs = url_.segments_;
            // ".." pops the last segment, and at the end of the path an empty segment keeps the
            // trailing slash: "/a/b/../c" gives "/a/c", and "/a/.." gives "/".
            if (is_double_dot(buffer_)) {
                shorten_path();
                if (!slash) segs.emplace_back();
            } else if (is_single_dot(buffer_) && !slash) {
                segs.emplace_back();
            } else if (!is_single_dot(buffer_)) {
                // Only the first segment of a file path is normalized: "C|" becomes "C:".
                if (url_.scheme_ == "file" && segs.empty() && is_drive_letter(buffer_, false))
                    buffer_[1] = ':';
                segs.push_back(buffer_);
            }
            buffer_.clear();
            // After the segment is stored, '?' or '#' switches state; a slash stays in Path for
            // the next segment.
            query_or_fragment(c);
            return std::nullopt;
        }
        case State::OpaquePath:
            if (!query_or_fragment(c) && c != eof) {
                // Opaque paths encode only controls, DEL and non-ASCII bytes: in "mailto:a b" the
                // space stays.
                append_encoded(*url_.opaque_path_, ch, EncodeSet::C0Control);
            }
            return std::nullopt;
        case State::Query:
            if (c == '#') {
                url_.fragment_ = std::string();
                state_ = State::Fragment;
            } else if (c != eof) {
                // Special schemes also encode the apostrophe in the query.
                append_encoded(*url_.query_, ch,
                               special() ? EncodeSet::SpecialQuery : EncodeSet::Query);
            }
            return std::nullopt;
        case State::Fragment:
            // Everything up to the end belongs to the fragment, later '#' included.
            if (c != eof) append_encoded(*url_.fragment_, ch, EncodeSet::Fragment);
            return std::nullopt;
    }
    return std::nullopt;
}

Result<Url, ParseError> parse(std::string_view input) {
    // The length check runs first, on the raw input.
    if (input.size() > 0xFFFFFFFFull) return Fail{ParseError::Overflow};
    // Leading and trailing C0 controls and blanks go, then every tab and newline.
    while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20)
        input.remove_prefix(1);
    while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20)
        input.remove_suffix(1);
    std::string clean;
    clean.reserve(input.size());
    for (char c : input)
        if (c != '\t' && c != '\n' && c != '\r') clean += c;
    return Parser(utf8_lossy(clean)).run();
}

}  // namespace skiv::url
