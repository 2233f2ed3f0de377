#include "applications/ui/panels/model_upload_dialog.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/message_boxes.h"
#include "applications/app/jobs/model/model_fit.h"
#include "applications/app/online/model_upload_document.h"
#include "applications/app/online/model_upload_job.h"
#include "applications/app/project/model_document_lookup.h"
#include "applications/core/base/out_of_memory.h"

namespace vm {

namespace {

constexpr std::uint32_t kPageHeights[] = {600, 320, 180, 420, 300, 150, 180};
constexpr std::uint32_t kOtherPageHeight = 240;
constexpr std::uint32_t kErrorTextHeight = 50;
constexpr std::uint32_t kUnavailableHeight = 180;

} // namespace

std::uint32_t uploadPageHeight(std::int32_t page, bool withErrorText)
{
    if (page < 0 || page >= static_cast<std::int32_t>(std::size(kPageHeights)))
        return kOtherPageHeight;
    const std::uint32_t height = kPageHeights[page];
    return page == kUploadPageForm && withErrorText ? height + kErrorTextHeight : height;
}

HRESULT ModelUploadDialog::attachWindow(UploadDialogWindow* window)
{
    window_ = window;
    if (!window_ || !hasPending_)
        return S_OK;
    const std::u16string first = std::move(pending_);
    pending_.clear();
    hasPending_ = false;
    return window_->navigate(first.c_str());
}

HRESULT ModelUploadDialog::navigateHtmlDialog(const char16_t* address)
{
    if (window_)
        return address ? window_->navigate(address) : E_INVALIDARG;
    return answerOutOfMemory([&] {
        hasPending_ = address != nullptr;
        pending_ = address ? address : u"";
        return S_OK;
    });
}

bool ModelUploadDialog::isCurrentPageAddress(const char16_t* text) const
{
    const char16_t* current = window_ ? window_->currentAddress() : nullptr;
    return text && current && *current && std::u16string_view(current) == std::u16string_view(text);
}

HRESULT ModelUploadDialog::onUploadStepFinished(std::int32_t status)
{
    if (window_)
        window_->endDialog(0);
    HRESULT posted = S_OK;
    if (status == kUploadStepRepost) {
        parametersMarked_ = true;
        posted = postModelJob(kUploadJobModeReduce);
    }
    if (page_ != kUploadPageClosed)
        previousPage_ = page_;
    page_ = kUploadPageClosed;
    return posted;
}

bool ModelUploadDialog::isAllowedNavigation(std::u16string_view address) const
{
    return vm::isAllowedNavigation(address, allowed_);
}

HRESULT ModelUploadDialog::postModelJob(std::int32_t mode) { return poster_ ? poster_(*this, mode) : E_FAIL; }

void ModelUploadDialog::showPage(std::int32_t page)
{
    previousPage_ = page_;
    page_ = page;
}

HRESULT initModelUploadDialog(ModelUploadDialog* dialog, std::shared_ptr<UploadModel> model,
                              std::shared_ptr<ModelUploader> uploader)
{
    if (!dialog || !model || !uploader)
        return E_INVALIDARG;
    dialog->modelId_ = model->id();
    dialog->model_ = std::move(model);
    dialog->uploader_ = std::move(uploader);
    dialog->page_ = kUploadPageNone;
    dialog->previousPage_ = kUploadPageNone;
    dialog->progress_ = 0;
    dialog->parametersMarked_ = false;
    dialog->fitFlags = 0;
    return S_OK;
}

HRESULT showUnavailableUploadDialog(const AppServices& services, ModelUploadDialog&)
{
    (void)showKindMessageBox(services, kUploadDialogUnavailableText, u"Model Upload", kUnavailableHeight, false, 0,
                             kBoxClose);
    return S_FALSE;
}

std::shared_ptr<ModelUploader> makeSettingsUploader(ApplicationContext& context)
{
    Holder<IPropertySet> settings(context.userSettings());
    HostingEndpoint endpoint;
    std::string web;
    const HRESULT read = settings ? readHostingSettings(settings.get(), endpoint, web) : E_FAIL;
    const std::shared_ptr<HostingAccountService> account = context.onlineServices().find<HostingAccountService>(
        kHostingServiceId);
    try {
        HostingClients clients;
        if (SUCCEEDED(read)) {
            clients = tlsHostingClients(endpoint);
        } else {
            // No service named: every request fails with the settings' answer.
            clients.make = [read](IHttpClient** out, const char*) -> HRESULT {
                if (out)
                    *out = nullptr;
                return read;
            };
            web.clear();
        }
        return std::make_shared<ModelUploader>(std::move(clients), std::move(web), account.get());
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

HRESULT openModelUploadDialog(const AppServices& services, std::shared_ptr<ModelUploader> uploader,
                              const UploadDialogRunner& run)
{
    if (!services.components || !run)
        return E_INVALIDARG;
    Holder<IModelDocument> document;
    if (FAILED(findActiveModelDocument(services.components.get(), document.put())) || !document) {
        (void)showMessageBoxKind(services, kSelectUploadModelText, kModelUploadCaption, kBoxClose,
                                 kSelectUploadModelHeight);
        return E_FAIL;
    }
    return answerOutOfMemory([&]() -> HRESULT {
        ModelUploadDialog dialog;
        VM_RETURN_IF_FAILED(
            initModelUploadDialog(&dialog, makeDocumentUploadModel(services, document.get()), std::move(uploader)));
        UploadNavigationList allowed;
        if (IPropertySet* user = services.settings ? services.settings->userSettings() : nullptr)
            VM_RETURN_IF_FAILED(readUploadNavigationList(user, allowed));
        dialog.setNavigationList(std::move(allowed));
        dialog.setJobPoster([queues = services.queues](ModelUploadDialog& d, std::int32_t mode) {
            // Reducing runs the fit against the account's limits first:
            // without it the copy would keep every triangle and texture.
            const bool reduce = mode == kUploadJobModeReduce;
            return vm::postModelJob(queues.get(), d.uploader(), d.model(), &d.info, reduce, &d.limits,
                                    reduce ? d.fitFlags | kFitComputeLimits : d.fitFlags);
        });
        return run(dialog);
    });
}

} // namespace vm
