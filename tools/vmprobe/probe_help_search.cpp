// `vmprobe help-search`: a help search request in a context without a
// window, over the help folder of the program folder; prints the event's
// result code and text, and with --twice searches again and prints how
// often the index was built.
#include "applications/app/context/application_context.h"
#include "applications/app/help/help_search_request.h"
#include "applications/core/tasks/app_event_listener.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vmprobe {

namespace {

using vm::Holder;

// Copy of one completion event, so that the main loop can read it after the callback has returned.
// hasText tells a null text from an empty one.
struct SearchEvent {
    HRESULT result;
    bool hasText;
    std::string text;
};

// Collects completion events for runHelpSearch. The mutex guards the list, while the atomic count
// lets the waiting loop poll without taking the lock.
class SearchWatch final : public vm::ComObject<SearchWatch, vm::IAppEventListener> {
public:
    HRESULT onAppEvent(std::uint32_t code, void* data) override
    {
        // Other application events, and a completion without data, are acknowledged and ignored,
        // so they do not advance the count.
        if (code != vm::kAppEventHelpSearchComplete || !data)
            return S_OK;
        const auto* event = static_cast<const vm::HelpSearchEvent*>(data);
        SearchEvent seen{event->result, event->text != nullptr, {}};
        // One character per byte of the result text.
        if (const char16_t* units = event->text ? vm::stringText(event->text) : nullptr)
            for (; *units; ++units)
                seen.text.push_back(static_cast<char>(*units));
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(seen);
        // Stored after the push, so a reader that sees count N finds at least N entries once it
        // takes the mutex.
        count.store(static_cast<int>(events.size()));
        return S_OK;
    }
    std::mutex mutex;
    std::vector<SearchEvent> events;
    std::atomic<int> count{0};
};

int usage()
{
    std::fprintf(stderr, "usage: vmprobe help-search QUERY [--page N] [--twice]\n");
    return 2;
}

// Pumps the context until `count` events came; false after a minute.
bool waitForEvents(vm::ApplicationContext* context, SearchWatch* watch, int count)
{
    // The deadline is set per call, so each search round gets its own minute. The steady clock
    // keeps it independent of changes to the system time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Nothing else in this command pumps the context, so the wait has to do it rather than block.
    while (watch->count.load() < count) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        (void)context->pumpApplication();
        std::this_thread::yield();
    }
    return true;
}

} // namespace

int runHelpSearch(int argc, char** argv)
{
    std::string query;
    bool haveQuery = false;
    long page = 0;
    bool twice = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A trailing --page without a value does not match here and falls through to the usage
        // branch, as does any unknown argument starting with two dashes.
        if (arg == "--page" && i + 1 < argc) {
            char* end = nullptr;
            page = std::strtol(argv[++i], &end, 10);
            // Keeps the later cast to int32_t in range where long is 64 bits wide; a leftover
            // character such as the x in 3x is refused as well.
            if (!end || *end || page < -2147483647L - 1 || page > 2147483647L)
                return usage();
        } else if (arg == "--twice") {
            twice = true;
        } else if (arg.rfind("--", 0) == 0 || haveQuery) {
            return usage();
        } else {
            query = arg;
            haveQuery = true;
        }
    }
    if (!haveQuery)
        return usage();

    Holder<vm::IApplicationContext> holder;
    HRESULT hr = vm::createApplicationContext(holder.put(), vm::ApplicationContext::Options{});
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe help-search: no context (0x%08X)\n", static_cast<unsigned>(hr));
        return 1;
    }
    // Pumping and the search cache are reached through the concrete class, while creation hands
    // out the interface.
    auto* context = static_cast<vm::ApplicationContext*>(holder.get());
    Holder<SearchWatch> watch(new SearchWatch);
    (void)context->addAppEventListener(watch.get());
    const std::u16string text = vm::utf8ToUtf16(query);
    // Total of events awaited over all rounds, not per round: the second search waits for a count
    // of 2 and then reads entry 1.
    int expected = 0;
    int exitCode = 0;
    // Both rounds run in the same context, so the build count printed afterwards covers the two
    // searches together.
    for (int round = 0; round < (twice ? 2 : 1) && exitCode == 0; ++round) {
        hr = vm::postHelpSearch(context, text.c_str(), static_cast<std::int32_t>(page));
        if (FAILED(hr)) {
            std::fprintf(stderr, "vmprobe help-search: the request cannot be posted (0x%08X)\n",
                         static_cast<unsigned>(hr));
            exitCode = 1;
            break;
        }
        ++expected;
        if (!waitForEvents(context, watch.get(), expected)) {
            std::fprintf(stderr, "vmprobe help-search: no event\n");
            exitCode = 1;
            break;
        }
        SearchEvent event;
        {
            // The lock is held just for the copy, so printing does not hold up the listener.
            std::lock_guard<std::mutex> lock(watch->mutex);
            event = watch->events[static_cast<std::size_t>(expected - 1)];
        }
        std::printf("event 0x%08X\n", static_cast<unsigned>(event.result));
        if (event.hasText)
            std::fwrite(event.text.data(), 1, event.text.size(), stdout);
    }
    if (twice && exitCode == 0)
        std::printf("index builds %u\n", context->helpSearchCache().buildCount());
    // Reached on success and on a failed round alike. Output is flushed first, then the listener
    // is removed before the context is shut down.
    std::fflush(stdout);
    (void)context->removeAppEventListener(watch.get());
    (void)context->shutdownApplicationContext();
    return exitCode;
}

} // namespace vmprobe
