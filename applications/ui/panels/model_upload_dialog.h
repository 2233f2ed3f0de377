// The model upload dialog: opening it for the active model, its states
// and their pages, the login through the relay and the logout, where its
// browser may go, the upload form and the API-token page read back, the
// size estimate, and the two ways an upload leaves it (the model job, and
// the upload task that first builds the package to learn its real size).
//
// This platform has no web engine: the browser level is 0, so the dialog
// opens on the API-token page, or on the upload form while the account
// service holds a valid login. The relay login is kept for a level of 10
// or more and needs the user setting "appUploadRelayClient" (kept out of
// settings files); while that is empty the login is never offered.
//
// Pages are the program's own (390, 391, 393, 338) made from named values
// (see the model_upload_dialog_pages.cpp comments for each page's names).
// Every text handed to a page is plain text, lines split by '\n', never
// markup: error details, failed addresses and the account's display name
// come from outside. An avatar address is handed on only when it is https.
//
// The API token lives only in the user's keyring (SecretStore); without a
// keyring the page's "idRemember" is offered unticked and disabled.
//
// The browser window asks `isAllowedNavigation` before every navigation
// it makes, its own pages' included; addresses are never logged, for they
// can carry a login token.
//
// The dialog is held by a shared_ptr: the ribbon command's call, a queued
// upload task and a reopened window each hold it.
//
// Main thread only, but runUploadTask (the processing thread).
#pragma once

#include "applications/app/online/hosting_account.h"
#include "applications/app/online/model_upload.h"
#include "applications/app/online/upload_navigation.h"
#include "platform/hresult.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vm {

class ApplicationContext;
class SecretStore;
struct AppServices;
struct ITask;

// The dialog's states; each but Closed shows one page.
inline constexpr std::int32_t kUploadPageNone = -1;
inline constexpr std::int32_t kUploadPageLogin = 0;
inline constexpr std::int32_t kUploadPageLogout = 1;
inline constexpr std::int32_t kUploadPageSizeWarning = 2;
inline constexpr std::int32_t kUploadPageForm = 3;
inline constexpr std::int32_t kUploadPageApiToken = 4;
inline constexpr std::int32_t kUploadPageNotAllowed = 5;
inline constexpr std::int32_t kUploadPageError = 6;
inline constexpr std::int32_t kUploadPageClosed = 7;
// The status of a finished upload step that asks for the model job again.
inline constexpr std::int32_t kUploadStepRepost = 6;
// The job mode of that second posting: the model reduced to the limits.
inline constexpr std::int32_t kUploadJobModeReduce = 1;

inline constexpr std::uint32_t kSelectUploadModelText = 6008;
inline constexpr std::uint32_t kModelUploadCaption = 6201;
inline constexpr std::uint32_t kSelectUploadModelHeight = 200;
inline constexpr char16_t kUploadDialogUnavailableText[] = u"The upload dialog is not available in this build.";

// Message ids the dialog remembers for its error page.
inline constexpr std::uint32_t kUploadUnexpectedErrorText = 8227;
inline constexpr std::uint32_t kUploadPageFailedText = 8228;
inline constexpr std::uint32_t kUploadAuthorizationText = 8229;
inline constexpr std::uint32_t kUploadApiTokenFailedText = 8230;
// The default description, without and with the processing time.
inline constexpr std::uint32_t kUploadDescriptionText = 8316;
inline constexpr std::uint32_t kUploadDescriptionTimeText = 8317;

// The settings of the application's registry section the form keeps.
inline constexpr char16_t kUploadOpenInBrowserSetting[] = u"UploadModelOpenInWebBroswer";
inline constexpr char16_t kUploadFitToLimitsSetting[] = u"UploadModelFitModelToLimits";
inline constexpr char16_t kUploadPublishSetting[] = u"UploadModelPublishModel";
// The relay client value: a user setting that settings files never carry.
inline constexpr char16_t kUploadRelayClientKey[] = u"appUploadRelayClient";

// The overlay height of a page: pages 0 to 6 are 600, 320, 180, 420, 300,
// 150 and 180 pixels high, any other 240; the upload form is 470 high for
// the taller form (an account type other than 0, with the password box).
std::uint32_t uploadPageHeight(std::int32_t page, bool tallerForm);

// The embedded browser's version and the program's emulation level: both
// 0, for this platform has no web engine.
std::uint32_t installedBrowserVersion();
std::uint32_t browserEmulationLevel();
// The level the dialog works with: the emulation level when it is below
// the installed version, else the installed version.
std::uint32_t effectiveBrowserLevel(std::uint32_t emulation, std::uint32_t installed);

// The key the dialog talks to the upload service with: the user setting
// "appUploadRelayClient". S_FALSE (empty) while it is unset.
HRESULT makeUploadKey(IPropertySet* settings, std::u16string* out);

// A login read from the relay's OAuth page: "access_token", "token_type",
// "expires_in", "refresh_token" and "scope" by `read(id, out)`, in that
// order. "expires_in" is a decimal number after blanks, tabs, line feeds
// and carriage returns, 0 to 2^31 - 1. The first missing element or a bad
// number fails the read (E_FAIL), `out` then unchanged.
HRESULT parseOAuthReply(const std::function<HRESULT(const char16_t* id, std::u16string* out)>& read, HostingLogin& out);

// Tags as the form keeps them: split at blanks, commas and semicolons,
// each cut to `maxLength` units and at most `maxCount` kept; rewritten
// with single blanks only when something was cut, else as typed.
std::u16string limitUploadTags(std::u16string_view tags, std::uint32_t maxLength, std::uint32_t maxCount);

// The program's pages of the dialog and the events its window passes on.
inline constexpr std::uint32_t kUploadFormResource = 390;
inline constexpr std::uint32_t kUploadNotAllowedResource = 391;
inline constexpr std::uint32_t kUploadApiTokenResource = 393;
inline constexpr std::uint32_t kUploadMessageResource = 338;
inline constexpr std::uint32_t kUploadEventButton = 0x5700;
inline constexpr std::uint32_t kUploadEventDocumentComplete = 0x5701;
inline constexpr std::uint32_t kUploadEventPageLoaded = 0x5702;
inline constexpr std::uint32_t kUploadEventNavigationComplete = 0x5703;
inline constexpr std::uint32_t kUploadEventScriptCall = 0x5704;
inline constexpr std::uint32_t kUploadScriptCallReturn = 0x5705;
inline constexpr std::uint32_t kUploadEventBrowser1007 = 0x5706;
inline constexpr std::uint32_t kUploadEventNavigationError = 0x5707;
inline constexpr std::uint32_t kUploadEventNewWindow = 0x5708;
inline constexpr std::int32_t kUploadButtonReserved = 0x5432101;
// The address a shown program page reports: "res://veldmark/" + resource.
inline constexpr char16_t kUploadPageAddressPrefix[] = u"res://veldmark/";

// One named value of a page: a text, a number or a flag.
struct UploadPageValue {
    enum class Kind { Text, Number, Flag };
    Kind kind = Kind::Text;
    std::u16string text;
    std::uint32_t number = 0;
    bool flag = false;
};
using UploadPageValues = std::map<std::u16string, UploadPageValue>;

// What the window passes on with an event.
struct UploadDialogEvent {
    std::uint32_t code = 0;
    // The button's command (0x5700), the call code (0x5704) or the status
    // code (0x5707).
    std::int64_t value = 0;
    // The address of 0x5701 to 0x5703, 0x5707 and 0x5708.
    std::u16string address;
    // 0x5708: set true to cancel the new window.
    bool* cancel = nullptr;
};

// The dialog's HTML window as the operations see it.
class UploadDialogWindow {
public:
    virtual ~UploadDialogWindow() = default;
    virtual HRESULT navigate(const char16_t* address) = 0;
    // The address of the page shown; null or empty while there is none.
    virtual const char16_t* currentAddress() const = 0;
    virtual void endDialog(std::int32_t code) = 0;
    // Shows a program page (390, 391, 393, 338) made from its values; the
    // window then passes on 0x5703, 0x5702 and 0x5701 for
    // "res://veldmark/RESOURCE".
    virtual HRESULT showResourcePage(std::uint32_t resource, const UploadPageValues& values)
    {
        (void)resource;
        (void)values;
        return E_NOTIMPL;
    }
    // An element of the page shown, by id (the frame "idFrame" searched
    // when the page has none): its attribute "value", "checked" ("1" or
    // "0") or "innerText". HRESULT_FROM_WIN32(ERROR_NOT_FOUND) for a
    // missing element or attribute.
    virtual HRESULT readPageElement(const char16_t* id, const char16_t* attribute, std::u16string* out)
    {
        (void)id;
        (void)attribute;
        (void)out;
        return E_NOTIMPL;
    }
    // The cookie text of the page's document (empty when there is none).
    virtual HRESULT readCookieText(std::u16string* out)
    {
        if (out)
            out->clear();
        return S_OK;
    }
    virtual void setZoom(std::uint32_t percent) { (void)percent; }
    // The overlay the window is shown in: its height, and a new height
    // with its animation.
    virtual std::uint32_t overlayHeight() const { return 0; }
    virtual void setOverlayHeight(std::uint32_t height) { (void)height; }
    // The main window's height (window rectangle) and client height.
    virtual std::int32_t mainWindowHeight() const { return 0; }
    virtual std::int32_t mainClientHeight() const { return 0; }
};

// The scrolling height of a message page: the main window's client
// height less 100, or 40 for a client under 140 pixels.
UploadPageValue messageMaxHeight(std::int32_t clientHeight);

class ModelUploadDialog;
// Runs one modal window of the dialog at an overlay height: makes the
// window, attaches it (attachWindow), shows it with the overlay and waits
// until it ends, then detaches it (attachWindow(nullptr)). Answers the
// window's end code, or the failure to make or show it (E_FAIL without a
// main frame).
using UploadWindowHost = std::function<HRESULT(ModelUploadDialog& dialog, std::uint32_t height)>;

// Posts the model job of the dialog in a mode (0: as entered, 1: reduced).
using UploadJobPoster = std::function<HRESULT(ModelUploadDialog& dialog, std::int32_t mode)>;
// Submits a task of the dialog to the main queue (true) or the processing
// queue (false); the queue takes its own reference.
using UploadTaskPoster = std::function<HRESULT(bool mainQueue, ITask* task)>;

// What the dialog reaches outside itself; openModelUploadDialog fills it
// from the application, tests hand their own.
struct UploadDialogServices {
    // DWORD settings of the application's registry section.
    std::function<std::int32_t(const char16_t* name, std::int32_t fallback)> readSetting;
    std::function<void(const char16_t* name, std::int32_t value)> writeSetting;
    // The title and the description the form proposes when the user has
    // entered none (unset: "Model" and an empty text).
    std::function<std::u16string()> defaultTitle;
    std::function<std::u16string()> defaultDescription;
    // Opens an address in the default web browser.
    PageOpener openInBrowser;
    // The relay's base, the relay client value and the service's web
    // address; empty when unset.
    std::u16string relayAddress;
    std::u16string relayClient;
    std::u16string webAddress;
    // The progress sink of a task the queue hands none.
    std::function<Holder<IProgressReportCallback>()> progressSink;
};

class ModelUploadDialog : public std::enable_shared_from_this<ModelUploadDialog> {
public:
    // Fresh dialogs start unset: no page, nothing held.
    ModelUploadDialog() = default;
    ModelUploadDialog(const ModelUploadDialog&) = delete;
    ModelUploadDialog& operator=(const ModelUploadDialog&) = delete;

    // The window exists now (null: it has gone); a page stored before it
    // existed (an address or a program page) becomes its first page.
    HRESULT attachWindow(UploadDialogWindow* window);
    // Navigates the window, or, before it exists, stores the address (a
    // null address clears the stored one).
    HRESULT navigateHtmlDialog(const char16_t* address);
    // True when the window shows a page and its address equals `text`.
    bool isCurrentPageAddress(const char16_t* text) const;
    // After an upload step: ends the dialog with 0; status 6 marks the
    // upload parameters and posts the model job again in mode 1. The page
    // shown becomes the previous one (unless the dialog was closed
    // already) and the page is Closed. Answers the posting's result, S_OK
    // without one.
    HRESULT onUploadStepFinished(std::int32_t status);
    // Whether the browser may load the address: "about:" pages, the
    // program's "res://" pages and the places of upload_navigation.h.
    bool isAllowedNavigation(std::u16string_view address) const;

    // Opens the dialog on its first page (the upload form with a valid
    // login and its limits, else the API-token page, or the login where
    // the browser can show it) and runs its window until it ends; answers
    // the window's run.
    HRESULT showUploadDialog();
    // Shows the state's page and runs a window for it at the state's
    // height (also the reopening after the upload task). E_FAIL without a
    // window host.
    HRESULT openUploadDialogWindow(std::int32_t state);
    // Shows the state's page (Closed ends the window). The state shown
    // before becomes the previous one when it differs; the state changes
    // when the page was shown. E_NOTIMPL for an unknown state.
    HRESULT switchDialogState(std::int32_t target);
    // An event of the window (the table of kUploadEvent* codes).
    HRESULT onDialogEvent(const UploadDialogEvent& event);
    // Where the dialog's windows run (the upload task reopens one).
    void setWindowHost(UploadWindowHost host) { host_ = std::move(host); }

    // The buttons of the pages.
    HRESULT onUploadFormCommand(std::int64_t command);
    HRESULT onApiTokenCommand(std::int64_t command);
    HRESULT onSizeWarningCommand(std::int64_t command);
    // Reads the form into info (and the check boxes into the settings);
    // the token page into account (kept in the keyring when asked).
    HRESULT readUploadForm();
    HRESULT readApiTokenPage();
    // The account's limits, the triangle limit cut to a tenth of the
    // model's triangles, and the fit flags with the estimate.
    HRESULT loadUploadLimits();
    std::uint32_t computeFitFlags();
    // The SizeWarning page's text: the package size when known, else the
    // estimate, the account's limit and the lead.
    HRESULT formatSizeWarning(std::u16string* out) const;
    // The values of each page.
    HRESULT uploadFormValues(UploadPageValues* out);
    UploadPageValues apiTokenValues() const;
    UploadPageValues notAllowedValues() const;
    UploadPageValues messageValues(std::int32_t state) const;
    // Fits the overlay and the zoom to the state's page height.
    void resizeDialogToPage();

    // The upload task's body (processing thread): builds the package to
    // learn its size; over the limit a main task reopens the dialog on the
    // SizeWarning page, else the model job runs at once.
    HRESULT runUploadTask(IProgressReportCallback* sink);
    // Queues runUploadTask with this dialog on the processing queue.
    HRESULT postUploadTask();

    // What the window's dump shows.
    std::uint32_t zoom() const { return zoom_; }
    std::uint64_t estimatedSize() const { return estimatedSize_; }
    std::uint64_t packageSize() const { return packageSize_; }
    std::uint32_t errorMessageId() const { return errorMessageId_; }
    std::int32_t state() const { return page_; }
    std::int32_t previousState() const { return previousPage_; }
    bool oldBrowser() const { return oldBrowser_; }
    bool loggingOut() const { return loggingOut_; }
    const std::u16string& errorDetail() const { return errorDetail_; }
    const std::u16string& failedUrl() const { return failedUrl_; }
    // Whether "idRemember" can keep a token (a keyring is there).
    bool canRememberToken() const;

    // The small operations: the progress back to 0; the model job posted
    // in a mode (E_FAIL without a poster).
    void resetProgress() { progress_ = 0; }
    HRESULT postModelJob(std::int32_t mode);

    // Shows `page` next: the one shown becomes the previous page.
    void showPage(std::int32_t page);
    std::uint32_t pageHeight() const { return uploadPageHeight(page_, account.accountType != 0); }

    std::int32_t page() const { return page_; }
    std::int32_t previousPage() const { return previousPage_; }
    bool hasPendingAddress() const { return hasPending_; }
    const std::u16string& pendingAddress() const { return pending_; }
    bool uploadParametersMarked() const { return parametersMarked_; }
    std::uint32_t progress() const { return progress_; }
    const GUID& modelId() const { return modelId_; }
    const std::shared_ptr<UploadModel>& model() const { return model_; }
    const std::shared_ptr<ModelUploader>& uploader() const { return uploader_; }
    const std::shared_ptr<HostingAccountService>& accountService() const { return accountService_; }

    void setNavigationList(UploadNavigationList list) { allowed_ = std::move(list); }
    void setJobPoster(UploadJobPoster poster) { poster_ = std::move(poster); }
    void setTaskPoster(UploadTaskPoster poster) { taskPoster_ = std::move(poster); }
    const UploadTaskPoster& taskPoster() const { return taskPoster_; }
    void setAccountService(std::shared_ptr<HostingAccountService> service) { accountService_ = std::move(service); }
    void setSecretStore(std::shared_ptr<SecretStore> secrets) { secrets_ = std::move(secrets); }
    void setServices(UploadDialogServices services) { services_ = std::move(services); }
    // Replaces the browser level the platform answers (a level of 10 or
    // more shows the relay's login pages).
    void setBrowserLevel(std::optional<std::uint32_t> level) { browserLevel_ = level; }

    // What the user entered, the account and its limits, for the model job.
    UploadInfo info;
    UploadLimits limits;
    HostingAccountInfo account;
    std::uint32_t fitFlags = 0;

private:
    friend HRESULT initModelUploadDialog(ModelUploadDialog* dialog, std::shared_ptr<UploadModel> model,
                                         std::shared_ptr<ModelUploader> uploader);

    std::int32_t initialDialogState();
    // Shows the page of a state (the state set first, so that the window's
    // events see it; put back when the page fails).
    HRESULT showStatePage(std::int32_t state);
    HRESULT showResourcePage(std::uint32_t resource, const UploadPageValues& values);
    HRESULT showLoginPage();
    HRESULT showLogoutPage();
    HRESULT showErrorState(std::uint32_t messageId);
    void closeWindow(std::int32_t code);
    HRESULT onButton(std::int64_t command);
    HRESULT onNavigationComplete(const std::u16string& address);
    HRESULT onDocumentComplete(const std::u16string& address);
    HRESULT onPageLoaded(const std::u16string& address);
    HRESULT acceptOAuthReply();
    bool hasFallbackCookie();
    HRESULT startLogout();
    HRESULT readFormCheckBox(const char16_t* id, const char16_t* setting, bool& flag);
    std::int32_t readSetting(const char16_t* name, std::int32_t fallback) const;
    std::u16string relayPage(const char16_t* page) const;
    HRESULT postDialogStateTask(std::int32_t state);

    UploadDialogWindow* window_ = nullptr;
    std::shared_ptr<UploadModel> model_;
    std::shared_ptr<ModelUploader> uploader_;
    std::shared_ptr<HostingAccountService> accountService_;
    std::shared_ptr<SecretStore> secrets_;
    UploadDialogServices services_;
    GUID modelId_{};
    std::int32_t page_ = kUploadPageNone;
    std::int32_t previousPage_ = kUploadPageNone;
    std::u16string pending_;
    bool hasPending_ = false;
    // A program page shown before the window existed.
    std::uint32_t pendingResource_ = 0;
    UploadPageValues pendingValues_;
    std::uint32_t progress_ = 0;
    bool parametersMarked_ = false;
    bool oldBrowser_ = false;
    bool loggingOut_ = false;
    std::optional<std::uint32_t> browserLevel_;
    UploadNavigationList allowed_;
    UploadJobPoster poster_;
    UploadTaskPoster taskPoster_;
    UploadWindowHost host_;
    std::uint32_t zoom_ = 100;
    std::uint64_t estimatedSize_ = 0;
    std::uint64_t packageSize_ = 0;
    std::uint32_t errorMessageId_ = 0;
    std::u16string errorDetail_;
    std::u16string failedUrl_;
};

// E_INVALIDARG when the dialog, the model or the uploader is missing;
// otherwise holds both, takes the model's identity and starts with no page
// (page and previous page -1), the progress and the mark cleared.
HRESULT initModelUploadDialog(ModelUploadDialog* dialog, std::shared_ptr<UploadModel> model,
                              std::shared_ptr<ModelUploader> uploader);

// Runs a made dialog: its pages, until it closes.
using UploadDialogRunner = std::function<HRESULT(ModelUploadDialog& dialog)>;

// The runner of this build: tells the user the dialog is not available
// ("Model Upload") and answers S_FALSE, the dialog left as it was.
HRESULT showUnavailableUploadDialog(const AppServices& services, ModelUploadDialog& dialog);

// The uploader of the settings: the endpoint, CA file and web address the
// user settings name, with the context's hosting account. When they name
// no service, every request of the uploader fails with the settings'
// answer. Null only when memory runs out.
std::shared_ptr<ModelUploader> makeSettingsUploader(ApplicationContext& context);

// The upload command: without an active model, the message 6008 "Model
// Upload" (a Close box, 200 high) and E_FAIL, no dialog made. Otherwise a
// shared dialog for the model and `uploader` (initModelUploadDialog's
// refusal returned) with the context's account service, the system
// keyring, its navigation rule and relay from the user settings, its
// settings in the application's registry section and its jobs and tasks
// posted on the application's queues, run by `run`.
HRESULT openModelUploadDialog(const AppServices& services, std::shared_ptr<ModelUploader> uploader,
                              const UploadDialogRunner& run);

// Posts the event to the dialog on the main queue: the task holds the
// dialog until it has run. E_UNEXPECTED without a dialog or a poster.
HRESULT postUploadEvent(const std::shared_ptr<ModelUploadDialog>& dialog, const UploadDialogEvent& event);

} // namespace vm
