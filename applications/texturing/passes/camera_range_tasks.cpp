#include "applications/texturing/passes/camera_range_tasks.h"

#include <algorithm>
#include <new>

namespace vm {

namespace {

// Gives back what a range task took when its windows never reach an apply
// task: the token when it was taken, then the range's place in flight,
// opening the gate below two.
class RangeHandBack {
public:
    explicit RangeHandBack(PassSharedState* state) : state_(state) {}
    ~RangeHandBack()
    {
        if (!state_ || handedOver_)
            return;
        if (tookToken_)
            handBackApplyToken(state_);
        if (inFlight_)
            leaveRangeFlight(state_);
    }
    RangeHandBack(const RangeHandBack&) = delete;
    RangeHandBack& operator=(const RangeHandBack&) = delete;

    void enteredFlight() { inFlight_ = true; }
    void tookToken() { tookToken_ = true; }
    // An apply task holds the windows now: it gives both back.
    void handOver() { handedOver_ = true; }

private:
    PassSharedState* state_;
    bool inFlight_ = false;
    bool tookToken_ = false;
    bool handedOver_ = false;
};

class CameraRangeTask final : public ComObject<CameraRangeTask, IPoolTask> {
public:
    void init(RangePassKind kind, const CameraRangeRecord& record, PassSharedState* state)
    {
        kind_ = kind;
        record_ = record;
        state_ = state;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        Holder<ICameraRangeWindows> windows;
        VM_RETURN_IF_FAILED(createCameraRangeWindows(windows.put(), kind_, record_, state_));
        if (!state_)
            return E_UNEXPECTED;
        RangeHandBack handBack(state_);
        enterRangeFlight(state_);
        handBack.enteredFlight();

        VM_RETURN_IF_FAILED(windows->planCameraRangeWindows());
        VM_RETURN_IF_FAILED(windows->readCameraRangeWindows());
        VM_RETURN_IF_FAILED(spawnNext());

        takeApplyToken(state_, record_.rangeIndex);
        handBack.tookToken();
        // Nothing to apply: the range is done at once.
        if (windows->recordCount() == 0)
            return S_OK;
        if (!state_->pool)
            return E_UNEXPECTED;
        Holder<IPoolTask> apply;
        VM_RETURN_IF_FAILED(createWorkRecordApplyTask(apply.put(), Holder<ICameraRangeWindows>(windows).detach()));
        // Run or dropped by the pool, the apply task hands the range back.
        handBack.handOver();
        return state_->pool->Submit(1, apply.get());
    }

    HRESULT spawnNext()
    {
        CameraRangeRecord next;
        if (!nextCameraRange(record_, next))
            return S_OK;
        if (!state_ || !state_->pool)
            return E_UNEXPECTED;
        Holder<IPoolTask> task;
        VM_RETURN_IF_FAILED(createCameraRangeTask(task.put(), kind_, next, state_));
        return state_->pool->Submit(1, task.get());
    }

private:
    RangePassKind kind_ = RangePassKind::Accumulating;
    CameraRangeRecord record_;
    PassSharedState* state_ = nullptr;
};

} // namespace

HRESULT createCameraRangeTask(IPoolTask** out, RangePassKind kind, const CameraRangeRecord& record,
                              PassSharedState* state)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    auto* task = new (std::nothrow) CameraRangeTask;
    if (!task)
        return E_OUTOFMEMORY;
    Holder<CameraRangeTask> held(task);
    task->init(kind, record, state);
    *out = held.detach();
    return S_OK;
}

bool nextCameraRange(const CameraRangeRecord& record, CameraRangeRecord& next)
{
    next = record;
    const std::uint64_t first = std::uint64_t(record.firstEntry) + record.entriesPerTask;
    const std::uint64_t end = std::min<std::uint64_t>(first + record.entriesPerTask, record.entryCount);
    if (end <= first)
        return false;
    next.firstEntry = static_cast<std::uint32_t>(first);
    next.rangeIndex = record.rangeIndex + 1;
    next.entriesPerTask = static_cast<std::uint32_t>(end - first);
    return true;
}

} // namespace vm
