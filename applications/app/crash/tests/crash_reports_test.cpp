/*
 * Checks the path of a dump from the crash handler to the upload: the names it is written under,
 * the search for pending dumps, the version text and note, and the identifier with the file name
 * made from it. The fixture gives each of its tests program folders below a temporary one. Tests
 * that install the handler do so in a child process and judge it by exit code and empty error
 * output, then look at the files it left. The identifier tests instead build small dumps in memory
 * with DumpBuilder and damage them at the offsets it records.
 */
#include "applications/app/crash/crash_record.h"
#include "applications/app/crash/crash_report_identifier.h"
#include "applications/app/crash/crash_reports.h"
#include "applications/app/crash/testing/dump_builder.h"

#include "platform/testing/program_folders.h"
#include "platform/testing/temp_folder_test.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace vm {
namespace {

namespace fs = std::filesystem;
using testing::DumpBuilder;

class CrashFixture : public testing::TempFolderTest {
protected:
    CrashFixture() : TempFolderTest("vm-crash-reports") {}
    void SetUp() override
    {
        TempFolderTest::SetUp();
        // A fatal assertion in the base class only leaves the base's own SetUp, so without this
        // check the folders would be set below a directory that may not exist.
        if (HasFatalFailure())
            return;
        testing::pointProgramFoldersBelow(dir_);
    }
    void TearDown() override
    {
        testing::clearProgramFolders();
        TempFolderTest::TearDown();
    }
    std::vector<fs::path> filesIn(const fs::path& folder) const
    {
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(folder))
            files.push_back(entry.path());
        return files;
    }
};

std::string programFileName()
{
    char self[4096];
    // readlink writes no terminator and returns the length, so the text is built from that count.
    // A failure gives an empty name.
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    return n > 0 ? fs::path(std::string(self, static_cast<std::size_t>(n))).filename().string() : std::string();
}

// The record's checks run in a child process of their own: the handler
// they install would otherwise stay in the test program.
[[noreturn]] void checkRecordNames(const std::string& temporary)
{
    int failures = 0;
    auto expect = [&](bool ok, const char* what) {
        if (!ok) {
            std::fprintf(stderr, "failed: %s\n", what);
            ++failures;
        }
    };
    // A temporary folder that ends in its separator gets no second one.
    ::setenv("VELDMARK_TEMP_DIR", temporary.c_str(), 1);
    // The order of the calls is part of the check: a silent folder is refused until the handler is
    // installed, and the version fields stay zero until setCrashVersion.
    expect(setSilentCrashFolder(u"x/") == E_UNEXPECTED, "no record before the handler");
    expect(setSilentCrashFolder(nullptr) == E_INVALIDARG, "a null folder");
    expect(installProgramCrashHandler() == S_OK, "installed");
    const CrashTime t{2024, 3, 5, 10, 20, 30};
    std::u16string path;
    expect(crashDumpPathAt(t, path) == S_OK, "path before start-up");
    expect(utf16ToUtf8(path) == temporary + "VeldmarkCrash_8858_37230-0_0_0_0_0_.dmp", "zeros before start-up");
    expect(setCrashVersion(programCrashVersion()) == S_OK, "version");
    expect(crashDumpPathAt(t, path) == S_OK, "path after start-up");
    // 37230 is the time of day in seconds: 10 * 3600 + 20 * 60 + 30. The fields after the hyphen
    // are those crashDumpVersionText reads back.
    expect(utf16ToUtf8(path) == temporary + "VeldmarkCrash_8858_37230-667_1_0_3_4658_VM.dmp", "interactive name");
    expect(setSilentCrashFolder(u"/d with blank\\sub\\") == S_OK, "silent folder");
    expect(crashDumpPathAt(t, path) == S_OK, "silent path");
    // The backslashes have become slashes and the trailing one is not doubled. The name now holds
    // date and time instead of the version fields.
    expect(utf16ToUtf8(path) == "/d with blank/sub/VeldmarkCrash-20240305-102030.dmp", "silent name");
    // Silent stays silent: a later version leaves the silent name.
    expect(setCrashVersion(CrashVersion{1, 2, 3, 4, 5, u"X"}) == S_OK, "later version");
    expect(crashDumpPathAt(t, path) == S_OK && utf16ToUtf8(path).find("/d with blank/sub/") == 0, "still silent");
    std::fflush(stderr);
    ::_exit(failures == 0 ? 0 : 1);
}

// The death tests fork a child that installs the handler; the thread
// sanitizer takes the signals over, so they do not run there.
#if defined(__SANITIZE_THREAD__)
#define SKIP_UNDER_THREAD_SANITIZER() GTEST_SKIP() << "the thread sanitizer handles the signals"
#else
#define SKIP_UNDER_THREAD_SANITIZER() (void)0
#endif

TEST_F(CrashFixture, RecordNamesInteractiveAndSilentDumps)
{
    SKIP_UNDER_THREAD_SANITIZER();
    // The pattern asks for empty error output, so a message from expect fails the test along with
    // the exit code. The folder is passed with its trailing slash, which the names are compared
    // against.
    EXPECT_EXIT(checkRecordNames((dir_ / "tmp").string() + "/"), ::testing::ExitedWithCode(0), "^$");
}

[[noreturn]] void crashSilently(const std::u16string& folder)
{
    // The exit codes keep the outcomes apart: 1 when the set-up fails, 2 when the signal returns,
    // and 3, which the test expects, from the handler. The handler comes first because the silent
    // folder is refused without it.
    if (installProgramCrashHandler() != S_OK || setCrashVersion(programCrashVersion()) != S_OK ||
        setSilentCrashFolder(folder.c_str()) != S_OK)
        ::_exit(1);
    ::raise(SIGSEGV);
    ::_exit(2);
}

// A silent crash: exit 3, nothing printed, one private dump in the silent
// folder under the date-and-time name and none in the temporary folder; the
// dump names the test program, so its identifier is made for this program
// and refused for another one.
TEST_F(CrashFixture, SilentCrashLeavesOneDumpTheIdentifierAccepts)
{
    SKIP_UNDER_THREAD_SANITIZER();
    const fs::path silent = dir_ / "silent dumps";
    fs::create_directory(silent);
    // Only the child crashes; the parent goes on and examines the dump left on disk.
    EXPECT_EXIT(crashSilently(utf8ToUtf16(silent.string())), ::testing::ExitedWithCode(3), "^$");
    EXPECT_TRUE(filesIn(dir_ / "tmp").empty());
    const std::vector<fs::path> dumps = filesIn(silent);
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_TRUE(std::regex_match(dumps[0].filename().string(), std::regex("VeldmarkCrash-[0-9]{8}-[0-9]{6}\\.dmp")))
        << dumps[0];
    struct stat st {};
    ASSERT_EQ(0, ::stat(dumps[0].c_str(), &st));
    // The mask keeps the permission bits: read and write for the owner and nothing for others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::u16string program;
    ASSERT_EQ(runningProgramFileName(program), S_OK);
    EXPECT_EQ(utf16ToUtf8(program), programFileName());
    std::u16string identifier;
    ASSERT_EQ(crashReportIdentifierOfFile(utf8ToUtf16(dumps[0].string()).c_str(), program, identifier), S_OK);
    EXPECT_EQ(identifier.rfind(u"VMK7RPTA", 0), 0u);
    EXPECT_NE(identifier.find(u"OFS2MODB"), std::u16string::npos);
    EXPECT_EQ(identifier.substr(identifier.size() - 8), u"END9CRSC");
    // The same file that was accepted above, so only the program name can cause the refusal.
    EXPECT_EQ(crashReportIdentifierOfFile(utf8ToUtf16(dumps[0].string()).c_str(), u"Veldmark.exe", identifier), E_FAIL);
}

TEST_F(CrashFixture, PendingDumpsAreTheUsersRegularDumpFiles)
{
    const fs::path tmp = dir_ / "tmp";
    // Two names that must be found, then one reason for exclusion each: wrong extension, wrong
    // prefix, a link to a regular file, a folder.
    std::ofstream(tmp / "VeldmarkCrash_1_2-667_1_0_3_4658_VM.dmp") << "d";
    std::ofstream(tmp / "VeldmarkCrash-20240305-102030.dmp") << "d";
    std::ofstream(tmp / "VeldmarkCrash.txt") << "d";
    std::ofstream(tmp / "OtherCrash_1.dmp") << "d";
    std::ofstream(dir_ / "elsewhere.dmp") << "d";
    fs::create_symlink(dir_ / "elsewhere.dmp", tmp / "VeldmarkCrash_link.dmp");
    fs::create_directory(tmp / "VeldmarkCrash_folder.dmp");
    // Giving a file to another user needs root, so without it that case is left out and the rest
    // still runs.
    const bool root = ::geteuid() == 0;
    if (root) {
        std::ofstream(tmp / "VeldmarkCrash_other_user.dmp") << "d";
        ASSERT_EQ(0, ::chown((tmp / "VeldmarkCrash_other_user.dmp").c_str(), 4321, 4321));
    }
    // The old entry must vanish, which shows that the list is replaced and not appended to.
    std::vector<std::u16string> found{u"stale"};
    ASSERT_EQ(findPendingCrashDumps(found), S_OK);
    // Compared as a set because the order of a directory listing is not fixed.
    std::set<std::string> names;
    for (const std::u16string& path : found)
        names.insert(utf16ToUtf8(path));
    const std::string prefix = tmp.string() + "/";
    EXPECT_EQ(names, (std::set<std::string>{prefix + "VeldmarkCrash_1_2-667_1_0_3_4658_VM.dmp",
                                            prefix + "VeldmarkCrash-20240305-102030.dmp"}));

    // No temporary folder: an empty list.
    ::setenv("VELDMARK_TEMP_DIR", (dir_ / "missing").c_str(), 1);
    ASSERT_EQ(findPendingCrashDumps(found), S_OK);
    EXPECT_TRUE(found.empty());
}

TEST(CrashReports, VersionTextFromTheDumpsName)
{
    struct Case {
        const char16_t* path;
        const char16_t* version;
    };
    // The folder "x_y" holds an underscore to show that fields are taken from the file name alone.
    // In "3_4_5_6_7_.dmp" the product is empty, which counts as a missing field, so the whole text
    // falls back.
    const Case cases[] = {
        {u"/tmp/VeldmarkCrash_8858_37230-667_1_0_3_4658_VM.dmp", u"667.1.0.3.4658 VM"},
        {u"C:\\Temp\\VeldmarkCrash_1_2-3_4_5_6_7_XY.dmp", u"3.4.5.6.7 XY"},
        {u"/x_y/VeldmarkCrash_1_2-0_0_0_0_0_Q.dmp", u"0.0.0.0.0 Q"},
        // Fields missing: the running program's version.
        {u"/tmp/VeldmarkCrash-20240305-102030.dmp", u"667.1.0.3.4658 VM"},
        {u"/tmp/VeldmarkCrash_1_2-3_4_5_6_7_.dmp", u"667.1.0.3.4658 VM"},
        {u"renamed.dmp", u"667.1.0.3.4658 VM"},
        {u"", u"667.1.0.3.4658 VM"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(utf16ToUtf8(crashDumpVersionText(c.path)), utf16ToUtf8(c.version)) << utf16ToUtf8(c.path);
}

// Relies on the conversion putting U+FFFD in place of a broken sequence. A text that really
// contains that character would also be called broken, so the lone surrogate below is compared
// byte by byte.
bool wholeUtf8(const std::string& text) { return utf8ToUtf16(text).find(u'\xFFFD') == std::u16string::npos; }

TEST(CrashReports, NoteJoinsTheFieldsAndCutsAtAWholeCharacter)
{
    EXPECT_EQ(crashReportNote(u"", u"", u""), " ,  , ");
    EXPECT_EQ(crashReportNote(u"Ann", u"a@b.c", u"it broke"), "Ann , a@b.c , it broke");
    EXPECT_EQ(crashReportNote(u"Zoë", u"", u"€"), "Zo\xC3\xAB ,  , \xE2\x82\xAC");

    // The longest dialog result: 97 + 97 + 200 characters. Three-byte
    // characters end at 798 bytes (one more would make 801), and a
    // four-byte character across the limit is left out whole.
    const std::u16string name(97, u'\u20AC'), email(97, u'\u20AC');
    const std::u16string comment(200, u'\u20AC');
    const std::string euro = crashReportNote(name, email, comment);
    EXPECT_EQ(euro.size(), 798u); // 291 + 3 + 291 + 3 + 70 characters of the comment
    EXPECT_TRUE(wholeUtf8(euro));
    std::u16string emoji;
    for (int i = 0; i < 300; ++i)
        emoji += u"\U0001F600";
    const std::string cut = crashReportNote(u"ab", u"", emoji);
    EXPECT_LE(cut.size(), kCrashNoteMaxBytes);
    // The two letters and the two separators make 8 bytes, which leaves 791. That holds 197 emoji
    // of four bytes, so the note ends at 8 + 788 = 796; the checks ask for whole emoji and for no
    // room for another.
    EXPECT_EQ((cut.size() - 8) % 4, 0u);
    EXPECT_GT(cut.size(), kCrashNoteMaxBytes - 4);
    EXPECT_TRUE(wholeUtf8(cut));
    // A lone surrogate becomes the replacement character.
    EXPECT_EQ(crashReportNote(u"\xD800", u"", u""), "\xEF\xBF\xBD ,  , ");
}

HRESULT identify(const std::vector<std::uint8_t>& dump, std::u16string& out)
{
    // An exact copy, so a sanitizer sees any read past the end.
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[dump.size() ? dump.size() : 1]);
    // The empty dump reaches this from the shortened copies. The vector's data may then be null,
    // which memcpy does not allow even for zero bytes; the allocation of at least one byte still
    // gives the identifier a real pointer.
    if (!dump.empty())
        std::memcpy(copy.get(), dump.data(), dump.size());
    return crashReportIdentifier(copy.get(), dump.size(), u"vmprogram", out);
}

TEST(CrashReportIdentifier, FieldsOfTheFaultingModule)
{
    DumpBuilder b;
    const std::vector<DumpBuilder::Module> modules{{0x1000, 0x1000, u"/lib/libother.so"},
                                                   {0x400000, 0x20000, u"/opt/app/vmprogram"}};
    std::u16string id;
    ASSERT_EQ(identify(b.build(modules, 0x401234, true), id), S_OK);
    // The second module's version record holds 113..125: file version high
    // 115, low 116, product high 117, low 118, date high 124, low 125; the
    // faulting thread's suspend count is 5.
    EXPECT_EQ(utf16ToUtf8(id), "VMK7RPTAvmprogramOFS2MODB4660116115118117125124"
                               "5END9CRSC");
    // Outside every module: no name, the address as the offset, zeros.
    ASSERT_EQ(identify(b.build(modules, 0x10, false), id), S_OK);
    // 0x10 is written as 16, followed by seven zeros: six for the version numbers and one for the
    // suspend count, as this build has no thread list. With no module found there is no program
    // name to compare, so the dump is accepted.
    EXPECT_EQ(utf16ToUtf8(id), "VMK7RPTAOFS2MODB16"
                               "0000000END9CRSC");
    // The program's module is named by its file name only: a longer name
    // that contains it is another program.
    ASSERT_EQ(identify(b.build({{0x400000, 0x20000, u"C:\\x\\vmprogram.exe"}}, 0x401234, false), id), E_FAIL);
    // The address lies inside the library, so the faulting module is not the program and the dump
    // is refused.
    ASSERT_EQ(identify(b.build({{0x1000, 0x1000, u"/lib/libother.so"}}, 0x1004, false), id), E_FAIL);
}

TEST(CrashReportIdentifier, DamagedDumpsFail)
{
    DumpBuilder b;
    const std::vector<DumpBuilder::Module> modules{{0x400000, 0x20000, u"/opt/app/vmprogram"}};
    // Built with the thread list because its bytes come last: a copy shortened by even one byte
    // then cuts into a stream the directory names.
    const std::vector<std::uint8_t> good = b.build(modules, 0x401234, true);
    std::u16string id;
    ASSERT_EQ(identify(good, id), S_OK);

    struct Damage {
        const char* what;
        std::size_t at;
        std::uint32_t value;
    };
    // The offsets come from the builder's latest build, so nothing may be built between the good
    // dump and this table. Some values aim at 32-bit wrap-around: 0x80000000 modules of 108 bytes
    // come to 0 in 32 bits, and a directory at 0xFFFFFFF0 plus 36 bytes ends at 20. The name
    // length 0xFFFFFFFE is even, so it is not caught as an odd length.
    const Damage damages[] = {
        {"signature", 0, 0x504D444E},
        {"version", 4, 0xA794},
        {"stream count past the end", 8, 0x10000000},
        {"directory past the end", 12, 0xFFFFFFF0},
        {"module stream size past the end", b.directory + 4, 0x7FFFFFFF},
        {"module stream offset past the end", b.directory + 8, 0xFFFFFFFF},
        {"exception stream too small", b.directory + 12 + 4, 16},
        {"thread list size past the end", b.directory + 24 + 4, 0xFFFFFFFF},
        {"module count past the stream", b.modules, 2},
        {"module count overflowing", b.modules, 0x80000000},
        {"name offset past the end", b.modules + 4 + 20, 0xFFFFFFFC},
        {"name length past the end", b.firstName, 0xFFFFFFFE},
        {"odd name length", b.firstName, 7},
        {"thread count past the stream", b.threadsEx, 3},
    };
    for (const Damage& d : damages) {
        // Each case damages a fresh copy, so exactly one field is wrong at a time.
        std::vector<std::uint8_t> bad = good;
        for (int i = 0; i < 4; ++i)
            bad[d.at + i] = static_cast<std::uint8_t>(d.value >> (8 * i));
        // Filled beforehand so that the check below proves a failure empties the output.
        id = u"stale";
        EXPECT_EQ(identify(bad, id), E_FAIL) << d.what;
        EXPECT_TRUE(id.empty()) << d.what;
    }
    // Every shorter copy fails, without a read past its end.
    for (std::size_t n = 0; n < good.size(); ++n) {
        const std::vector<std::uint8_t> cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_EQ(identify(cut, id), E_FAIL) << n;
    }
}

TEST(CrashReportIdentifier, FileNameUsesOnlySafeCharacters)
{
    const std::string alphabet = crashReportAlphabet();
    ASSERT_EQ(alphabet.size(), 64u);
    // A set drops duplicates, so 64 entries mean that no character appears twice.
    EXPECT_EQ(std::set<char>(alphabet.begin(), alphabet.end()).size(), 64u);
    for (char c : alphabet)
        EXPECT_TRUE(c > 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '/') << c;

    std::vector<std::uint8_t> dump(2000);
    for (std::size_t i = 0; i < dump.size(); ++i)
        dump[i] = static_cast<std::uint8_t>(i * 7 + 3);
    const auto key = crashReportKey(dump.data(), dump.size());
    // Only the first 1024 bytes count.
    std::vector<std::uint8_t> changed = dump;
    // Byte 1500 lies beyond the part the key is made from and byte 10 within it, so the first
    // change must leave the key alone and the second must alter it.
    changed[1500] ^= 0xFF;
    EXPECT_EQ(crashReportKey(changed.data(), changed.size()), key);
    changed[10] ^= 0xFF;
    EXPECT_NE(crashReportKey(changed.data(), changed.size()), key);

    std::u16string identifier = u"VMK7RPTA/path with \"quotes\"\\and\nlines";
    // Long enough to reach the limit: the name is cut to 255 characters, and ".dmp" brings it to
    // 259.
    identifier += std::u16string(300, u'\u00E9');
    const std::string name = crashReportFileName(identifier, key);
    EXPECT_EQ(name.size(), 259u);
    EXPECT_EQ(name.substr(name.size() - 4), ".dmp");
    for (char c : name.substr(0, name.size() - 4))
        EXPECT_NE(alphabet.find(c), std::string::npos) << c;
    // Case and the characters made 'Z' do not change the name; the key does.
    EXPECT_EQ(crashReportFileName(u"abc-1", key), crashReportFileName(u"ABCZ1", key));
    EXPECT_NE(crashReportFileName(u"ABC1", key), crashReportFileName(u"ABC1", {1, 2, 3, 4}));
}

} // namespace
} // namespace vm
