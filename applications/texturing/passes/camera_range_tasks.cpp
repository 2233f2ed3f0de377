#include "applications/texturing/passes/camera_range_tasks.h"

#include <algorithm>
#include <new>

namespace vm {

namespace {

// Gives back what a range task took when its windows never reach an apply
// task: the turn when it was taken, then the range's place in flight.
class RangeHandBack {
public:
    explicit RangeHandBack(CameraRangeSchedule& schedule) : schedule_(schedule) {}
    ~RangeHandBack()
    {
        if (handedOver_)
            return;
        if (tookTurn_)
            schedule_.handBackTurn();
        if (inFlight_)
            schedule_.leaveFlight();
    }
    RangeHandBack(const RangeHandBack&) = delete;
    RangeHandBack& operator=(const RangeHandBack&) = delete;

    void enteredFlight() { inFlight_ = true; }
    void tookTurn() { tookTurn_ = true; }
    // An apply task holds the windows now: it gives both back.
    void handOver() { handedOver_ = true; }

private:
    CameraRangeSchedule& schedule_;
    bool inFlight_ = false;
    bool tookTurn_ = false;
    bool handedOver_ = false;
};

template <RangeWorkRecord Record>
class CameraRangeTask final : public ComObject<CameraRangeTask<Record>, IPoolTask> {
public:
    void init(const CameraRangeRecord<Record>& record, PassSharedState* state)
    {
        record_ = record;
        state_ = state;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        Holder<ICameraRangeWindows> windows;
        VM_RETURN_IF_FAILED(createCameraRangeWindows(windows.put(), record_, state_));
        if (!state_)
            return E_UNEXPECTED;
        const HRESULT hr = runRange(windows.get());
        // The pool runs nothing more after a failed task: the ranges
        // waiting for a place or their turn stand down instead.
        if (FAILED(hr))
            state_->schedule.stop();
        return hr;
    }

    HRESULT spawnNext()
    {
        CameraRangeRecord<Record> next;
        if (!nextCameraRange(record_, next))
            return S_OK;
        if (!state_ || !state_->pool)
            return E_UNEXPECTED;
        Holder<IPoolTask> task;
        VM_RETURN_IF_FAILED(createCameraRangeTask(task.put(), next, state_));
        return state_->pool->Submit(1, task.get());
    }

private:
    // S_OK without anything done when the schedule stopped the group
    // before this range had its place or its turn: the range that failed
    // reports the failure.
    HRESULT runRange(ICameraRangeWindows* windows)
    {
        CameraRangeSchedule& schedule = state_->schedule;
        RangeHandBack handBack(schedule);
        if (!schedule.enterFlight())
            return S_OK;
        handBack.enteredFlight();

        VM_RETURN_IF_FAILED(windows->planCameraRangeWindows());
        VM_RETURN_IF_FAILED(windows->readCameraRangeWindows());
        VM_RETURN_IF_FAILED(spawnNext());

        if (!schedule.takeTurn(record_.rangeIndex))
            return S_OK;
        handBack.tookTurn();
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

    CameraRangeRecord<Record> record_;
    PassSharedState* state_ = nullptr;
};

} // namespace

template <RangeWorkRecord Record>
HRESULT createCameraRangeTask(IPoolTask** out, const CameraRangeRecord<Record>& record, PassSharedState* state)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    auto* task = new (std::nothrow) CameraRangeTask<Record>;
    if (!task)
        return E_OUTOFMEMORY;
    Holder<CameraRangeTask<Record>> held(task);
    task->init(record, state);
    *out = held.detach();
    return S_OK;
}

template <RangeWorkRecord Record>
bool nextCameraRange(const CameraRangeRecord<Record>& record, CameraRangeRecord<Record>& next)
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

template HRESULT createCameraRangeTask(IPoolTask**, const CameraRangeRecord<AccumulatingWorkRecord>&, PassSharedState*);
template HRESULT createCameraRangeTask(IPoolTask**, const CameraRangeRecord<LayeredWorkRecord>&, PassSharedState*);
template bool nextCameraRange(const CameraRangeRecord<AccumulatingWorkRecord>&,
                              CameraRangeRecord<AccumulatingWorkRecord>&);
template bool nextCameraRange(const CameraRangeRecord<LayeredWorkRecord>&, CameraRangeRecord<LayeredWorkRecord>&);

} // namespace vm
