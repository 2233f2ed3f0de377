#include "applications/ui/dots_progress.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vm {
namespace {

TEST(DotPositionTest, SweepsFromTheLeftEdgeToTheRightWithEachDotTrailingTheOneBefore)
{
    struct Case {
        float phase;
        std::uint32_t index;
        float expected;
    };
    const Case cases[] = {
        {0.0F, 0, 0.0F},
        {0.5F, 0, 0.5F},
        {1.0F, 0, 1.0F},
        {0.575F, 1, 0.5F},
        {0.875F, 5, 0.5F},
        // Quick at the edges, slow in the middle.
        {0.1F, 0, 0.5F * (std::tan(-0.88F) / std::tan(1.1F) + 1.0F)},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(dotPosition(c.phase, c.index), c.expected, 1e-5F) << c.phase << " " << c.index;
    // Past the right edge the dot jumps below the left edge: the next sweep.
    EXPECT_GT(dotPosition(1.2F, 0), 1.0F);
    EXPECT_LT(dotPosition(1.22F, 0), 0.0F);
    EXPECT_NEAR(dotPosition(1.0F + 3.14159265F / 2.2F, 0), 1.0F, 1e-4F);
}

TEST(DotRectsTest, DrawsOnlyTheDotsInsideTheStripInACentredBand)
{
    const DotsStyle style;
    // At phase 0 only the first dot has entered; the others are still
    // beyond the right edge from the sweep before.
    EXPECT_EQ(dotRects(style, 0.0F, 200, 8), (std::vector<DotRect>{{0, 2, 4, 4}}));

    const std::vector<DotRect> middle = dotRects(style, 0.5F, 200, 8);
    ASSERT_EQ(middle.size(), 6u);
    EXPECT_EQ(middle[0], (DotRect{100, 2, 4, 4}));
    for (std::size_t i = 0; i < middle.size(); ++i) {
        EXPECT_EQ(middle[i].x, static_cast<std::int32_t>(200.0F * dotPosition(0.5F, static_cast<std::uint32_t>(i))));
        if (i > 0) {
            EXPECT_LT(middle[i].x, middle[i - 1].x);
        }
    }

    DotsStyle tall = style;
    tall.dotSize = 5;
    EXPECT_EQ(dotRects(tall, 0.5F, 101, 10).front(), (DotRect{50, 2, 5, 5})); // trunc(50.5), (10 - 5) / 2
    tall.dotCount = 0;
    EXPECT_TRUE(dotRects(tall, 0.5F, 101, 10).empty());
}

class FakeSurface final : public DotsSurface {
public:
    bool parent = true;
    bool creatable = true;
    int created = 0;
    int destroyed = 0;
    int repaints = 0;

    bool hasParent() const override { return parent; }
    bool createBarWindow() override
    {
        created += creatable ? 1 : 0;
        return creatable;
    }
    void destroyBarWindow() override { ++destroyed; }
    void repaintBarWindow() override { ++repaints; }
};

TEST(DotsProgressTest, StartRefusesWithoutAParentOrAWindow)
{
    ManualTimerHost timers;
    FakeSurface surface;
    DotsProgress bar(timers, surface);
    surface.parent = false;
    EXPECT_EQ(bar.start(), E_INVALIDARG);
    surface.parent = true;
    surface.creatable = false;
    EXPECT_EQ(bar.start(), E_FAIL);
    EXPECT_FALSE(bar.isRunning());
    EXPECT_FALSE(bar.timerRunning());
    EXPECT_EQ(timers.activeTimers(), 0u);
}

TEST(DotsProgressTest, AClearedBarFinishesItsSweepAndARestartOnlySetsTheFlagAgain)
{
    ManualTimerHost timers;
    FakeSurface surface;
    DotsProgress bar(timers, surface);
    ASSERT_EQ(bar.start(), S_OK);
    EXPECT_TRUE(bar.isRunning());
    EXPECT_EQ(timers.advance(kDotsTimerPeriodMs), 1u);
    EXPECT_FLOAT_EQ(bar.phase(), kDotsPhaseStep);
    EXPECT_EQ(surface.repaints, 1);

    // Cleared while the first dot crosses: it still reaches the right edge.
    timers.advance(kDotsTimerPeriodMs * 30);
    bar.clearRunning();
    EXPECT_FALSE(bar.isRunning());
    for (int ticks = 0; bar.hasWindow() && ticks < 1000; ++ticks) {
        timers.advance(kDotsTimerPeriodMs);
    }
    ASSERT_FALSE(bar.hasWindow());
    EXPECT_EQ(surface.destroyed, 1);
    // The phase before the end had the first dot beyond the right edge.
    EXPECT_GT(dotPosition(bar.phase() - kDotsPhaseStep, 0), 1.0F);
    EXPECT_LT(dotPosition(bar.phase(), 0), 0.0F);
    EXPECT_LT(bar.phase(), 1.3F);
    EXPECT_FALSE(bar.timerRunning());
    EXPECT_EQ(timers.activeTimers(), 0u);
    EXPECT_EQ(surface.created, 1);

    // A new start makes a new window from phase 0.
    ASSERT_EQ(bar.start(), S_OK);
    EXPECT_EQ(surface.created, 2);
    EXPECT_FLOAT_EQ(bar.phase(), 0.0F);

    // With the window still there a start only sets the flag: the sweep
    // goes on past its end and the window stays.
    timers.advance(kDotsTimerPeriodMs * 10);
    bar.clearRunning();
    EXPECT_EQ(bar.start(), S_FALSE);
    EXPECT_TRUE(bar.isRunning());
    EXPECT_EQ(surface.created, 2);
    timers.advance(kDotsTimerPeriodMs * 200);
    EXPECT_TRUE(bar.hasWindow());
    EXPECT_GT(bar.phase(), 2.0F);
    EXPECT_EQ(timers.activeTimers(), 1u);
}

TEST(DotsProgressTest, StopRemovesTheWindowAndTheTimerAtOnce)
{
    ManualTimerHost timers;
    FakeSurface surface;
    {
        DotsProgress bar(timers, surface);
        ASSERT_EQ(bar.start(), S_OK);
        timers.advance(kDotsTimerPeriodMs * 3);
        bar.stop();
        EXPECT_FALSE(bar.hasWindow());
        EXPECT_FALSE(bar.isRunning());
        EXPECT_EQ(surface.destroyed, 1);
        EXPECT_EQ(timers.activeTimers(), 0u);
        bar.stop();
        EXPECT_EQ(surface.destroyed, 1);
        ASSERT_EQ(bar.start(), S_OK);
    }
    // Destroying a running bar leaves no timer behind.
    EXPECT_EQ(timers.activeTimers(), 0u);
}

} // namespace
} // namespace vm
