/*
 * Checks the alpha curve by itself and then FadingPopup's life from show to destruction, with a
 * hand-advanced timer and a fake window. The fixture counts the popup's two callbacks, one for
 * placing the window and one for its being hidden. Timings rest on 10 ms steps and
 * single-precision sums, so the step at which a fade ends is part of what is tested.
 */
#include "applications/ui/hints/fading_popup.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

class FakePopupWindow final : public IFadingPopupWindow {
public:
    bool windowExists() const override { return exists; }
    void createWindow() override
    {
        exists = true;
        ++created;
    }
    void destroyWindow() override
    {
        exists = false;
        ++destroyed;
    }
    void setWindowAlpha(std::uint8_t alpha) override { alphas.push_back(alpha); }

    bool exists = false;
    int created = 0;
    int destroyed = 0;
    std::vector<int> alphas;
};

class FadingPopupTest : public ::testing::Test {
protected:
    // The counters are declared before `popup`, so they are initialised before the callbacks that
    // capture them can run.
    FadingPopupTest() : popup(&timers, &window, {[this] { ++placed; }, [this] { ++hidden; }}) {}

    ManualTimerHost timers;
    FakePopupWindow window;
    int placed = 0;
    int hidden = 0;
    FadingPopup popup;
};

TEST(FadeAlphaTest, FollowsTheQuadraticCurveInSinglePrecision)
{
    struct Case {
        std::int32_t state;
        float time;
        int alpha;
    };
    // Alpha grows with the square of the time: 0.3 gives 0.09 of the range, about 22.9, cut to 22,
    // and the fade-out is 255 minus that. At time 1 a fade gives 254 or 1; the full 255 comes from
    // the shown state.
    const Case cases[] = {
        {kFadeHidden, 0.5f, 255}, {kFadeShown, 0.5f, 255}, {kFadeIn, 0.0f, 0},   {kFadeIn, 0.07f, 1},
        {kFadeIn, 0.3f, 22},      {kFadeOut, 0.3f, 233},   {kFadeIn, 1.0f, 254}, {kFadeOut, 1.0f, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fadeAlpha(c.state, c.time), c.alpha) << c.state << " " << c.time;
}

TEST_F(FadingPopupTest, ShowFadesInOverAHundredMillisecondsThenHideFadesOutAndDestroys)
{
    // The duration is 200 before the first show, then 100 for a fade-in and 500 for a fade-out.
    EXPECT_EQ(popup.durationMs(), 200);
    popup.show();
    EXPECT_TRUE(window.exists);
    EXPECT_EQ(placed, 1);
    EXPECT_EQ(popup.state(), kFadeIn);
    EXPECT_EQ(popup.durationMs(), 100);
    ASSERT_FALSE(window.alphas.empty());
    EXPECT_EQ(window.alphas.front(), 0);

    timers.advance(90);
    EXPECT_EQ(popup.state(), kFadeIn);
    // Ten additions of 0.1 in single precision come to slightly more than 1, so the tenth step
    // ends the fade-in.
    timers.advance(10);
    EXPECT_EQ(popup.state(), kFadeShown);
    EXPECT_EQ(popup.fadeTime(), 0.0f);
    EXPECT_FALSE(popup.timerRunning());
    EXPECT_EQ(window.alphas.back(), 255);

    popup.hide();
    EXPECT_EQ(popup.state(), kFadeOut);
    EXPECT_EQ(popup.durationMs(), 500);
    timers.advance(100);
    // Ten steps of 10 ms out of 500 make 0.2, and 0.04 of the range is 10, hence 245.
    EXPECT_FLOAT_EQ(popup.fadeTime(), 0.2f);
    EXPECT_EQ(popup.alpha(), 245);
    // The fade-out passes 1 at its 51st step.
    timers.advance(400);
    EXPECT_TRUE(window.exists);
    timers.advance(10);
    EXPECT_FALSE(window.exists);
    EXPECT_EQ(hidden, 1);
    EXPECT_EQ(window.destroyed, 1);
    EXPECT_EQ(timers.activeTimers(), 0u);
}

TEST_F(FadingPopupTest, AReversedFadeContinuesFromTheTimeReached)
{
    popup.show();
    timers.advance(30);
    EXPECT_EQ(popup.alpha(), 22);
    popup.hide();
    // The fade-out starts from the fade-in's time: 255 - 22.
    EXPECT_EQ(popup.state(), kFadeOut);
    EXPECT_EQ(popup.alpha(), 233);
    timers.advance(10);
    EXPECT_LT(popup.alpha(), 233);
    const float reached = popup.fadeTime();
    // Turning back keeps the time and the window but runs the placing callback again.
    popup.show();
    EXPECT_EQ(popup.state(), kFadeIn);
    EXPECT_EQ(popup.fadeTime(), reached);
    EXPECT_EQ(window.created, 1);
    EXPECT_EQ(placed, 2);
}

TEST_F(FadingPopupTest, ShownThenHiddenAtOnceIsNeverShownAndGoesAfterTheFadeOut)
{
    popup.show();
    popup.hide();
    bool shown = false;
    // The bound ends the loop even if the window never goes. The fade-out needs 51 steps, which is
    // the 510 ms checked below.
    for (int i = 0; i < 60 && window.exists; ++i) {
        timers.advance(10);
        shown = shown || popup.state() == kFadeShown;
    }
    EXPECT_FALSE(shown);
    EXPECT_FALSE(window.exists);
    EXPECT_EQ(timers.nowMs(), 510u);
    EXPECT_EQ(hidden, 1);
}

TEST_F(FadingPopupTest, ShowingAShownPopupOrHidingWithoutAWindowChangesNothing)
{
    // Without a window there is nothing to hide, so the hidden callback must not run.
    popup.hide();
    EXPECT_EQ(hidden, 0);
    popup.show();
    timers.advance(100);
    popup.show();
    EXPECT_EQ(popup.state(), kFadeShown);
    EXPECT_EQ(placed, 1);
    EXPECT_EQ(popup.durationMs(), 100);
    // Closing at once skips the fade-out but still reports the popup as hidden, once.
    popup.closeNow();
    EXPECT_FALSE(window.exists);
    EXPECT_EQ(hidden, 1);
}

} // namespace
} // namespace vm
