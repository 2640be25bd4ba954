#include "build_config.hpp"

#include <filesystem>
#include <system_error>

namespace skiv::build {
namespace {

std::string resolve_image_dir() {
    const std::filesystem::path setting(image_dir_setting);
    if (setting.is_absolute()) return setting.string();
    std::error_code ec;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    // Without its own path the program can only name the setting; the directory check of the
    // first picture then reports it.
    if (ec) return setting.string();
    return (program.parent_path() / setting).lexically_normal().string();
}

}  // namespace

const std::string image_dir = resolve_image_dir();

}  // namespace skiv::build
