/*
 * Checks how the remembered upload token is read, moved and stored between a fake keyring and a
 * temporary registry. Each test seeds the clear registry value and the keyring, sets the keyring's
 * failures, calls the store, and then looks at the answer and at what both places hold afterwards.
 * Reading is driven by a table that pairs keyring states with clear values; the other tests follow
 * a delayed move, a successful store and the refused ones. Where a token must not linger, the raw
 * files of the registry are searched too.
 */
#include "applications/app/online/upload_token_store.h"

#include "platform/registry.h"
#include "platform/secret/testing/fake_secret_store.h"
#include "platform/testing/temporary_registry_test.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace vm {
namespace {

class UploadTokenStoreTest : public testing::TemporaryRegistryTest {
protected:
    UploadTokenStoreTest() : TemporaryRegistryTest("vm-upload-token") {}

    // The assertion returns from this helper only: a failed write marks the test as failed, but
    // the caller runs on.
    static void writeClear(const char16_t* text)
    {
        ASSERT_TRUE(writeAppRegistryString(kUploadApiTokenSetting, text, RegistryHive::CurrentUser));
    }
    // The clear value as stored, or nothing when there is none.
    static std::optional<std::u16string> clearValue()
    {
        std::uint32_t type = 0;
        std::vector<std::uint8_t> bytes;
        if (FAILED(registryGetValue(RegistryHive::CurrentUser, appRegistrySection(), kUploadApiTokenSetting, &type,
                                    &bytes)))
            return std::nullopt;
        if (type != REG_SZ)
            return u"(another type)";
        std::u16string text;
        EXPECT_EQ(S_OK,
                  registryGetString(RegistryHive::CurrentUser, appRegistrySection(), kUploadApiTokenSetting, &text));
        return text;
    }
    // Whether any file under the hive holds the bytes of `token`, in any
    // of the encodings a store might use.
    bool hiveHolds(const std::u16string& token) const
    {
        // One byte per character, which finds ASCII tokens only.
        const std::string narrow(token.begin(), token.end());
        std::string wide;
        for (char16_t c : token) {
            // Low byte first, as in little-endian UTF-16: "CL" becomes 43 00 4C 00.
            wide.push_back(static_cast<char>(c & 0xFF));
            wide.push_back(static_cast<char>(c >> 8));
        }
        std::error_code ec;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir_, ec)) {
            if (!entry.is_regular_file())
                continue;
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            if (bytes.find(narrow) != std::string::npos || bytes.find(wide) != std::string::npos)
                return true;
        }
        return false;
    }

    // The framework builds a new fixture for each test, so this starts fresh there; rows of a
    // table inside one test share it.
    testing::FakeSecretStore keyring_;
};

// LookupFails is a reachable keyring whose lookups return an error, Unavailable one that says it
// cannot be reached, and Missing a null pointer. The first must answer its error when no clear
// token exists, the other two S_FALSE.
enum class Keyring { HoldsToken, HoldsNone, LookupFails, Unavailable, Missing };
enum class Clear { Token, None, Empty, OtherType };

struct ReadCase {
    const char* what;
    Keyring keyring;
    Clear clear;
    // Makes the keyring refuse to store. It matters only with HoldsNone and a clear token, the one
    // pairing in which a read stores anything.
    bool moveFails;
    HRESULT result;
    const char16_t* answered;
    // The clear value afterwards (null: deleted or never there).
    const char16_t* clearAfter;
    // The keyring's token afterwards (null: none).
    const char16_t* keptAfter;
};

constexpr HRESULT kLocked = E_ACCESSDENIED;

// In the row of the refused move, the lookup finds nothing, the clear token is read, storing it
// fails and the deletion is skipped: "CLEAR" is answered, stays in the registry, and the keyring
// remains empty. The rows with an empty or foreign value and no keyring token show that such a
// value is left in place.
const ReadCase kReadCases[] = {
    {"the keyring's token wins and the clear one goes", Keyring::HoldsToken, Clear::Token, false, S_OK, u"KEYRING",
     nullptr, u"KEYRING"},
    {"the keyring's token alone", Keyring::HoldsToken, Clear::None, false, S_OK, u"KEYRING", nullptr, u"KEYRING"},
    {"an empty clear value goes once the keyring holds a token", Keyring::HoldsToken, Clear::Empty, false, S_OK,
     u"KEYRING", nullptr, u"KEYRING"},
    {"a clear value of another type goes too", Keyring::HoldsToken, Clear::OtherType, false, S_OK, u"KEYRING", nullptr,
     u"KEYRING"},
    {"a clear token moves into an empty keyring", Keyring::HoldsNone, Clear::Token, false, S_OK, u"CLEAR", nullptr,
     u"CLEAR"},
    {"a move the keyring refuses keeps the clear token", Keyring::HoldsNone, Clear::Token, true, S_OK, u"CLEAR",
     u"CLEAR", nullptr},
    {"nothing anywhere", Keyring::HoldsNone, Clear::None, false, S_FALSE, u"", nullptr, nullptr},
    {"an empty clear value is no token", Keyring::HoldsNone, Clear::Empty, false, S_FALSE, u"", u"", nullptr},
    {"a value of another type is no token", Keyring::HoldsNone, Clear::OtherType, false, S_FALSE, u"",
     u"(another type)", nullptr},
    {"a locked keyring answers the clear token and keeps it", Keyring::LookupFails, Clear::Token, false, S_OK, u"CLEAR",
     u"CLEAR", nullptr},
    {"a locked keyring with nothing in the clear fails", Keyring::LookupFails, Clear::None, false, kLocked, u"",
     nullptr, nullptr},
    {"no keyring reachable: the clear token stays usable", Keyring::Unavailable, Clear::Token, false, S_OK, u"CLEAR",
     u"CLEAR", nullptr},
    {"no keyring reachable and nothing in the clear", Keyring::Unavailable, Clear::None, false, S_FALSE, u"", nullptr,
     nullptr},
    {"no keyring at all: the clear token stays usable", Keyring::Missing, Clear::Token, false, S_OK, u"CLEAR", u"CLEAR",
     nullptr},
};

TEST_F(UploadTokenStoreTest, ReadingMovesAClearTokenOnlyIntoAKeyringThatHoldsNone)
{
    for (const ReadCase& c : kReadCases) {
        SCOPED_TRACE(c.what);
        // Rows must not inherit a token or a failure from the row before. The deletion below must
        // also answer S_OK in the first row, where this test has written no value yet.
        keyring_ = testing::FakeSecretStore();
        ASSERT_EQ(S_OK, registryDeleteValue(RegistryHive::CurrentUser, appRegistrySection(), kUploadApiTokenSetting));
        if (c.keyring == Keyring::HoldsToken) {
            ASSERT_EQ(S_OK, keyring_.storeSecret(kUploadApiTokenSecret, u"KEYRING"));
        }
        switch (c.clear) {
        case Clear::Token:
            writeClear(u"CLEAR");
            break;
        case Clear::Empty:
            writeClear(u"");
            break;
        case Clear::OtherType:
            ASSERT_TRUE(writeAppRegistryInt(kUploadApiTokenSetting, 7, RegistryHive::CurrentUser));
            break;
        case Clear::None:
            break;
        }
        // Set after the seeding above, which needs a keyring that accepts a store.
        keyring_.setLookupFailure(c.keyring == Keyring::LookupFails ? kLocked : S_OK);
        keyring_.setStoreFailure(c.moveFails ? kLocked : S_OK);
        keyring_.setAvailable(c.keyring != Keyring::Unavailable);

        // Filled beforehand so that rows expecting an empty answer prove that the read clears the
        // output.
        std::u16string token = u"left over";
        EXPECT_EQ(c.result, readRememberedUploadToken(c.keyring == Keyring::Missing ? nullptr : &keyring_, &token));
        EXPECT_EQ(std::u16string(c.answered), token);
        const std::optional<std::u16string> clear = clearValue();
        if (c.clearAfter) {
            EXPECT_EQ(std::optional<std::u16string>(c.clearAfter), clear);
        } else {
            EXPECT_EQ(std::nullopt, clear);
        }
        // Lifts the failures so that the lookup shows what the keyring really holds; with no
        // token, "kept" stays empty and matches a null keptAfter.
        keyring_.setAvailable(true);
        keyring_.setLookupFailure(S_OK);
        std::u16string kept;
        keyring_.lookupSecret(kUploadApiTokenSecret, &kept);
        EXPECT_EQ(std::u16string(c.keptAfter ? c.keptAfter : u""), kept);
    }
}

TEST_F(UploadTokenStoreTest, AClearTokenLeftForWantOfAKeyringMovesAtTheFirstReadWithOne)
{
    writeClear(u"CLEAR");
    keyring_.setAvailable(false);
    std::u16string token;
    // Two reads show that answering the clear token without a keyring does not use it up.
    for (int read = 0; read < 2; ++read) {
        EXPECT_EQ(S_OK, readRememberedUploadToken(&keyring_, &token));
        EXPECT_EQ(u"CLEAR", token);
    }
    keyring_.setAvailable(true);
    EXPECT_EQ(S_OK, readRememberedUploadToken(&keyring_, &token));
    EXPECT_EQ(u"CLEAR", token);
    EXPECT_EQ(std::nullopt, clearValue());
    // The earlier reads stored nothing, so the single call is the move itself.
    EXPECT_EQ(1, keyring_.storeCalls());
    EXPECT_FALSE(hiveHolds(u"CLEAR"));

    // Read once: later reads come from the keyring and store nothing.
    EXPECT_EQ(S_OK, readRememberedUploadToken(&keyring_, &token));
    EXPECT_EQ(u"CLEAR", token);
    EXPECT_EQ(1, keyring_.storeCalls());
}

TEST_F(UploadTokenStoreTest, RememberingKeepsTheTokenInTheKeyringOnly)
{
    const std::u16string token = u"0123456789abcdef0123456789abcdef";
    // A clear copy an older version left goes once the keyring has the
    // new token.
    writeClear(u"OLDER");
    EXPECT_EQ(S_OK, rememberUploadToken(&keyring_, token));
    // Looks into the fake directly, so a fault in the read path cannot hide one in the store path.
    EXPECT_EQ(token, keyring_.secrets().at(kUploadApiTokenSecret));
    EXPECT_EQ(std::nullopt, clearValue());
    EXPECT_FALSE(hiveHolds(token));
    EXPECT_FALSE(hiveHolds(u"OLDER"));

    std::u16string read;
    EXPECT_EQ(S_OK, readRememberedUploadToken(&keyring_, &read));
    EXPECT_EQ(token, read);
}

TEST_F(UploadTokenStoreTest, RememberingWithoutAKeyringOrWithAFailingOneWritesNothing)
{
    writeClear(u"OLDER");
    const std::u16string token = u"fedcba9876543210fedcba9876543210";

    struct Case {
        const char* what;
        bool missing;
        bool available;
        HRESULT storeFailure;
        std::u16string_view token;
        HRESULT result;
    };
    // The first row leaves the keyring available to show that a null pointer alone is enough to
    // fail. The last needs it available too, because availability is checked before the empty
    // token.
    const Case cases[] = {
        {"no keyring at all", true, true, S_OK, token, kSecretStoreUnavailable},
        {"no keyring reachable", false, false, S_OK, token, kSecretStoreUnavailable},
        {"a locked keyring", false, true, kLocked, token, kLocked},
        {"an empty token", false, true, S_OK, u"", E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        keyring_.setAvailable(c.available);
        keyring_.setStoreFailure(c.storeFailure);
        EXPECT_EQ(c.result, rememberUploadToken(c.missing ? nullptr : &keyring_, c.token));
        keyring_.setAvailable(true);
        // Nothing is reset between rows, so a write made by one would also show up in those after
        // it.
        EXPECT_TRUE(keyring_.secrets().empty());
        // The older clear value is neither replaced nor lost.
        EXPECT_EQ(std::optional<std::u16string>(u"OLDER"), clearValue());
        EXPECT_FALSE(hiveHolds(token));
    }
}

TEST_F(UploadTokenStoreTest, ANullOutIsRefused) { EXPECT_EQ(E_POINTER, readRememberedUploadToken(&keyring_, nullptr)); }

} // namespace
} // namespace vm
