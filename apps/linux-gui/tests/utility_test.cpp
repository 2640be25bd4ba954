// The desktop utilities that need no display: URL checks, picture paths, the CentOS test.

#include <gtest/gtest.h>

#include "build_config.hpp"
#include "log_files/capture.hpp"
#include "utility.hpp"

namespace skiv::gui {
namespace {

TEST(OpenUrl, UnparsableUrlStartsNoBrowser) {
    skiv::log::CaptureSink log;
    for (const char* url : {"https://exa mple.com/", "not a url", "/relative/path"}) {
        log.clear();
        EXPECT_FALSE(open_url(url)) << url;
        EXPECT_EQ(log.count(fmt::format("INFO skiv_taskbar::utility: url {}", url)), 1u);
        EXPECT_EQ(log.count("ERROR skiv_taskbar::utility: Invalid url "), 1u) << url;
        EXPECT_EQ(log.count("A browser should have opened"), 0u);
    }
}

TEST(ImagePath, JoinsTheImageDirectoryAndThemeSuffix) {
    const std::string dir = build::image_dir;
    EXPECT_EQ(image_path("Error.png").value(), dir + "/Error.png");
    EXPECT_EQ(themed_image_path("Gear", true).value(), dir + "/Gear.light.png");
    EXPECT_EQ(themed_image_path("Gear", false).value(), dir + "/Gear.dark.png");
}

TEST(IsCentos, DecidesFromTheReleaseId) {
    skiv::log::CaptureSink log;
    const std::tuple<const char*, const char*, bool> cases[] = {
        {nullptr, "centos", true},
        {nullptr, "my-centos-build", true},  // anywhere in the ID
        {nullptr, "CentOS", false},          // case-sensitive
        {nullptr, "debian", false},
        {nullptr, nullptr, false},
        {"No such file or directory", nullptr, false},
    };
    for (const auto& [error, id, expected] : cases) {
        log.clear();
        EXPECT_EQ(centos_from_os_info(error, id), expected) << (id ? id : "(none)");
        EXPECT_EQ(log.count(fmt::format("INFO skiv_taskbar::utility: is_centos: {}", expected)),
                  1u);
    }
    log.clear();
    centos_from_os_info(nullptr, nullptr);
    EXPECT_EQ(log.lines().front(),
              "ERROR skiv_taskbar::utility: Invalid id when checking for OS type");
    log.clear();
    centos_from_os_info("gone", nullptr);
    EXPECT_EQ(log.lines().front(),
              "ERROR skiv_taskbar::utility: Failed to read os metadata when checking for OS type "
              "error=\"gone\"");
}

}  // namespace
}  // namespace skiv::gui
