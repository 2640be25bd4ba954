/*
 * Tests how the GUI picks and creates its per-user data directory from XDG_DATA_HOME, HOME and the
 * password database. Each test works inside a fresh temporary root made by mkdtemp and removed in
 * TearDown. Each test sets the variables itself through set(), which unsets a variable when it is
 * given no value. The cases cover choosing the base directory, creating the app directory under
 * umask 0, accepting an existing or symlinked directory, the shape of error messages, and app_dir
 * keeping its first answer for the process.
 */
#include "app_dir.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace fs = std::filesystem;

namespace {

class AppDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so templ must be a writable buffer. A
        // null result means no directory was made.
        std::string templ = (fs::temp_directory_path() / "appdir-XXXXXX").string();
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        root_ = templ;
        // Gives the HOME-based cases and the symlink case a real share directory, and gives data
        // for use as an absolute XDG_DATA_HOME.
        fs::create_directories(root_ / "home/.local/share");
        fs::create_directories(root_ / "data");
    }
    void TearDown() override { fs::remove_all(root_); }

    static void set(const char* name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }

    fs::path root_;
};

TEST_F(AppDirTest, DataDirectoryRules) {
    // The password entry's home is the expected base whenever HOME is unset or empty.
    struct passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    const std::string home = (root_ / "home").string();
    struct Case {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::string expected;
    };
    // Each row is XDG_DATA_HOME, then HOME, then the result. An absolute XDG_DATA_HOME is used as
    // it is. A relative or empty one falls back to HOME/.local/share. A trailing slash on HOME
    // disappears after normalizing. An unset or empty HOME falls back to the password entry's
    // directory.
    const Case cases[] = {
        {(root_ / "data").string(), home, (root_ / "data").string()},
        {"relative/data", home, home + "/.local/share"},
        {"", home, home + "/.local/share"},
        {std::nullopt, home + "/", home + "/.local/share"},
        {std::nullopt, std::nullopt, std::string(pw->pw_dir) + "/.local/share"},
        {std::nullopt, "", std::string(pw->pw_dir) + "/.local/share"},
    };
    for (const auto& c : cases) {
        set("XDG_DATA_HOME", c.xdg);
        set("HOME", c.home);
        // The expected value is normalized with lexically_normal, so joins that produce doubled
        // slashes still compare equal to the function's result.
        EXPECT_EQ(skiv::gui::user_data_dir(), fs::path(c.expected).lexically_normal().string())
            << c.xdg.value_or("<unset>") << " " << c.home.value_or("<unset>");
    }
}

TEST_F(AppDirTest, CreatesTheDirectoryOnce) {
    set("XDG_DATA_HOME", (root_ / "data").string());
    const fs::path dir = root_ / "data/orvanta-skiv-gui";
    // Clearing the umask lets the mode check below see exactly the bits requested at creation,
    // 0777 in this case.
    const mode_t old_mask = ::umask(0);
    auto made = skiv::gui::resolve_app_dir();
    ::umask(old_mask);
    ASSERT_TRUE(made.ok()) << made.error().message;
    EXPECT_EQ(*made, dir.string());
    struct stat st {};
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    // The mask 07777 keeps the permission, setuid, setgid and sticky bits and drops the file-type
    // bits.
    EXPECT_EQ(st.st_mode & 07777, 0777u);

    // An existing directory is used as it is, whatever its permissions.
    ::chmod(dir.c_str(), 0500);
    auto again = skiv::gui::resolve_app_dir();
    ASSERT_TRUE(again.ok());
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0500u);

    // A symbolic link to a directory counts as the directory.
    fs::create_directories(root_ / "elsewhere/orvanta-skiv-gui");
    // With XDG_DATA_HOME unset, the lookup goes through HOME/.local/share, where the app entry is
    // a symlink to a directory elsewhere. The returned path is the link's path, not the target's.
    fs::create_directory_symlink(root_ / "elsewhere/orvanta-skiv-gui",
                                 root_ / "home/.local/share/orvanta-skiv-gui");
    set("XDG_DATA_HOME", std::nullopt);
    set("HOME", (root_ / "home").string());
    auto linked = skiv::gui::resolve_app_dir();
    ASSERT_TRUE(linked.ok());
    EXPECT_EQ(*linked, (root_ / "home/.local/share/orvanta-skiv-gui").string());
}

TEST_F(AppDirTest, Failures) {
    // A regular file where the app directory belongs makes creation fail even though its parent
    // exists.
    std::ofstream(root_ / "data/orvanta-skiv-gui") << "in the way";
    struct Case {
        std::string xdg;
        std::string message;
        std::string path;
    };
    const std::string missing = (root_ / "missing/orvanta-skiv-gui").string();
    const std::string blocked = (root_ / "data/orvanta-skiv-gui").string();
    // The three cases are a missing parent, a file in the way, and a base path holding a non-UTF-8
    // byte and a quote. The first two give "Error creating" with the path. The last gives "Invalid
    // path" with the name escaped and an empty path field.
    const Case cases[] = {
        {(root_ / "missing").string(), "Error creating \"" + missing + "\"", missing},
        {(root_ / "data").string(), "Error creating \"" + blocked + "\"", blocked},
        {root_.string() + "/b\xff\"d",
         "Invalid path Err(\"" + root_.string() + "/b\\xFF\\\"d/orvanta-skiv-gui\")", ""},
    };
    for (const auto& c : cases) {
        set("XDG_DATA_HOME", c.xdg);
        auto r = skiv::gui::resolve_app_dir();
        ASSERT_FALSE(r.ok()) << c.xdg;
        EXPECT_EQ(r.error().message, c.message);
        EXPECT_EQ(r.error().path, c.path);
    }
}

// app_dir keeps its first result. After XDG_DATA_HOME changes, both app_dir and app_dir_path still
// return the path from the first call.
TEST_F(AppDirTest, FirstPathIsKeptForTheProcess) {
    set("XDG_DATA_HOME", (root_ / "data").string());
    const std::string first = skiv::gui::app_dir().value();
    set("XDG_DATA_HOME", (root_ / "home").string());
    EXPECT_EQ(skiv::gui::app_dir().value(), first);
    EXPECT_EQ(skiv::gui::app_dir_path(), first);
    EXPECT_EQ(first, (root_ / "data/orvanta-skiv-gui").string());
}

}  // namespace
