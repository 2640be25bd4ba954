/*
 * Parses the arguments, then either prints the usage text (to stdout for help, stderr for errors)
 * and exits with its code, or runs the server until it stops.
 */
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "options.hpp"
#include "server.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    auto parsed = skiv::sim::parse_options(args);
    if (auto* usage = std::get_if<skiv::sim::Usage>(&parsed)) {
        fmt::print(usage->exit_code == 0 ? stdout : stderr, "{}", usage->text);
        return usage->exit_code;
    }
    skiv::sim::Server server(std::move(std::get<skiv::sim::Options>(parsed)));
    return server.run();
}
