/*
 * Takes the crash dump code from its file names to a real fault. Two plain tests check the
 * conversion of Unix seconds to a CrashTime and the path built from it. With a temporary folder,
 * writeMinidump then records a context of the running thread, and DumpView reads the file back and
 * follows its directory to the streams. The other tests use EXPECT_EXIT to crash a child process:
 * the child installs the handler, sets the target and faults, while the parent judges the exit
 * code, the text on stderr and the files left in the folder.
 */
#include "platform/crash_dump.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/threading.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace vm {
namespace {

namespace fs = std::filesystem;

// The time of day is what remains after whole days: 1709634030 is 19787 days of 86400 seconds plus
// 37230 seconds, which is 10:20:30. For -1 the division has to round down, to day -1 and second
// 86399; C++ division alone would give day 0 and second -1.
TEST(CrashDumpNames, CivilTimeOfUnixSeconds)
{
    struct Case {
        std::int64_t seconds;
        CrashTime time;
    };
    const Case cases[] = {
        {0, {1970, 1, 1, 0, 0, 0}},
        {1709634030, {2024, 3, 5, 10, 20, 30}}, // after a leap day
        {951782400, {2000, 2, 29, 0, 0, 0}}, // the leap day of a century divisible by 400
        {4107542399, {2100, 2, 28, 23, 59, 59}}, // 2100 has none
        {4107542400, {2100, 3, 1, 0, 0, 0}},
        {-1, {1969, 12, 31, 23, 59, 59}},
    };
    for (const Case& c : cases) {
        const CrashTime t = crashTimeFromUnixSeconds(c.seconds);
        EXPECT_EQ(t.year, c.time.year) << c.seconds;
        EXPECT_EQ(t.month, c.time.month) << c.seconds;
        EXPECT_EQ(t.day, c.time.day) << c.seconds;
        EXPECT_EQ(t.hour, c.time.hour) << c.seconds;
        EXPECT_EQ(t.minute, c.time.minute) << c.seconds;
        EXPECT_EQ(t.second, c.time.second) << c.seconds;
    }
}

TEST(CrashDumpNames, BothTimeFormsAndTheCapacity)
{
    const CrashTime t{2024, 3, 5, 10, 20, 30};
    char path[256];
    ASSERT_TRUE(formatCrashDumpPath(
        path, sizeof path, {"/tmp/", "VeldmarkCrash_", CrashNameTime::DayAndSecond, "-667_1_0_3_4658_VM.dmp"}, t));
    // The second number is the second of the day, 10 * 3600 + 20 * 60 + 30 = 37230. The first fits
    // 24 * 365 + 3 * 31 + 5 = 8858, and the same sum gives the 1 in the short name below for day 1
    // of month 0 in 2000.
    EXPECT_STREQ(path, "/tmp/VeldmarkCrash_8858_37230-667_1_0_3_4658_VM.dmp");
    ASSERT_TRUE(formatCrashDumpPath(path, sizeof path, {"/d d/", "VeldmarkCrash-", CrashNameTime::DateAndTime, ".dmp"},
                                    CrashTime{2025, 1, 2, 3, 4, 5}));
    EXPECT_STREQ(path, "/d d/VeldmarkCrash-20250102-030405.dmp");
    // One byte short of the zero: refused, and nothing half written is left.
    const std::size_t whole = std::strlen("/a/p1_2.dmp") + 1;
    const CrashDumpTarget small{"/a/", "p", CrashNameTime::DayAndSecond, ".dmp"};
    // The name has 11 characters, so whole is 12 with the terminating zero. A capacity of 11 would
    // hold the characters but not the zero. The path must come back empty, because the buffer
    // still held the previous name before this call.
    EXPECT_FALSE(formatCrashDumpPath(path, whole - 1, small, CrashTime{2000, 0, 1, 0, 0, 2}));
    EXPECT_STREQ(path, "");
    EXPECT_TRUE(formatCrashDumpPath(path, whole, small, CrashTime{2000, 0, 1, 0, 0, 2}));
    EXPECT_STREQ(path, "/a/p1_2.dmp");
}

// A small reader of the dump's directory, enough to find the streams.
struct DumpView {
    // The whole file in memory. The readers below copy from it without a bounds check, so a test
    // has to assert the size and the offsets it depends on first.
    std::vector<unsigned char> bytes;
    std::uint32_t u32(std::size_t at) const
    {
        // memcpy, because a field may lie at an offset that is not aligned for its type.
        std::uint32_t v = 0;
        std::memcpy(&v, bytes.data() + at, 4);
        return v;
    }
    std::uint64_t u64(std::size_t at) const
    {
        std::uint64_t v = 0;
        std::memcpy(&v, bytes.data() + at, 8);
        return v;
    }
    // The stream's offset, or 0.
    std::uint32_t stream(std::uint32_t type, std::uint32_t* size = nullptr) const
    {
        // The minidump header holds the number of streams at byte 8 and the directory's offset at
        // byte 12. Each directory entry takes 12 bytes: type, size, offset. Zero can stand for a
        // missing stream since the header itself occupies offset 0.
        const std::uint32_t count = u32(8), directory = u32(12);
        for (std::uint32_t i = 0; i < count; ++i) {
            if (u32(directory + 12 * i) == type) {
                if (size)
                    *size = u32(directory + 12 * i + 4);
                return u32(directory + 12 * i + 8);
            }
        }
        return 0;
    }
    std::u16string string(std::uint32_t at) const
    {
        // The length in front of the text counts bytes, not UTF-16 units, and leaves out the
        // terminating zero; hence n / 2 units but n bytes to copy.
        const std::uint32_t n = u32(at);
        std::u16string s(n / 2, u'\0');
        std::memcpy(s.data(), bytes.data() + at + 4, n);
        return s;
    }
};

DumpView readDump(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    DumpView view;
    view.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return view;
}

class CrashDumpWriterTest : public testing::TempFolderTest {
protected:
    CrashDumpWriterTest() : TempFolderTest("vm-crash-dump") {}
};

// The writer on a context of the test's own: the streams the upload's
// identifier reads are where the directory says, inside the file, and
// describe this thread and this program.
TEST_F(CrashDumpWriterTest, DumpOfAContextNamesThreadStackAndProgram)
{
    // getcontext captures this thread while it runs normally, so the writer can be checked without
    // a crash. The signal and the address 0x10 are made up here and are looked for again in the
    // exception stream.
    ucontext_t context;
    ASSERT_EQ(0, getcontext(&context));
    siginfo_t info{};
    info.si_signo = SIGSEGV;
    info.si_addr = reinterpret_cast<void*>(0x10);
    const fs::path path = dir_ / "dump.dmp";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(0, writeMinidump(fd, SIGSEGV, &info, &context));
    ::close(fd);

    const DumpView dump = readDump(path);
    // The header alone is 32 bytes; without this check the reads below could run past the end of
    // the vector.
    ASSERT_GE(dump.bytes.size(), 32u);
    EXPECT_EQ(dump.u32(0), 0x504D444Du);
    EXPECT_EQ(dump.u32(4) & 0xFFFF, 0xA793u);
    ASSERT_EQ(dump.u32(8), 4u);
    for (std::uint32_t i = 0; i < 4; ++i) {
        const std::uint32_t entry = dump.u32(12) + 12 * i;
        // Widened to 64 bits so that a huge offset plus a size cannot wrap around and pass as
        // inside the file.
        EXPECT_LE(std::uint64_t{dump.u32(entry + 8)} + dump.u32(entry + 4), dump.bytes.size());
    }

    // In the minidump format stream 6 is the exception, 3 the thread list and 4 the module list.
    // The exception stream starts with the thread id, and its record follows at byte 8, so the
    // offsets below are counted from the stream's start.
    const std::uint32_t exception = dump.stream(6);
    const std::uint32_t threads = dump.stream(3);
    ASSERT_NE(exception, 0u);
    ASSERT_NE(threads, 0u);
    EXPECT_EQ(dump.u32(exception), static_cast<std::uint32_t>(::gettid()));
    EXPECT_EQ(dump.u32(exception + 8), static_cast<std::uint32_t>(SIGSEGV));
    EXPECT_EQ(dump.u32(exception + 32), 2u); // parameters of a memory fault
    EXPECT_EQ(dump.u64(exception + 48), 0x10u); // the data address
    const std::uint64_t ip = dump.u64(exception + 24); // the instruction of the context
    ASSERT_EQ(dump.u32(threads), 1u);
    EXPECT_EQ(dump.u32(threads + 4), static_cast<std::uint32_t>(::gettid()));
    // The thread list is a 4-byte count followed by the entries. Within an entry the stack's start
    // address is at byte 24, its size at 32 and its offset in the file at 36.
    const std::uint64_t stackStart = dump.u64(threads + 4 + 24);
    const std::uint32_t stackSize = dump.u32(threads + 4 + 32);
    const std::uint32_t stackAt = dump.u32(threads + 4 + 36);
    EXPECT_GT(stackSize, 0u);
    EXPECT_LE(stackSize, 64u << 10);
    EXPECT_LE(std::uint64_t{stackAt} + stackSize, dump.bytes.size());
    int local = 0;
    const auto here = reinterpret_cast<std::uint64_t>(&local);
    // The saved range has to cover this function's frame. A page of slack on both sides keeps the
    // check independent of where in the frame the local lies.
    EXPECT_LE(stackStart, here + 4096);
    EXPECT_LT(here, stackStart + stackSize + 4096);

    // The module holding the context's instruction is this test program.
    const std::uint32_t modules = dump.stream(4);
    ASSERT_NE(modules, 0u);
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    // readlink writes no terminating zero, so the length comes from its result.
    const std::string program(self, static_cast<std::size_t>(n));
    bool found = false;
    for (std::uint32_t i = 0; i < dump.u32(modules); ++i) {
        // Entries of 108 bytes follow the 4-byte count: base address at 0, image size at 8, offset
        // of the name at 20. The second entry therefore starts at modules + 112.
        const std::uint32_t m = modules + 4 + 108 * i;
        const std::u16string name = dump.string(dump.u32(m + 20));
        const std::string narrow(name.begin(), name.end());
        if (narrow != program)
            continue;
        found = true;
        EXPECT_GE(ip, dump.u64(m));
        EXPECT_LT(ip, dump.u64(m) + dump.u32(m + 8));
    }
    EXPECT_TRUE(found) << program;
}

#if !defined(__SANITIZE_THREAD__)
// Runs in the child of a death test and never returns. Codes 10 to 12 tell a failed install, a
// refused target and a signal that did not end the process apart from the handler's own 3. The
// target points into folder, which the caller keeps alive until the process ends.
[[noreturn]] void crashInto(const std::string& folder, bool announce)
{
    const CrashMessages messages{"saved %s", "not created %s (%d)", "not written %s (%d)"};
    if (FAILED(installCrashHandler(messages)))
        ::_exit(10);
    const CrashDumpTarget target{folder.c_str(), "Crash_", CrashNameTime::DayAndSecond, ".dmp", announce};
    if (FAILED(setCrashDumpTarget(target)))
        ::_exit(11);
    ::raise(SIGSEGV);
    ::_exit(12);
}

// The handler's end: exit code 3 with the message, one dump readable by its
// owner only; silent targets print nothing.
TEST_F(CrashDumpWriterTest, FaultEndsWithCodeThreeAndAPrivateDump)
{
    const std::string folder = dir_.string() + "/";
    EXPECT_EXIT(crashInto(folder, true), ::testing::ExitedWithCode(3), "saved .*Crash_[0-9]+_[0-9]+\\.dmp");
    // The crash happened in the child, but the folder is shared, so the parent can list what the
    // child left there.
    std::vector<fs::path> dumps(fs::directory_iterator(dir_), fs::directory_iterator{});
    ASSERT_EQ(dumps.size(), 1u);
    struct stat st {};
    ASSERT_EQ(0, ::stat(dumps[0].c_str(), &st));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(readDump(dumps[0]).u32(0), 0x504D444Du);
}

// A link planted under the name the handler will use is never followed: the
// handler reports that the file could not be created and the link's target
// stays untouched.
TEST_F(CrashDumpWriterTest, PlantedLinkIsNotFollowed)
{
    const fs::path victim = dir_ / "victim";
    std::ofstream(victim) << "keep";
    const fs::path folder = dir_ / "dumps";
    fs::create_directory(folder);
    // Links for this second and the next few, so the crash meets one.
    const std::time_t now = std::time(nullptr);
    // The name changes with each second. Five links cover now to now + 4, so the child has to
    // crash within that span for its name to be taken.
    for (int s = 0; s < 5; ++s) {
        const CrashTime t = crashTimeFromUnixSeconds(now + s);
        char path[512];
        ASSERT_TRUE(formatCrashDumpPath(
            path, sizeof path, {(folder.string() + "/").c_str(), "Crash_", CrashNameTime::DayAndSecond, ".dmp"}, t));
        fs::create_symlink(victim, path);
    }
    // 17 is EEXIST on Linux, the error of an exclusive create when the name exists, even as a
    // link.
    EXPECT_EXIT(crashInto(folder.string() + "/", true), ::testing::ExitedWithCode(3), "not created .* \\(17\\)");
    std::ifstream in(victim);
    std::string text;
    in >> text;
    EXPECT_EQ(text, "keep");
}

// Volatile, so that each call really reads it and the compiler cannot treat the recursion as
// endless.
volatile bool gStopRecursion = false;

// Each call uses at least the 1024 bytes of pad. Reading pad after the inner call returns keeps
// the frame alive, so the recursion cannot be turned into a loop that needs no stack.
[[gnu::noinline]] int recurseDeeply(int depth)
{
    volatile char pad[1024];
    pad[0] = static_cast<char>(depth);
    if (gStopRecursion)
        return 0;
    return recurseDeeply(depth + 1) + pad[0];
}

std::uint32_t overflowStack(void*) { return static_cast<std::uint32_t>(recurseDeeply(0)); }

[[noreturn]] void overflowOnAThread(const std::string& folder)
{
    const CrashMessages messages{"saved %s", "not created %s (%d)", "not written %s (%d)"};
    const CrashDumpTarget target{folder.c_str(), "Overflow_", CrashNameTime::DayAndSecond, ".dmp", true};
    if (FAILED(installCrashHandler(messages)) || FAILED(setCrashDumpTarget(target)))
        ::_exit(10);
    // The target is set for the process before the thread starts, so the fault on the new thread
    // finds it. join is reached while the thread is still recursing, and code 12 would mean that
    // the thread came back.
    Thread thread;
    if (FAILED(thread.start(&overflowStack, nullptr, 0)))
        ::_exit(11);
    (void)thread.join();
    ::_exit(12);
}

// A thread that overflows its stack still reaches the handler, on the
// alternate stack the thread got when it started.
TEST_F(CrashDumpWriterTest, StackOverflowOnAThreadIsHandled)
{
    EXPECT_EXIT(overflowOnAThread(dir_.string() + "/"), ::testing::ExitedWithCode(3), "saved .*Overflow_");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 1);
}

TEST_F(CrashDumpWriterTest, SilentTargetPrintsNothing)
{
    const std::string folder = dir_.string() + "/";
    // The pattern matches only an empty stderr; the dump itself must still be written, as the
    // count below shows.
    EXPECT_EXIT(crashInto(folder, false), ::testing::ExitedWithCode(3), "^$");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 1);
}
#endif

} // namespace
} // namespace vm
