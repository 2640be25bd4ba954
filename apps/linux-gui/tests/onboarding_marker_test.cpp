// The onboarding marker's file I/O against whatever may lie in its place.

#include "onboarding_marker.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "read_file.hpp"

namespace skiv::gui {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;

// Each test gets a fresh temporary directory containing "app", with the marker at
// app/onboarding.txt; TearDown deletes the whole tree.
class MarkerFile : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "marker-XXXXXX").string();
        // mkdtemp writes the unique name into pattern's own buffer, so dir_ is taken from pattern
        // afterwards.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        fs::create_directory(dir_ / "app");
        path_ = (dir_ / "app" / "onboarding.txt").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Creates or truncates the file and writes the bytes exactly, with no newline.
    static void write_file(const fs::path& path, const std::string& content) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    }
    // Somewhere outside the application directory that a link may point at.
    fs::path outside() const { return dir_ / "outside.txt"; }

    // What may lie in the marker's place.
    using Setup = std::function<void(MarkerFile&)>;
    static Setup regular(std::string content) {
        return [content](MarkerFile& t) { write_file(t.path_, content); };
    }
    // A FIFO with mode 0600 and no reader or writer attached.
    static void fifo(MarkerFile& t) { ASSERT_EQ(::mkfifo(t.path_.c_str(), 0600), 0); }
    // A link whose target would give endless zero bytes. Every link case expects ELOOP whatever
    // its target, so a link in the marker's place is refused, not followed.
    static void link_to_zero(MarkerFile& t) { fs::create_symlink("/dev/zero", t.path_); }
    static void dangling_link(MarkerFile& t) { fs::create_symlink(t.outside(), t.path_); }
    // The target holds "1", so following the link would read an acceptance; an error is expected
    // instead.
    static void link_to_accepted(MarkerFile& t) {
        write_file(t.outside(), "1");
        fs::create_symlink(t.outside(), t.path_);
    }
    static void directory(MarkerFile& t) { fs::create_directory(t.path_); }

    // Builds the expected error from an operation and the system's text for errno.
    static MarkerError failed(std::string_view operation, int error) {
        return {operation, std::strerror(error)};
    }

    fs::path dir_;
    std::string path_;
};

// Only a regular file holding exactly "1" reads as true. A file of "1" followed by 1<<20 more ones
// (1048576) is false, not an error. A FIFO gets the fixed text "Not a regular file" rather than an
// errno text.
TEST_F(MarkerFile, ReadsOnlyARegularFileHoldingExactlyOne) {
    struct Case {
        const char* name;
        Setup setup;
        Result<bool, MarkerError> expected;
    };
    const Case cases[] = {
        {"accepted", regular("1"), true},
        {"declined", regular("0"), false},
        {"line feed after the digit", regular("1\n"), false},
        {"empty", regular(""), false},
        {"two digits", regular("10"), false},
        {"long file", regular("1" + std::string(1 << 20, '1')), false},
        {"fifo", fifo, Err(MarkerError{"Opening", "Not a regular file"})},
        {"link to /dev/zero", link_to_zero, Err(failed("Opening", ELOOP))},
        {"link to an accepted marker", link_to_accepted, Err(failed("Opening", ELOOP))},
        {"dangling link", dangling_link, Err(failed("Opening", ELOOP))},
        {"directory", directory, Err(failed("Opening", EISDIR))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all also clears a directory left by an earlier case, and removing outside() drops
        // any link target.
        fs::remove_all(path_);
        fs::remove(outside());
        c.setup(*this);
        const auto got = read_onboarding_marker(path_);
        // Both sides must agree on success before the value or the error is compared.
        ASSERT_EQ(got.ok(), c.expected.ok());
        if (got.ok()) {
            EXPECT_EQ(*got, *c.expected);
        } else {
            EXPECT_EQ(got.error(), c.expected.error());
        }
    }
    // Reading through the dangling link did not create its target.
    EXPECT_FALSE(fs::exists(outside())) << "a dangling link's target is never created";
}

// With umask 022, the missing marker is created holding "0" with mode 0644, which is 0666 with 022
// removed; the old mask is restored right after the call.
TEST_F(MarkerFile, MissingMarkerIsCreatedHoldingZero) {
    const auto old_mask = ::umask(022);
    const auto got = read_onboarding_marker(path_);
    ::umask(old_mask);
    ASSERT_TRUE(got.ok()) << got.error().operation << " " << got.error().text;
    EXPECT_FALSE(*got);
    EXPECT_EQ(read_file(path_), "0");
    struct stat st {};
    ASSERT_EQ(::stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// A write changes only the first byte: "00" becomes "10", then "00" again.
TEST_F(MarkerFile, WritesTheFirstByteOfARegularFileOnly) {
    write_file(path_, "00");
    ASSERT_TRUE(write_onboarding_marker(path_, true).ok());
    EXPECT_EQ(read_file(path_), "10");
    ASSERT_TRUE(write_onboarding_marker(path_, false).ok());
    EXPECT_EQ(read_file(path_), "00");

    struct Case {
        const char* name;
        Setup setup;
        MarkerError expected;
    };
    const Case cases[] = {
        {"missing", [](MarkerFile&) {}, failed("Opening", ENOENT)},
        // A FIFO without a reader can't be opened for writing without blocking.
        {"fifo", fifo, failed("Opening", ENXIO)},
        {"link to a marker", link_to_accepted, failed("Opening", ELOOP)},
        {"dangling link", dangling_link, failed("Opening", ELOOP)},
        {"directory", directory, failed("Opening", EISDIR)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(path_);
        fs::remove(outside());
        c.setup(*this);
        const auto got = write_onboarding_marker(path_, false);
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error(), c.expected);
        // Any link target left in place still holds its original "1".
        EXPECT_TRUE(!fs::exists(outside()) || read_file(outside()) == "1")
            << "a link's target is never written";
    }
}

}  // namespace
}  // namespace skiv::gui
