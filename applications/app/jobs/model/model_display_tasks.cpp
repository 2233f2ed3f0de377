/*
 * Provides the small task and message objects of the model tools, each behind a factory that
 * checks the out pointer and hands its arguments to the object's init. Init rejects missing
 * services, so Invoke uses them without checking again. The statistics tasks also share a
 * process-wide request counter: each takes its number at creation and passes it to the
 * computation, which can then notice that a newer request exists.
 */
#include "applications/app/jobs/model/model_display_tasks.h"

#include "applications/app/context/app_services.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/jobs/reports/report_statistics.h"
#include "applications/app/project/component_entry.h"
#include "applications/app/settings/settings_notification.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/base/string_object.h"
#include "applications/core/tasks/app_event_listener.h"
#include "applications/document/model/model_document.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <string>

namespace vm {

namespace {

// Starts at 0, so the first request gets number 1 and 0 means that none has been made yet.
std::atomic<std::uint32_t> gStatsRequests{0};

class DisplayOptionTask final : public ComObject<DisplayOptionTask, ITask> {
public:
    HRESULT init(const AppServices& services, std::uint32_t option, std::int32_t value)
    {
        if (!services.views || !services.components || option >= 4)
            return E_INVALIDARG;
        views_ = services.views;
        components_ = services.components;
        option_ = option;
        value_ = value;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // The option goes to the views before the model is looked up, so it takes effect even when
        // no component or model is current. Those cases end with S_OK because there is no scene
        // content to rebuild.
        views_->setModelDisplayOption(option_, value_);
        Holder<IComponentEntry> current;
        if (FAILED(components_->getCurrentComponent(current.put())) || !current)
            return S_OK;
        auto* entry = dynamic_cast<ComponentEntry*>(current.get());
        // A negative index means no model is selected. It has to be caught before the cast below,
        // where -1 would turn into 4294967295.
        if (!entry || entry->getSelectedModel() < 0)
            return S_OK;
        Holder<IComponentItem> item;
        VM_RETURN_IF_FAILED(entry->getModel(static_cast<std::uint32_t>(entry->getSelectedModel()), item.put()));
        Holder<IModelDocument> model;
        if (!item || FAILED(item.queryTo(model)) || !model)
            return S_OK;
        return model->updateScene(nullptr);
    }

private:
    Holder<ISceneViews> views_;
    Holder<IComponentStore> components_;
    std::uint32_t option_ = 0;
    std::int32_t value_ = 0;
};

class MainFrameModeTask final : public ComObject<MainFrameModeTask, ITask> {
public:
    HRESULT init(IAppShell* shell)
    {
        if (!shell)
            return E_INVALIDARG;
        shell_.retain(shell);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // The UI is asked for when the task runs, not when it is made, so the task may be created
        // before the main window exists.
        UiServices* ui = shell_->uiServices();
        if (!ui || !ui->hasMainWindow())
            return E_FAIL;
        return ui->setMainFrameMode(kMainFrameModelToolMode);
    }

private:
    Holder<IAppShell> shell_;
};

class OverlayMessageItem final : public ComObject<OverlayMessageItem, IOverlayMessageItem> {
public:
    HRESULT init(const char16_t* title, const char16_t* text, IUnknown* owner, std::int32_t width, std::int32_t height,
                 std::uint32_t code)
    {
        if (!title || !text)
            return E_INVALIDARG;
        // The strings are stored before the record is filled, because the record only borrows
        // their text pointers. It stays valid as long as this item lives and its strings are left
        // unchanged.
        VM_RETURN_IF_FAILED(setString(title_, title));
        VM_RETURN_IF_FAILED(setString(text_, text));
        owner_.retain(owner);
        record_ = OverlayMessageRecord{};
        record_.title = stringText(title_);
        record_.text = stringText(text_);
        record_.width = width;
        record_.height = height;
        record_.x = -1;
        record_.y = 0;
        record_.colour = kOverlayMessageColour;
        record_.code = code;
        return S_OK;
    }
    std::uint32_t isShown() override { return 1; }
    const OverlayMessageRecord* getRecord() override { return &record_; }
    std::uint32_t takesInput() override { return 0; }
    // The owner is optional and is queried anew on every call. Without one, init still succeeds
    // and the event is answered with E_NOINTERFACE.
    HRESULT forwardToOwner(std::uint32_t code, void* data) override
    {
        Holder<IAppEventListener> listener;
        if (!owner_ || FAILED(owner_.queryTo(listener)) || !listener)
            return E_NOINTERFACE;
        return listener->onAppEvent(code, data);
    }

private:
    StringHolder title_;
    StringHolder text_;
    OverlayMessageRecord record_{};
    Holder<IUnknown> owner_;
};

// Formats one value and stores it as text, so 0.12345 with "%.3f" becomes "0.123". Output longer
// than 63 characters is cut to fit the buffer.
HRESULT setNumber(IPropertySet* texts, const char16_t* key, const char* format, double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return texts->SetStringA(key, buffer);
}

class ReprojectionStatsTask final : public ComObject<ReprojectionStatsTask, ITask> {
public:
    HRESULT init(const AppServices& services, ReprojectionStatsOwner* owner, ReprojectionStatsFunction compute)
    {
        if (!services.queues || !services.events || !owner || !compute)
            return E_INVALIDARG;
        services_ = services;
        owner_ = owner;
        compute_ = compute;
        // Taken last, so arguments that init rejects do not make a running request stale. Taken
        // here and not in Invoke, so a task still waiting in the queue is outdated as soon as a
        // newer one is created: once 5 exists, the computation of 4 can stop.
        request_ = takeReprojectionStatsRequest();
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        const HRESULT hr = run();
        // A newer request took over: this one ends quietly.
        return hr == E_ABORT ? S_OK : hr;
    }
    std::uint32_t request() const { return request_; }

private:
    HRESULT run()
    {
        // The owner's members are checked at run time, since init only checks the owner pointer
        // itself.
        if (!owner_->entry || !owner_->texts)
            return E_INVALIDARG;
        Holder<IComponent> component;
        VM_RETURN_IF_FAILED(owner_->entry->getComponent(component.put()));
        if (!component)
            return E_FAIL;
        ReprojectionErrorStats stats{};
        // The computation finishes before any text is written, so an aborted or failed one leaves
        // the owner's earlier texts and its flag as they were. If a later write fails, the texts
        // already written stay, but the owner is not marked computed.
        VM_RETURN_IF_FAILED(compute_(component.get(), request_, &stats));
        IPropertySet* texts = owner_->texts.get();
        VM_RETURN_IF_FAILED(setNumber(texts, u"inpPtsOverlap", "%.2f", stats.pointsOverlap));
        VM_RETURN_IF_FAILED(setNumber(texts, u"inpMaxErr", "%.3f", stats.maxError));
        VM_RETURN_IF_FAILED(setNumber(texts, u"inpMedErr", "%.3f", stats.medianError));
        VM_RETURN_IF_FAILED(setNumber(texts, u"inpMeanErr", "%.3f", stats.meanError));
        char count[32];
        std::snprintf(count, sizeof count, "%" PRIu64, stats.measurements);
        VM_RETURN_IF_FAILED(texts->SetStringA(u"inpMeasCnt", count));
        // Set before the announcement is posted, so whoever reacts to the change finds the owner
        // already marked. It stays set even if posting fails.
        owner_->computed = true;
        return postSettingsStoreChanged(services_, texts);
    }

    AppServices services_;
    ReprojectionStatsOwner* owner_ = nullptr;
    ReprojectionStatsFunction compute_ = nullptr;
    std::uint32_t request_ = 0;
};

} // namespace

// Like the other factories here, it clears the out pointer before creating anything, so a caller
// never keeps a stale pointer after a failure.
HRESULT createDisplayOptionTask(ITask** out, const AppServices& services, std::uint32_t option, std::int32_t value)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ITask, DisplayOptionTask>(out, services, option, value);
}

HRESULT createMainFrameModeTask(ITask** out, IAppShell* shell)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ITask, MainFrameModeTask>(out, shell);
}

HRESULT createOverlayMessageItem(IOverlayMessageItem** out, const char16_t* title, const char16_t* text,
                                 IUnknown* owner, std::int32_t width, std::int32_t height, std::uint32_t code)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IOverlayMessageItem, OverlayMessageItem>(out, title, text, owner, width, height, code);
}

// The acquire load pairs with the counter's update, so a computation on another thread can poll it
// without a lock.
std::uint32_t latestReprojectionStatsRequest() { return gStatsRequests.load(std::memory_order_acquire); }

// fetch_add returns the value before the addition, hence the + 1: with the counter at 6 the caller
// gets 7, which is also what the latest request then reads. Callers on several threads get
// different numbers.
std::uint32_t takeReprojectionStatsRequest() { return gStatsRequests.fetch_add(1, std::memory_order_acq_rel) + 1; }

HRESULT createReprojectionStatsTask(ITask** out, const AppServices& services, ReprojectionStatsOwner* owner,
                                    ReprojectionStatsFunction compute)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ITask, ReprojectionStatsTask>(out, services, owner, compute);
}

HRESULT postReprojectionStatsTask(const AppServices& services, ReprojectionStatsOwner* owner)
{
    Holder<ITask> task;
    // Creation comes first because the task's init is what checks that the queues exist; the next
    // line uses them unchecked.
    VM_RETURN_IF_FAILED(createReprojectionStatsTask(task.put(), services, owner, &computePanelReprojectionStats));
    return services.queues->postBackgroundTask(task.get());
}

} // namespace vm
