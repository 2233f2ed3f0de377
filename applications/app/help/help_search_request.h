// Help search requests: a page's search (text and result page) becomes a
// task on the background queue that searches the cached help index,
// formats one page of at most ten results and announces it as application
// event 0x6003. Failures are not reported otherwise: the event goes out
// with no text and the failure's code (E_UNEXPECTED for a page beyond the
// results).
#pragma once

#include "applications/core/base/string_object.h"
#include "applications/core/search/help_search_index.h"
#include "applications/core/tasks/task.h"

#include <cstdint>

namespace vm {

struct AppServices;
struct IAppQueues;

inline constexpr std::uint32_t kAppEventHelpSearchComplete = 0x6003;
inline constexpr std::uint32_t kHelpResultsPerPage = 10;

// The data of kAppEventHelpSearchComplete (valid during the broadcast).
struct HelpSearchEvent {
    IString* text; // the result XML, null on failure
    HRESULT result;
};

// Posts the request to the background queue. E_INVALIDARG for a negative
// page or a null text, else the posting's result.
HRESULT postHelpSearch(const AppServices& services, const char16_t* text, std::int32_t page);

// The request as a task (what postHelpSearch posts). Its result is the
// broadcast's: S_FALSE without a main window.
HRESULT createHelpSearchRequest(ITask** out, const AppServices& services, const char16_t* text, std::int32_t page);

// A new index over the help folder: the pages of getHelpSearchFolder(),
// skipped files logged in the log of `queues`.
HRESULT createHelpSearchIndex(IAppQueues& queues, IHelpSearchIndex** out);

} // namespace vm
