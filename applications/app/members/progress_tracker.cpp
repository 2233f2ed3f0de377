#include "applications/app/members/progress_tracker.h"

namespace vm {

void ProgressTracker::BeginStage(std::uint32_t stageCode, float)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (openSections_ < kMaxOpenSections)
        stageCodes_[openSections_] = stageCode;
    if (openSections_ != UINT32_MAX)
        ++openSections_;
}

HRESULT ProgressTracker::ReportProgress(std::uint32_t, std::uint32_t) { return IsCancelled() ? E_ABORT : S_OK; }

HRESULT ProgressTracker::ReportIntermediateResult(std::uint32_t code, void* data)
{
    if (IsCancelled())
        return E_ABORT;
    if (IAppEventListener* receiver = receiver_.load(std::memory_order_acquire))
        receiver->onAppEvent(code, data);
    return S_OK;
}

HRESULT ProgressTracker::Log(TextOrStringId, ...) { return S_OK; }

bool ProgressTracker::IsCancelled() { return cancel_.load(std::memory_order_acquire); }

void ProgressTracker::EndStage(HRESULT outcome, std::int32_t*)
{
    std::lock_guard<std::mutex> guard(lock_);
    // An end without a begin is a caller's slip; it must not unbalance the
    // sections that are really open.
    if (openSections_ == 0)
        return;
    --openSections_;
    if (openSections_ < kMaxOpenSections)
        stageCodes_[openSections_] = 0;
    if (FAILED(outcome) && outcome != E_ABORT && SUCCEEDED(firstError_))
        firstError_ = outcome;
    // A cancel request ends with the work it stopped: the next job must
    // not start cancelled.
    if (openSections_ == 0)
        cancel_.store(false, std::memory_order_release);
}

HRESULT ProgressTracker::ReportError(HRESULT code, TextOrStringId, const char16_t*)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (SUCCEEDED(firstError_))
        firstError_ = FAILED(code) ? code : E_FAIL;
    return S_OK;
}

HRESULT ProgressTracker::CreateChildSink(IProgressReportCallback** out)
{
    if (!out)
        return E_POINTER;
    AddRef();
    *out = this;
    return S_OK;
}

bool ProgressTracker::requestCancel()
{
    std::lock_guard<std::mutex> guard(lock_);
    if (openSections_ == 0)
        return false;
    cancel_.store(true, std::memory_order_release);
    return true;
}

std::uint32_t ProgressTracker::runningStages()
{
    std::lock_guard<std::mutex> guard(lock_);
    return openSections_;
}

std::uint32_t ProgressTracker::stageCodeAt(std::uint32_t index)
{
    std::lock_guard<std::mutex> guard(lock_);
    return index < openSections_ && index < kMaxOpenSections ? stageCodes_[index] : 0;
}

bool ProgressTracker::hasOpenStage(bool (*match)(std::uint32_t))
{
    if (!match)
        return false;
    std::lock_guard<std::mutex> guard(lock_);
    const std::uint32_t kept = openSections_ < kMaxOpenSections ? openSections_ : kMaxOpenSections;
    for (std::uint32_t i = 0; i < kept; ++i)
        if (match(stageCodes_[i]))
            return true;
    return false;
}

HRESULT ProgressTracker::firstError()
{
    std::lock_guard<std::mutex> guard(lock_);
    return firstError_;
}

HRESULT createProgressTracker(IProgressReportCallback** out)
{
    if (!out)
        return E_POINTER;
    return createObject<IProgressReportCallback, ProgressTracker>(out);
}

} // namespace vm
