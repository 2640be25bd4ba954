// The pictures the windows load are built to where the program looks for them.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "build_config.hpp"

namespace skiv::build {
namespace {

namespace fs = std::filesystem;

TEST(Pictures, EveryPictureOfTheWindowsIsInTheImageDirectory) {
    const fs::path dir(image_dir);
    // A relative setting is taken from the program's own directory.
    ASSERT_TRUE(dir.is_absolute()) << dir;
    EXPECT_EQ(dir, dir.lexically_normal());

    std::vector<std::string> names{"Ostrel.png", "Error.png"};
    for (const char* base :
         {"SkivByOrvanta", "Bug", "Gear", "OVLogo", "TeamWhatIsSkiv", "TeamCommitmentToPrivacy"}) {
        names.push_back(std::string(base) + ".light.png");
        names.push_back(std::string(base) + ".dark.png");
    }
    for (const auto& name : names) EXPECT_TRUE(fs::is_regular_file(dir / name)) << dir / name;
}

}  // namespace
}  // namespace skiv::build
