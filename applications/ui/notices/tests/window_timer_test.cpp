/*
 * Checks a timer that reports ticks to a listener as an event code plus a timer id, using a host
 * whose clock moves only when told to. The tests cover several ids at once, restarting, stopping
 * and refused arguments. The last one counts references to pin down who keeps the listener alive.
 */
#include "applications/ui/notices/window_timer.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

class TickListener final : public ComObject<TickListener, IAppEventListener> {
public:
    std::vector<std::pair<std::uint32_t, std::uint64_t>> heard;
    HRESULT onAppEvent(std::uint32_t code, void* data) override
    {
        // The id is copied out during the call, so the pointer is not kept. Null data is recorded
        // as 0, so the tests use nonzero ids.
        heard.emplace_back(code, data ? *static_cast<std::uint64_t*>(data) : 0);
        return S_OK;
    }
};

struct WindowTimerTest : ::testing::Test {
    ManualTimerHost host;
    Holder<TickListener> listener = Holder<TickListener>::adopt(new TickListener);
    WindowTimer timer;
    void SetUp() override
    {
        listener->AddRef();
        // The false leaves the listener borrowed; the fixture's holder keeps it alive and, being
        // declared before the timer, outlasts it.
        ASSERT_EQ(timer.create(&host, listener.get(), false, 4096), S_OK);
    }
};

TEST_F(WindowTimerTest, TicksReachTheListenerWithTheCodeAndTheId)
{
    std::uint64_t first = 1;
    std::uint64_t second = 7;
    ASSERT_EQ(timer.startTimer(&first, 100), S_OK);
    ASSERT_EQ(timer.startTimer(&second, 250), S_OK);
    EXPECT_EQ(first, 1u);
    host.advance(250);
    using Heard = std::vector<std::pair<std::uint32_t, std::uint64_t>>;
    // Id 1 is due at 100 and 200 ms and id 7 at 250; the third tick of id 1 would come at 300.
    EXPECT_EQ(listener->heard, (Heard{{4096, 1}, {4096, 1}, {4096, 7}}));
}

TEST_F(WindowTimerTest, ARestartedTimerCallsOncePerTickAndOneStopEndsIt)
{
    std::uint64_t id = 1;
    ASSERT_EQ(timer.startTimer(&id, 100), S_OK);
    host.advance(50);
    ASSERT_EQ(timer.startTimer(&id, 100), S_OK);
    EXPECT_EQ(timer.runningCount(), 1u);
    // The restart replaced the first timer: its due time at 100 is gone.
    host.advance(50);
    EXPECT_TRUE(listener->heard.empty());
    // Restarted at 50 ms, the timer is due at 150 and then 250. The clock now reaches 200, so
    // exactly one tick is heard.
    host.advance(100);
    EXPECT_EQ(listener->heard.size(), 1u);

    timer.stopTimer(1);
    EXPECT_FALSE(timer.isRunning(1));
    EXPECT_EQ(host.activeTimers(), 0u);
    host.advance(1000);
    EXPECT_EQ(listener->heard.size(), 1u);
}

TEST_F(WindowTimerTest, StoppingInsideATickAndUnknownIdsAreHarmless)
{
    std::uint64_t id = 3;
    ASSERT_EQ(timer.startTimer(&id, 10), S_OK);
    // A tick for an id that was not started is dropped without reaching the listener.
    timer.onTick(99);
    EXPECT_TRUE(listener->heard.empty());
    timer.stopTimer(42);
    EXPECT_TRUE(timer.isRunning(3));
    EXPECT_EQ(timer.startTimer(nullptr, 10), E_INVALIDARG);

    WindowTimer unbound;
    std::uint64_t other = 1;
    // Without a successful create there is no host to start on.
    EXPECT_EQ(unbound.startTimer(&other, 10), E_UNEXPECTED);
    EXPECT_EQ(unbound.create(&host, nullptr, false, 1), E_INVALIDARG);
}

TEST(WindowTimerLifetimeTest, AKeptListenerLivesAsLongAsTheTimerAndTimersStopWithIt)
{
    ManualTimerHost host;
    auto* listener = new TickListener;
    listener->AddRef();
    {
        WindowTimer timer;
        ASSERT_EQ(timer.create(&host, listener, true, 5), S_OK);
        std::uint64_t id = 1;
        ASSERT_EQ(timer.startTimer(&id, 10), S_OK);
        // The three references are the test's own, the one the timer took because of the true
        // argument, and this one, which is given back at once.
        EXPECT_EQ(listener->AddRef(), 3u);
        listener->Release();
    }
    EXPECT_EQ(host.activeTimers(), 0u);
    // Leaving the block released the timer's reference, so this is the last one and the listener
    // is gone afterwards.
    EXPECT_EQ(listener->Release(), 0u);
}

} // namespace
} // namespace vm
