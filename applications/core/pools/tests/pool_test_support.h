// Small doubles for the pool tests: a task made from a lambda, a sink whose
// cancellation the test controls and which counts how often a waiting pool
// polled it (a poll means the caller was refused and is waiting), and a
// gate that holds tasks until the test opens it.
#pragma once

#include "applications/core/pools/pool_task.h"
#include "platform/threading.h"

#include <atomic>
#include <functional>
#include <thread>
#include <utility>

namespace vm::testing {

class LambdaTask final : public ComObject<LambdaTask, IPoolTask> {
public:
    using Body = std::function<HRESULT(std::uint32_t, IProgressReportCallback*)>;
    HRESULT init(Body body)
    {
        body_ = std::move(body);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t workerIndex, IProgressReportCallback* sink) override
    {
        return body_(workerIndex, sink);
    }

private:
    Body body_;
};

inline Holder<ITask> makeTask(LambdaTask::Body body)
{
    ITask* task = nullptr;
    if (FAILED((createObject<ITask, LambdaTask>(&task, std::move(body)))))
        return {};
    return Holder<ITask>::adopt(task);
}

class FakeSink final : public ComObject<FakeSink, IProgressReportCallback> {
public:
    void BeginStage(std::uint32_t, float) override {}
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override { return cancel.load() ? E_ABORT : S_OK; }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(TextOrStringId, ...) override { return S_OK; }
    bool IsCancelled() override
    {
        ++polls;
        return cancel.load();
    }
    void EndStage(HRESULT, std::int32_t*) override {}
    HRESULT ReportError(HRESULT, TextOrStringId, const char16_t*) override { return S_OK; }
    HRESULT CreateChildSink(IProgressReportCallback**) override { return E_NOTIMPL; }

    std::atomic<bool> cancel{false};
    std::atomic<int> polls{0};
};

inline Holder<FakeSink> makeSink()
{
    FakeSink* sink = nullptr;
    if (FAILED((createObject<FakeSink, FakeSink>(&sink))))
        return {};
    return Holder<FakeSink>::adopt(sink);
}

// Yields until `condition` holds; the test's own time limit catches a hang.
template <class Condition>
void waitUntil(Condition condition)
{
    while (!condition())
        std::this_thread::yield();
}

struct Gate {
    Event open{true};
    void release() { open.set(); }
    void pass() { open.wait(kInfiniteWait); }
};

} // namespace vm::testing
