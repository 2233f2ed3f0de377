/*
 * Checks how DarkOverlay fades, using a timer advanced by hand and a fake window that logs the
 * alphas it is given. A fade runs in 15 steps of 30 ms, starts from the alpha reached so far, and
 * destroys the window when it ends at 0. The expected values follow a step of 0.07 with the blend
 * truncated to an integer.
 */
#include "applications/ui/hints/dark_overlay.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

class FakeOverlayWindow final : public IDarkOverlayWindow {
public:
    bool windowExists() const override { return exists; }
    void createWindow(std::uint8_t alpha) override
    {
        exists = true;
        ++created;
        // The creation alpha goes into the same list, so the first entry is the one the window
        // started with.
        alphas.push_back(alpha);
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

class DarkOverlayTest : public ::testing::Test {
protected:
    ManualTimerHost timers;
    FakeOverlayWindow window;
    // Declared last, so the overlay is destroyed before the timer host and window it points to.
    DarkOverlay overlay{&timers, &window};
};

TEST_F(DarkOverlayTest, FadesInOverFifteenStepsOfThirtyMilliseconds)
{
    // A time of 1 means at rest; a fade sets it back to 0.
    EXPECT_EQ(overlay.t(), 1.0f);
    overlay.fadeOverlayTo(kDarkOverlayModalAlpha);
    ASSERT_TRUE(window.exists);
    EXPECT_EQ(window.alphas, std::vector<int>{0});
    EXPECT_EQ(overlay.targetAlpha(), 120);
    EXPECT_EQ(overlay.t(), 0.0f);
    timers.advance(30);
    // One step gives 120 * 0.07 = 8.4, cut to 8; fourteen give 117.6, cut to 117.
    EXPECT_EQ(window.alphas.back(), 8);
    timers.advance(30 * 13);
    EXPECT_EQ(window.alphas.back(), 117);
    EXPECT_TRUE(overlay.timerRunning());
    timers.advance(30);
    EXPECT_EQ(window.alphas.back(), 120);
    EXPECT_EQ(overlay.t(), 1.0f);
    EXPECT_FALSE(overlay.timerRunning());
    EXPECT_TRUE(window.exists);
}

TEST_F(DarkOverlayTest, AFadeOutEndsByDestroyingTheWindowAndTheNextFadeInMakesItAgain)
{
    overlay.fadeOverlayTo(120);
    timers.advance(450);
    overlay.fadeOverlayTo(0);
    EXPECT_EQ(overlay.currentAlpha(), 120);
    // Fourteen steps leave the window in place; the 15th ends the fade and destroys it.
    timers.advance(420);
    EXPECT_TRUE(window.exists);
    timers.advance(30);
    EXPECT_FALSE(window.exists);
    EXPECT_EQ(window.alphas.back(), 0);
    EXPECT_EQ(timers.activeTimers(), 0u);
    overlay.fadeOverlayTo(120);
    EXPECT_TRUE(window.exists);
    EXPECT_EQ(window.created, 2);
}

TEST_F(DarkOverlayTest, AFadeTurnedAroundContinuesFromTheBlendedAlpha)
{
    overlay.fadeOverlayTo(120);
    timers.advance(150);
    // Five steps give 120 * 0.35 = 42, which becomes the start of the way back: 42 * 0.93 = 39.06,
    // cut to 39.
    EXPECT_EQ(window.alphas.back(), 42);
    overlay.fadeOverlayTo(0);
    EXPECT_EQ(overlay.currentAlpha(), 42);
    EXPECT_EQ(overlay.targetAlpha(), 0);
    EXPECT_EQ(overlay.t(), 0.0f);
    timers.advance(30);
    EXPECT_EQ(window.alphas.back(), 39);
    EXPECT_EQ(window.created, 1);
}

TEST_F(DarkOverlayTest, RepeatedRequestsForTheRestingAlphaDoNotRestart)
{
    // The overlay already rests at 0, so this request must make neither a window nor a timer.
    overlay.fadeOverlayTo(0);
    EXPECT_FALSE(window.exists);
    EXPECT_FALSE(overlay.timerRunning());
    overlay.fadeOverlayTo(120);
    timers.advance(450);
    overlay.fadeOverlayTo(120);
    EXPECT_EQ(overlay.t(), 1.0f);
    EXPECT_FALSE(overlay.timerRunning());
    EXPECT_EQ(overlay.blendedAlpha(), 120);
}

} // namespace
} // namespace vm
