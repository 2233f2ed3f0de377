/*
 * Runs folder, copy, move, whole-file and drive-choice functions against a temporary folder. The
 * fixture's helpers write and read files with the standard library, so the functions under test
 * are checked by independent means. Places that belong to the machine are replaced: environment
 * variables redirect the well-known folders, and chooseFastDrive gets a mount table and a device
 * tree made up of ordinary files.
 */
#include "platform/file_system.h"
#include "platform/testing/program_folders.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace vm {
namespace {

namespace fs = std::filesystem;

class FileSystemTest : public testing::TempFolderTest {
protected:
    FileSystemTest() : TempFolderTest("vm-file-system") {}
    // A test that moved the well-known folders puts them back even when it
    // stopped early.
    void TearDown() override
    {
        testing::clearProgramFolders();
        TempFolderTest::TearDown();
    }
    std::u16string path(const std::string& name) const { return utf8ToUtf16((dir_ / name).string()); }
    // The parent folder has to exist already; an ofstream does not create it, and the failure
    // would go unnoticed here.
    void write(const std::string& name, const std::string& text) const
    {
        std::ofstream(dir_ / name, std::ios::binary) << text;
    }
    // A missing file reads as empty text, so a test that cares about the difference has to check
    // for existence as well.
    std::string read(const std::string& name) const
    {
        std::ifstream in(dir_ / name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
};

TEST_F(FileSystemTest, WellKnownFoldersFollowTheirEnvironmentRoots)
{
    const std::string root = dir_.string();
    ::setenv("VELDMARK_TEMP_DIR", root.c_str(), 1);
    ::setenv("VELDMARK_PROGRAM_DIR", (root + "/prog").c_str(), 1);
    ::setenv("VELDMARK_MACHINE_DATA", (root + "/data/").c_str(), 1);
    std::u16string temp, program, data;
    ASSERT_EQ(getTemporaryFolder(temp), S_OK);
    ASSERT_EQ(getProgramFolder(program), S_OK);
    ASSERT_EQ(getMachineDataFolder(data), S_OK);
    // The folders come back with exactly one slash at the end: it is added to the temporary root,
    // which had none, and not doubled on the data root, which had one.
    EXPECT_EQ(temp, utf8ToUtf16(root + "/"));
    EXPECT_EQ(program, utf8ToUtf16(root + "/prog/"));
    EXPECT_EQ(data, utf8ToUtf16(root + "/data/"));
    ::unsetenv("VELDMARK_PROGRAM_DIR");
    ASSERT_EQ(getProgramFolder(program), S_OK);
    // Without the variable the folder depends on where the test program is, so only the closing
    // slash can be checked.
    EXPECT_EQ(program.back(), u'/');
}

TEST_F(FileSystemTest, CreateFoldersMakesEveryParentAndRefusesAFileInTheWay)
{
    EXPECT_EQ(createFolders(path("a/b/c/").c_str()), S_OK);
    EXPECT_TRUE(fs::is_directory(dir_ / "a/b/c"));
    EXPECT_EQ(createFolders(path("a\\b").c_str()), S_OK); // existing, other separator
    write("f", "x");
    // An existing folder is a success, but a file of that name is not, since the caller could not
    // put anything into it.
    EXPECT_EQ(createFolders(path("f").c_str()), HRESULT_FROM_WIN32(ERROR_ALREADY_EXISTS));
    EXPECT_TRUE(FAILED(createFolders(path("f/sub").c_str())));
    EXPECT_EQ(createFolders(nullptr), E_INVALIDARG);
}

TEST_F(FileSystemTest, ExistsTellsFilesFromFoldersAndMissingPaths)
{
    write("f", "x");
    fs::create_directory(dir_ / "d");
    EXPECT_EQ(fileExists(path("f").c_str()), S_OK);
    // S_FALSE is a success code, so SUCCEEDED is true for a folder too. A caller that needs a file
    // has to compare with S_OK.
    EXPECT_EQ(fileExists(path("d").c_str()), S_FALSE);
    EXPECT_EQ(fileExists(path("missing").c_str()), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // A file in the middle of the path counts as file not found here, whereas openFile reports
    // path not found for the same kind of path.
    EXPECT_EQ(fileExists(path("f/under-a-file").c_str()), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(folderExists(path("d").c_str()));
}

TEST_F(FileSystemTest, CopyAndMoveReplaceTheTargetAndLeaveNoTemporaryFile)
{
    write("a", "first");
    // Longer than its replacement, so a copy that failed to cut the old content would leave a
    // visible tail.
    write("b", "old content that is longer");
    ASSERT_EQ(copyFileOverwriting(path("a").c_str(), path("b").c_str()), S_OK);
    EXPECT_EQ(read("b"), "first");
    EXPECT_EQ(read("a"), "first");

    write("c", "moved");
    ASSERT_EQ(moveFileWriteThrough(path("c").c_str(), path("b").c_str()), S_OK);
    EXPECT_EQ(read("b"), "moved");
    EXPECT_FALSE(fs::exists(dir_ / "c"));

    EXPECT_EQ(copyFileOverwriting(path("missing").c_str(), path("x").c_str()),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(moveFileWriteThrough(path("missing").c_str(), path("x").c_str()),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(copyFileOverwriting(path("a").c_str(), path("no/such/folder").c_str()),
              HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    // Counted after the failed calls as well: c was moved away, and neither x nor a temporary file
    // may remain from an attempt that did not succeed.
    int files = 0;
    for (const auto& e : fs::directory_iterator(dir_)) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 2); // a and b
}

TEST_F(FileSystemTest, WholeFileWriteReplacesAtomicallyAndRemoveRefusesFolders)
{
    write("t", "previous");
    // The length is passed separately and does not include the terminating zero.
    ASSERT_EQ(writeWholeFile(path("t").c_str(), "new", 3), S_OK);
    EXPECT_EQ(read("t"), "new");
    EXPECT_EQ(writeWholeFile(path("none/t").c_str(), "x", 1), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
    fs::create_directory(dir_ / "d");
    EXPECT_EQ(removeFile(path("d").c_str()), HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED));
    EXPECT_EQ(removeFile(path("t").c_str()), S_OK);
    EXPECT_EQ(removeFile(path("t").c_str()), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    // The folder was empty when removeFile refused it; now it gets a file, so that
    // removeEmptyFolder has something to refuse.
    write("d/x", "1");
    EXPECT_EQ(removeEmptyFolder(path("d").c_str()), HRESULT_FROM_WIN32(ERROR_DIR_NOT_EMPTY));
}

// A fake mount table and block-device tree: only the non-rotational disk's
// mounts qualify (a partition answering for its whole disk), and a file
// system mounted twice keeps its first mount.
TEST_F(FileSystemTest, FastDriveIsTheNonRotationalMountWithMostSpace)
{
    fs::create_directories(dir_ / "sys/ssd/queue");
    fs::create_directories(dir_ / "sys/hdd/queue");
    // The partition ssd1 has no queue folder of its own. Its entry is a link into the disk's
    // folder, as in sysfs, so the rotational flag is found only one level above the link's target,
    // in disk/ssd/queue.
    fs::create_directories(dir_ / "sys/disk/ssd/ssd1");
    fs::create_directories(dir_ / "sys/disk/ssd/queue");
    write("sys/ssd/queue/rotational", "0\n");
    write("sys/hdd/queue/rotational", "1\n");
    write("sys/disk/ssd/queue/rotational", "0\n");
    write("sys/disk/ssd/ssd1/partition", "1\n");
    fs::create_directory_symlink(dir_ / "sys/disk/ssd/ssd1", dir_ / "sys/ssd1");
    fs::create_directories(dir_ / "m1");
    fs::create_directories(dir_ / "m2");
    const std::string m1 = (dir_ / "m1").string();
    const std::string m2 = (dir_ / "m2").string();
    const std::string sys = (dir_ / "sys").string();

    // The one disk is rotational and proc has no block device, so no candidate is left and the
    // answer is empty.
    write("mounts1", "/dev/hdd " + m1 + " ext4 rw 0 0\nproc /proc proc rw 0 0\n");
    EXPECT_EQ(chooseFastDrive((dir_ / "mounts1").string().c_str(), sys.c_str()), u"");

    // One file system mounted twice is one candidate: the earlier mount stays,
    // whatever its free space reads a moment later.
    write("mounts2", "/dev/ssd " + m1 + " ext4 rw 0 0\n/dev/ssd1 " + m2 + " ext4 rw 0 0\n");
    EXPECT_EQ(chooseFastDrive((dir_ / "mounts2").string().c_str(), sys.c_str()), utf8ToUtf16(m1 + "/"));

    // m1 and m2 lie on the same file system, as in the table before, but m1 is now listed on the
    // rotational disk. A mount that does not qualify must not count as the first one, or m2 would
    // be dropped as its duplicate.
    write("mounts3", "/dev/hdd " + m1 + " ext4 rw 0 0\n/dev/ssd1 " + m2 + " ext4 rw 0 0\n");
    EXPECT_EQ(chooseFastDrive((dir_ / "mounts3").string().c_str(), sys.c_str()), utf8ToUtf16(m2 + "/"));

    EXPECT_EQ(chooseFastDrive((dir_ / "no-table").string().c_str(), sys.c_str()), u"");
    (void)chooseFastDrive(); // the real machine: any answer, no failure
    EXPECT_TRUE(onSameFileSystem(utf8ToUtf16(m1).c_str(), utf8ToUtf16(m2).c_str()));
    // A path that cannot be examined is on no common file system, so the answer is false rather
    // than an error.
    EXPECT_FALSE(onSameFileSystem(utf8ToUtf16(m1).c_str(), path("missing").c_str()));
}

} // namespace
} // namespace vm
