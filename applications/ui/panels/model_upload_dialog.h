// The model upload dialog's operations: opening it for the active model,
// its initial state, steering its browser (an address given before the
// browser window exists is kept for the window's first page), the page
// heights the overlay shows it at, the rule of where its browser may go,
// and the close after a finished upload step.
//
// The dialog's pages, their events and the upload form run the dialog
// object through an UploadDialogRunner. Until they are there, the runner
// of this build tells the user the dialog is not available and changes
// nothing.
//
// The browser window asks `isAllowedNavigation` before every navigation
// it makes, its own pages' included; addresses are never logged, for they
// can carry a login token.
//
// Main thread only.
#pragma once

#include "applications/app/online/model_upload.h"
#include "applications/app/online/upload_navigation.h"
#include "platform/hresult.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace vm {

class ApplicationContext;
struct AppServices;

inline constexpr std::int32_t kUploadPageNone = -1;
inline constexpr std::int32_t kUploadPageForm = 3;
inline constexpr std::int32_t kUploadPageClosed = 7;
// The status of a finished upload step that asks for the model job again.
inline constexpr std::int32_t kUploadStepRepost = 6;
// The job mode of that second posting: the model reduced to the limits.
inline constexpr std::int32_t kUploadJobModeReduce = 1;

inline constexpr std::uint32_t kSelectUploadModelText = 6008;
inline constexpr std::uint32_t kModelUploadCaption = 6201;
inline constexpr std::uint32_t kSelectUploadModelHeight = 200;
inline constexpr char16_t kUploadDialogUnavailableText[] = u"The upload dialog is not available in this build.";

// The overlay height of a page: pages 0 to 6 are 600, 320, 180, 420, 300,
// 150 and 180 pixels high, any other 240; the upload form is 50 higher
// with an error text.
std::uint32_t uploadPageHeight(std::int32_t page, bool withErrorText);

// The dialog's HTML window as the operations see it.
class UploadDialogWindow {
public:
    virtual ~UploadDialogWindow() = default;
    virtual HRESULT navigate(const char16_t* address) = 0;
    // The address of the page shown; null or empty while there is none.
    virtual const char16_t* currentAddress() const = 0;
    virtual void endDialog(std::int32_t code) = 0;
};

class ModelUploadDialog;
// Posts the model job of the dialog in a mode (0: as entered, 1: reduced).
using UploadJobPoster = std::function<HRESULT(ModelUploadDialog& dialog, std::int32_t mode)>;

class ModelUploadDialog {
public:
    // Fresh dialogs start unset: no page, nothing held.
    ModelUploadDialog() = default;
    ModelUploadDialog(const ModelUploadDialog&) = delete;
    ModelUploadDialog& operator=(const ModelUploadDialog&) = delete;

    // The window exists now (null: it has gone); a stored address becomes
    // its first page and is cleared.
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
    // Whether the browser may load the address (see upload_navigation.h).
    bool isAllowedNavigation(std::u16string_view address) const;

    // The small operations: the progress back to 0; the model job posted
    // in a mode (E_FAIL without a poster).
    void resetProgress() { progress_ = 0; }
    HRESULT postModelJob(std::int32_t mode);

    // Shows `page` next: the one shown becomes the previous page.
    void showPage(std::int32_t page);
    std::uint32_t pageHeight() const { return uploadPageHeight(page_, !errorText_.empty()); }

    std::int32_t page() const { return page_; }
    std::int32_t previousPage() const { return previousPage_; }
    bool hasPendingAddress() const { return hasPending_; }
    const std::u16string& pendingAddress() const { return pending_; }
    bool uploadParametersMarked() const { return parametersMarked_; }
    std::uint32_t progress() const { return progress_; }
    const GUID& modelId() const { return modelId_; }
    const std::shared_ptr<UploadModel>& model() const { return model_; }
    const std::shared_ptr<ModelUploader>& uploader() const { return uploader_; }

    void setNavigationList(UploadNavigationList list) { allowed_ = std::move(list); }
    void setJobPoster(UploadJobPoster poster) { poster_ = std::move(poster); }
    void setErrorText(std::u16string text) { errorText_ = std::move(text); }

    // What the user entered and the account's limits, for the model job.
    UploadInfo info;
    UploadLimits limits;
    std::uint32_t fitFlags = 0;

private:
    friend HRESULT initModelUploadDialog(ModelUploadDialog* dialog, std::shared_ptr<UploadModel> model,
                                         std::shared_ptr<ModelUploader> uploader);

    UploadDialogWindow* window_ = nullptr;
    std::shared_ptr<UploadModel> model_;
    std::shared_ptr<ModelUploader> uploader_;
    GUID modelId_{};
    std::int32_t page_ = kUploadPageNone;
    std::int32_t previousPage_ = kUploadPageNone;
    std::u16string pending_;
    bool hasPending_ = false;
    std::uint32_t progress_ = 0;
    bool parametersMarked_ = false;
    std::u16string errorText_;
    UploadNavigationList allowed_;
    UploadJobPoster poster_;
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
// dialog for the model and `uploader` (initModelUploadDialog's refusal
// returned), its navigation rule read from the user settings and its jobs
// posted on the processing queue, run by `run`.
HRESULT openModelUploadDialog(const AppServices& services, std::shared_ptr<ModelUploader> uploader,
                              const UploadDialogRunner& run);

} // namespace vm
