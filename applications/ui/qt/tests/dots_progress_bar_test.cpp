/*
 * Checks the strip of moving dots that a progress bar lays over the top of a parent widget, with
 * timers that advance by hand. Starting creates the strip, each timer period moves the phase on,
 * and stopping lets the strip go after later ticks. One test rebuilds the expected picture from
 * the phase; the others follow the strip, the timer and the parent through their lifetimes.
 */
#include "applications/ui/qt/dots_progress_bar.h"

#include "applications/ui/qt/testing/qt_test_application.h"

#include <QImage>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace vm {
namespace {

class DotsProgressBarTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        (void)qtTestApplication();
        parent_ = std::make_unique<QWidget>();
        parent_->resize(240, 60);
        parent_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(parent_.get()));
        bar_ = std::make_unique<DotsProgressBar>(timers_, parent_.get());
    }
    // Looked up by name each time, so it turns null once the strip has been deleted.
    QWidget* strip() const { return parent_->findChild<QWidget*>(QStringLiteral("DotsProgressBar")); }

    ManualTimerHost timers_;
    std::unique_ptr<QWidget> parent_;
    std::unique_ptr<DotsProgressBar> bar_;
};

TEST_F(DotsProgressBarTest, PaintsTheDotsWhereThePhasePutsThemOnBlack)
{
    ASSERT_EQ(bar_->startBar(), S_OK);
    ASSERT_NE(strip(), nullptr);
    EXPECT_EQ(strip()->geometry(), QRect(0, 0, 240, 8));
    // Twenty periods move the phase by twenty steps; the comparison allows for float rounding.
    timers_.advance(kDotsTimerPeriodMs * 20);
    const float phase = bar_->progress().phase();
    ASSERT_NEAR(phase, 20 * kDotsPhaseStep, 1e-5F);

    const QImage image = strip()->grab().toImage();
    ASSERT_EQ(image.size(), QSize(240, 8));
    QImage expected(240, 8, QImage::Format_RGB32);
    expected.fill(QColor(0, 0, 0));
    int drawn = 0;
    // Draws the same six dots by hand, each 4 by 4 pixels from row 2 and cut off at the right
    // edge. A position of 0.5 puts the left side at x 120; positions outside 0 to 1 are not drawn.
    for (std::uint32_t i = 0; i < 6; ++i) {
        const float position = dotPosition(phase, i);
        if (position < 0.0F || position > 1.0F)
            continue;
        ++drawn;
        const int x = static_cast<int>(240.0F * position);
        for (int dy = 0; dy < 4; ++dy) {
            for (int dx = 0; dx < 4 && x + dx < 240; ++dx)
                expected.setPixel(x + dx, 2 + dy, qRgb(85, 160, 255));
        }
    }
    // Without at least two dots in range, an all-black strip could pass the comparison.
    ASSERT_GE(drawn, 2);
    for (int y = 0; y < 8; ++y) {
        // The mask drops the alpha byte, which may differ between the two images.
        for (int x = 0; x < 240; ++x)
            ASSERT_EQ(image.pixel(x, y) & 0xFFFFFF, expected.pixel(x, y) & 0xFFFFFF) << x << "," << y;
    }
}

TEST_F(DotsProgressBarTest, FollowsTheParentsWidthAndGoesAfterTheLastSweep)
{
    bar_->start();
    EXPECT_TRUE(bar_->running());
    parent_->resize(400, 60);
    ASSERT_NE(strip(), nullptr);
    EXPECT_EQ(strip()->geometry(), QRect(0, 0, 400, 8));

    bar_->start(); // shown already: only the flag
    EXPECT_EQ(parent_->findChildren<QWidget*>().size(), 1);
    bar_->stopRunning();
    EXPECT_FALSE(bar_->running());
    EXPECT_NE(strip(), nullptr);
    // Stopping clears the flag at once but leaves the strip to finish its sweep. The limit of 1000
    // ticks ends the loop if the strip stays, and the next check then fails.
    for (int i = 0; strip() && i < 1000; ++i)
        timers_.advance(kDotsTimerPeriodMs);
    EXPECT_EQ(strip(), nullptr);
    EXPECT_EQ(bar_->window(), nullptr);
    EXPECT_EQ(timers_.activeTimers(), 0u);
}

TEST(DotsProgressBarAloneTest, RefusesWithoutAParentAndCleansUpAfterTheParentHasGone)
{
    (void)qtTestApplication();
    ManualTimerHost timers;
    DotsProgressBar orphan(timers, nullptr);
    // Without a parent there is nothing to lay the strip on, so the start is refused with an error
    // code.
    EXPECT_EQ(orphan.startBar(), E_INVALIDARG);

    auto parent = std::make_unique<QWidget>();
    DotsProgressBar bar(timers, parent.get());
    ASSERT_EQ(bar.startBar(), S_OK);
    // The bar outlives its parent here: its window pointer must read null at once, though the
    // timer is still running until it ticks.
    parent.reset(); // the window goes with its parent, and the next tick ends the timer
    EXPECT_EQ(bar.window(), nullptr);
    timers.advance(kDotsTimerPeriodMs * 3);
    EXPECT_EQ(timers.activeTimers(), 0u);
    EXPECT_FALSE(bar.running());
    EXPECT_FALSE(bar.progress().hasWindow());
}

} // namespace
} // namespace vm
