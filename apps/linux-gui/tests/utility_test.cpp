// The desktop utilities that need no display: URL checks, picture paths, the CentOS test.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "build_config.hpp"
#include "log_files/capture.hpp"
#include "utility.hpp"

namespace skiv::gui {
namespace {

// Each URL here fails to parse, so open_url returns false and logs one INFO line naming the URL
// and one ERROR line starting "Invalid url ". No "A browser should have opened" line means no
// launch was tried. The log is cleared at the top of each pass, so every count of 1 is for that
// URL alone.
TEST(OpenUrl, UnparsableUrlStartsNoBrowser) {
    skiv::log::CaptureSink log;
    for (const char* url : {"https://exa mple.com/", "not a url", "/relative/path", "https://xn--/",
                            "https://256.0.0.1/", "foo://exa mple.com/"}) {
        log.clear();
        EXPECT_FALSE(open_url(url)) << url;
        EXPECT_EQ(log.count(fmt::format("INFO skiv_taskbar::utility: url {}", url)), 1u);
        EXPECT_EQ(log.count("ERROR skiv_taskbar::utility: Invalid url "), 1u) << url;
        EXPECT_EQ(log.count("A browser should have opened"), 0u);
    }
    log.clear();
    // A control byte inside the host is rejected with its own reason, which follows the "Invalid
    // url " prefix on the same ERROR line.
    EXPECT_FALSE(open_url("https://exa\x01mple.com/"));
    EXPECT_EQ(log.count("ERROR skiv_taskbar::utility: Invalid url invalid domain character"), 1u);
}

// The name goes in front of the access domain; nothing in it may move the URL to another host.
TEST(PortalUrl, AcceptsOnlyHostLabelsInFrontOfTheAccessDomain) {
    // The expected URLs take the domain from the build configuration, so these cases hold for
    // whatever access domain the build sets.
    const std::string domain = build::access_domain;
    const std::pair<const char*, const char*> accepted[] = {
        {"acme", "acme"},
        {"Acme-Corp", "Acme-Corp"},  // as typed; the parser lowers it when opening
        {"eu.acme", "eu.acme"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},  // IDNA turns it into xn--caf-dma
        {"", ""},                        // no organization yet: the bare domain's host
    };
    for (const auto& [name, shown] : accepted) {
        const auto url = portal_url(name, "/skiv");
        ASSERT_TRUE(url) << name << ": " << url.error();
        EXPECT_EQ(*url, fmt::format("https://{}.{}/skiv", shown, domain));
    }
    // Each rejected name would either move the URL off the access domain (a path, query, fragment,
    // port, user part or backslash) or break the label rules: an empty, leading or trailing dot or
    // dash, an underscore, a percent escape, invalid UTF-8, a newline, or a bare "xn--".
    for (const char* name :
         {"evil.example/x#", "evil.example?q=", "evil.example:8443/", "user@evil.example",
          "evil.example\\", "evil.example#", "a b", "acme.", ".acme", "a..b", "-acme", "acme-",
          "acme%2eevil", "acme_corp", "evil\xef\xbc\x8fx",  // fullwidth solidus maps to '/'
          "a\xef\xbc\x8e"
          "b",  // fullwidth full stop adds a label
          "\xff\xfe", "evil.example\n", "xn--"}) {
        const auto url = portal_url(name, "/skiv");
        EXPECT_FALSE(url) << name << " gave " << *url;
    }
    // DNS allows at most 63 bytes in a label, so 63 'a's pass and 64 fail, checking both sides of
    // the limit.
    EXPECT_FALSE(portal_url(std::string(64, 'a'), "/skiv"));
    EXPECT_TRUE(portal_url(std::string(63, 'a'), "/skiv"));
    // The error text quotes the name as given.
    EXPECT_EQ(portal_url("evil.example/x#", "/skiv").error(),
              "\"evil.example/x#\" is not a host name");
}

// image_path joins the image directory and the file name with '/'. themed_image_path adds
// ".light.png" when its flag is true and ".dark.png" when it is false, e.g. "Gear" with true gives
// dir + "/Gear.light.png".
TEST(ImagePath, JoinsTheImageDirectoryAndThemeSuffix) {
    const std::string dir = build::image_dir;
    EXPECT_EQ(image_path("Error.png").value(), dir + "/Error.png");
    EXPECT_EQ(themed_image_path("Gear", true).value(), dir + "/Gear.light.png");
    EXPECT_EQ(themed_image_path("Gear", false).value(), dir + "/Gear.dark.png");
}

// centos_from_os_info gets a read error (or null) and the release ID (or null). It returns true
// only when there is no error and the ID contains lowercase "centos" anywhere. Every call logs
// exactly one INFO "is_centos: <result>" line.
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
    // A null ID with no error logs "Invalid id" first; a read error logs "Failed to read" with the
    // error text quoted.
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

TEST(IsCentos, ReadsTheIdLineOfTheReleaseFile) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "os-release-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in the buffer in place, so pattern then names the created
    // directory.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    const std::string file = (dir / "os-release").string();
    constexpr const char* no_id =
        "ERROR skiv_taskbar::utility: Invalid id when checking for OS type";
    struct Case {
        const char* contents;  // null: no file
        bool centos;
        const char* error;  // the ERROR line's start, or null
    };
    // The ID value may be bare, double-quoted or single-quoted, with leading spaces or a CRLF
    // ending. Only an uncommented ID line counts: ID_LIKE or VERSION_ID holding "centos" does not.
    // A missing file's error text comes from the system, so only its start is matched.
    const Case cases[] = {
        {"NAME=\"CentOS Stream\"\nID=\"centos\"\nID_LIKE=\"rhel fedora\"\n", true, nullptr},
        {"ID=centos\n", true, nullptr},
        {"ID='centos'", true, nullptr},
        {"  ID=\"my-centos\"\r\n", true, nullptr},
        {"ID=debian\nVERSION_ID=\"12\"\n", false, nullptr},
        {"ID=\"CentOS\"\n", false, nullptr},
        // No ID line: the release information's own default must not stand in for it.
        {"NAME=\"Some Linux\"\nID_LIKE=centos\nVERSION_ID=centos\n", false, no_id},
        {"# ID=centos\n", false, no_id},
        {"", false, no_id},
        {nullptr, false,
         "ERROR skiv_taskbar::utility: Failed to read os metadata when checking for OS type "
         "error="},
    };
    skiv::log::CaptureSink log;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.contents ? c.contents : "(no file)");
        // Removing the file first means a case with null contents really finds no file, not the
        // one left by the case before.
        fs::remove(file);
        // Binary mode writes the "\r\n" case byte for byte.
        if (c.contents) std::ofstream(file, std::ios::binary) << c.contents;
        log.clear();
        EXPECT_EQ(centos_from_os_release(file.c_str()), c.centos);
        const auto lines = log.lines();
        // Error cases log the ERROR line and then the INFO line; the others log the INFO line
        // only.
        ASSERT_EQ(lines.size(), c.error ? 2u : 1u);
        if (c.error) {
            // rfind(prefix, 0) == 0 tests that the line starts with the prefix.
            EXPECT_EQ(lines[0].rfind(c.error, 0), 0u) << lines[0];
        }
        EXPECT_EQ(lines.back(), fmt::format("INFO skiv_taskbar::utility: is_centos: {}", c.centos));
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace skiv::gui
