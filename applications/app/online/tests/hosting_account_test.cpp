/*
 * Drives the hosting account service without a network or a real clock, and checks its bearer
 * token rules, login lifetime, cached account, reply parsing and endpoint parsing. ScriptedService
 * supplies prepared replies and counts the clients made, while FakeClock supplies a time the test
 * moves by hand. Replies must be added before the call that uses them. Both fakes hand out
 * functions that point back at them, so they are declared before the service and must outlive it.
 */
#include "applications/app/online/hosting_account.h"
#include "applications/app/online/tests/hosting_test_support.h"

#include <gtest/gtest.h>

#include <string>

namespace vm {
namespace {

using testing::httpReply;
using testing::ScriptedService;

struct FakeClock {
    double now = 1000.0;
    std::function<double()> fn()
    {
        // Captures the clock itself, not its value, so a later change to `now` is seen by the
        // service; the clock must stay where it is.
        return [this] { return now; };
    }
};

HostingLogin loginWith(const std::u16string& token, std::uint32_t expires = 3600)
{
    HostingLogin login;
    login.accessToken = token;
    login.expiresIn = expires;
    return login;
}

TEST(HostingAccount, BearerLineCarriesTheWholeTokenAndBadTokensSendNothing)
{
    const std::u16string longToken(70, u'a');
    ScriptedService service;
    service.add(httpReply(200, R"({"apiToken":"0123456789abcdef0123456789abcdef","account":"pro"})"));
    FakeClock clock;
    HostingAccountService account(service.clients(), clock.fn());
    account.setLogin(loginWith(longToken));
    HostingAccountInfo info;
    ASSERT_EQ(S_OK, account.getAccountInfo(&info));
    EXPECT_NE(std::string::npos, service.sent().find("Authorization: Bearer " + std::string(70, 'a') + "\r\n"));
    EXPECT_NE(std::string::npos, service.sent().find("GET /v2/users/me HTTP/1.1\r\n"));
    // The 1 comes from "pro" in the reply; the parsing table further down covers the other names.
    EXPECT_EQ(1, info.accountType);

    // Empty, one character over the limit, a space, a line break that would start a header of its
    // own, a non-ASCII letter and a tab.
    const std::u16string bad[] = {u"", std::u16string(1001, u'b'), u"ab cd", u"ab\r\nX: y", u"ab\x00e9", u"ab\tc"};
    for (const std::u16string& token : bad) {
        ScriptedService quiet;
        HostingAccountService other(quiet.clients(), clock.fn());
        other.setLogin(loginWith(token));
        HostingAccountInfo none;
        EXPECT_EQ(E_INVALIDARG, other.getAccountInfo(&none));
        // The factory counts a call before it looks for a script, so 0 proves that the token was
        // refused before a client was asked for.
        EXPECT_EQ(0, quiet.clientsMade) << "a request was tried for a bad token";
    }
    // 1000 characters is the longest accepted length, against 1001 above, and "~" is the last
    // printable ASCII character.
    EXPECT_EQ(S_OK, checkBearerToken(std::u16string(1000, u'~')));
}

TEST(HostingAccount, LoginLastsItsSecondsAndTheCacheAnswersUntilCleared)
{
    FakeClock clock;
    ScriptedService service;
    service.add(httpReply(200, R"({"apiToken":"T1","displayName":"Ann"})"));
    HostingAccountService account(service.clients(), clock.fn());
    EXPECT_FALSE(account.isLoginValid());
    // A lifetime of zero seconds is over at once, although a token is set.
    account.setLogin(loginWith(u"tok", 0));
    EXPECT_FALSE(account.isLoginValid());
    account.setLogin(loginWith(u"tok", 3600));
    // 3599.5 of 3600 seconds have passed here; the later step of 1.0 makes it 3600.5, just past
    // the end.
    clock.now += 3599.5;
    EXPECT_TRUE(account.isLoginValid());
    HostingAccountInfo info;
    ASSERT_EQ(S_OK, account.getAccountInfo(&info));
    EXPECT_EQ(u"T1", info.apiToken);
    clock.now += 1.0;
    EXPECT_FALSE(account.isLoginValid());
    // Cached: no second request, even with the login expired.
    ASSERT_EQ(S_OK, account.getAccountInfo(&info));
    EXPECT_EQ(1, service.clientsMade);
    // Clearing drops the cached account along with the login. The next call then fails without
    // making a client and leaves the caller's `info` as it was, which the last check reads.
    account.clearLogin();
    EXPECT_EQ(nullptr, account.accessToken());
    EXPECT_EQ(E_FAIL, account.getAccountInfo(&info));
    EXPECT_EQ(1, service.clientsMade);
    EXPECT_EQ(u"Ann", info.displayName);
}

TEST(HostingAccount, ReplyWithoutApiTokenOrFailingFails)
{
    FakeClock clock;
    // In turn: no apiToken, JSON that is not an object, a good body under a 401 status, and a
    // connection that ends inside the headers.
    const std::string replies[] = {httpReply(200, R"({"displayName":"x"})"), httpReply(200, "[1,2]"),
                                   httpReply(401, R"({"apiToken":"T"})"), "HTTP/1.1 200 OK\r\nContent-Le"};
    for (const std::string& reply : replies) {
        ScriptedService service;
        service.add(reply);
        HostingAccountService account(service.clients(), clock.fn());
        account.setLogin(loginWith(u"tok"));
        HostingAccountInfo info;
        EXPECT_EQ(E_FAIL, account.getAccountInfo(&info)) << reply;
    }
}

TEST(HostingAccount, ParsesAccountTypeNameAndAvatar)
{
    struct Case {
        const char* body;
        HRESULT result;
        std::int32_t type;
        const char16_t* avatar;
    };
    const std::string longUrl = std::string(1024, 'u');
    const std::string tooLong = R"({"avatars":{"images":[{},{},{},{"url":")" + longUrl + R"("}]}})";
    // "Pro" and "enterprise" give 0, so names are matched exactly and unknown ones count as 0,
    // while a body without "account" leaves the preset 2. The avatar is the fourth image, so a
    // list of two changes nothing, and a URL of 1,024 characters is refused.
    const Case cases[] = {
        {R"({"account":"pro"})", S_OK, 1, u"old"},
        {R"({"account":"Pro"})", S_OK, 0, u"old"},
        {R"({"account":"ent"})", S_OK, 4, u"old"},
        {R"({"account":"enterprise"})", S_OK, 0, u"old"},
        {R"({"avatars":{"images":[{},{},{},{"url":"https:\/\/a.test\/p.png"}]}})", S_OK, 2, u"https://a.test/p.png"},
        {R"({"avatars":{"images":[{},{"url":"x"}]}})", S_OK, 2, u"old"},
        {tooLong.c_str(), E_FAIL, 2, u"old"},
        {"[]", E_FAIL, 2, u"old"},
        {"\"text\"", E_FAIL, 2, u"old"},
        {"{\"account", E_FAIL, 2, u"old"},
    };
    for (const Case& c : cases) {
        HostingAccountInfo info;
        // Values no successful row expects by accident: finding them afterwards shows that the
        // parser left the field alone.
        info.accountType = 2;
        info.avatarUrl = u"old";
        EXPECT_EQ(c.result, parseAccountReply(c.body, std::strlen(c.body), info)) << c.body;
        EXPECT_EQ(c.type, info.accountType) << c.body;
        EXPECT_EQ(std::u16string(c.avatar), info.avatarUrl) << c.body;
    }
}

TEST(HostingAccount, EndpointParsing)
{
    struct Case {
        const char16_t* text;
        HRESULT result;
        const char* host;
        std::uint16_t port;
    };
    // The refused rows cover an empty text, a missing port, both ends of the port range, a missing
    // host and a stray character after the digits.
    const Case cases[] = {
        {u"api.test", S_OK, "api.test", 443}, {u"127.0.0.1:8443", S_OK, "127.0.0.1", 8443},
        {u"", E_INVALIDARG, "", 0},           {u"h:", E_INVALIDARG, "", 0},
        {u"h:0", E_INVALIDARG, "", 0},        {u"h:65536", E_INVALIDARG, "", 0},
        {u":80", E_INVALIDARG, "", 0},        {u"h:8x", E_INVALIDARG, "", 0},
    };
    for (const Case& c : cases) {
        HostingEndpoint endpoint;
        EXPECT_EQ(c.result, parseHostingEndpoint(c.text, endpoint));
        // The host and port of the refused rows are fillers and are not compared.
        if (c.result == S_OK) {
            EXPECT_EQ(c.host, endpoint.host);
            EXPECT_EQ(c.port, endpoint.port);
        }
    }
    // Port 443 is left out of the Host line, another port is appended.
    HostingEndpoint endpoint{"h", 443, ""};
    EXPECT_EQ("h", endpoint.hostLine());
    endpoint.port = 8443;
    EXPECT_EQ("h:8443", endpoint.hostLine());
}

} // namespace
} // namespace vm
