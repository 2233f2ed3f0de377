/*
 * Checks that file calls on descriptors answer with Win32 results. The fixture turns names in a
 * temporary folder into UTF-16 paths, and one long test takes a single file through writing,
 * seeking, truncating, moving and deleting, each step building on the state the last one left. A
 * pipe stands in for a source that delivers its data piecemeal.
 */
#include "platform/file_io.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>

namespace vm {
namespace {

namespace fs = std::filesystem;

class FileIoTest : public testing::TempFolderTest {
protected:
    FileIoTest() : TempFolderTest("vm-file-io") {}
    std::u16string path(const std::string& name) const { return utf8ToUtf16((dir_ / name).string()); }
};

TEST(NativePathTest, BackslashesBecomeSlashesAndTextUtf8)
{
    EXPECT_EQ("a/b/c.txt", nativePath(u"a\\b/c.txt"));
    EXPECT_EQ("dir/\xC3\xA4\xE2\x82\xAC", nativePath(u"dir\\\u00E4\u20AC"));
    EXPECT_EQ("", nativePath(nullptr));
}

// A missing last component is file not found; a missing parent, or a file used as a folder, is
// path not found. CREATE_NEW on an existing file must give ERROR_FILE_EXISTS, not the
// ERROR_ALREADY_EXISTS that the general errno mapping gives for EEXIST.
TEST_F(FileIoTest, OpenFailuresCarryTheWin32Codes)
{
    std::ofstream(dir_ / "exists") << "x";
    struct Case {
        const char* name;
        std::uint32_t access, disposition;
        std::uint32_t win32;
    };
    const Case cases[] = {
        {"missing", GENERIC_READ, OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {"missing", GENERIC_WRITE, TRUNCATE_EXISTING, ERROR_FILE_NOT_FOUND},
        {"no/such/folder", GENERIC_WRITE, CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
        {"exists/below-a-file", GENERIC_READ, OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {"exists", GENERIC_WRITE, CREATE_NEW, ERROR_FILE_EXISTS},
        {".", GENERIC_READ, OPEN_EXISTING, ERROR_ACCESS_DENIED},
    };
    for (const Case& c : cases) {
        // Starts with a made-up number, to prove that a failed open overwrites it with the invalid
        // handle.
        FileHandle file = 12345;
        EXPECT_EQ(HRESULT_FROM_WIN32(c.win32), openFile(path(c.name).c_str(), c.access, 0, c.disposition, &file))
            << c.name;
        EXPECT_EQ(kInvalidFileHandle, file);
    }
    FileHandle file;
    EXPECT_EQ(E_INVALIDARG, openFile(path("x").c_str(), 0, 0, OPEN_ALWAYS, &file)) << "no access";
    EXPECT_EQ(E_INVALIDARG, openFile(path("x").c_str(), GENERIC_READ, 0, 9, &file)) << "unknown disposition";
    EXPECT_EQ(E_INVALIDARG, openFile(nullptr, GENERIC_READ, 0, OPEN_EXISTING, &file));
}

TEST_F(FileIoTest, ReadWriteSeekSizeAndTruncate)
{
    FileHandle file = kInvalidFileHandle;
    ASSERT_EQ(S_OK, openFile(path("f").c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                             CREATE_ALWAYS, &file));
    std::uint32_t n = 0;
    ASSERT_EQ(S_OK, writeFile(file, "hello world", 11, &n));
    EXPECT_EQ(11u, n);
    std::uint64_t size = 0;
    ASSERT_EQ(S_OK, fileSize(file, &size));
    EXPECT_EQ(11u, size);

    std::uint64_t position = 0;
    // Origin 0 is the start, 1 the current position and 2 the end: 11 - 5 = 6. The read from there
    // asks for 16 bytes and gets the 5 that are left, which is still a success.
    ASSERT_EQ(S_OK, seekFile(file, -5, 2, &position));
    EXPECT_EQ(6u, position);
    char buffer[16] = {};
    ASSERT_EQ(S_OK, readFile(file, buffer, 16, &n));
    EXPECT_EQ(5u, n) << "the end of the file ends the read";
    EXPECT_EQ("world", std::string(buffer, n));
    EXPECT_EQ(HRESULT_FROM_WIN32(131), seekFile(file, -1, 0, &position)) << "negative seek";
    // The read left the position at 11, so this would lead to -89.
    EXPECT_EQ(HRESULT_FROM_WIN32(131), seekFile(file, -100, 1, &position));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER), seekFile(file, 0, 3, &position));
    // A position past the end is allowed; the size checked after truncateFile shows that the seek
    // did not leave the file longer.
    ASSERT_EQ(S_OK, seekFile(file, 100, 0, &position));
    EXPECT_EQ(100u, position);

    ASSERT_EQ(S_OK, truncateFile(file, 5));
    ASSERT_EQ(S_OK, fileSize(file, &size));
    EXPECT_EQ(5u, size);
    closeFile(file);

    ASSERT_EQ(S_OK, openFile(path("f").c_str(), GENERIC_READ, 0, OPEN_EXISTING, &file));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), writeFile(file, "x", 1, &n)) << "opened for reading";
    EXPECT_EQ(0u, n);
    closeFile(file);
    // The variable still has the old number, so this holds only while no newly opened file has
    // been given that number.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE), fileSize(file, &size)) << "closed";

    // OPEN_ALWAYS creates the missing file, which stays empty. After the move, size 0 under the
    // name f proves that g took the place of the 5 bytes there.
    ASSERT_EQ(S_OK, openFile(path("g").c_str(), GENERIC_WRITE, 0, OPEN_ALWAYS, &file));
    closeFile(file);
    EXPECT_EQ(S_OK, moveFileReplacing(path("g").c_str(), path("f").c_str()));
    EXPECT_EQ(0u, fs::file_size(dir_ / "f"));
    EXPECT_FALSE(fs::exists(dir_ / "g"));
    EXPECT_EQ(S_OK, deleteFile(path("f").c_str()));
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), deleteFile(path("f").c_str()));
}

// A pipe hands its bytes over in pieces as the writer produces them; a read
// asked for all of them must keep going until they are there or the writer
// is gone.
TEST(FileIoPipeTest, ShortTransfersAreContinued)
{
    int fds[2];
    ASSERT_EQ(0, ::pipe(fds));
    constexpr std::uint32_t kBytes = 4096;
    std::thread writer([fd = fds[1]] {
        for (std::uint32_t i = 0; i < kBytes; ++i) {
            const char c = static_cast<char>(i);
            std::uint32_t n = 0;
            writeFile(fd, &c, 1, &n);
        }
        closeFile(fd);
    });
    std::string buffer(kBytes + 10, '\0');
    std::uint32_t n = 0;
    // Asks for 10 bytes more than will ever come, so the read can end only when the writer closes
    // its end. The shortfall is no error: the result is S_OK with 4096 bytes. If the writer left
    // its end open, this call would wait forever.
    EXPECT_EQ(S_OK, readFile(fds[0], buffer.data(), kBytes + 10, &n));
    writer.join();
    EXPECT_EQ(kBytes, n);
    for (std::uint32_t i = 0; i < kBytes; ++i)
        ASSERT_EQ(static_cast<char>(i), buffer[i]);
    closeFile(fds[0]);
}

} // namespace
} // namespace vm
