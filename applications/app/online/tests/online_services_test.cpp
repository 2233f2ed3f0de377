/*
 * Exercises the online service registry and the hosting account service, first on their own and
 * then as start-up puts them into an application context. The registry hands services out by id,
 * in order of registration, with a typed find on top. The account service holds a login and turns
 * to a clients source when it is queried, so a changed endpoint takes effect without registering
 * it again. Scripted replies stand in for the network, and the last test drives the same path from
 * the settings.
 */
#include "applications/app/context/tests/context_fixture.h"
#include "applications/app/online/hosting_account.h"
#include "applications/app/online/online_services.h"
#include "applications/app/online/tests/hosting_test_support.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vm {
namespace {

using testing::httpReply;
using testing::ScriptedService;

constexpr GUID kOtherId = makeGuid("11111111-2222-3333-4444-555555555555");

// A service with nothing but an id and a tag; the tag tells apart two services registered under
// one id.
struct NamedService : OnlineService {
    NamedService(GUID id, int tag) : id(id), tag(tag) {}
    GUID getServiceId() const override { return id; }
    GUID id;
    int tag;
};

TEST(OnlineServiceRegistryTest, FindsTheFirstServiceOfAnIdAndRefusesBadArguments)
{
    OnlineServiceRegistry registry;
    // The slot starts out filled, so that the failed find has something to clear; a null start
    // would pass even if find left it alone.
    std::shared_ptr<OnlineService> found = std::make_shared<NamedService>(kOtherId, 0);
    EXPECT_EQ(E_FAIL, registry.findService(kOtherId, &found));
    EXPECT_FALSE(found) << "a failed find leaves the slot empty";
    EXPECT_EQ(E_INVALIDARG, registry.registerService(nullptr));
    EXPECT_EQ(E_POINTER, registry.findService(kOtherId, nullptr));

    ASSERT_EQ(S_OK, registry.registerService(std::make_shared<NamedService>(kOtherId, 1)));
    ASSERT_EQ(S_OK, registry.registerService(std::make_shared<NamedService>(kHostingServiceId, 2)));
    // A second service of an id already taken is accepted, not refused as a duplicate. It stays
    // hidden behind the first: the table below expects tag 1 for this id, not 3.
    ASSERT_EQ(S_OK, registry.registerService(std::make_shared<NamedService>(kOtherId, 3)));
    struct Case {
        GUID id;
        HRESULT result;
        int tag;
    };
    const Case cases[] = {
        {kOtherId, S_OK, 1},
        {kHostingServiceId, S_OK, 2},
        {makeGuid("00000000-0000-0000-0000-000000000000"), E_FAIL, -1},
    };
    // The slot is carried over from row to row. The last row follows a hit with tag 2, so a
    // pointer left in place by the failed find would show as 2 instead of -1.
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, registry.findService(c.id, &found));
        auto* named = dynamic_cast<NamedService*>(found.get());
        EXPECT_EQ(c.tag, named ? named->tag : -1);
    }
    // A service of the id that is not of the asked kind is not handed out
    // as one.
    EXPECT_FALSE(registry.find<HostingAccountService>(kHostingServiceId));
    // Same id as the line before, and only the asked type differs, which shows that the null there
    // came from the type check and not from a missing service.
    EXPECT_TRUE(registry.find<NamedService>(kHostingServiceId));
}

TEST(OnlineServiceRegistryTest, AccountServiceAsksItsSourceForClientsAtEachQuery)
{
    ScriptedService first, second;
    first.add(httpReply(200, R"({"apiToken":"T1"})"));
    second.add(httpReply(200, R"({"apiToken":"T2"})"));
    ScriptedService* current = &first;
    int asked = 0;
    HRESULT refusal = S_OK;
    // The source captures by reference, so the later writes to current and refusal reach it inside
    // the account. Those locals are declared before the account and therefore outlive it.
    HostingAccountService account(HostingClientsSource([&](HostingClients* out) -> HRESULT {
        ++asked;
        // Returns before anything is written to out, so a refused query gets no clients at all.
        if (FAILED(refusal))
            return refusal;
        *out = current->clients();
        out->hostLine = current == &first ? "one.test" : "two.test:8443";
        return S_OK;
    }));
    HostingLogin login;
    login.accessToken = u"access";
    login.expiresIn = 3600;
    ASSERT_EQ(S_OK, account.setLogin(login));
    HostingAccountInfo info;
    ASSERT_EQ(S_OK, account.getAccountInfo(&info));
    EXPECT_NE(std::string::npos, first.sent().find("Host: one.test\r\n"));

    // The endpoint moved between the queries: the next one goes there.
    current = &second;
    // The login is cleared and set again before each further query, while the account object and
    // its source stay the same.
    ASSERT_EQ(S_OK, account.clearLogin());
    ASSERT_EQ(S_OK, account.setLogin(login));
    ASSERT_EQ(S_OK, account.getAccountInfo(&info));
    EXPECT_EQ(u"T2", info.apiToken);
    EXPECT_NE(std::string::npos, second.sent().find("Host: two.test:8443\r\n"));
    // Two queries so far and two calls of the source: the changes of login in between add none.
    EXPECT_EQ(2, asked);

    // A source that cannot name an endpoint fails the query before any
    // request, with its own code.
    refusal = E_INVALIDARG;
    ASSERT_EQ(S_OK, account.clearLogin());
    ASSERT_EQ(S_OK, account.setLogin(login));
    EXPECT_EQ(E_INVALIDARG, account.getAccountInfo(&info));
    // Both counts still stand at 1 from the two successful queries, so the refused one made no
    // client on either side.
    EXPECT_EQ(1, first.clientsMade);
    EXPECT_EQ(1, second.clientsMade);
}

using OnlineServicesContextTest = context_testing::ContextFixture;

// The start-up registration as the program's standard services make it.
class ProgramOnlineSetup final : public OnlineSetupService {
public:
    HRESULT registerOnlineServices(ApplicationContext* context, OnlineServiceRegistry& registry) override
    {
        // Forwards to the real registration function, so the test covers what start-up runs and
        // not a copy of it.
        return initOnlineServices(context, registry);
    }
};

TEST_F(OnlineServicesContextTest, StartUpRegistersOneAccountServiceThatFollowsTheSettings)
{
    // It must outlive the context, which the fixture shuts down after the test.
    static ProgramOnlineSetup online;
    start(nullptr, &online);
    ASSERT_NE(context, nullptr);
    std::shared_ptr<HostingAccountService> account = context->onlineServices().find<HostingAccountService>(
        kHostingServiceId);
    ASSERT_TRUE(account);
    EXPECT_EQ(kHostingServiceId, account->getServiceId());
    // Found again, it is the same object.
    EXPECT_EQ(account, context->onlineServices().find<HostingAccountService>(kHostingServiceId));

    Holder<IPropertySet> settings;
    ASSERT_EQ(S_OK, context->getApplicationSettings(settings.put()));
    // Built once, before the loop changes the setting. Every row then depends on the source
    // reading the endpoint at the call; a value captured here would fail the second row.
    const HostingClientsSource source = settingsHostingClients(context);
    struct Case {
        const char16_t* endpoint;
        HRESULT result;
        const char* hostLine;
    };
    // An empty endpoint and a port above 65535 are both refused, while a host is taken with or
    // without a port and comes back unchanged as the host line.
    const Case cases[] = {
        {u"", E_INVALIDARG, ""},
        {u"api.test", S_OK, "api.test"},
        {u"127.0.0.1:8443", S_OK, "127.0.0.1:8443"},
        {u"h:99999", E_INVALIDARG, ""},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(S_OK, settings->SetString(u"appUploadApiEndpoint", c.endpoint));
        // Fresh for each row, so that a refused endpoint cannot pass or fail on the host line or
        // the make function of the row before.
        HostingClients clients;
        EXPECT_EQ(c.result, source(&clients)) << utf16ToUtf8(c.endpoint);
        EXPECT_EQ(c.hostLine, clients.hostLine);
        EXPECT_EQ(c.result == S_OK, bool(clients.make));
    }

    // Without an endpoint the service's query fails before any request.
    ASSERT_EQ(S_OK, settings->SetString(u"appUploadApiEndpoint", u""));
    HostingLogin login;
    login.accessToken = u"access";
    login.expiresIn = 3600;
    ASSERT_EQ(S_OK, account->setLogin(login));
    HostingAccountInfo info;
    EXPECT_EQ(E_INVALIDARG, account->getAccountInfo(&info));
}

} // namespace
} // namespace vm
