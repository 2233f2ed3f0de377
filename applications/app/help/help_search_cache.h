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

class ApplicationContext;

inline constexpr std::int64_t kHelpIndexLifetimeSeconds = 300;

class HelpSearchCache {
public:
    HelpSearchCache() = default;
    HelpSearchCache(const HelpSearchCache&) = delete;
    HelpSearchCache& operator=(const HelpSearchCache&) = delete;

    // The cached index with a reference; built over the help folder (and
    // the lifetime timer scheduled) when there is none.
    HRESULT getHelpSearchIndex(ApplicationContext& context, IHelpSearchIndex** out);
    // The timer's look: renews the lifetime while searches came, else
    // drops the index.
    HRESULT checkLifetime(ApplicationContext& context);

    bool holdsIndex();
    // How often an index was built.
    std::uint32_t buildCount() const { return builds_.load(); }

private:
    HRESULT scheduleCheck(ApplicationContext& context);

    std::mutex lock_;
    Holder<IHelpSearchIndex> index_;
    std::uint32_t uses_ = 0;
    std::uint32_t usesSeen_ = 0;
    std::atomic<std::uint32_t> builds_{0};
};

// A new index over the help folder: the pages of getHelpSearchFolder(),
// skipped files logged in the context's log.
HRESULT createHelpSearchIndex(ApplicationContext& context, IHelpSearchIndex** out);

} // namespace vm
