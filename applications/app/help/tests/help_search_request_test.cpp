/*
 * Runs help searches through a real application context and checks the event that reports each
 * one. The fixture writes three small pages and an empty ignore list, then creates the context on
 * a clock the test drives and a log kept in memory. A search is posted, the context is pumped
 * until the listener's event count rises, and the test then reads the listener's copy of the
 * result. The idle test moves the clock and fires the timers itself, so 300 seconds pass without
 * real waiting.
 */
#include "applications/app/context/application_context.h"
#include "applications/app/context/context_tasks.h"
#include "applications/app/help/help_search_request.h"
#include "applications/app/help/tests/help_search_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vm {
namespace {

// Calendar seconds follow the counter (1000 ticks a second) from 1000.
class ManualClock final : public TimerClock {
public:
    // Whole seconds only: 200001 ticks read as 1200.
    HRESULT calendarSeconds(std::int64_t* seconds) override
    {
        *seconds = 1000 + ticks.load() / 1000;
        return S_OK;
    }
    HRESULT counter(std::int64_t* value) override
    {
        *value = ticks.load();
        return S_OK;
    }
    std::int64_t frequency() override { return 1000; }
    // The extra tick puts the counter just past the full second, so a timer due exactly then has
    // expired. Four advances of 200, 100, 299 and 1 seconds leave the counter at 600004.
    void advanceSeconds(std::int64_t seconds) { ticks += seconds * 1000 + 1; }
    // Atomic, because the context may read the clock on another thread while the test advances it.
    std::atomic<std::int64_t> ticks{0};
};

class ResultListener final : public ComObject<ResultListener, IAppEventListener> {
public:
    HRESULT onAppEvent(std::uint32_t code, void* data) override
    {
        // Other events are accepted without being counted, so a rise in the count means a finished
        // search.
        if (code != kAppEventHelpSearchComplete || !data)
            return S_OK;
        const auto* event = static_cast<const HelpSearchEvent*>(data);
        std::lock_guard<std::mutex> lock(mutex);
        result = event->result;
        // Kept apart from the text, since an empty string and no string at all both leave it
        // empty.
        hasText = event->text != nullptr;
        text.clear();
        // Narrowing each unit to a char keeps ASCII only, which is enough for the pages written
        // here.
        if (const char16_t* units = event->text ? stringText(event->text) : nullptr)
            for (; *units; ++units)
                text.push_back(static_cast<char>(*units));
        // Raised last: a waiter that sees the new count also sees the fields of that event.
        ++events;
        return S_OK;
    }
    std::mutex mutex;
    std::atomic<int> events{0};
    HRESULT result = E_FAIL;
    bool hasText = false;
    std::string text;
};

// Bounded only so that a broken build fails instead of hanging.
template <class Done>
bool pumpUntil(ApplicationContext* context, Done done)
{
    // Real time, not the manual clock, which stands still until a test moves it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        (void)context->pumpApplication();
        std::this_thread::yield();
    }
    return true;
}

std::size_t countOf(const std::string& text, const std::string& part)
{
    std::size_t n = 0;
    // The search resumes one character after each match, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class HelpSearchRequestTest : public help_testing::HelpFolderTest {
protected:
    void SetUp() override
    {
        // The base comes first because it creates the help folder the pages go into.
        HelpFolderTest::SetUp();
        write("searchIgnoreFileList.txt", "");
        write("a.htm", page("Alignment", "camera alignment"));
        write("b.htm", page("Cameras", "camera"));
        write("c.htm", page("Calibration", "camera calibration"));
        ApplicationContext::Options options;
        // The context gets pointers to fixture members, so clock and log must outlive it.
        options.clock = &clock;
        options.log = &log;
        ASSERT_EQ(createApplicationContext(holder.put(), options), S_OK);
        // Borrowed from the holder, valid until TearDown resets it.
        context = static_cast<ApplicationContext*>(holder.get());
        listener = Holder<ResultListener>(new ResultListener);
        ASSERT_EQ(context->addAppEventListener(listener.get()), S_OK);
    }
    // The listener leaves before the shutdown, and the folder is deleted only after the context is
    // released, so nothing in the context still needs the pages.
    void TearDown() override
    {
        (void)context->removeAppEventListener(listener.get());
        EXPECT_EQ(context->shutdownApplicationContext(), S_OK);
        holder.reset();
        HelpFolderTest::TearDown();
    }

    // Posts the search and waits for its event.
    void search(const char16_t* text, std::int32_t page)
    {
        // Read before posting: an event that arrived between the post and the read would otherwise
        // be missed, and the wait would run into its deadline.
        const int before = listener->events.load();
        ASSERT_EQ(postHelpSearch(context, text, page), S_OK);
        ASSERT_TRUE(pumpUntil(context, [&] { return listener->events.load() > before; }));
    }

    // Runs a task through the background queue and waits for it: what was
    // queued before it has run.
    void settleBackgroundQueue()
    {
        // The flag is shared with the task, so a task that runs after the wait has given up still
        // writes to live memory.
        auto ran = std::make_shared<std::atomic<bool>>(false);
        auto mark = [ran]() -> HRESULT {
            ran->store(true);
            return S_OK;
        };
        Holder<ITask> task(static_cast<ITask*>(new CallTask<decltype(mark)>(std::move(mark))));
        ASSERT_EQ(context->postBackgroundTask(task.get()), S_OK);
        ASSERT_TRUE(pumpUntil(context, [&] { return ran->load(); }));
    }

    ManualClock clock;
    MemoryContextLog log;
    Holder<IApplicationContext> holder;
    ApplicationContext* context = nullptr;
    Holder<ResultListener> listener;
};

TEST_F(HelpSearchRequestTest, PagesOfTenResultsAndPagesBeyondThem)
{
    // All three pages hold the word, and three results fit on page 0. Page 1 would begin with the
    // eleventh, so it fails without text.
    search(u"camera", 0);
    EXPECT_EQ(listener->result, S_OK);
    EXPECT_EQ(countOf(listener->text, "<entry>"), 3u);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(listener->text.rfind("<searchResult>\n", 0), 0u);

    search(u"camera", 1);
    EXPECT_EQ(listener->result, E_UNEXPECTED);
    EXPECT_FALSE(listener->hasText);

    // No key in the index: page 0 is an empty result list.
    search(u"quokka", 0);
    EXPECT_EQ(listener->result, S_OK);
    EXPECT_EQ(listener->text, "<searchResult>\n</searchResult>\n");

    // A negative page is refused by the post itself, so there is no event to wait for. The
    // searches before it shared one index.
    EXPECT_EQ(postHelpSearch(context, u"camera", -1), E_INVALIDARG);
    EXPECT_EQ(context->helpSearchCache().buildCount(), 1u);
}

// Without a main window the event reaches the listeners and the request
// answers S_FALSE, the answer of every sender without a window.
TEST_F(HelpSearchRequestTest, HeadlessRequestAnswersFalseAfterTheEvent)
{
    Holder<ITask> request;
    ASSERT_EQ(createHelpSearchRequest(request.put(), context, u"alignment", 0), S_OK);
    // Invoked directly on the test's thread, without pumping: the event has to be delivered before
    // Invoke returns.
    EXPECT_EQ(request->Invoke(0, nullptr), S_FALSE);
    EXPECT_EQ(listener->events.load(), 1);
    EXPECT_EQ(listener->result, S_OK);
    EXPECT_EQ(countOf(listener->text, "<file>a.htm</file>"), 1u);
}

TEST_F(HelpSearchRequestTest, MissingIgnoreListSendsTheFailureWithoutText)
{
    // No search has run yet, so the first one has to build the index and meets the missing list. A
    // failed build is not counted.
    std::filesystem::remove(help / "searchIgnoreFileList.txt");
    search(u"camera", 0);
    EXPECT_TRUE(FAILED(listener->result));
    EXPECT_FALSE(listener->hasText);
    EXPECT_EQ(context->helpSearchCache().buildCount(), 0u);
}

TEST_F(HelpSearchRequestTest, BrokenPageIsLoggedAndTheOthersFound)
{
    // The paragraph is closed by the wrong tag, so the page is not well-formed XML. Had it been
    // indexed, its "camera" would make a fourth entry.
    write("sub/broken.htm", "<html><body><p>camera</span></body></html>");
    search(u"camera", 0);
    EXPECT_EQ(listener->result, S_OK);
    EXPECT_EQ(countOf(listener->text, "<entry>"), 3u);
    const std::vector<std::u16string> lines = log.lines();
    const std::u16string expected = u"Parsing of '\\sub\\broken.htm' failed, skipping...";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::u16string& line) { return line.find(expected) != std::u16string::npos; }),
              1)
        << lines.size();
}

// The index lives while searches come within 300 seconds of the timer's
// last look and is dropped after 300 idle seconds.
TEST_F(HelpSearchRequestTest, IndexIsKeptWhileUsedAndDroppedWhenIdle)
{
    HelpSearchCache& cache = context->helpSearchCache();
    search(u"camera", 0);
    search(u"camera", 0);
    EXPECT_EQ(cache.buildCount(), 1u);

    clock.advanceSeconds(200);
    search(u"alignment", 0);
    // The first look finds searches since the build: the lifetime is renewed.
    clock.advanceSeconds(100);
    // The counter stands at 300002, past the 300 seconds since the build at 0.
    ASSERT_TRUE(SUCCEEDED(context->fireDueTimers()));
    // Lets background work queued by the timer finish before the index is looked at.
    settleBackgroundQueue();
    EXPECT_TRUE(cache.holdsIndex());
    clock.advanceSeconds(299);
    // Only 299001 ticks have passed since the last look, so no timer is due and the call answers
    // E_FAIL.
    EXPECT_EQ(context->fireDueTimers(), E_FAIL);
    // 300 seconds without a search.
    clock.advanceSeconds(1);
    // Now 300002 ticks have passed since that look, with no search between.
    ASSERT_TRUE(SUCCEEDED(context->fireDueTimers()));
    settleBackgroundQueue();
    EXPECT_FALSE(cache.holdsIndex());

    // A search after the drop builds the index anew and succeeds as before.
    search(u"camera", 0);
    EXPECT_EQ(listener->result, S_OK);
    EXPECT_EQ(cache.buildCount(), 2u);
    EXPECT_TRUE(cache.holdsIndex());
}

} // namespace
} // namespace vm
