/*
 * Saves property sets to the per-user and shared registry values, loads them into other sets and
 * compares the two. To reach the failure paths, tests also write raw bytes or a value of another
 * type under the same names, going around the normal save. The last part covers the save at exit,
 * which must neither replace a value the run could not read nor damage the old one when its write
 * is cut short. Some tests change state of the whole process, such as an environment variable, a
 * signal handler or the file-size limit.
 */
#include "applications/app/settings/settings_store.h"
#include "applications/app/settings/tests/temporary_registry.h"
#include "platform/registry.h"

#include "applications/app/settings/tests/text_expect.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <bit>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vm {
namespace {

using SettingsStoreTest = testing::TemporaryRegistry;

Holder<IPropertySet> newStore()
{
    Holder<IPropertySet> store;
    EXPECT_EQ(S_OK, createPropertySet(store.put()));
    return store;
}

// A blob of one text entry "k" whose stored length word is `length`,
// followed by `units` code units.
std::vector<std::uint8_t> textBlob(std::uint16_t length, std::size_t units)
{
    // The length word and the real amount of text are set apart from each other, so a blob can
    // promise more than it holds: length 10 with 3 units announces 20 bytes and supplies 6.
    std::vector<std::uint8_t> b = {1, 0, 0, 0, 1, 0, 'k', 0, 5, 0, 0, 0};
    // Low byte first: 10001 is 0x2711 and is stored as 0x11, 0x27.
    b.push_back(std::uint8_t(length));
    b.push_back(std::uint8_t(length >> 8));
    b.insert(b.end(), 2 * units, 'a');
    return b;
}

TEST_F(SettingsStoreTest, SaveStampsVersionAndLoadsEveryTypeBack)
{
    Holder<IPropertySet> store = newStore();
    ASSERT_EQ(S_OK, store->SetInt32(u"i", -5));
    // Above the largest signed 32-bit value, so a round trip through a signed type would show.
    ASSERT_EQ(S_OK, store->SetUInt32(u"u", 4000000000u));
    ASSERT_EQ(S_OK, store->SetBool(u"b", 1));
    ASSERT_EQ(S_OK, store->SetDouble(u"d", 0.1));
    ASSERT_EQ(S_OK, store->SetString(u"t", u"text \u00e4"));
    ASSERT_EQ(S_OK, saveUserSettingsStore(store.get()));
    // The save writes the version into the caller's own set, not just into the stored bytes.
    EXPECT_TEXT(u"1.0.3.4658", store->GetString(kAppVersionKey, nullptr));

    Holder<IPropertySet> loaded;
    ASSERT_EQ(S_OK, loadUserSettingsStore(loaded.put()));
    EXPECT_EQ(-5, loaded->GetInt32(u"i", 0));
    EXPECT_EQ(4000000000u, loaded->GetUInt32(u"u", 0));
    EXPECT_EQ(3, loaded->GetType(u"b"));
    EXPECT_TRUE(loaded->GetBool(u"b", false));
    // 0.1 has no exact binary form; comparing the bits proves that the double is stored unrounded,
    // which a comparison within a tolerance would not.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(0.1), std::bit_cast<std::uint64_t>(loaded->GetDouble(u"d", 0)));
    EXPECT_TEXT(u"text \u00e4", loaded->GetString(u"t", nullptr));
    EXPECT_TEXT(u"1.0.3.4658", loaded->GetString(kAppVersionKey, nullptr));
    // The five values set above plus the version stamp.
    EXPECT_EQ(6, static_cast<int>(static_cast<PropertySet*>(loaded.get())->size()));

    // The per-user store is not the shared one, and nothing is machine-wide.
    Holder<IPropertySet> shared;
    EXPECT_EQ(E_FAIL, loadSharedSettingsStore(shared.put()));
    EXPECT_EQ(E_UNEXPECTED, saveSettingsStore(nullptr, RegistryHive::CurrentUser, store.get()));
}

TEST_F(SettingsStoreTest, OverlongTextsAreRefusedOnSetAndSave)
{
    const std::u16string limit(kPropertySetMaxTextUnits, u'x');
    const std::u16string over(kPropertySetMaxTextUnits + 1, u'x');
    Holder<IPropertySet> store = newStore();
    // Exactly the limit is accepted and one unit more is refused, for the key as well as for the
    // text. The refused calls leave the earlier text under "k" in place, as the size check below
    // shows.
    EXPECT_EQ(S_OK, setSettingsStoreText(store.get(), u"k", limit.c_str()));
    EXPECT_EQ(E_INVALIDARG, setSettingsStoreText(store.get(), u"k", over.c_str()));
    EXPECT_EQ(E_INVALIDARG, setSettingsStoreText(store.get(), over.c_str(), u"v"));
    EXPECT_EQ(limit.size(), std::u16string(store->GetString(u"k", u"")).size());
    EXPECT_EQ(S_OK, checkSettingNarrowTextLength(std::string(kPropertySetMaxTextUnits, 'x').c_str()));
    EXPECT_EQ(E_INVALIDARG, checkSettingNarrowTextLength(std::string(kPropertySetMaxTextUnits + 1, 'x').c_str()));
    EXPECT_EQ(S_OK, checkSettingNarrowTextLength(nullptr));
    ASSERT_EQ(S_OK, saveUserSettingsStore(store.get()));

    // A text that slipped in through the generic setter stops the save
    // before anything is written: the stored value stays readable.
    ASSERT_EQ(S_OK, store->SetString(u"k", over.c_str()));
    EXPECT_EQ(E_INVALIDARG, saveUserSettingsStore(store.get()));
    Holder<IPropertySet> loaded;
    ASSERT_EQ(S_OK, loadUserSettingsStore(loaded.put()));
    EXPECT_EQ(limit.size(), std::u16string(loaded->GetString(u"k", u"")).size());
}

TEST_F(SettingsStoreTest, DamagedValuesFailTheLoad)
{
    struct Case {
        const char* what;
        std::vector<std::uint8_t> blob;
        HRESULT expected;
    };
    // Data that ends too early or has an unknown type gives E_FAIL, while a length above the
    // accepted 10000 gives E_UNEXPECTED. The 0xFFFF case is both too long and cut short; its
    // E_UNEXPECTED shows that the length is judged before the text is read.
    const Case cases[] = {
        {"text of 10000 units", textBlob(10000, 10000), S_OK},
        {"text of 10001 units", textBlob(10001, 10001), E_UNEXPECTED},
        {"length word 0xFFFF", textBlob(0xFFFF, 4), E_UNEXPECTED},
        {"short text", textBlob(10, 3), E_FAIL},
        {"unknown type", {1, 0, 0, 0, 1, 0, 'k', 0, 9, 0, 0, 0, 0, 0, 0, 0}, E_FAIL},
        {"count without entries", {5, 0, 0, 0}, E_FAIL},
        {"no count", {1, 0}, E_FAIL},
        {"empty store", {0, 0, 0, 0}, S_OK},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(S_OK, writeAppRegistryBinary(kUserSettingsValueName, c.blob.data(), c.blob.size(),
                                               RegistryHive::CurrentUser));
        Holder<IPropertySet> loaded;
        EXPECT_EQ(c.expected, loadUserSettingsStore(loaded.put())) << c.what;
        // A failed load must hand out no set at all, not a partly filled one. The holder is new in
        // each round, so a set from an earlier case cannot hide that.
        EXPECT_EQ(SUCCEEDED(c.expected), loaded.get() != nullptr) << c.what;
    }
}

TEST_F(SettingsStoreTest, SharedStoreLocationFlags)
{
    Holder<IPropertySet> machine = newStore();
    ASSERT_EQ(S_OK, machine->SetInt32(u"from", 1));
    Holder<IPropertySet> user = newStore();
    ASSERT_EQ(S_OK, user->SetInt32(u"from", 2));

    // Starts at a value no load reports, so the 0 after the failed load proves that the flags are
    // written on failure too.
    std::uint32_t flags = 99;
    Holder<IPropertySet> shared;
    EXPECT_EQ(E_FAIL, loadSharedSettingsStore(shared.put(), &flags));
    EXPECT_EQ(0u, flags);

    ASSERT_EQ(S_OK, saveSharedSettingsStore(machine.get(), true));
    ASSERT_EQ(S_OK, loadSharedSettingsStore(shared.put(), &flags));
    EXPECT_EQ(0x140u, flags);
    EXPECT_EQ(1, shared->GetInt32(u"from", 0));

    ASSERT_EQ(S_OK, saveSharedSettingsStore(user.get(), false));
    ASSERT_EQ(S_OK, loadSharedSettingsStore(shared.put(), &flags));
    // With both stores present the per-user one is loaded, as from = 2 shows. The flags differ
    // from the 0xA0 seen below once the machine-wide store is gone, so they also tell whether that
    // one exists.
    EXPECT_EQ(0xE0u, flags);
    EXPECT_EQ(2, shared->GetInt32(u"from", 0));
    EXPECT_EQ(E_POINTER, loadSharedSettingsStore(nullptr, &flags));

    ASSERT_EQ(S_OK, registryDeleteKey(RegistryHive::LocalMachine, appRegistrySection()));
    ASSERT_EQ(S_OK, loadSharedSettingsStore(shared.put(), &flags));
    EXPECT_EQ(0xA0u, flags);

    // An unreadable per-user value leaves the machine-wide one in charge.
    ASSERT_EQ(S_OK, saveSharedSettingsStore(machine.get(), true));
    const std::uint8_t junk[] = {7, 0};
    // Replaces the good per-user value. The result must equal the machine-wide-only case above,
    // flags included: a value that cannot be read counts as absent.
    ASSERT_EQ(S_OK, writeAppRegistryBinary(kSharedSettingsValueName, junk, 2, RegistryHive::CurrentUser));
    ASSERT_EQ(S_OK, loadSharedSettingsStore(shared.put(), &flags));
    EXPECT_EQ(0x140u, flags);
    EXPECT_EQ(1, shared->GetInt32(u"from", 0));
}

TEST_F(SettingsStoreTest, FailedWriteIsReported)
{
    // The per-user hive's parent is a plain file: the section cannot be
    // made, so the value cannot be written and the save must say so.
    const std::filesystem::path blocker = dir_ / "blocker";
    // The temporary stream is closed at the end of this statement, so the file exists before the
    // variable points to it. No folder can be made beneath a plain file.
    std::ofstream(blocker) << "x";
    ::setenv("XDG_CONFIG_HOME", blocker.c_str(), 1);
    Holder<IPropertySet> store = newStore();
    EXPECT_TRUE(FAILED(saveUserSettingsStore(store.get())));
    Holder<IPropertySet> loaded;
    EXPECT_EQ(E_FAIL, loadUserSettingsStore(loaded.put()));
}

// The bytes of the per-user value as stored; empty when it cannot be read.
std::vector<std::uint8_t> storedUserValue()
{
    std::vector<std::uint8_t> bytes;
    // Clearing makes sure that bytes left by a failed read are not compared as if they were the
    // value.
    if (FAILED(readAppRegistryBinary(kUserSettingsValueName, RegistryHive::CurrentUser, &bytes)))
        bytes.clear();
    return bytes;
}

TEST_F(SettingsStoreTest, SaveAtExitKeepsWhatTheRunChanged)
{
    // A first run starts from nothing stored; a later one from the value.
    for (const bool readAtStartUp : {false, true}) {
        Holder<IPropertySet> store = newStore();
        ASSERT_EQ(S_OK, store->SetBool(u"AppForceEqualCalibration", readAtStartUp ? 0 : 1));
        ASSERT_EQ(S_OK, saveUserSettingsAtExit(store.get(), readAtStartUp)) << readAtStartUp;
        Holder<IPropertySet> loaded;
        ASSERT_EQ(S_OK, loadUserSettingsStore(loaded.put()));
        // The fallback is the opposite of what was saved: the first round saves true and falls
        // back to false, the second saves false and falls back to true. A lost key fails in both
        // rounds.
        EXPECT_EQ(!readAtStartUp, loaded->GetBool(u"AppForceEqualCalibration", readAtStartUp)) << readAtStartUp;
    }
    EXPECT_EQ(E_INVALIDARG, saveUserSettingsAtExit(nullptr, true));
}

TEST_F(SettingsStoreTest, SaveAtExitLeavesAValueTheRunDidNotReadAlone)
{
    // Damaged, or of another type: start-up fell back to defaults, which
    // must not replace what is there.
    const std::uint8_t damaged[] = {5, 0, 0, 0};
    ASSERT_EQ(S_OK, writeAppRegistryBinary(kUserSettingsValueName, damaged, sizeof damaged, RegistryHive::CurrentUser));
    Holder<IPropertySet> store = newStore();
    ASSERT_EQ(S_OK, store->SetBool(u"AppForceEqualCalibration", 1));
    // S_FALSE means that nothing was written. It passes as success with SUCCEEDED, so the exact
    // code is compared. The false argument says that the run did not read the value, and since one
    // is there, it stays.
    EXPECT_EQ(S_FALSE, saveUserSettingsAtExit(store.get(), false));
    EXPECT_EQ(std::vector<std::uint8_t>(damaged, damaged + sizeof damaged), storedUserValue());
    // Puts a number under the same name in place of the bytes. It is read back as a number below,
    // because the binary reader would not show it.
    ASSERT_EQ(S_OK, registrySetDword(RegistryHive::CurrentUser, appRegistrySection(), kUserSettingsValueName, 7));
    EXPECT_EQ(S_FALSE, saveUserSettingsAtExit(store.get(), false));
    std::uint32_t word = 0;
    EXPECT_EQ(S_OK, registryGetDword(RegistryHive::CurrentUser, appRegistrySection(), kUserSettingsValueName, &word));
    EXPECT_EQ(7u, word);
}

TEST_F(SettingsStoreTest, SaveCutShortLeavesThePreviousValueReadable)
{
    Holder<IPropertySet> old = newStore();
    ASSERT_EQ(S_OK, old->SetInt32(u"kept", 1));
    ASSERT_EQ(S_OK, saveUserSettingsAtExit(old.get(), false));
    const std::vector<std::uint8_t> before = storedUserValue();
    ASSERT_FALSE(before.empty());

    // A file-size limit below the new value's size stops its write
    // midway, as a run ended during the save would.
    Holder<IPropertySet> bigger = newStore();
    // 4000 units take 8000 bytes, far above the limit of 1024 set below.
    ASSERT_EQ(S_OK, bigger->SetString(u"large", std::u16string(4000, u'x').c_str()));
    rlimit was{};
    ASSERT_EQ(0, ::getrlimit(RLIMIT_FSIZE, &was));
    // By default this signal ends the process. When it is ignored, the write over the limit fails
    // with an error that the save can report.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = was;
    // Only the soft limit is lowered, as raising it again up to the unchanged hard limit needs no
    // privilege.
    small.rlim_cur = 1024;
    ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &small));
    // The result is kept and checked only after the limit and handler are restored, so that a
    // failed check neither leaves them changed nor writes its message under the small limit. The
    // true lets the save go on to replace the existing value.
    const HRESULT cut = saveUserSettingsAtExit(bigger.get(), true);
    ::setrlimit(RLIMIT_FSIZE, &was);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_TRUE(FAILED(cut));

    EXPECT_EQ(before, storedUserValue());
    Holder<IPropertySet> loaded;
    ASSERT_EQ(S_OK, loadUserSettingsStore(loaded.put()));
    EXPECT_EQ(1, loaded->GetInt32(u"kept", 0));
    // Nothing but the value is left in the section.
    std::vector<std::u16string> names;
    ASSERT_EQ(S_OK, registryEnumValues(RegistryHive::CurrentUser, appRegistrySection(), &names));
    EXPECT_EQ(std::vector<std::u16string>{kUserSettingsValueName}, names);
    // The files are counted as well as the names, because a half-written file left in the folder
    // need not show up as a value.
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(
             std::filesystem::path(registryHiveFolder(RegistryHive::CurrentUser)) / "Settings"))
        ++files;
    EXPECT_EQ(1u, files);
}

} // namespace
} // namespace vm
