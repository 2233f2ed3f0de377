#include "applications/app/jobs/controlpoints/tree_walk_requests.h"

#include "applications/app/jobs/controlpoints/measurement_commands.h"
#include "applications/app/jobs/suggestions/suggestion_commands.h"

namespace vm {

namespace {

class TreeWalkRequest final : public ComObject<TreeWalkRequest, ITask, ITreeWalkRequest> {
public:
    HRESULT init(std::uint32_t kind, std::int32_t value)
    {
        kind_ = kind;
        value_ = value;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return S_OK; }
    std::uint32_t walkKind() override { return kind_; }
    std::int32_t walkValue() override { return value_; }

private:
    friend class ComObject<TreeWalkRequest, ITask, ITreeWalkRequest>;
    ~TreeWalkRequest() override = default;
    std::uint32_t kind_ = 0;
    std::int32_t value_ = -1;
};

class TreeWalkTask final : public ComObject<TreeWalkTask, ITask> {
public:
    HRESULT init(IAppEvents* events, ITask* action, ITask* selector)
    {
        events_.retain(events);
        action_.retain(action);
        selector_.retain(selector);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        TreeSelectRecord record{action_.get(), selector_.get(), -2};
        events_->broadcastAppEvent(kAppEventTreeSelect, &record);
        return S_OK;
    }

private:
    friend class ComObject<TreeWalkTask, ITask>;
    ~TreeWalkTask() override = default;
    Holder<IAppEvents> events_;
    Holder<ITask> action_;
    Holder<ITask> selector_;
};

HRESULT createRequest(ITask** out, std::uint32_t kind, std::int32_t value = -1)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ITask, TreeWalkRequest>(out, kind, value);
}

} // namespace

HRESULT createExpandItemAction(ITask** out) { return createRequest(out, kTreeWalkExpandItem); }

HRESULT createConstraintsRowSelector(ITask** out) { return createRequest(out, kTreeWalkConstraintsRow); }

HRESULT createPointRowSelector(ITask** out, std::int32_t pointId)
{
    return createRequest(out, kTreeWalkPointRow, pointId);
}

HRESULT postTreeWalk(const AppServices& services, ITask* action, ITask* selector)
{
    if (!services.events || !services.queues || !action || !selector)
        return E_INVALIDARG;
    Holder<ITask> task;
    VM_RETURN_IF_FAILED((createObject<ITask, TreeWalkTask>(task.put(), services.events.get(), action, selector)));
    return submitToMainQueue(services.queues.get(), task.get());
}

HRESULT postRevealConstraintsRow(const AppServices& services)
{
    Holder<ITask> action;
    Holder<ITask> selector;
    VM_RETURN_IF_FAILED(createExpandItemAction(action.put()));
    VM_RETURN_IF_FAILED(createConstraintsRowSelector(selector.put()));
    return postTreeWalk(services, action.get(), selector.get());
}

} // namespace vm
