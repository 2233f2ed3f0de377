/*
 * Runs a help search as a background task and announces the outcome as an application event.
 * postHelpSearch wraps the text and page in a task; when the queue invokes it, the task gets an
 * index from the shell's cache, searches it, formats one page of results and dispatches the event.
 * If the cache needs a new index, it can call back through FolderHelpIndexSource, which leads to
 * createHelpSearchIndex and the folder walk.
 */
#include "applications/app/help/help_search_request.h"

#include "applications/app/context/app_services.h"
#include "applications/app/context/help_search_cache.h"
#include "applications/app/help/help_folder.h"

#include <new>

namespace vm {

namespace {

// Passes the folder walk's messages to the queues' log. The result of writing is dropped, so a
// failing log does not stop indexing.
class ContextHelpLog final : public HelpFolderLog {
public:
    explicit ContextHelpLog(IAppQueues& queues) : queues_(queues) {}
    void writeHelpLogMessage(std::uint32_t id, std::uint32_t count, const MessageArgument* arguments) override
    {
        (void)queues_.writeLogMessage(id, count, arguments);
    }

private:
    // Borrowed, not owned: the queues must outlive this object, which createHelpSearchIndex keeps
    // on its stack for the length of the walk.
    IAppQueues& queues_;
};

// The index over the help folder, built when the context's cache holds none.
class FolderHelpIndexSource final : public HelpIndexSource {
public:
    HRESULT createHelpSearchIndex(IAppQueues& queues, IHelpSearchIndex** out) override
    {
        // The `vm::` is needed: without it the name would find this very method, whose parameters
        // are the same, and it would call itself without end.
        return vm::createHelpSearchIndex(queues, out);
    }
};

class HelpSearchRequest final : public ComObject<HelpSearchRequest, ITask> {
public:
    HRESULT init(const AppServices& services, const char16_t* text, std::int32_t page)
    {
        if (!services.queues || !services.events || !services.shell || !text || page < 0)
            return E_INVALIDARG;
        // The task keeps its own copy of the services because it runs later, when the caller's may
        // be gone.
        services_ = services;
        page_ = page;
        return setString(text_, text);
    }

    // Returns the dispatch's result, not the search's; a failed search travels in the event. The
    // event and its text belong to this call, so a receiver that needs the text later must take
    // its own reference or copy.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        StringHolder formatted;
        const HRESULT result = search(formatted);
        HelpSearchEvent event{SUCCEEDED(result) ? formatted.get() : nullptr, result};
        return services_.events->dispatchAppEvent(kAppEventHelpSearchComplete, &event);
    }

private:
    HRESULT search(StringHolder& formatted)
    {
        FolderHelpIndexSource source;
        VM_RETURN_IF_FAILED(
            services_.shell->helpSearchCache().getHelpSearchIndex(*services_.queues.get(), source, index_.put()));
        Holder<IHelpSearchResults> results;
        VM_RETURN_IF_FAILED(createHelpSearchResults(results.put(), index_.get()));
        VM_RETURN_IF_FAILED(results->searchHelp(stringText(text_)));
        // Computed in 64 bits because a large page times 10 does not fit in 32. Page 2 starts at
        // result 20, so with 15 results it is refused; past the check, `first` is no greater than
        // the result count.
        const std::uint64_t first = std::uint64_t(page_) * kHelpResultsPerPage;
        if (results->helpResultCount() < first)
            return E_UNEXPECTED;
        HelpResultItem* items = new (std::nothrow) HelpResultItem[kHelpResultsPerPage];
        if (!items)
            return E_OUTOFMEMORY;
        // Goes in as the room in `items` and comes back as the number filled, which is less than
        // 10 on a short last page.
        std::uint32_t count = kHelpResultsPerPage;
        // From here failures are carried in `hr` instead of returned at once, so that the array is
        // always deleted.
        HRESULT hr = results->getHelpResults(static_cast<std::uint32_t>(first), &count, items);
        if (SUCCEEDED(hr))
            hr = writeSearchResultXml(count, items, formatted);
        delete[] items;
        return hr;
    }

    AppServices services_;
    StringHolder text_;
    std::int32_t page_ = 0;
    Holder<IHelpSearchIndex> index_;
};

} // namespace

HRESULT createHelpSearchIndex(IAppQueues& queues, IHelpSearchIndex** out)
{
    if (!out)
        return E_POINTER;
    std::u16string folder;
    VM_RETURN_IF_FAILED(getHelpSearchFolder(folder));
    Holder<IHelpIndexBuilder> builder;
    VM_RETURN_IF_FAILED(createHelpIndexBuilder(builder.put(), kHelpSearchIndexKind));
    Holder<IHelpPageTokenizer> tokenizer;
    VM_RETURN_IF_FAILED(createHelpIndexer(builder.get(), tokenizer.put()));
    ContextHelpLog log(queues);
    VM_RETURN_IF_FAILED(indexHelpFolder(tokenizer.get(), folder.c_str(), &log));
    // Taken only after the walk, when the pages have gone through the tokenizer into the builder.
    return builder->getHelpSearchIndex(out);
}

HRESULT createHelpSearchRequest(ITask** out, const AppServices& services, const char16_t* text, std::int32_t page)
{
    return createObject<ITask, HelpSearchRequest>(out, services, text, page);
}

HRESULT postHelpSearch(const AppServices& services, const char16_t* text, std::int32_t page)
{
    if (!services.queues)
        return E_INVALIDARG;
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createHelpSearchRequest(task.put(), services, text, page));
    return services.queues->postBackgroundTask(task.get());
}

} // namespace vm
