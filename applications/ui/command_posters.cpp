#include "applications/ui/command_posters.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/crash/crash_reports.h"
#include "applications/app/jobs/suggestions/suggestion_commands.h"
#include "applications/app/settings/settings_notification.h"

namespace vm {

namespace {

// The validate mode of a command made from a given record.
constexpr std::uint32_t kModeOfGivenRecord = 0xFFFFFFFFu;

HRESULT submitMain(const AppServices& services, ITask* task)
{
    return services.queues ? services.queues->postMainTask(task) : E_INVALIDARG;
}

// The suggested measurement of the point in the image; S_OK only when
// there is one.
HRESULT readSuggestion(const AppServices& services, std::int32_t pointId, std::uint32_t imageId, ImageMeasurement& out)
{
    IControlPointStore* store = services.stores ? services.stores->controlPointStore() : nullptr;
    return getSuggestedMeasurement(store, &out, pointId, imageId);
}

HRESULT submitValidation(const AppServices& services, std::int32_t pointId, std::uint32_t imageId,
                         const ImageMeasurement& record, std::uint32_t mode, bool override, float x, float y)
{
    if (!services.queues)
        return E_INVALIDARG;
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(
        createValidateSuggestionCommandAt(command.put(), services, pointId, imageId, record, mode, override, x, y));
    return submitMain(services, command.get());
}

class TreeRevealAction final : public ComObject<TreeRevealAction, ITask> {
public:
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return S_OK; }

private:
    friend class ComObject<TreeRevealAction, ITask>;
    ~TreeRevealAction() override = default;
};

class RevealRequestFilter final : public ComObject<RevealRequestFilter, ITask, IRevealRequestFilter> {
public:
    HRESULT init(bool revealMark, const GUID& id)
    {
        revealMark_ = revealMark;
        id_ = id;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return S_OK; }
    bool findsRevealMark() override { return revealMark_; }
    GUID itemId() override { return id_; }

private:
    friend class ComObject<RevealRequestFilter, ITask, IRevealRequestFilter>;
    ~RevealRequestFilter() override = default;
    bool revealMark_ = false;
    GUID id_{};
};

class BoundSelectionTask final : public ComObject<BoundSelectionTask, ITask> {
public:
    HRESULT init(const AppServices& services, ITask* action, ITask* filter)
    {
        if (!action || !filter || !services.events || !services.shell)
            return E_INVALIDARG;
        events_ = services.events;
        shell_ = services.shell;
        action_.retain(action);
        filter_.retain(filter);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        UiServices* ui = shell_->uiServices();
        if (!ui || !ui->hasMainWindow())
            return E_FAIL;
        TreeSelectRecord record{action_.get(), filter_.get(), -2};
        events_->broadcastAppEvent(kAppEventTreeSelect, &record);
        return S_OK;
    }

private:
    friend class ComObject<BoundSelectionTask, ITask>;
    ~BoundSelectionTask() override = default;
    Holder<IAppEvents> events_;
    Holder<IAppShell> shell_;
    Holder<ITask> action_;
    Holder<ITask> filter_;
};

HRESULT postReveal(const AppServices& services, ITask* filter)
{
    if (!services.queues)
        return E_INVALIDARG;
    Holder<ITask> action;
    VM_RETURN_IF_FAILED(createRevealTreeItemAction(action.put()));
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createBoundSelectionTask(task.put(), services, action.get(), filter));
    return submitMain(services, task.get());
}

} // namespace

HRESULT requestNewScene(ApplicationContext& context)
{
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(postContextNewSceneCommand(&context, command.put()));
    return context.postProcessingTask(command.get());
}

HRESULT offerCrashDumps(const std::vector<std::u16string>& dumps, CrashReportOffer& dialog)
{
    for (const std::u16string& dump : dumps)
        if (FAILED(dialog.showUploadCrashDialog(dump.c_str())))
            break;
    return S_OK;
}

HRESULT offerCrashReports(CrashReportOffer& dialog)
{
    std::vector<std::u16string> dumps;
    const HRESULT found = findPendingCrashDumps(dumps);
    if (FAILED(found))
        return found;
    (void)offerCrashDumps(dumps, dialog);
    return found;
}

HRESULT submitValidateSuggestion(const AppServices& services, std::int32_t pointId, std::uint32_t imageId,
                                 std::uint32_t mode)
{
    ImageMeasurement record{};
    const HRESULT read = readSuggestion(services, pointId, imageId, record);
    if (read != S_OK)
        return read;
    return submitValidation(services, pointId, imageId, record, mode, false, 0.0f, 0.0f);
}

HRESULT submitValidateSuggestionRecord(const AppServices& services, std::int32_t pointId, std::uint32_t imageId,
                                       const ImageMeasurement& measurement)
{
    return submitValidation(services, pointId, imageId, measurement, kModeOfGivenRecord, false, 0.0f, 0.0f);
}

HRESULT submitValidateSuggestionCommand(const AppServices& services, std::int32_t pointId, std::uint32_t imageId,
                                        std::uint32_t mode, float x, float y)
{
    ImageMeasurement record{};
    const HRESULT read = readSuggestion(services, pointId, imageId, record);
    if (read != S_OK)
        return read;
    return submitValidation(services, pointId, imageId, record, mode, true, x, y);
}

HRESULT createRevealTreeItemAction(ITask** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ITask, TreeRevealAction>(out);
}

HRESULT createRevealMarkFilter(ITask** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ITask, RevealRequestFilter>(out, true, GUID{});
}

HRESULT createItemIdFilter(ITask** out, const GUID& id)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ITask, RevealRequestFilter>(out, false, id);
}

HRESULT createBoundSelectionTask(ITask** out, const AppServices& services, ITask* action, ITask* filter)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ITask, BoundSelectionTask>(out, services, action, filter);
}

HRESULT postRevealMarkedItem(const AppServices& services)
{
    Holder<ITask> filter;
    VM_RETURN_IF_FAILED(createRevealMarkFilter(filter.put()));
    return postReveal(services, filter.get());
}

HRESULT postRevealItemById(const AppServices& services, const GUID& id)
{
    Holder<ITask> filter;
    VM_RETURN_IF_FAILED(createItemIdFilter(filter.put(), id));
    return postReveal(services, filter.get());
}

} // namespace vm
