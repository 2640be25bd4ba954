#pragma once
// Small helpers that several test programs share.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace skiv::test_support {

// The whole file as bytes; empty when it can't be opened.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace skiv::test_support
