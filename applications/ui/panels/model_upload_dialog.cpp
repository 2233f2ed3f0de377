#include "applications/ui/panels/model_upload_dialog.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/message_boxes.h"
#include "applications/app/jobs/model/model_fit.h"
#include "applications/app/online/model_upload_document.h"
#include "applications/app/online/model_upload_job.h"
#include "applications/app/project/model_document_lookup.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/templates/message_template.h"
#include "applications/document/component/component.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/ui/panels/model_info_panel.h"
#include "applications/ui/time_texts.h"
#include "platform/desktop_open.h"
#include "platform/registry.h"
#include "platform/secret/secret_store.h"

namespace vm {

namespace {

constexpr std::uint32_t kPageHeights[] = {600, 320, 180, 420, 300, 150, 180};
constexpr std::uint32_t kOtherPageHeight = 240;
constexpr std::uint32_t kTallerFormHeight = 470;
constexpr std::uint32_t kUnavailableHeight = 180;

} // namespace

std::uint32_t uploadPageHeight(std::int32_t page, bool tallerForm)
{
    if (page < 0 || page >= static_cast<std::int32_t>(std::size(kPageHeights)))
        return kOtherPageHeight;
    return page == kUploadPageForm && tallerForm ? kTallerFormHeight : kPageHeights[page];
}

std::uint32_t installedBrowserVersion() { return 0; }

std::uint32_t browserEmulationLevel() { return 0; }

std::uint32_t effectiveBrowserLevel(std::uint32_t emulation, std::uint32_t installed)
{
    return emulation < installed ? emulation : installed;
}

HRESULT makeUploadKey(IPropertySet* settings, std::u16string* out)
{
    if (!out)
        return E_POINTER;
    out->clear();
    if (!settings)
        return E_INVALIDARG;
    return answerOutOfMemory([&] {
        const char16_t* value = settings->GetString(kUploadRelayClientKey, nullptr);
        *out = value ? value : u"";
        return out->empty() ? S_FALSE : S_OK;
    });
}

HRESULT ModelUploadDialog::attachWindow(UploadDialogWindow* window)
{
    window_ = window;
    if (!window_)
        return S_OK;
    if (pendingResource_ != 0) {
        const std::uint32_t resource = pendingResource_;
        UploadPageValues values = std::move(pendingValues_);
        pendingResource_ = 0;
        pendingValues_.clear();
        // A message page scrolls within the main window it now knows.
        if (resource == kUploadMessageResource)
            values[u"maxHeight"] = messageMaxHeight(window_->mainClientHeight());
        return window_->showResourcePage(resource, values);
    }
    if (!hasPending_)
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
        pendingResource_ = 0;
        pendingValues_.clear();
        return S_OK;
    });
}

HRESULT ModelUploadDialog::showResourcePage(std::uint32_t resource, const UploadPageValues& values)
{
    if (window_)
        return window_->showResourcePage(resource, values);
    return answerOutOfMemory([&] {
        pendingValues_ = values;
        pendingResource_ = resource;
        hasPending_ = false;
        pending_.clear();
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
    return address.starts_with(u"about:") || address.starts_with(u"res://") ||
           vm::isAllowedNavigation(address, allowed_);
}

std::int32_t ModelUploadDialog::initialDialogState()
{
    if (accountService_ && accountService_->isLoginValid()) {
        HostingAccountInfo known;
        if (SUCCEEDED(accountService_->getAccountInfo(&known))) {
            account = std::move(known);
            if (SUCCEEDED(loadUploadLimits()))
                return kUploadPageForm;
        }
    }
    const bool relay = !services_.relayAddress.empty() && !services_.relayClient.empty();
    return oldBrowser_ || !relay ? kUploadPageApiToken : kUploadPageLogin;
}

HRESULT ModelUploadDialog::showUploadDialog()
{
    const std::uint32_t level = browserLevel_
                                    ? *browserLevel_
                                    : effectiveBrowserLevel(browserEmulationLevel(), installedBrowserVersion());
    oldBrowser_ = level < 10;
    return openUploadDialogWindow(initialDialogState());
}

HRESULT ModelUploadDialog::openUploadDialogWindow(std::int32_t state)
{
    if (!host_)
        return E_FAIL;
    VM_RETURN_IF_FAILED(switchDialogState(state));
    return host_(*this, pageHeight());
}

HRESULT ModelUploadDialog::switchDialogState(std::int32_t target)
{
    if (target < kUploadPageLogin || target > kUploadPageClosed)
        return E_NOTIMPL;
    if (target != page_)
        previousPage_ = page_;
    if (target == kUploadPageClosed) {
        closeWindow(0);
        page_ = kUploadPageClosed;
        return S_OK;
    }
    return showStatePage(target);
}

HRESULT ModelUploadDialog::showStatePage(std::int32_t state)
{
    if (state == kUploadPageLogin)
        return showLoginPage();
    if (state == kUploadPageLogout)
        return showLogoutPage();
    return answerOutOfMemory([&]() -> HRESULT {
        UploadPageValues values;
        std::uint32_t resource = kUploadMessageResource;
        if (state == kUploadPageForm) {
            VM_RETURN_IF_FAILED(uploadFormValues(&values));
            resource = kUploadFormResource;
        } else if (state == kUploadPageApiToken) {
            values = apiTokenValues();
            resource = kUploadApiTokenResource;
        } else if (state == kUploadPageNotAllowed) {
            values = notAllowedValues();
            resource = kUploadNotAllowedResource;
        } else {
            values = messageValues(state);
        }
        // The window passes on the page's events while it shows it: they
        // see the new state.
        const std::int32_t before = page_;
        page_ = state;
        const HRESULT shown = showResourcePage(resource, values);
        if (FAILED(shown))
            page_ = before;
        return shown;
    });
}

HRESULT ModelUploadDialog::showErrorState(std::uint32_t messageId)
{
    errorMessageId_ = messageId;
    return switchDialogState(kUploadPageError);
}

void ModelUploadDialog::closeWindow(std::int32_t code)
{
    if (window_)
        window_->endDialog(code);
}

bool ModelUploadDialog::canRememberToken() const { return secrets_ && secrets_->isAvailable(); }

std::int32_t ModelUploadDialog::readSetting(const char16_t* name, std::int32_t fallback) const
{
    return services_.readSetting ? services_.readSetting(name, fallback) : fallback;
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

namespace {

// "Created in Veldmark ... from N images", with the processing time when
// the model's statistics are there.
std::u16string describeModelDocument(IModelDocument* document)
{
    std::uint32_t count = 0;
    Holder<IComponent> component;
    if (SUCCEEDED(document->getComponentObject(component.put())) && component)
        count = component->getCameraCount();
    const CalculationRecord* record = nullptr;
    Holder<IReconstruction> reconstruction;
    if (SUCCEEDED(document->getReconstruction(reconstruction.put())) && reconstruction)
        record = reconstruction->getCalculationRecord();
    constexpr auto kCount = static_cast<std::uint32_t>(TemplateValueType::UInt32);
    constexpr auto kText = static_cast<std::uint32_t>(TemplateValueType::WideText);
    StringHolder text;
    HRESULT formatted = E_FAIL;
    if (!record) {
        formatted = formatMessageById(text, kUploadDescriptionText, 1, "count", kCount, &count);
    } else {
        const double* d = record->durations;
        const double seconds = d[kModelDepthMapSlot] + d[kModelDepthSampleSlot] + d[kModelMeshingSlot] +
                               d[kModelVisibilitySlot] + d[kModelColouringSlot] + d[kModelUnwrappingSlot] +
                               d[kModelTexturingSlot];
        char16_t time[32];
        const char16_t* timeText = formatDuration(time, static_cast<float>(seconds));
        formatted = formatMessageById(text, kUploadDescriptionTimeText, 2, "count", kCount, &count, "time", kText,
                                      timeText);
    }
    return SUCCEEDED(formatted) && stringText(text) ? std::u16string(stringText(text)) : std::u16string();
}

std::u16string userText(IPropertySet* user, const char16_t* key)
{
    const char16_t* value = user ? user->GetString(key, nullptr) : nullptr;
    return value ? value : u"";
}

UploadDialogServices applicationDialogServices(const AppServices& services, IModelDocument* document)
{
    UploadDialogServices out;
    out.readSetting = [](const char16_t* name, std::int32_t fallback) {
        return readAppRegistryInt(name, fallback, RegistryHive::CurrentUser);
    };
    out.writeSetting = [](const char16_t* name, std::int32_t value) {
        (void)writeAppRegistryInt(name, value, RegistryHive::CurrentUser);
    };
    out.defaultTitle = [project = services.project] { return defaultModelTitle(project.get()); };
    out.defaultDescription = [held = Holder<IModelDocument>(document)] { return describeModelDocument(held.get()); };
    out.openInBrowser = [](const char* address) {
        return openWithDesktop(DesktopVerb::Open, address, nullptr, nullptr);
    };
    IPropertySet* user = services.settings ? services.settings->userSettings() : nullptr;
    out.relayAddress = userText(user, kUploadRelayAddressKey);
    out.webAddress = userText(user, kUploadWebAddressKey);
    (void)makeUploadKey(user, &out.relayClient);
    while (!out.relayAddress.empty() && out.relayAddress.back() == u'/')
        out.relayAddress.pop_back();
    while (!out.webAddress.empty() && out.webAddress.back() == u'/')
        out.webAddress.pop_back();
    out.progressSink = [queues = services.queues] {
        Holder<IProgressReportCallback> sink;
        if (queues)
            (void)queues->getProgressSink(sink.put());
        return sink;
    };
    return out;
}

void setApplicationPosters(ModelUploadDialog& dialog, const AppServices& services)
{
    dialog.setJobPoster([queues = services.queues](ModelUploadDialog& d, std::int32_t mode) {
        // Reducing runs the fit against the account's limits first:
        // without it the copy would keep every triangle and texture.
        const bool reduce = mode == kUploadJobModeReduce;
        return vm::postModelJob(queues.get(), d.uploader(), d.model(), &d.info, reduce, &d.limits,
                                reduce ? d.fitFlags | kFitComputeLimits : d.fitFlags);
    });
    dialog.setTaskPoster([queues = services.queues](bool mainQueue, ITask* task) -> HRESULT {
        if (!queues)
            return E_UNEXPECTED;
        return mainQueue ? queues->postMainTask(task) : queues->postProcessingTask(task);
    });
}

} // namespace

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
        const auto dialog = std::make_shared<ModelUploadDialog>();
        VM_RETURN_IF_FAILED(initModelUploadDialog(dialog.get(), makeDocumentUploadModel(services, document.get()),
                                                  std::move(uploader)));
        UploadNavigationList allowed;
        if (IPropertySet* user = services.settings ? services.settings->userSettings() : nullptr)
            VM_RETURN_IF_FAILED(readUploadNavigationList(user, allowed));
        dialog->setNavigationList(std::move(allowed));
        if (services.shell)
            dialog->setAccountService(services.shell->onlineServices().find<HostingAccountService>(kHostingServiceId));
        dialog->setSecretStore(makeSystemSecretStore());
        dialog->setServices(applicationDialogServices(services, document.get()));
        setApplicationPosters(*dialog, services);
        return run(*dialog);
    });
}

} // namespace vm
