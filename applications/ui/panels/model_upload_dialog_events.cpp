// The upload dialog's browser events: the buttons by state, the login
// read from the relay's OAuth page, the logout through the relay, pages
// outside the allow-list replaced by the NotAllowed page, navigation
// errors kept for the error page, and the overlay fitted to the page.
#include "applications/ui/panels/model_upload_dialog.h"

#include "applications/app/members/job_texts.h"
#include "applications/core/base/out_of_memory.h"

#include <limits>

namespace vm {

namespace {

constexpr char16_t kOAuthPage[] = u"/oauth.php";
constexpr char16_t kLogoutPage[] = u"/logout.php";
constexpr char16_t kLoginPage[] = u"/login.php?v=2&token=";
constexpr char16_t kLoggedOutMarker[] = u"logged_out=1";
constexpr char16_t kFallbackCookieMarker[] = u"VM-MMMK";
// The main window keeps this much of itself around the dialog.
constexpr std::int32_t kWindowMargin = 10;

bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; }

// A decimal number of 0 to 2^31 - 1 after blanks; anything may follow it.
bool parseExpiresIn(std::u16string_view text, std::uint32_t* out)
{
    std::size_t at = 0;
    while (at < text.size() && isBlank(text[at]))
        ++at;
    bool negative = false;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-'))
        negative = text[at++] == u'-';
    const std::size_t first = at;
    std::uint64_t value = 0;
    constexpr std::uint64_t kMax = std::numeric_limits<std::int32_t>::max();
    for (; at < text.size() && text[at] >= u'0' && text[at] <= u'9'; ++at) {
        value = value * 10 + std::uint64_t(text[at] - u'0');
        if (value > kMax)
            return false;
    }
    if (at == first || (negative && value != 0))
        return false;
    *out = static_cast<std::uint32_t>(value);
    return true;
}

} // namespace

HRESULT parseOAuthReply(const std::function<HRESULT(const char16_t* id, std::u16string* out)>& read, HostingLogin& out)
{
    if (!read)
        return E_INVALIDARG;
    return answerOutOfMemory([&]() -> HRESULT {
        HostingLogin login;
        std::u16string expires;
        std::u16string* targets[] = {&login.accessToken, &login.tokenType, &expires, &login.refreshToken, &login.scope};
        const char16_t* ids[] = {u"access_token", u"token_type", u"expires_in", u"refresh_token", u"scope"};
        for (std::size_t i = 0; i < std::size(ids); ++i) {
            if (FAILED(read(ids[i], targets[i])))
                return E_FAIL;
            if (targets[i] == &expires && !parseExpiresIn(expires, &login.expiresIn))
                return E_FAIL;
        }
        out = std::move(login);
        return S_OK;
    });
}

HRESULT ModelUploadDialog::onDialogEvent(const UploadDialogEvent& event)
{
    switch (event.code) {
    case kUploadEventButton:
        return onButton(event.value);
    case kUploadEventDocumentComplete:
        resizeDialogToPage();
        return onDocumentComplete(event.address);
    case kUploadEventPageLoaded:
        return onPageLoaded(event.address);
    case kUploadEventNavigationComplete:
        return onNavigationComplete(event.address);
    case kUploadEventScriptCall:
        return event.value == kUploadScriptCallReturn ? switchDialogState(previousPage_) : S_OK;
    case kUploadEventBrowser1007:
        if (page_ == kUploadPageLogout)
            loggingOut_ = true;
        return S_OK;
    case kUploadEventNavigationError:
        return answerOutOfMemory([&] {
            char16_t buffer[1024];
            const char16_t* text = errorMessageText(static_cast<HRESULT>(event.value), buffer);
            errorDetail_ = text ? text : u"";
            errorMessageId_ = kUploadPageFailedText;
            failedUrl_ = event.address;
            return S_OK;
        });
    case kUploadEventNewWindow:
        // The address opens inside the dialog, where the allow-list holds.
        if (event.cancel)
            *event.cancel = true;
        return event.address.empty() ? S_OK : navigateHtmlDialog(event.address.c_str());
    default:
        return S_OK;
    }
}

HRESULT ModelUploadDialog::onButton(std::int64_t command)
{
    if (command == 2)
        return S_OK; // the window ends itself with IDCANCEL
    switch (page_) {
    case kUploadPageSizeWarning:
        return onSizeWarningCommand(command);
    case kUploadPageForm:
        return onUploadFormCommand(command);
    case kUploadPageApiToken:
        return onApiTokenCommand(command);
    case kUploadPageError:
        previousPage_ = kUploadPageError;
        closeWindow(0);
        page_ = kUploadPageClosed;
        return S_OK;
    default:
        return S_OK;
    }
}

HRESULT ModelUploadDialog::onNavigationComplete(const std::u16string& address)
{
    if (loggingOut_ || isAllowedNavigation(address))
        return S_OK;
    if (page_ == kUploadPageLogout)
        return switchDialogState(previousPage_);
    return switchDialogState(kUploadPageNotAllowed);
}

HRESULT ModelUploadDialog::onDocumentComplete(const std::u16string& address)
{
    // The NotAllowed page's return call leads back to the page before it.
    if (page_ == kUploadPageNotAllowed)
        page_ = previousPage_;
    if (loggingOut_) {
        if (address.find(kLoggedOutMarker) != std::u16string::npos) {
            loggingOut_ = false;
            const HRESULT cleared = accountService_ ? accountService_->clearLogin() : S_OK;
            const HRESULT shown = SUCCEEDED(cleared) ? switchDialogState(kUploadPageLogin) : cleared;
            return FAILED(shown) ? switchDialogState(kUploadPageError) : S_OK;
        }
        if (!isAllowedNavigation(address))
            loggingOut_ = false;
        return S_OK;
    }
    if (!failedUrl_.empty() && address == failedUrl_)
        return switchDialogState(kUploadPageError);
    return S_OK;
}

HRESULT ModelUploadDialog::onPageLoaded(const std::u16string& address)
{
    if (!services_.relayAddress.empty() && address.starts_with(relayPage(kOAuthPage))) {
        if (FAILED(acceptOAuthReply()))
            return showErrorState(kUploadAuthorizationText);
        return switchDialogState(kUploadPageForm);
    }
    if (!hasFallbackCookie())
        return S_OK;
    const HRESULT shown = switchDialogState(kUploadPageApiToken);
    return FAILED(shown) ? switchDialogState(kUploadPageError) : S_OK;
}

HRESULT ModelUploadDialog::acceptOAuthReply()
{
    if (!window_ || !accountService_)
        return E_UNEXPECTED;
    HostingLogin login;
    VM_RETURN_IF_FAILED(parseOAuthReply(
        [this](const char16_t* id, std::u16string* out) { return window_->readPageElement(id, u"value", out); },
        login));
    VM_RETURN_IF_FAILED(accountService_->setLogin(login));
    HostingAccountInfo known;
    VM_RETURN_IF_FAILED(accountService_->getAccountInfo(&known));
    account = std::move(known);
    return loadUploadLimits();
}

bool ModelUploadDialog::hasFallbackCookie()
{
    if (page_ != kUploadPageLogin || !window_)
        return false;
    std::u16string cookies;
    return SUCCEEDED(window_->readCookieText(&cookies)) && cookies.find(kFallbackCookieMarker) != std::u16string::npos;
}

std::u16string ModelUploadDialog::relayPage(const char16_t* page) const { return services_.relayAddress + page; }

HRESULT ModelUploadDialog::showLoginPage()
{
    // Without the relay's client value there is no login to offer.
    if (services_.relayAddress.empty() || services_.relayClient.empty())
        return showStatePage(kUploadPageApiToken);
    return answerOutOfMemory([&] {
        const std::u16string address = relayPage(kLoginPage) + services_.relayClient;
        const HRESULT navigated = navigateHtmlDialog(address.c_str());
        if (SUCCEEDED(navigated))
            page_ = kUploadPageLogin;
        return navigated;
    });
}

HRESULT ModelUploadDialog::showLogoutPage()
{
    if (services_.relayAddress.empty() || services_.relayClient.empty()) {
        // No relay to log out at: the login ends here and the token page
        // takes its place.
        if (accountService_)
            (void)accountService_->clearLogin();
        return showStatePage(kUploadPageApiToken);
    }
    return answerOutOfMemory([&] {
        const std::u16string address = relayPage(kLogoutPage);
        const HRESULT navigated = navigateHtmlDialog(address.c_str());
        if (SUCCEEDED(navigated))
            page_ = kUploadPageLogout;
        return navigated;
    });
}

HRESULT ModelUploadDialog::startLogout()
{
    (void)readUploadForm(); // the entries survive the other account's login
    return switchDialogState(kUploadPageLogout);
}

void ModelUploadDialog::resizeDialogToPage()
{
    if (!window_)
        return;
    const std::int32_t pageHeight = static_cast<std::int32_t>(this->pageHeight());
    const std::int32_t mainHeight = window_->mainWindowHeight();
    std::int32_t height = pageHeight;
    std::int32_t zoom = 100;
    if (height >= mainHeight) {
        height = mainHeight - kWindowMargin;
        zoom = static_cast<std::int32_t>(std::int64_t(height) * 100 / pageHeight);
    }
    // A main window of a few pixels still shows a page, however small.
    height = height < 1 ? 1 : height;
    zoom = zoom < 1 ? 1 : zoom;
    if (window_->overlayHeight() != static_cast<std::uint32_t>(height))
        window_->setOverlayHeight(static_cast<std::uint32_t>(height));
    zoom_ = static_cast<std::uint32_t>(zoom);
    window_->setZoom(zoom_);
}

} // namespace vm
