/*
 * Turns the command line into Options: the socket paths, the timing and the starting SimState. The
 * state is built in layers: defaults first, then a --state JSON file, then the flags, which
 * override the file. Errors come back as a Usage with exit code 2 and the usage text; --help comes
 * back as one with code 0. When no --socket is given, default_socket_path picks the daemon socket
 * from RUNTIME_DIRECTORY.
 */
#include "options.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

namespace skiv::sim {
namespace {

constexpr const char* usage_head = R"(usage: skiv-daemon-sim [options]

Stands in for the root daemon on its Unix socket, speaking length-prefixed JSON.

  --socket PATH           listen here instead of where the program looks
  --control PATH          also take control commands on this Unix socket
  --state FILE            initial state from a JSON file (the form that "state" prints)
  --organization NAME     enrolled in this organization (default: not enrolled)
  --support-url URL       the organization's support URL
  --virtual-network NAME  a virtual network (repeatable; the first is the default)
  --mode MODE             operation mode: DnsOverHttps, DnsOverTls, Skiv, SkivWithDnsOverHttps,
                          SkivWithDnsOverTls, SkivProxy[:PORT], PostureOnly, TunnelOnly
  --connected             registered and connected at start
  --onboarding            the settings ask for the onboarding
  --switch-locked         the connection switch is locked
  --organization-locked   the user may not leave the organization
  --step-ms MS            pause between connection stages (default 200)
  --delay MS              pause before each reply (default 0)
  --help                  this text

Control commands (standard input, and the --control socket; one answer line each):
)";

// The head, then the control commands on indented lines of at most 100 columns.
std::string usage_text() {
    // control_commands is wrapped at the last ", " found at or before position 97 of the remaining
    // text. Each full line keeps its comma, so the two-space indent plus at most 97 characters
    // plus the comma stays within 100 columns.
    std::string text = usage_head;
    std::string_view rest = control_commands;
    while (rest.size() > 98) {
        auto cut = rest.rfind(", ", 97);  // the line ends with that comma
        text += fmt::format("  {},\n", rest.substr(0, cut));
        // Skips both the comma and the space, so the next line starts at the next command.
        rest.remove_prefix(cut + 2);
    }
    return text + fmt::format("  {}\n", rest);
}

// Exit code 2 marks a wrong command line, unlike the 0 given for --help.
Usage usage_error(std::string message) {
    return Usage{fmt::format("skiv-daemon-sim: {}\n\n{}", message, usage_text()), 2};
}

// Accepts a whole non-negative decimal number: "150" gives 150 ms. "", "15x", "-1" and values out
// of long long range (errno set to ERANGE) give nullopt. Leading whitespace is skipped by strtoll.
std::optional<std::chrono::milliseconds> parse_ms(const std::string& text) {
    char* end = nullptr;
    errno = 0;
    long long ms = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno != 0 || ms < 0) return std::nullopt;
    return std::chrono::milliseconds(ms);
}

// Returns an error message, or nullopt on success. Parsing with exceptions off yields a discarded
// value for bad JSON instead of throwing. Errors from apply_state_json are prefixed with the path.
std::optional<std::string> load_state_file(const std::string& path, SimState& state) {
    std::ifstream in(path);
    if (!in) return fmt::format("can't read state file {}", path);
    auto doc = Json::parse(in, nullptr, false);
    if (doc.is_discarded()) return fmt::format("state file {} is not valid JSON", path);
    if (auto err = apply_state_json(state, doc))
        return fmt::format("state file {}: {}", path, *err);
    return std::nullopt;
}

// The program ignores a RUNTIME_DIRECTORY that isn't valid UTF-8, so the simulator does too.
bool valid_utf8(std::string_view text) {
    // Rejects lead bytes 80 to C1 and F5 to FF, a sequence cut off at the end, wrong continuation
    // bytes, three- and four-byte overlong forms, surrogates and code points above 10FFFF.
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        std::size_t extra = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if (c >= 0xc2 && c <= 0xdf) {
            extra = 1;
            cp = c & 0x1fu;
        } else if (c >= 0xe0 && c <= 0xef) {
            extra = 2;
            cp = c & 0x0fu;
        } else if (c >= 0xf0 && c <= 0xf4) {
            extra = 3;
            cp = c & 0x07u;
        } else {
            return false;
        }
        // The lead byte plus extra continuation bytes must fit. For example, E2 82 at the very end
        // leaves 2 bytes for extra 2, so it is refused.
        if (text.size() - i <= extra) return false;
        for (std::size_t k = 1; k <= extra; ++k) {
            auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3fu);
        }
        // Two-byte overlong forms cannot get here, since C0 and C1 were refused above. E0 80 80
        // decodes to 0, which is below 0x800, so it is refused.
        bool overlong = (extra == 2 && cp < 0x800) || (extra == 3 && cp < 0x10000);
        if (overlong || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace

// An unset or non-UTF-8 RUNTIME_DIRECTORY gives the first fixed path. One that names an existing
// directory gives skiv_service inside it. One that is set but is not a directory, or cannot be
// checked, gives /run/skiv_service.
std::string default_socket_path() {
    namespace fs = std::filesystem;
    const char* runtime = std::getenv("RUNTIME_DIRECTORY");
    if (runtime == nullptr || !valid_utf8(runtime)) return "/run/orvanta-skiv/skiv_service";
    std::error_code ec;
    if (fs::is_directory(runtime, ec)) return (fs::path(runtime) / "skiv_service").string();
    return "/run/skiv_service";
}

// Arguments are read in order, and the first unknown argument stops with an error. For a repeated
// option the last value wins, except --virtual-network, which collects every value.
std::variant<Options, Usage> parse_options(const std::vector<std::string>& args) {
    Options options;
    std::optional<std::string> state_file, organization, support_url, mode;
    std::vector<std::string> networks;
    bool connected = false, onboarding = false, switch_locked = false, org_locked = false;

    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto& arg = args[i];
        // Consumes the next argument as this option's value by advancing i. At the end of the list
        // it gives nullopt, which becomes the "needs a value" error below.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        auto take = [&](std::optional<std::string>& into) {
            into = value();
            return into.has_value();
        };
        bool ok = true;
        // --help only takes effect if no earlier argument has already failed.
        if (arg == "--help" || arg == "-h") return Usage{usage_text(), 0};
        if (arg == "--socket") {
            std::optional<std::string> v;
            ok = take(v);
            if (ok) options.socket_path = *v;
        } else if (arg == "--control") {
            ok = take(options.control_path);
        } else if (arg == "--state") {
            ok = take(state_file);
        } else if (arg == "--organization") {
            ok = take(organization);
        } else if (arg == "--support-url") {
            ok = take(support_url);
        } else if (arg == "--mode") {
            ok = take(mode);
        } else if (arg == "--virtual-network") {
            auto v = value();
            ok = v.has_value();
            if (ok) networks.push_back(*v);
        } else if (arg == "--step-ms" || arg == "--delay") {
            auto v = value();
            auto ms = v ? parse_ms(*v) : std::nullopt;
            // A missing or bad number fails here directly rather than through ok.
            if (!ms) return usage_error(fmt::format("{} takes a number of milliseconds", arg));
            (arg == "--delay" ? options.delay : options.step) = *ms;
        } else if (arg == "--connected") {
            connected = true;
        } else if (arg == "--onboarding") {
            onboarding = true;
        } else if (arg == "--switch-locked") {
            switch_locked = true;
        } else if (arg == "--organization-locked") {
            org_locked = true;
        } else {
            return usage_error(fmt::format("unknown argument {}", arg));
        }
        if (!ok) return usage_error(fmt::format("{} needs a value", arg));
    }

    auto& state = options.state;
    if (state_file) {
        if (auto err = load_state_file(*state_file, state)) return usage_error(*err);
    }
    // Flags win over the state file.
    if (organization) {
        state.organization = *organization;
        // Without a state file, naming an organization also switches to enrolled_mode. With a
        // state file, the file's mode stays unless --mode is given.
        if (!state_file) state.operation_mode = enrolled_mode;
    }
    if (support_url) state.support_url = *support_url;
    if (!networks.empty()) {
        // Given networks replace any from the state file. The first is marked as the default and
        // is selected. For example, --virtual-network a --virtual-network b gives a (default,
        // selected) followed by b.
        state.virtual_networks.clear();
        for (const auto& name : networks) {
            state.virtual_networks.push_back(
                {network_id_for(name), "", name, state.virtual_networks.empty()});
        }
        state.selected_virtual_network_id = state.virtual_networks.front().id;
    }
    // Applied after the organization, so --mode overrides the enrolled_mode set there.
    if (mode) {
        auto parsed = operation_mode_from_name(*mode);
        if (!parsed) return usage_error(fmt::format("unknown mode {}", *mode));
        state.operation_mode = *parsed;
    }
    // --connected sets registered, always_on and the Connected status together, whatever the file
    // said.
    if (connected) {
        state.registered = true;
        state.always_on = true;
        state.status = "Connected";
    }
    if (onboarding) state.onboarding = true;
    if (switch_locked) state.switch_locked = true;
    if (org_locked) state.allowed_to_leave = false;
    // Resolved last, so --socket always wins and the environment is only read when it is absent.
    if (options.socket_path.empty()) options.socket_path = default_socket_path();
    return options;
}

}  // namespace skiv::sim
