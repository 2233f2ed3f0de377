/*
 * Builds the index on demand, hands out references to it and lets a self-renewing timer drop it.
 * One mutex guards the index and both counters, and each timer task makes a single check that
 * schedules the next one if the index stays.
 */
#include "applications/app/context/help_search_cache.h"

#include "applications/app/context/app_services.h"
#include "applications/app/context/timer_queue.h"

namespace vm {

namespace {

// The lifetime timer; the context, which owns the cache and the queues,
// outlives its timers.
class HelpIndexLifetimeTask final : public ComObject<HelpIndexLifetimeTask, ITask> {
public:
    HRESULT init(HelpSearchCache* cache, IAppQueues* queues)
    {
        cache_ = cache;
        queues_ = queues;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return cache_->checkLifetime(*queues_); }

private:
    HelpSearchCache* cache_ = nullptr;
    IAppQueues* queues_ = nullptr;
};

} // namespace

HRESULT HelpSearchCache::getHelpSearchIndex(IAppQueues& queues, HelpIndexSource& source, IHelpSearchIndex** out)
{
    if (!out)
        return E_POINTER;
    // Held through the build as well, so simultaneous first searches build one index. The source
    // must not call back into the cache, since the mutex is not recursive.
    std::lock_guard<std::mutex> lock(lock_);
    ++uses_;
    if (index_)
        return index_.copyTo(out);
    Holder<IHelpSearchIndex> built;
    VM_RETURN_IF_FAILED(source.createHelpSearchIndex(queues, built.put()));
    index_ = built;
    uses_ = 0;
    usesSeen_ = 0;
    builds_.fetch_add(1);
    // Without its timer the index would live as long as the context.
    const HRESULT scheduled = scheduleCheck(queues);
    if (FAILED(scheduled)) {
        index_.reset();
        return scheduled;
    }
    *out = built.detach();
    return S_OK;
}

HRESULT HelpSearchCache::checkLifetime(IAppQueues& queues)
{
    std::lock_guard<std::mutex> lock(lock_);
    if (!index_)
        return S_FALSE;
    // The building search leaves both counters at 0. With one more search at 100 s, the look at
    // 300 s sees 1 against 0 and renews; the look at 600 s sees 1 against 1 and drops the index.
    if (uses_ != usesSeen_) {
        usesSeen_ = uses_;
        const HRESULT scheduled = scheduleCheck(queues);
        if (SUCCEEDED(scheduled))
            return S_OK;
    }
    uses_ = 0;
    usesSeen_ = 0;
    index_.reset();
    return S_OK;
}

bool HelpSearchCache::holdsIndex()
{
    std::lock_guard<std::mutex> lock(lock_);
    return static_cast<bool>(index_);
}

// Both callers hold lock_.
HRESULT HelpSearchCache::scheduleCheck(IAppQueues& queues)
{
    Holder<ITask> task;
    VM_RETURN_IF_FAILED((createObject<ITask, HelpIndexLifetimeTask>(task.put(), this, &queues)));
    return queues.scheduleTimer(double(kHelpIndexLifetimeSeconds), kBackgroundQueue, task.get());
}

} // namespace vm
