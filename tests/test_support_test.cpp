// The temporary directory of the test support, as the fuzz targets reuse it between inputs.
#include <filesystem>

#include <gtest/gtest.h>

#include "support/tempdir.hpp"

namespace {

TEST(TempDir, ClearRemovesFilesAndFoldersAndKeepsTheDirectory) {
    testsupport::TempDir dir;
    dir.write("a", "1\n");
    dir.write(".hidden", "2\n");
    std::filesystem::create_directories(dir.path() / "sub" / "deeper");
    dir.write("sub/b", "3\n");

    dir.clear();
    EXPECT_TRUE(std::filesystem::is_directory(dir.path()));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    dir.write("a", "4\n");
    EXPECT_EQ(dir.read("a"), "4\n");
}

}  // namespace
