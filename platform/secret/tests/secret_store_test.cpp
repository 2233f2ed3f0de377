#include "platform/secret/secret_store.h"
#include "platform/secret/testing/fake_secret_store.h"
#include "platform/secret/tests/private_secret_service.h"
#include "platform/testing/temp_folder_test.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace vm {
namespace {

// What every keyring answers while it is reachable.
void expectKeepsTextsByName(SecretStore& store)
{
    const char* name = "vm-secret-store-test";
    const char* other = "vm-secret-store-test-other";
    ASSERT_TRUE(store.isAvailable());
    ASSERT_EQ(S_OK, store.eraseSecret(name));
    ASSERT_EQ(S_OK, store.eraseSecret(other));

    std::u16string text = u"stale";
    EXPECT_EQ(S_FALSE, store.lookupSecret(name, &text));
    EXPECT_TRUE(text.empty());

    // Any text crosses whole, over what was kept before; names stay apart.
    const std::u16string secret = u"t\u00f6ken \u6f22\U0001F511 \"<&>\"";
    ASSERT_EQ(S_OK, store.storeSecret(name, u"first"));
    ASSERT_EQ(S_OK, store.storeSecret(name, secret));
    ASSERT_EQ(S_OK, store.storeSecret(other, u"x"));
    EXPECT_EQ(S_OK, store.lookupSecret(name, &text));
    EXPECT_EQ(secret, text);
    EXPECT_EQ(S_OK, store.lookupSecret(other, &text));
    EXPECT_EQ(u"x", text);

    // Erasing one leaves the other; erasing again is no failure.
    EXPECT_EQ(S_OK, store.eraseSecret(name));
    EXPECT_EQ(S_OK, store.eraseSecret(name));
    EXPECT_EQ(S_FALSE, store.lookupSecret(name, &text));
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(S_OK, store.lookupSecret(other, &text));
    EXPECT_EQ(S_OK, store.eraseSecret(other));
}

// Bad arguments fail before the keyring is asked, available or not.
void expectRefusesBadArguments(SecretStore& store)
{
    std::u16string text = u"left over";
    EXPECT_EQ(E_POINTER, store.lookupSecret("n", nullptr));
    for (const char* name : {static_cast<const char*>(nullptr), ""}) {
        EXPECT_EQ(E_INVALIDARG, store.storeSecret(name, u"s"));
        EXPECT_EQ(E_INVALIDARG, store.lookupSecret(name, &text));
        EXPECT_TRUE(text.empty());
        EXPECT_EQ(E_INVALIDARG, store.eraseSecret(name));
    }
    EXPECT_EQ(E_INVALIDARG, store.storeSecret("n", std::u16string_view(u"a\0b", 3)));
}

// Without a keyring every call fails, and the looked-up text is cleared.
void expectFailsCleanlyWhenUnavailable(SecretStore& store)
{
    EXPECT_FALSE(store.isAvailable());
    std::u16string text = u"left over";
    EXPECT_EQ(kSecretStoreUnavailable, store.storeSecret("n", u"s"));
    EXPECT_EQ(kSecretStoreUnavailable, store.lookupSecret("n", &text));
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(kSecretStoreUnavailable, store.eraseSecret("n"));
    EXPECT_FALSE(store.isAvailable());
}

TEST(FakeSecretStoreTest, KeepsTheContractOfAKeyring)
{
    testing::FakeSecretStore store;
    expectKeepsTextsByName(store);
    expectRefusesBadArguments(store);
    EXPECT_TRUE(store.secrets().empty());

    ASSERT_EQ(S_OK, store.storeSecret("kept", u"v"));
    store.setAvailable(false);
    expectFailsCleanlyWhenUnavailable(store);
    expectRefusesBadArguments(store);
    store.setAvailable(true);
    std::u16string text;
    EXPECT_EQ(S_OK, store.lookupSecret("kept", &text));
    EXPECT_EQ(u"v", text);
}

TEST(FakeSecretStoreTest, PlantedFailuresChangeNothing)
{
    testing::FakeSecretStore store;
    ASSERT_EQ(S_OK, store.storeSecret("n", u"v"));
    store.setStoreFailure(E_ACCESSDENIED);
    store.setLookupFailure(E_ABORT);
    store.setEraseFailure(E_FAIL);
    std::u16string text = u"left over";
    EXPECT_EQ(E_ACCESSDENIED, store.storeSecret("n", u"w"));
    EXPECT_EQ(E_ABORT, store.lookupSecret("n", &text));
    EXPECT_TRUE(text.empty());
    EXPECT_EQ(E_FAIL, store.eraseSecret("n"));
    EXPECT_EQ(u"v", store.secrets().at("n"));
    EXPECT_EQ(2, store.storeCalls());
}

// Points the session bus variable somewhere for one test.
class SessionBusVariable : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (const char* value = std::getenv(kVariable))
            saved_ = value;
    }
    void TearDown() override
    {
        if (saved_)
            ::setenv(kVariable, saved_->c_str(), 1);
        else
            ::unsetenv(kVariable);
    }
    static void set(const char* address)
    {
        if (address)
            ::setenv(kVariable, address, 1);
        else
            ::unsetenv(kVariable);
    }

    static constexpr const char* kVariable = "DBUS_SESSION_BUS_ADDRESS";
    std::optional<std::string> saved_;
};

TEST_F(SessionBusVariable, SystemStoreWithoutABusIsUnavailableAndFailsCleanly)
{
    // No variable (gio must not launch a bus), an empty one, a refused bus,
    // an address gio cannot use, and a socket nobody listens on.
    for (const char* address : {static_cast<const char*>(nullptr), "", "disabled:", "no such address",
                                "unix:path=/nonexistent/vm-secret-store-test/bus"}) {
        SCOPED_TRACE(address ? address : "(unset)");
        set(address);
        std::shared_ptr<SecretStore> store = makeSystemSecretStore();
        ASSERT_NE(nullptr, store);
        expectFailsCleanlyWhenUnavailable(*store);
        expectRefusesBadArguments(*store);
    }
}

// The session bus variable and a folder for a bus of the test's own.
class PrivateBusTest : public testing::TempFolderTest {
protected:
    PrivateBusTest() : TempFolderTest("vm-secret-bus") {}
    void SetUp() override
    {
        TempFolderTest::SetUp();
        variable_.SetUp();
    }
    void TearDown() override
    {
        variable_.TearDown();
        TempFolderTest::TearDown();
    }

    struct Variable : SessionBusVariable {
        void TestBody() override {}
        using SessionBusVariable::SetUp;
        using SessionBusVariable::TearDown;
    } variable_;
};

TEST_F(PrivateBusTest, SystemStoreKeepsTextsInTheSecretService)
{
    testing::PrivateSecretService service;
    std::string reason;
    if (!service.start(dir_, &reason))
        GTEST_SKIP() << reason;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", service.address().c_str(), 1);
    std::shared_ptr<SecretStore> store = makeSystemSecretStore();
    expectKeepsTextsByName(*store);
    expectRefusesBadArguments(*store);
    EXPECT_TRUE(service.items().empty());

    // The item as the keyring keeps it: the label names the program and
    // the name, never the text, which crosses as UTF-8.
    ASSERT_EQ(S_OK, store->storeSecret("UploadModelApiToken", u"t\u00f6k\u20ac"));
    const std::map<std::string, testing::FakeSecretItem> items = service.items();
    ASSERT_EQ(1u, items.size());
    const testing::FakeSecretItem& item = items.begin()->second;
    EXPECT_EQ("Veldmark: UploadModelApiToken", item.label);
    const std::map<std::string, std::string> attributes = {{"name", "UploadModelApiToken"},
                                                           {"xdg:schema", "org.orvanta.Veldmark.Secret"}};
    EXPECT_EQ(attributes, item.attributes);
    EXPECT_EQ("t\xc3\xb6k\xe2\x82\xac", item.secret);

    // A bus that goes away fails the calls and leaves the program running:
    // the news of its end is handed out on the default context, as the
    // window's event loop would.
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(nullptr, bus);
    service.stopBus();
    while (!g_dbus_connection_is_closed(bus))
        g_main_context_iteration(nullptr, TRUE);
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    g_object_unref(bus);
    std::u16string text = u"left over";
    EXPECT_TRUE(FAILED(store->lookupSecret("UploadModelApiToken", &text)));
    EXPECT_TRUE(text.empty());
    EXPECT_TRUE(FAILED(store->storeSecret("UploadModelApiToken", u"x")));
    EXPECT_TRUE(FAILED(store->eraseSecret("UploadModelApiToken")));
}

} // namespace
} // namespace vm
