#include "platform/file_lock.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vm {
namespace {

std::string freshFolder()
{
    char pattern[] = "/tmp/vm_lock_XXXXXX";
    const char* made = ::mkdtemp(pattern);
    return made ? made : "";
}

TEST(FileLock, OneHolderPerFileAndNoneLeftByADeadHolder)
{
    const std::string root = freshFolder();
    ASSERT_FALSE(root.empty());
    const std::string path = root + "/config/Orvanta/Veldmark.lock";

    FileLock first;
    ASSERT_EQ(first.acquire(path), S_OK);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A second holder of the same file is told the lock is taken; another
    // file is not blocked.
    FileLock second;
    EXPECT_EQ(second.acquire(path), S_FALSE);
    EXPECT_FALSE(second.held());
    FileLock other;
    EXPECT_EQ(other.acquire(root + "/other/Orvanta/Veldmark.lock"), S_OK);

    first.release();
    EXPECT_EQ(second.acquire(path), S_OK);
    second.release();

    // A holder that dies without releasing leaves the lock free.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FileLock held;
        ::_exit(held.acquire(path) == S_OK ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(first.acquire(path), S_OK);
    first.release();
    other.release();
    std::string command = "rm -rf '" + root + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

TEST(FileLock, RefusesAnEmptyPathAndAFolderThatCannotBeMade)
{
    FileLock lock;
    EXPECT_EQ(lock.acquire(""), E_INVALIDARG);
    // A file where a folder must go.
    const HRESULT blocked = lock.acquire("/dev/null/Orvanta/Veldmark.lock");
    EXPECT_TRUE(FAILED(blocked));
    EXPECT_NE(static_cast<std::uint32_t>(blocked) & 0xFFFFu, 0u);
    EXPECT_FALSE(lock.held());
}

} // namespace
} // namespace vm
