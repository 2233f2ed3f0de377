// The upload dialog's browser events over a scripted window: pages
// outside the allow-list, the logout through the relay, the login read
// from the OAuth page, navigation errors and the error page, the fallback
// cookie, new windows, and the overlay fitted to the main window.
#include "applications/ui/panels/tests/upload_dialog_test_support.h"

namespace vm {
namespace {

using namespace upload_dialog_testing;

constexpr char16_t kRelay[] = u"https://relay.example";

class UploadDialogEventsTest : public UploadDialogFixture {
protected:
    // The dialog on the form with a valid login, the relay configured, and
    // shown pages raising their events.
    void openWithRelay(const char16_t* client = u"CLIENT")
    {
        // The relay values are set before services() is called and its result handed to the
        // dialog. The other tests that use the relay keep the same order.
        relayAddress = kRelay;
        relayClient = client;
        UploadNavigationList list;
        // The list holds the relay as its one base. Addresses below it pass, and others are judged
        // by isAllowedNavigation.
        ASSERT_TRUE(addUploadNavigationBase(list, kRelay, nullptr, 0));
        dialog->setNavigationList(std::move(list));
        dialog->setServices(services());
        HostingLogin login;
        login.accessToken = u"access";
        login.expiresIn = 3600;
        ASSERT_EQ(accountService->setLogin(login), S_OK);
        // The reply is queued before the dialog is shown, because opening with a valid login asks
        // for the account. Without a usable answer the dialog would open on the token page instead
        // of the form.
        service.add(accountReply("free"));
        // From here on the scripted window reports its pages back to the dialog, so showing a page
        // also delivers that page's completed-document event.
        window.dialog = dialog.get();
        ASSERT_EQ(dialog->showUploadDialog(), S_OK);
        ASSERT_EQ(dialog->state(), kUploadPageForm);
        fillForm(u"1");
    }
    // Fills in the five values the dialog reads from the OAuth page. Only the lifetime varies, so
    // it alone decides whether the reply is accepted.
    void setOAuthPage(const char16_t* expires)
    {
        window.set(u"access_token", u"value", u"new-access");
        window.set(u"token_type", u"value", u"bearer");
        window.set(u"expires_in", u"value", expires);
        window.set(u"refresh_token", u"value", u"refresh");
        window.set(u"scope", u"value", u"read write");
    }
};

TEST_F(UploadDialogEventsTest, APageOutsideTheAllowListIsReplacedAndTheCountdownReturns)
{
    openWithRelay();
    const std::size_t before = window.pages.size();
    EXPECT_EQ(raise(kUploadEventNavigationComplete, u"https://relay.example/help.html"), S_OK);
    EXPECT_EQ(window.pages.size(), before) << "the relay's own pages stay";

    // This address begins with the full text of the relay's, so a plain prefix comparison would
    // let it through. The host has to match as a whole.
    EXPECT_EQ(raise(kUploadEventNavigationComplete, u"https://relay.example.attacker.net/"), S_OK);
    ASSERT_EQ(window.lastPage().resource, 391u);
    EXPECT_EQ(window.lastPage().values.at(u"timeToRedirect").number, 3u);
    EXPECT_EQ(window.lastText(u"text"), u"You are not allowed to access this page.");
    // The page's own completed document put the state back for its return.
    EXPECT_EQ(dialog->state(), kUploadPageForm);
    EXPECT_EQ(window.overlay, 150u) << "fitted while the NotAllowed page showed";

    // Stands for the page's countdown running out: its script calls back and the dialog shows the
    // form, resource 390, again.
    EXPECT_EQ(raise(kUploadEventScriptCall, {}, kUploadScriptCallReturn), S_OK);
    EXPECT_EQ(window.lastPage().resource, 390u);
    EXPECT_EQ(dialog->state(), kUploadPageForm);

    for (const char16_t* allowed : {u"about:blank", u"res://veldmark/390"})
        EXPECT_TRUE(dialog->isAllowedNavigation(allowed)) << utf16ToUtf8(allowed);
    // Each address fails for a different reason: http in place of https, a file address, a user
    // name before the host, and a scheme that merely starts with "about".
    for (const char16_t* refused :
         {u"http://relay.example/", u"file:///etc/passwd", u"https://user@relay.example/", u"aboutx://relay.example/"})
        EXPECT_FALSE(dialog->isAllowedNavigation(refused)) << utf16ToUtf8(refused);
}

TEST_F(UploadDialogEventsTest, LoggingOutPassesAnyAddressUntilTheRelaySaysLoggedOut)
{
    openWithRelay();
    // The same button code has a meaning per page. On the form it logs out, while on the token
    // page it opens the service's token settings.
    ASSERT_EQ(press(kUploadButtonReserved), S_OK);
    EXPECT_EQ(dialog->state(), kUploadPageLogout);
    EXPECT_EQ(dialog->previousState(), kUploadPageForm);
    EXPECT_EQ(window.visited.back(), u"https://relay.example/logout.php");
    EXPECT_EQ(dialog->info.description, u"d") << "the form was read before leaving it";

    // Before the browser's 1007 an outside address goes back.
    EXPECT_EQ(raise(kUploadEventNavigationComplete, u"https://elsewhere.example/"), S_OK);
    EXPECT_EQ(window.lastPage().resource, 390u);
    EXPECT_EQ(dialog->state(), kUploadPageForm);

    // The refused address brought the dialog back to the form, so the logout has to be started a
    // second time.
    ASSERT_EQ(press(kUploadButtonReserved), S_OK);
    EXPECT_EQ(raise(kUploadEventBrowser1007), S_OK);
    EXPECT_TRUE(dialog->loggingOut());
    // Counted after the logout is under way, so that the two events that follow can be shown to
    // add no page, neither for the outside address nor for a relay step without logged_out.
    const std::size_t pages = window.pages.size();
    EXPECT_EQ(raise(kUploadEventNavigationComplete, u"https://elsewhere.example/"), S_OK);
    EXPECT_EQ(raise(kUploadEventDocumentComplete, u"https://relay.example/step"), S_OK);
    EXPECT_EQ(window.pages.size(), pages);
    EXPECT_TRUE(accountService->isLoginValid());

    // The completed relay address with logged_out=1 is what drops the login. Until then it stayed
    // valid, so a logout broken off halfway keeps the user logged in.
    EXPECT_EQ(raise(kUploadEventDocumentComplete, u"https://relay.example/logout.php?logged_out=1"), S_OK);
    EXPECT_FALSE(accountService->isLoginValid());
    EXPECT_FALSE(dialog->loggingOut());
    EXPECT_EQ(dialog->state(), kUploadPageLogin);
    EXPECT_EQ(window.visited.back(), u"https://relay.example/login.php?v=2&token=CLIENT");

    // A completed page outside the list ends a logout.
    ASSERT_EQ(dialog->switchDialogState(kUploadPageLogout), S_OK);
    EXPECT_EQ(raise(kUploadEventBrowser1007), S_OK);
    // During a logout a navigation to an outside address passes, but a completed document at one
    // does not: it clears loggingOut.
    EXPECT_EQ(raise(kUploadEventDocumentComplete, u"https://elsewhere.example/"), S_OK);
    EXPECT_FALSE(dialog->loggingOut());
}

TEST_F(UploadDialogEventsTest, WithoutTheRelayClientValueTheLoginIsNeverOffered)
{
    openWithRelay(u"");
    // With no client value the logout doesn't visit the relay at all. The login is dropped at once
    // and the token page, resource 393, takes the place of the login page.
    ASSERT_EQ(press(kUploadButtonReserved), S_OK);
    EXPECT_EQ(dialog->state(), kUploadPageApiToken);
    EXPECT_EQ(window.lastPage().resource, 393u);
    EXPECT_FALSE(accountService->isLoginValid());
    // Asking for the login page outright still returns S_OK, but the dialog stays on the token
    // page. Callers must read state() to learn where they ended up.
    EXPECT_EQ(dialog->switchDialogState(kUploadPageLogin), S_OK);
    EXPECT_EQ(dialog->state(), kUploadPageApiToken);
    EXPECT_TRUE(window.visited.empty());

    Holder<IPropertySet> settings;
    ASSERT_EQ(createPropertySet(settings.put()), S_OK);
    std::u16string key;
    // S_FALSE passes SUCCEEDED, so a caller has to compare with S_OK to know that a key was
    // written.
    EXPECT_EQ(makeUploadKey(settings.get(), &key), S_FALSE);
    ASSERT_EQ(settings->SetString(kUploadRelayClientKey, u"K"), S_OK);
    EXPECT_EQ(makeUploadKey(settings.get(), &key), S_OK);
    EXPECT_EQ(key, u"K");
}

TEST(UploadDialogOAuthTest, ExpiresInIsADecimalNumberWithinThirtyOneBits)
{
    // The largest value accepted is 2147483647, which is 2^31 - 1, and one more is refused. The
    // row of twenty nines doesn't fit 64 bits either, so it catches a parser that lets the number
    // wrap around.
    const struct {
        const char16_t* text;
        bool ok;
        std::uint32_t value;
    } cases[] = {
        {u"3600", true, 3600},
        {u" \t\r\n3600", true, 3600},
        {u"2147483647", true, 2147483647u},
        {u"0", true, 0},
        {u"2147483648", false, 0},
        {u"99999999999999999999", false, 0},
        {u"-1", false, 0},
        {u"", false, 0},
        {u"abc", false, 0},
    };
    for (const auto& c : cases) {
        std::map<std::u16string, std::u16string> page = {{u"access_token", u"A"},
                                                         {u"token_type", u"bearer"},
                                                         {u"expires_in", c.text},
                                                         {u"refresh_token", u"R"},
                                                         {u"scope", u"s"}};
        HostingLogin login;
        // A marker for the output: it must survive a failed parse, which shows that the login is
        // written only once all the values have been read.
        login.scope = u"before";
        const HRESULT hr = parseOAuthReply(
            [&](const char16_t* id, std::u16string* out) -> HRESULT {
                const auto found = page.find(id);
                if (found == page.end())
                    return E_FAIL;
                *out = found->second;
                return S_OK;
            },
            login);
        EXPECT_EQ(SUCCEEDED(hr), c.ok) << utf16ToUtf8(c.text);
        EXPECT_EQ(login.scope, c.ok ? u"s" : u"before") << "a failed read leaves the login";
        if (c.ok) {
            EXPECT_EQ(login.expiresIn, c.value);
            EXPECT_EQ(login.accessToken, u"A");
            EXPECT_EQ(login.refreshToken, u"R");
        }
    }
}

TEST_F(UploadDialogEventsTest, TheOAuthPageLogsInOrShowsAuthorizationFailed)
{
    // 4294967296 is 2^32. Cut to 32 bits it would become 0, which the parser accepts, so this row
    // fails if the range is checked after narrowing.
    for (const char16_t* expires : {u"3600", u"4294967296"}) {
        SCOPED_TRACE(utf16ToUtf8(expires));
        // Each round gets a new dialog and window. The framework has already called SetUp once and
        // calls TearDown after the test, so the pair runs in this order to keep the calls
        // balanced.
        TearDown();
        SetUp();
        relayAddress = kRelay;
        relayClient = u"CLIENT";
        dialog->setServices(services());
        dialog->setBrowserLevel(11u);
        window.dialog = dialog.get();
        ASSERT_EQ(dialog->showUploadDialog(), S_OK);
        ASSERT_EQ(dialog->state(), kUploadPageLogin);
        setOAuthPage(expires);
        const bool good = expires[0] == u'3';
        // Only the good reply leads to an account query. The other round queues nothing and checks
        // below that no client was made, so a rejected login sends no request.
        if (good)
            service.add(accountReply("pro"));
        EXPECT_EQ(raise(kUploadEventPageLoaded, u"https://relay.example/oauth.php?code=1"), S_OK);
        if (good) {
            EXPECT_EQ(dialog->state(), kUploadPageForm);
            EXPECT_EQ(*accountService->accessToken(), u"new-access");
            EXPECT_EQ(dialog->account.accountType, 1);
            EXPECT_EQ(window.overlay, 470u);
        } else {
            EXPECT_EQ(dialog->state(), kUploadPageError);
            EXPECT_EQ(dialog->errorMessageId(), kUploadAuthorizationText);
            EXPECT_EQ(window.lastText(u"text"), u"Authorization failed!");
            EXPECT_EQ(service.clientsMade, 0);
        }
    }
}

TEST_F(UploadDialogEventsTest, AFailedNavigationShowsTheErrorPageWithItsDetailAsPlainText)
{
    openWithRelay();
    // The event only records the message and the address. The tags in the address check that it is
    // carried along as it is and not turned into markup.
    EXPECT_EQ(raise(kUploadEventNavigationError, u"https://relay.example/<b>x</b>", E_ACCESSDENIED), S_OK);
    EXPECT_EQ(dialog->errorMessageId(), kUploadPageFailedText);
    EXPECT_EQ(dialog->failedUrl(), u"https://relay.example/<b>x</b>");
    EXPECT_EQ(dialog->state(), kUploadPageForm) << "the error page waits for the address to complete";

    // The completed document for the same failed address is the point at which the error page
    // replaces the form.
    EXPECT_EQ(raise(kUploadEventDocumentComplete, u"https://relay.example/<b>x</b>"), S_OK);
    EXPECT_EQ(dialog->state(), kUploadPageError);
    EXPECT_EQ(dialog->previousState(), kUploadPageForm);
    ASSERT_EQ(window.lastPage().resource, 338u);
    const std::u16string text = window.lastText(u"text");
    // Checked first, because with an empty detail the comparison below would pass without showing
    // that the detail is displayed.
    ASSERT_FALSE(dialog->errorDetail().empty());
    EXPECT_EQ(text, u"Failed to display this page. Check your Internet connection and try again.\n\n" +
                        dialog->errorDetail());
    EXPECT_EQ(text.find(u"<br"), std::u16string::npos);
    EXPECT_EQ(window.lastText(u"btn1"), u"&Ok");
    EXPECT_EQ(window.lastText(u"btn2"), u"<none>");
    EXPECT_EQ(window.lastPage().values.at(u"backColor").number, 0xFFFFFFu);
    EXPECT_EQ(window.lastPage().values.at(u"leftBtnColor").number, 0x008286u);

    // Code 2 changes nothing in the dialog, while code 6, the page's first button, closes it. The
    // window is ended once, with result 0.
    EXPECT_EQ(press(2), S_OK);
    EXPECT_EQ(dialog->state(), kUploadPageError) << "Cancel leaves the window to close itself";
    EXPECT_EQ(press(6), S_OK);
    EXPECT_EQ(dialog->state(), kUploadPageClosed);
    EXPECT_EQ(dialog->previousState(), kUploadPageError);
    EXPECT_EQ(window.ended, std::vector<std::int32_t>{0});

    // An error page without a message.
    TearDown();
    SetUp();
    ASSERT_EQ(dialog->showUploadDialog(), S_OK);
    ASSERT_EQ(dialog->switchDialogState(kUploadPageError), S_OK);
    EXPECT_EQ(window.lastText(u"text"), u"Unexpected Error");
    // An unknown state is refused before anything changes, so the error page stays current.
    EXPECT_EQ(dialog->switchDialogState(8), E_NOTIMPL);
    EXPECT_EQ(dialog->state(), kUploadPageError);
}

TEST_F(UploadDialogEventsTest, TheFallbackCookieSendsTheLoginToTheTokenPageAndNewWindowsStayInside)
{
    relayAddress = kRelay;
    relayClient = u"CLIENT";
    dialog->setServices(services());
    // Level 10 is enough for the login page. The table in the pages test shows that 9 is not.
    dialog->setBrowserLevel(10u);
    ASSERT_EQ(dialog->showUploadDialog(), S_OK);
    ASSERT_EQ(dialog->state(), kUploadPageLogin);
    EXPECT_EQ(raise(kUploadEventPageLoaded, u"https://relay.example/login.php"), S_OK);
    EXPECT_EQ(dialog->state(), kUploadPageLogin);
    // The cookie stands second in the list, so it has to be looked for among the entries and not
    // just at the start of the text.
    window.cookie = u"a=1; VM-MMMK=1";
    EXPECT_EQ(raise(kUploadEventPageLoaded, u"https://relay.example/login.php"), S_OK);
    EXPECT_EQ(dialog->state(), kUploadPageApiToken);
    EXPECT_EQ(dialog->previousState(), kUploadPageLogin);

    bool cancel = false;
    UploadDialogEvent event;
    event.code = kUploadEventNewWindow;
    event.address = u"https://relay.example/new";
    // The dialog answers through this pointer. Setting it to true stops the browser from opening a
    // window of its own, and the address is visited in the dialog instead.
    event.cancel = &cancel;
    EXPECT_EQ(dialog->onDialogEvent(event), S_OK);
    EXPECT_TRUE(cancel);
    EXPECT_EQ(window.visited.back(), u"https://relay.example/new");
}

TEST_F(UploadDialogEventsTest, TheOverlayFitsTheMainWindowAndNeverShrinksToNothing)
{
    ASSERT_EQ(dialog->showUploadDialog(), S_OK); // the token page, 300 high
    // An overlay lower than the main window keeps its height: 300 fits in 301. Otherwise it
    // becomes the main height less 10, but at least 1. The zoom is the share left, rounded down:
    // 250 gives 240, and 240 * 100 / 300 = 80, while 300 gives 290 and 96. At 11 the share rounds
    // to 0 and is raised to 1.
    const struct {
        std::int32_t main;
        std::uint32_t height;
        std::uint32_t zoom;
    } cases[] = {
        {1000, 300, 100}, {301, 300, 100}, {300, 290, 96}, {250, 240, 80},
        {11, 1, 1},       {10, 1, 1},      {0, 1, 1},      {-50, 1, 1},
    };
    for (const auto& c : cases) {
        window.mainHeight = c.main;
        EXPECT_EQ(raise(kUploadEventDocumentComplete, u"res://veldmark/393"), S_OK);
        EXPECT_EQ(window.overlay, c.height) << c.main;
        EXPECT_EQ(window.zoom, c.zoom) << c.main;
        EXPECT_EQ(dialog->zoom(), c.zoom) << c.main;
    }
    // The last case left the overlay at height 1 and the main window hasn't changed, so a repeated
    // event must not set it again.
    const int changes = window.overlayChanges;
    EXPECT_EQ(raise(kUploadEventDocumentComplete, u"res://veldmark/393"), S_OK);
    EXPECT_EQ(window.overlayChanges, changes) << "an overlay of the right height is left alone";
}

} // namespace
} // namespace vm
