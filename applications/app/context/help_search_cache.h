// The help search index cache of the application context: one index,
// built on the first search and shared by the later ones, dropped once 300
// seconds pass without a search. Every use counts; a timer on the context's
// timer queue (run on the background queue) looks every 300 seconds and
// drops the index when the count has not moved since it last looked.
#pragma once

#include "applications/core/search/help_search_index.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace vm {

struct IAppQueues;

inline constexpr std::int64_t kHelpIndexLifetimeSeconds = 300;

// What builds the index when the cache holds none: the help's indexer over
// the help folder, handed in by the search that asks.
class HelpIndexSource {
public:
    virtual ~HelpIndexSource() = default;
    virtual HRESULT createHelpSearchIndex(IAppQueues& queues, IHelpSearchIndex** out) = 0;
};

class HelpSearchCache {
public:
    HelpSearchCache() = default;
    HelpSearchCache(const HelpSearchCache&) = delete;
    HelpSearchCache& operator=(const HelpSearchCache&) = delete;

    // The cached index with a reference; built by `source` (and the
    // lifetime timer scheduled on `queues`) when there is none.
    HRESULT getHelpSearchIndex(IAppQueues& queues, HelpIndexSource& source, IHelpSearchIndex** out);
    // The timer's look: renews the lifetime while searches came, else
    // drops the index.
    HRESULT checkLifetime(IAppQueues& queues);

    bool holdsIndex();
    // How often an index was built.
    std::uint32_t buildCount() const { return builds_.load(); }

private:
    HRESULT scheduleCheck(IAppQueues& queues);

    std::mutex lock_;
    Holder<IHelpSearchIndex> index_;
    std::uint32_t uses_ = 0;
    std::uint32_t usesSeen_ = 0;
    std::atomic<std::uint32_t> builds_{0};
};

} // namespace vm
