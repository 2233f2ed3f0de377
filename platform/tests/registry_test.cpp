/*
 * Checks a registry kept in ordinary files, mostly through its own calls and, where the layout
 * matters, by touching the files directly. A key is a folder below its hive's folder and a value
 * is a ".value" file inside it, made of a four-byte type tag followed by the data. The first tests
 * work on a hive and a backslash-separated key path; later ones use the application helpers, which
 * store under appRegistrySection() in the same hives. Both hives resolve beneath the fixture's
 * dir_, so tests can damage files or withdraw rights there.
 */
#include "platform/registry.h"
#include "platform/testing/temporary_registry_test.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vm {
namespace {

namespace fs = std::filesystem;

// The base class supplies dir_ and the hive folders below it: "user" holds the current user's hive
// and "machine" the local machine's.
class RegistryTest : public testing::TemporaryRegistryTest {
protected:
    RegistryTest() : TemporaryRegistryTest("vm-registry") {}
    void TearDown() override
    {
        // A test may have taken the rights to the folder away.
        std::error_code ec;
        // The error_code overload keeps a failure here from throwing, so the base TearDown still
        // runs. The add option leaves other permission bits alone, and the call is not recursive:
        // folders below dir_ keep the rights a test gave them.
        fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
        TemporaryRegistryTest::TearDown();
    }
};

TEST_F(RegistryTest, HivesFollowTheEnvironment)
{
    // The user hive adds two folder levels below its base, while the machine folder is used
    // exactly as the environment names it.
    EXPECT_EQ((dir_ / "user" / "Orvanta" / "Veldmark").string(), registryHiveFolder(RegistryHive::CurrentUser));
    EXPECT_EQ((dir_ / "machine").string(), registryHiveFolder(RegistryHive::LocalMachine));
    ::unsetenv("VELDMARK_MACHINE_SETTINGS_DIR");
    // Without the variable the machine hive falls back to the system-wide folder. The path is
    // merely computed here, and nothing is written to it.
    EXPECT_EQ("/etc/xdg/Orvanta/Veldmark", registryHiveFolder(RegistryHive::LocalMachine));
}

TEST_F(RegistryTest, ValuesRoundTripInBothHivesSeparately)
{
    const std::uint8_t blob[] = {0, 1, 2, 0xFF};
    // Both hives get the same key path and value name but different types, so a mix-up between
    // them would show as a wrong type or wrong data.
    ASSERT_EQ(S_OK, registrySetValue(RegistryHive::CurrentUser, u"A\\B", u"blob", REG_BINARY, blob, 4));
    ASSERT_EQ(S_OK, registrySetDword(RegistryHive::LocalMachine, u"A\\B", u"blob", 0xDEADBEEF));

    std::uint32_t type = 0;
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(S_OK, registryGetValue(RegistryHive::CurrentUser, u"A\\B", u"blob", &type, &bytes));
    EXPECT_EQ(REG_BINARY, type);
    EXPECT_EQ(std::vector<std::uint8_t>(blob, blob + 4), bytes);
    std::uint32_t dword = 0;
    ASSERT_EQ(S_OK, registryGetDword(RegistryHive::LocalMachine, u"A\\B", u"blob", &dword));
    EXPECT_EQ(0xDEADBEEFu, dword);
    // A binary value is not a 32-bit one.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_DATA),
              registryGetDword(RegistryHive::CurrentUser, u"A\\B", u"blob", &dword));

    // An empty value and a replaced one.
    ASSERT_EQ(S_OK, registrySetValue(RegistryHive::CurrentUser, u"A", u"", REG_BINARY, nullptr, 0));
    // The vector still holds the four bytes of the earlier read, so finding it empty also proves
    // that a read replaces the old content instead of adding to it. An empty value name is a
    // usable name.
    ASSERT_EQ(S_OK, registryGetValue(RegistryHive::CurrentUser, u"A", u"", &type, &bytes));
    EXPECT_TRUE(bytes.empty());
    // Overwriting may change the type: the binary value becomes a 32-bit one without being deleted
    // first.
    ASSERT_EQ(S_OK, registrySetDword(RegistryHive::CurrentUser, u"A\\B", u"blob", 7));
    ASSERT_EQ(S_OK, registryGetDword(RegistryHive::CurrentUser, u"A\\B", u"blob", &dword));
    EXPECT_EQ(7u, dword);
}

TEST_F(RegistryTest, MissingKeysAndValuesAndBadPaths)
{
    std::uint32_t type = 0;
    std::vector<std::uint8_t> bytes;
    // Reading, opening and enumerating a key that does not exist are failures, in contrast to the
    // two deletions below.
    EXPECT_TRUE(FAILED(registryGetValue(RegistryHive::CurrentUser, u"Nope", u"x", &type, &bytes)));
    EXPECT_TRUE(FAILED(registryOpenKey(RegistryHive::CurrentUser, u"Nope")));
    std::vector<std::u16string> names;
    EXPECT_TRUE(FAILED(registryEnumValues(RegistryHive::CurrentUser, u"Nope", &names)));
    // Deleting what is absent counts as success at this level. The application helper
    // deleteAppRegistryValue is stricter and answers S_FALSE or E_FAIL.
    EXPECT_EQ(S_OK, registryDeleteValue(RegistryHive::CurrentUser, u"Nope", u"x"));
    EXPECT_EQ(S_OK, registryDeleteKey(RegistryHive::CurrentUser, u"Nope"));

    // These paths have an empty component: between the doubled separators, before the leading one,
    // or after the trailing one.
    for (const char16_t* bad : {u"A\\\\B", u"\\A", u"A\\"})
        EXPECT_EQ(E_INVALIDARG, registryCreateKey(RegistryHive::CurrentUser, bad)) << utf16ToUtf8(bad);
    // "..", "." and '/' are ordinary name characters, never a way out.
    ASSERT_EQ(S_OK, registrySetDword(RegistryHive::CurrentUser, u"..\\.\\a/b", u"../v", 1));
    EXPECT_FALSE(fs::exists(dir_ / "user" / "Orvanta" / "v.value"));
    // Enumeration hands names back as they were given, whatever the files are called. The slash in
    // "a/b" does not split it into two levels, so one subkey is listed.
    ASSERT_EQ(S_OK, registryEnumSubkeys(RegistryHive::CurrentUser, u"..\\.", &names));
    EXPECT_EQ(std::vector<std::u16string>{u"a/b"}, names);
    ASSERT_EQ(S_OK, registryEnumValues(RegistryHive::CurrentUser, u"..\\.\\a/b", &names));
    EXPECT_EQ(std::vector<std::u16string>{u"../v"}, names);

    // A REG_DWORD must be exactly four bytes, and two are given.
    EXPECT_EQ(E_INVALIDARG, registrySetValue(RegistryHive::CurrentUser, u"A", u"d", REG_DWORD, "ab", 2));
    // Type 1 is REG_SZ. The two bytes form a single nonzero unit, so the text lacks its terminator
    // and is refused.
    EXPECT_EQ(E_INVALIDARG, registrySetValue(RegistryHive::CurrentUser, u"A", u"d", 1, "ab", 2));
}

TEST_F(RegistryTest, DamagedValueFilesAreRefused)
{
    // Creating the key through the registry makes its folder, which the streams below need before
    // they can place files in it.
    ASSERT_EQ(S_OK, registryCreateKey(RegistryHive::CurrentUser, u"K"));
    const fs::path key = dir_ / "user" / "Orvanta" / "Veldmark" / "K";
    // The name serves both as the file's stem and as the value name to read. The bytes are built
    // with an explicit length because they contain zeros.
    struct Case {
        const char* name;
        std::string bytes;
    };
    // In turn: two bytes, too few for the four-byte tag; a tag of 7 with three data bytes; and a
    // tag of 4, REG_DWORD, with three data bytes where four are required.
    const Case cases[] = {
        {"short", std::string("\x03\x00", 2)},
        {"unknown-type", std::string("\x07\x00\x00\x00xyz", 7)},
        {"dword-of-three", std::string("\x04\x00\x00\x00xyz", 7)},
    };
    for (const Case& c : cases) {
        // The stream is a temporary, so it is closed and flushed at the end of this statement,
        // before the value is read back.
        std::ofstream(key / (std::string(c.name) + ".value"), std::ios::binary) << c.bytes;
        std::uint32_t type = 0;
        std::vector<std::uint8_t> bytes;
        // Widening char by char is enough because the case names are plain ASCII.
        const std::u16string name(c.name, c.name + std::strlen(c.name));
        EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_DATA),
                  registryGetValue(RegistryHive::CurrentUser, u"K", name.c_str(), &type, &bytes))
            << c.name;
    }
    // Something other than a file in a value's place is refused at once,
    // never waited on.
    ASSERT_EQ(0, ::mkfifo((key / "pipe.value").c_str(), 0600));
    ASSERT_EQ(0, ::mkdir((key / "folder.value").c_str(), 0700));
    // Opening a FIFO for reading normally blocks until a writer appears, and there is none here. A
    // reader that opened it that way would hang the test instead of failing it.
    for (const char16_t* name : {u"pipe", u"folder"}) {
        std::uint32_t type = 0;
        std::vector<std::uint8_t> bytes;
        EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_DATA),
                  registryGetValue(RegistryHive::CurrentUser, u"K", name, &type, &bytes))
            << utf16ToUtf8(name);
    }
    // A claimed size beyond the limit is judged by the file's size, never read.
    std::uint32_t type = 0;
    std::vector<std::uint8_t> payload;
    // The tag is stored low byte first, so this is type 3, REG_BINARY.
    const std::uint8_t tag[4] = {3, 0, 0, 0};
    // Four tag bytes plus the limit would be the largest file accepted, so limit + 5 is one data
    // byte too many. Just the four tag bytes really exist, hence the decoder has to refuse on the
    // size before it touches the data.
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_DATA),
              decodeRegistryValueFile(tag, kRegistryMaxValueBytes + 5, &type, &payload));
}

TEST_F(RegistryTest, EnumerateAndDeleteByPrefix)
{
    ASSERT_EQ(S_OK, registrySetDword(RegistryHive::CurrentUser, u"S", u"panelstates", 1));
    ASSERT_EQ(S_OK, registrySetDword(RegistryHive::CurrentUser, u"S", u"panel", 2));
    ASSERT_EQ(S_OK, registrySetDword(RegistryHive::CurrentUser, u"S", u"Panelx", 3));
    ASSERT_EQ(S_OK, registrySetDword(RegistryHive::CurrentUser, u"S\\SP-{1}", u"state", 4));
    // Writing a value creates the missing keys on its path: "SP-{2}" exists merely as the parent
    // of "deep".
    ASSERT_EQ(S_OK, registrySetDword(RegistryHive::CurrentUser, u"S\\SP-{2}\\deep", u"state", 5));
    ASSERT_EQ(S_OK, registryCreateKey(RegistryHive::CurrentUser, u"S\\Other"));
    // A stray temporary file is not a value.
    std::ofstream(dir_ / "user" / "Orvanta" / "Veldmark" / "S" / ".tmp-1-1") << "x";

    std::vector<std::u16string> names;
    ASSERT_EQ(S_OK, registryEnumSubkeys(RegistryHive::CurrentUser, u"S", &names));
    EXPECT_EQ((std::vector<std::u16string>{u"Other", u"SP-{1}", u"SP-{2}"}), names);
    ASSERT_EQ(S_OK, registryEnumValues(RegistryHive::CurrentUser, u"S", &names));
    // Names come back sorted by code unit, so "Panelx" precedes "panel" because 'P' (0x50) is
    // below 'p' (0x70). The stray file is left out.
    EXPECT_EQ((std::vector<std::u16string>{u"Panelx", u"panel", u"panelstates"}), names);

    // The prefix applies to subkeys as well as values, and a matching subkey goes with its
    // contents, here including "SP-{2}\deep".
    ASSERT_EQ(S_OK, registryDeleteByPrefix(RegistryHive::CurrentUser, u"S", u"SP-"));
    // A name equal to the prefix matches too, so "panel" and "panelstates" both go. Matching
    // respects case, which is why "Panelx" stays.
    ASSERT_EQ(S_OK, registryDeleteByPrefix(RegistryHive::CurrentUser, u"S", u"panel"));
    ASSERT_EQ(S_OK, registryEnumSubkeys(RegistryHive::CurrentUser, u"S", &names));
    EXPECT_EQ(std::vector<std::u16string>{u"Other"}, names);
    ASSERT_EQ(S_OK, registryEnumValues(RegistryHive::CurrentUser, u"S", &names));
    EXPECT_EQ(std::vector<std::u16string>{u"Panelx"}, names);

    // The key goes although it still holds a subkey, a value and the stray temporary file.
    ASSERT_EQ(S_OK, registryDeleteKey(RegistryHive::CurrentUser, u"S"));
    EXPECT_TRUE(FAILED(registryOpenKey(RegistryHive::CurrentUser, u"S")));
}

TEST_F(RegistryTest, RefusedFolderGivesAccessDenied)
{
    const fs::path machine = dir_ / "machine";
    fs::create_directories(machine);
    // Without the write bit the folder can still be entered and listed, but nothing can be created
    // in it.
    fs::permissions(machine, fs::perms::owner_read | fs::perms::owner_exec);
    // Tries both the probe and a real write, so the two must agree. It returns a bool instead of
    // asserting because it may run in a forked child, which can report through its exit status
    // alone.
    const auto check = [] {
        return probeAppRegistryWriteAccess(RegistryHive::LocalMachine, appRegistrySection()) == E_ACCESSDENIED &&
               writeAppRegistryBinary(u"appSharedConfig", "ab", 2, RegistryHive::LocalMachine) == E_ACCESSDENIED;
    };
    if (::geteuid() != 0) {
        EXPECT_TRUE(check());
        EXPECT_EQ(S_OK, probeAppRegistryWriteAccess(RegistryHive::CurrentUser, appRegistrySection()));
        return;
    }
    // Permissions do not bind the superuser: the check runs in a child that
    // has given up its rights.
    const pid_t child = ::fork();
    ASSERT_NE(-1, child);
    if (child == 0) {
        // The group is given up first, since after setuid the process would no longer have the
        // right to change it. The child exits with 0 for success, 1 for a failed check and 2 when
        // rights could not be dropped. Using _exit keeps it from flushing output buffers copied
        // from the parent or going on to further tests.
        const bool dropped = ::setgid(65534) == 0 && ::setuid(65534) == 0;
        ::_exit(dropped ? (check() ? 0 : 1) : 2);
    }
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    // Status 2 says nothing about the registry, so it skips the test instead of failing it.
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "rights could not be given up";
    EXPECT_EQ(0, WEXITSTATUS(status));
}

TEST_F(RegistryTest, AppSectionHelpers)
{
    // -1 is the answer for a missing number, so a stored -1 cannot be told from an absent one.
    EXPECT_EQ(-1, readAppRegistrySubkeyInt(u"Sub", u"filteringButtonState"));
    EXPECT_TRUE(writeAppRegistrySubkeyInt(u"Sub", u"filteringButtonState", -7));
    EXPECT_EQ(-7, readAppRegistrySubkeyInt(u"Sub", u"filteringButtonState"));

    ASSERT_EQ(S_OK, writeAppRegistryBinary(u"appConfig", "abc", 3, RegistryHive::CurrentUser));
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(S_OK, readAppRegistryBinary(u"appConfig", RegistryHive::CurrentUser, &bytes));
    EXPECT_EQ((std::vector<std::uint8_t>{'a', 'b', 'c'}), bytes);
    EXPECT_TRUE(FAILED(readAppRegistryBinary(u"appConfig", RegistryHive::LocalMachine, &bytes)));

    // The prefix takes "appConfig" away, while the subkey "Sub" does not match it and keeps its
    // number.
    ASSERT_EQ(S_OK, deleteAppRegistryPrefix(u"app"));
    EXPECT_TRUE(FAILED(readAppRegistryBinary(u"appConfig", RegistryHive::CurrentUser, &bytes)));
    EXPECT_EQ(-7, readAppRegistrySubkeyInt(u"Sub", u"filteringButtonState"));
}

TEST_F(RegistryTest, CleanInstallEmptiesTheUserHiveOnly)
{
    // With nothing written to the user hive yet, the reset reports E_FAIL.
    EXPECT_EQ(E_FAIL, resetCleanInstall());
    ASSERT_EQ(S_OK, registrySetDword(RegistryHive::CurrentUser, u"A\\B", u"v", 1));
    // A null key path addresses the root of the hive.
    ASSERT_EQ(S_OK, registrySetDword(RegistryHive::CurrentUser, nullptr, u"top", 2));
    ASSERT_EQ(S_OK, registrySetDword(RegistryHive::LocalMachine, u"A", u"v", 3));
    ASSERT_EQ(S_OK, resetCleanInstall());
    std::vector<std::u16string> names;
    // After the reset the root still enumerates successfully with empty lists, unlike a missing
    // key, whose enumeration fails.
    ASSERT_EQ(S_OK, registryEnumSubkeys(RegistryHive::CurrentUser, nullptr, &names));
    EXPECT_TRUE(names.empty());
    ASSERT_EQ(S_OK, registryEnumValues(RegistryHive::CurrentUser, nullptr, &names));
    EXPECT_TRUE(names.empty());
    std::uint32_t v = 0;
    EXPECT_EQ(S_OK, registryGetDword(RegistryHive::LocalMachine, u"A", u"v", &v));
}

} // namespace
} // namespace vm

namespace vm {
namespace {

using RegistryTextTest = RegistryTest;

TEST_F(RegistryTextTest, TextValuesAreUtf16WithTheirTerminator)
{
    // The last character lies outside the basic plane and takes two units, so the text has 14
    // characters but 15 units.
    const char16_t* text = u"Grüße Привет 𝄞";
    ASSERT_TRUE(writeAppRegistryString(u"appUpdateServiceUrl", text, RegistryHive::CurrentUser));
    EXPECT_EQ(readAppRegistryString(u"appUpdateServiceUrl", u"fallback", RegistryHive::CurrentUser), text);
    // Stored as the units and one zero unit after the type tag.
    std::uint32_t type = 0;
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(S_OK,
              registryGetValue(RegistryHive::CurrentUser, appRegistrySection(), u"appUpdateServiceUrl", &type, &bytes));
    EXPECT_EQ(REG_SZ, type);
    const std::u16string units(text);
    // The 15 units and the terminator make 16 units, or 32 bytes.
    ASSERT_EQ(bytes.size(), (units.size() + 1) * 2);
    // Units are stored low byte first: 'G' is 0x47 followed by 0x00.
    EXPECT_EQ(bytes[0], 'G');
    EXPECT_EQ(bytes[1], 0);
    EXPECT_EQ(bytes[bytes.size() - 2], 0);
    EXPECT_EQ(bytes[bytes.size() - 1], 0);

    // Never written, of another hive, or of another type: the fallback.
    EXPECT_EQ(readAppRegistryString(u"missing", u"fallback", RegistryHive::CurrentUser), u"fallback");
    EXPECT_EQ(readAppRegistryString(u"appUpdateServiceUrl", u"m", RegistryHive::LocalMachine), u"m");
    ASSERT_TRUE(writeAppRegistryInt(u"count", -5, RegistryHive::CurrentUser));
    // A type mismatch yields the fallback in both directions: a number read as text here, and a
    // text read as a number below.
    EXPECT_EQ(readAppRegistryString(u"count", u"f", RegistryHive::CurrentUser), u"f");
    EXPECT_EQ(readAppRegistryInt(u"count", 0, RegistryHive::CurrentUser), -5);
    EXPECT_EQ(readAppRegistryInt(u"appUpdateServiceUrl", 9, RegistryHive::CurrentUser), 9);

    // A text without its terminator is refused on writing and reading.
    EXPECT_EQ(E_INVALIDARG, registrySetValue(RegistryHive::CurrentUser, u"A", u"t", REG_SZ, "a\0b\0", 4));
    // A file image with tag 1, REG_SZ, and the units 'a' and 'b' but no closing zero unit.
    const std::uint8_t unterminated[] = {1, 0, 0, 0, 'a', 0, 'b', 0};
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_DATA),
              decodeRegistryValueFile(unterminated, sizeof unterminated, &type, &bytes));
    // Three data bytes cannot be whole UTF-16 units, even though the last ones are zero.
    const std::uint8_t odd[] = {1, 0, 0, 0, 'a', 0, 0};
    EXPECT_EQ(HRESULT_FROM_WIN32(ERROR_INVALID_DATA), decodeRegistryValueFile(odd, sizeof odd, &type, &bytes));

    // Deleting: S_OK once, then nothing to delete.
    EXPECT_EQ(deleteAppRegistryValue(u"count", RegistryHive::CurrentUser), S_OK);
    // The section still exists and just the value is gone, which gives S_FALSE. The machine hive's
    // section was never written in this test, and there the answer is E_FAIL.
    EXPECT_EQ(deleteAppRegistryValue(u"count", RegistryHive::CurrentUser), S_FALSE);
    EXPECT_EQ(deleteAppRegistryValue(u"count", RegistryHive::LocalMachine), E_FAIL);
}

TEST_F(RegistryTextTest, SubkeyBlobsScheduleStateAndClearing)
{
    std::vector<std::uint8_t> bytes;
    EXPECT_FALSE(readAppRegistrySubkeyBinary(u"TreeStates", u"a", &bytes));
    const std::uint8_t blob[] = {9, 8, 7};
    ASSERT_TRUE(writeAppRegistrySubkeyBinary(u"TreeStates", u"a", blob, 3));
    ASSERT_TRUE(readAppRegistrySubkeyBinary(u"TreeStates", u"a", &bytes));
    EXPECT_EQ(bytes, std::vector<std::uint8_t>(blob, blob + 3));

    EXPECT_TRUE(isFilteringButtonStateUnset());
    // The sum is 52416 + 352 + 24 = 52792, a stored number other than -1, so the state counts as
    // set.
    ASSERT_TRUE(writeAppRegistryInt(u"filteringButtonState", 126 * 416 + 11 * 32 + 24, RegistryHive::CurrentUser));
    EXPECT_FALSE(isFilteringButtonStateUnset());
    // A stored -1 counts as unset, just like a value that was never written.
    ASSERT_TRUE(writeAppRegistryInt(u"filteringButtonState", -1, RegistryHive::CurrentUser));
    EXPECT_TRUE(isFilteringButtonStateUnset());

    ASSERT_TRUE(writeAppRegistrySubkeyInt(u"DSTA-00-Ok", u"answer", 6));
    // Clearing takes the section's subkeys along with its values, as the three reads below
    // confirm.
    EXPECT_EQ(clearAppRegistrySection(), S_OK);
    EXPECT_EQ(readAppRegistrySubkeyInt(u"DSTA-00-Ok", u"answer"), -1);
    EXPECT_FALSE(readAppRegistrySubkeyBinary(u"TreeStates", u"a", &bytes));
    EXPECT_TRUE(isFilteringButtonStateUnset());
}

} // namespace
} // namespace vm
