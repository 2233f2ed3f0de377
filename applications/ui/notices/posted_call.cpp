#include "applications/ui/notices/posted_call.h"

#include <utility>

namespace vm::notices_detail {
namespace {

class CallTask final : public ComObject<CallTask, ITask> {
public:
    HRESULT init(std::function<HRESULT()> call)
    {
        if (!call)
            return E_INVALIDARG;
        call_ = std::move(call);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return call_(); }

private:
    std::function<HRESULT()> call_;
};

} // namespace

HRESULT createCallTask(ITask** out, std::function<HRESULT()> call)
{
    return createObject<ITask, CallTask>(out, std::move(call));
}

HRESULT postCall(IAppQueues* queues, PostQueue queue, std::function<HRESULT()> call)
{
    if (!queues)
        return E_UNEXPECTED;
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createCallTask(task.put(), std::move(call)));
    return queue == PostQueue::Main ? queues->postMainTask(task.get()) : queues->postBackgroundTask(task.get());
}

} // namespace vm::notices_detail
