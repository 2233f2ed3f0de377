#include "platform/private_append.h"
#include "platform/testing/temp_folder_test.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace vm {
namespace {

namespace fs = std::filesystem;

class PrivateAppendTest : public testing::TempFolderTest {
protected:
    PrivateAppendTest() : TempFolderTest("vm-private-append") {}
    std::string read(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(PrivateAppendTest, CreatesAPrivateFileAndAppendsWholeLines)
{
    const fs::path log = dir_ / "app.log";
    ASSERT_EQ(appendToPrivateFile(log.c_str(), "one\n", 4), S_OK);
    ASSERT_EQ(appendToPrivateFile(log.c_str(), "two\n", 4), S_OK);
    EXPECT_EQ(read(log), "one\ntwo\n");
    struct stat info {};
    ASSERT_EQ(::stat(log.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(PrivateAppendTest, RefusesPlantedLinksAndLeavesTheirTargetsAlone)
{
    const fs::path target = dir_ / "victim";
    { std::ofstream(target) << "kept"; }
    const fs::path symbolic = dir_ / "symbolic.log";
    fs::create_symlink(target, symbolic);
    EXPECT_TRUE(FAILED(appendToPrivateFile(symbolic.c_str(), "x\n", 2)));
    const fs::path hard = dir_ / "hard.log";
    fs::create_hard_link(target, hard);
    EXPECT_EQ(appendToPrivateFile(hard.c_str(), "x\n", 2), E_ACCESSDENIED);
    const fs::path folder = dir_ / "folder.log";
    fs::create_directory(folder);
    EXPECT_TRUE(FAILED(appendToPrivateFile(folder.c_str(), "x\n", 2)));
    EXPECT_EQ(read(target), "kept");

    // Removing the planted link frees the name without touching the target.
    ASSERT_EQ(removePrivateFile(symbolic.c_str()), S_OK);
    EXPECT_EQ(removePrivateFile(symbolic.c_str()), S_OK);
    ASSERT_EQ(appendToPrivateFile(symbolic.c_str(), "mine\n", 5), S_OK);
    EXPECT_EQ(read(symbolic), "mine\n");
    EXPECT_EQ(read(target), "kept");
    EXPECT_FALSE(fs::is_symlink(symbolic));
}

} // namespace
} // namespace vm
