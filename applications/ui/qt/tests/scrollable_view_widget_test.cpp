#include "applications/ui/qt/scrollable_view_widget.h"

#include "applications/ui/qt/testing/qt_test_application.h"

#include <QApplication>
#include <QCursor>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace vm {
namespace {

// A view with red content that records what it and its owner hear.
class RecordingView final : public ScrollableViewWidget {
public:
    using ScrollableViewWidget::ScrollableViewWidget;

    std::vector<std::pair<std::int32_t, std::int32_t>> changes;
    std::vector<QEvent::Type> ownerHeard;

protected:
    void onScrollChanged(std::int32_t x, std::int32_t y) override
    {
        changes.emplace_back(x, y);
        ScrollableViewWidget::onScrollChanged(x, y);
    }
    void paintContent(QPainter& painter) override { painter.fillRect(viewport()->rect(), QColor(200, 0, 0)); }
    void ownerMouseEvent(QMouseEvent* event) override { ownerHeard.push_back(event->type()); }
};

class ScrollableViewWidgetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        (void)qtTestApplication();
        view_ = std::make_unique<RecordingView>(timers_);
        view_->resize(300, 400);
        view_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
        ASSERT_EQ(view_->clientArea(), (ScrollRect{0, 0, 300, 400}));
    }

    void mouse(QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held)
    {
        QMouseEvent event(type, at, view_->viewport()->mapToGlobal(at), button, held, Qt::NoModifier);
        QApplication::sendEvent(view_->viewport(), &event);
    }
    void press(QPoint at) { mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton); }
    void dragTo(QPoint at) { mouse(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton); }
    void hoverAt(QPoint at) { mouse(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton); }
    void release(QPoint at) { mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton); }
    void turn(QPoint angle)
    {
        const QPointF at(100, 100);
        QWheelEvent event(at, view_->viewport()->mapToGlobal(at), QPoint(), angle, Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(view_->viewport(), &event);
    }
    QRgb pixel(QPoint at) const { return view_->grab().toImage().pixel(at) & 0xFFFFFF; }

    ManualTimerHost timers_;
    std::unique_ptr<RecordingView> view_;
};

TEST_F(ScrollableViewWidgetTest, BarsArePaintedOverTheContentWithTheThumbWhereThePositionPutsIt)
{
    ScrollableView& scroll = view_->scrolling();
    scroll.setMaximumY(10000);
    scroll.setY(5000); // a 32-pixel thumb from 184
    const QImage image = view_->grab().toImage();
    auto at = [&](int x, int y) { return image.pixel(x, y) & 0xFFFFFF; };
    EXPECT_EQ(at(100, 100), 0xC80000u);
    EXPECT_EQ(at(287, 100), 0xC80000u);
    EXPECT_EQ(at(288, 100), kScrollBarStripColour);
    EXPECT_EQ(at(299, 399), kScrollBarStripColour);
    EXPECT_EQ(at(294, 183), kScrollBarStripColour);
    EXPECT_EQ(at(291, 184), kScrollThumbColour);
    EXPECT_EQ(at(296, 215), kScrollThumbColour);
    EXPECT_EQ(at(294, 216), kScrollBarStripColour);
    EXPECT_EQ(at(297, 200), kScrollBarStripColour);
    EXPECT_EQ(at(150, 395), 0xC80000u); // no horizontal maximum, no bottom bar

    // The thumb under the cursor is hot; once the cursor has gone
    // elsewhere the next hover tick turns it black again.
    QCursor::setPos(view_->viewport()->mapToGlobal(QPoint(294, 200)));
    hoverAt({294, 200});
    EXPECT_EQ(pixel({294, 200}), kScrollThumbHotColour);
    timers_.advance(kScrollHoverPeriodMs);
    EXPECT_EQ(pixel({294, 200}), kScrollThumbHotColour);
    QCursor::setPos(view_->viewport()->mapToGlobal(QPoint(1000, 1000)));
    timers_.advance(kScrollHoverPeriodMs);
    EXPECT_EQ(pixel({294, 200}), kScrollThumbColour);
    EXPECT_FALSE(scroll.hoverTimerRunning());
}

TEST_F(ScrollableViewWidgetTest, WheelScrollsByTheTurnTimesTheFactor)
{
    ScrollableView& scroll = view_->scrolling();
    scroll.setMaximumY(1000);
    scroll.setMaximumX(1000);
    scroll.setX(500);
    turn({0, -120}); // a notch toward the user: down
    EXPECT_EQ(scroll.y(), 120);
    turn({0, 240});
    EXPECT_EQ(scroll.y(), 0);
    turn({0, 120}); // at the top already
    scroll.setWheelFactor(2.0f);
    turn({0, -120});
    EXPECT_EQ(scroll.y(), 240);
    turn({-120, 0}); // Qt's turn to the right
    EXPECT_EQ(scroll.x(), 260);
    const std::vector<std::pair<std::int32_t, std::int32_t>> expected{{500, 120}, {500, 0}, {500, 240}, {260, 240}};
    EXPECT_EQ(view_->changes, expected);
    EXPECT_TRUE(view_->ownerHeard.empty());
}

TEST_F(ScrollableViewWidgetTest, DraggingTheThumbOrTheContentMovesThePosition)
{
    ScrollableView& scroll = view_->scrolling();
    scroll.setMaximumY(10000);
    press({294, 10}); // on the thumb: the owner does not hear of it
    EXPECT_TRUE(view_->ownerHeard.empty());
    dragTo({294, 194});
    EXPECT_EQ(scroll.y(), 5000);
    EXPECT_EQ(pixel({294, 190}), kScrollThumbHotColour);
    release({294, 194});
    EXPECT_EQ(pixel({294, 190}), kScrollThumbColour);
    const std::vector<QEvent::Type> heard{QEvent::MouseMove, QEvent::MouseButtonRelease};
    EXPECT_EQ(view_->ownerHeard, heard);

    view_->ownerHeard.clear();
    press({100, 200});
    dragTo({100, 170});
    EXPECT_EQ(scroll.y(), 5030);
    release({100, 170});
    mouse(QEvent::MouseButtonPress, {100, 100}, Qt::RightButton, Qt::RightButton);
    const std::vector<QEvent::Type> all{QEvent::MouseButtonPress, QEvent::MouseMove, QEvent::MouseButtonRelease,
                                        QEvent::MouseButtonPress};
    EXPECT_EQ(view_->ownerHeard, all);
    EXPECT_EQ(view_->changes.back(), std::make_pair(0, 5030));
}

} // namespace
} // namespace vm
