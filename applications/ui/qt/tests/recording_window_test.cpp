/*
 * Shows a small real window filled with one colour, captures it through QtRecordingWindow and
 * checks the frame by counting and probing pixels. The fixture replaces the recorder's pointer
 * source with a fixed position, so cursor tests do not depend on the real mouse. Captured pixels
 * and sizes land in the fixture's buffer, which the helpers then read, so a capture has to come
 * before any probe. Two tests without the fixture cover a window deleted before its capture and
 * the bounds of the cursor drawing on a bare buffer.
 */
#include "applications/ui/qt/recording_window.h"

#include "applications/ui/qt/testing/qt_test_application.h"

#include <QPalette>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace vm {
namespace {

// Both colours carry a full alpha byte because captured pixels are compared as whole 32-bit
// values. QColor::fromRgb ignores that byte when the palette is set, so it matters only in the
// comparisons.
constexpr std::uint32_t kFill = 0xFF2060A0u;
constexpr std::uint32_t kOutline = 0xFF000000u;

class RecordingWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        (void)qtTestApplication();
        windowHolder_ = std::make_unique<QWidget>();
        // The recorder is given a raw pointer to the window. Its member is declared after the
        // window's, so it is destroyed first.
        recording_ = std::make_unique<QtRecordingWindow>(windowHolder_.get());
        QWidget& window = *windowHolder_;
        window.setAutoFillBackground(true);
        QPalette palette = window.palette();
        palette.setColor(QPalette::Window, QColor::fromRgb(kFill));
        window.setPalette(palette);
        window.resize(90, 50);
        window.move(40, 30);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        ratio_ = window.devicePixelRatioF();
    }
    // The pointer `local` in the window's own coordinates.
    void pointAt(QPoint local)
    {
        const QPoint global = windowHolder_->mapToGlobal(local);
        // The position is mapped once and captured by value, so a test that moves the window
        // afterwards has to call pointAt again.
        recording_->pointer = [global] { return global; };
    }
    // Rows follow each other without padding: in a frame 90 wide, (20, 10) is element 10 * 90 + 20
    // = 920. Nothing checks the range, so callers stay inside the last captured frame.
    std::uint32_t at(std::int32_t x, std::int32_t y) const { return pixels_[std::size_t(y) * width_ + x]; }
    std::size_t count(std::uint32_t colour) const
    {
        std::size_t n = 0;
        for (std::size_t i = 0; i < std::size_t(width_) * height_; ++i)
            n += pixels_[i] == colour;
        return n;
    }

    // Made once the test application is there.
    std::unique_ptr<QWidget> windowHolder_;
    std::unique_ptr<QtRecordingWindow> recording_;
    std::vector<std::uint32_t> pixels_;
    std::uint32_t width_ = 0;
    std::uint32_t height_ = 0;
    qreal ratio_ = 1;
};

TEST_F(RecordingWindowTest, CapturesTheWindowInDevicePixelsWithTheCursorWhenAsked)
{
    pointAt(QPoint(20, 10));
    ASSERT_EQ(S_OK, recording_->captureFrame(false, pixels_, width_, height_));
    // Sizes are truncated to whole device pixels: a ratio of 1.5 turns 90 x 50 into 135 x 75.
    EXPECT_EQ(std::uint32_t(90 * ratio_), width_);
    EXPECT_EQ(std::uint32_t(50 * ratio_), height_);
    EXPECT_EQ(std::size_t(width_) * height_, count(kFill)) << "no cursor without the flag";
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    recording_->windowSize(w, h);
    EXPECT_EQ(width_, w);
    EXPECT_EQ(height_, h);

    ASSERT_EQ(S_OK, recording_->captureFrame(true, pixels_, width_, height_));
    const auto tipX = std::int32_t(20 * ratio_);
    const auto tipY = std::int32_t(10 * ratio_);
    // The tip is the sprite's hot spot: at ratio 1 the pixel (20, 10) is outline, while its left
    // and upper neighbours keep the window's colour. An offset of one pixel in either direction
    // fails here.
    EXPECT_EQ(kOutline, at(tipX, tipY));
    EXPECT_EQ(kFill, at(tipX - 1, tipY));
    EXPECT_EQ(kFill, at(tipX, tipY - 1));
    EXPECT_GT(count(kOutline), 20u);
}

TEST_F(RecordingWindowTest, DrawsACursorPartlyOutsideClippedAndNoneFarOutside)
{
    // The tip left of the window: the arrow's right part shows.
    pointAt(QPoint(-4, 5));
    ASSERT_EQ(S_OK, recording_->captureFrame(true, pixels_, width_, height_));
    EXPECT_GT(count(kOutline), 0u);
    EXPECT_EQ(kFill, at(0, 0));

    pointAt(QPoint(-70, 5));
    ASSERT_EQ(S_OK, recording_->captureFrame(true, pixels_, width_, height_));
    // The buffer still held the clipped cursor of the previous capture, so a full count of the
    // fill colour also shows that the frame was written anew.
    EXPECT_EQ(std::size_t(width_) * height_, count(kFill));
}

TEST_F(RecordingWindowTest, TellsWhetherThePointerIsOverTheWindow)
{
    std::int32_t x = 0;
    std::int32_t y = 0;
    pointAt(QPoint(5, 5));
    EXPECT_TRUE(recording_->cursorPosition(x, y));
    EXPECT_EQ(windowHolder_->mapToGlobal(QPoint(5, 5)), QPoint(x, y));
    // The window is 90 wide, so x = 95 lies just past its right edge while y is still within its
    // height.
    pointAt(QPoint(95, 5));
    EXPECT_FALSE(recording_->cursorPosition(x, y));
}

TEST(RecordingWindow, AFrameOfAWindowThatHasGoneFails)
{
    (void)qtTestApplication();
    auto* window = new QWidget;
    QtRecordingWindow recording(window);
    delete window;
    std::vector<std::uint32_t> pixels;
    // Starting from 7 makes the later zeros meaningful: the failing capture has to reset both
    // sizes itself.
    std::uint32_t w = 7;
    std::uint32_t h = 7;
    EXPECT_EQ(E_UNEXPECTED, recording.captureFrame(true, pixels, w, h));
    EXPECT_EQ(0u, w);
    EXPECT_EQ(0u, h);
}

TEST(CursorSpriteDrawing, KeepsInsideTheBuffer)
{
    // A 3 x 2 buffer with guards on both sides: the sprite never writes
    // beyond the frame whatever its position.
    for (const std::int32_t x : {-60, -11, -1, 0, 1, 2, 3, 66})
        for (const std::int32_t y : {-60, -19, -1, 0, 1, 2, 65}) {
            // The 14 elements are four guards, the six pixels of the frame at 4 to 9, and four
            // guards at 10 to 13. The loop below checks both ends at once, g = 0 meaning elements
            // 0 and 13.
            std::vector<std::uint32_t> buffer(3 * 2 + 8, 0x12345678u);
            drawCursorSprite(buffer.data() + 4, 3, 2, x, y);
            for (int g = 0; g < 4; ++g) {
                EXPECT_EQ(0x12345678u, buffer[g]) << x << "," << y;
                EXPECT_EQ(0x12345678u, buffer[buffer.size() - 1 - g]) << x << "," << y;
            }
        }
}

} // namespace
} // namespace vm
