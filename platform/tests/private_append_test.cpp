/*
 * Checks appending to, replacing and removing files that only their owner may reach. Each refusal
 * is tested twice over: the call has to fail, and the file or folder behind the refused name has
 * to be unchanged. Modes are compared after masking with 0777, which drops the file type bits that
 * stat returns along with them.
 */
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
    // A hard link is a regular file and cannot be told apart by its type; what shows it is that
    // the file has a second name. Unlike the other two refusals, this one has a fixed code.
    EXPECT_EQ(appendToPrivateFile(hard.c_str(), "x\n", 2), E_ACCESSDENIED);
    const fs::path folder = dir_ / "folder.log";
    fs::create_directory(folder);
    EXPECT_TRUE(FAILED(appendToPrivateFile(folder.c_str(), "x\n", 2)));
    EXPECT_EQ(read(target), "kept");

    // Removing the planted link frees the name without touching the target.
    ASSERT_EQ(removePrivateFile(symbolic.c_str()), S_OK);
    // Removing a name that is already gone is a success, so a caller need not check first;
    // removeFile reports file not found in that case.
    EXPECT_EQ(removePrivateFile(symbolic.c_str()), S_OK);
    // The same name now leads to a new file of its own, which is why the target still reads as
    // before.
    ASSERT_EQ(appendToPrivateFile(symbolic.c_str(), "mine\n", 5), S_OK);
    EXPECT_EQ(read(symbolic), "mine\n");
    EXPECT_EQ(read(target), "kept");
    EXPECT_FALSE(fs::is_symlink(symbolic));
}

TEST_F(PrivateAppendTest, PrivateFoldersRefuseWhatOthersCouldReach)
{
    const fs::path mine = dir_ / "mine";
    ASSERT_EQ(createPrivateFolder((mine.string() + "/").c_str()), S_OK);
    struct stat info {};
    ASSERT_EQ(::lstat(mine.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // A second call on a folder that is already private succeeds, with or without the closing
    // slash.
    EXPECT_EQ(createPrivateFolder(mine.c_str()), S_OK);
    ASSERT_EQ(writePrivateFileReplacing(mine.c_str(), "a.jpeg", "one", 3), S_OK);
    ASSERT_EQ(writePrivateFileReplacing(mine.c_str(), "a.jpeg", "second", 6), S_OK);
    EXPECT_EQ(read(mine / "a.jpeg"), "second");
    ASSERT_EQ(::stat((mine / "a.jpeg").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Two writes leave a single entry, so replacing must not leave a temporary file beside the
    // result.
    EXPECT_EQ(std::distance(fs::directory_iterator(mine), fs::directory_iterator()), 1);

    // A planted link, an open folder and a file in the folder's place.
    const fs::path elsewhere = dir_ / "elsewhere";
    // Given mode 0700 below, so that the link alone is the reason for the refusal and not the
    // folder it leads to.
    fs::create_directory(elsewhere);
    ::chmod(elsewhere.c_str(), 0700);
    const fs::path planted = dir_ / "planted";
    fs::create_directory_symlink(elsewhere, planted);
    EXPECT_EQ(createPrivateFolder(planted.c_str()), E_ACCESSDENIED);
    EXPECT_EQ(writePrivateFileReplacing(planted.c_str(), "a.jpeg", "x", 1), E_ACCESSDENIED);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    const fs::path open = dir_ / "open";
    // The mode is set explicitly afterwards, because the one create_directory gives depends on the
    // umask.
    fs::create_directory(open);
    ::chmod(open.c_str(), 0755);
    EXPECT_EQ(createPrivateFolder(open.c_str()), E_ACCESSDENIED);
    EXPECT_EQ(writePrivateFileReplacing(open.c_str(), "a.jpeg", "x", 1), E_ACCESSDENIED);
    EXPECT_TRUE(fs::is_empty(open));
    const fs::path file = dir_ / "file";
    { std::ofstream(file) << "kept"; }
    EXPECT_EQ(createPrivateFolder(file.c_str()), E_ACCESSDENIED);

    // The name has to be a single component inside the folder; these would name the folder itself,
    // its parent or something deeper.
    for (const char* bad : {"", ".", "..", "a/b"})
        EXPECT_EQ(writePrivateFileReplacing(mine.c_str(), bad, "x", 1), E_INVALIDARG) << bad;
}

} // namespace
} // namespace vm
