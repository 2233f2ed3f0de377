/*
 * Drives an ImageViewWidget joined to an ImageView2D: one test grabs the painted widget and counts
 * pixels by colour, the others send it Qt events and read which keys, positions and deltas arrive.
 * QApplication::sendEvent returns only after delivery, so the logs can be read at once without an
 * event loop. Each test makes the application before any widget, joins view and widget with
 * onCreate, and calls onDestroy while both still exist.
 */
#include "applications/ui/qt/image_view_widget.h"

#include "applications/ui/qt/testing/qt_test_application.h"
#include "applications/ui/testing/stub_image_item.h"

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace vm {
namespace {

using testing::StubImageItem;

// Compares RGB only: alpha is masked off on both sides, so a colour constant matches with or
// without it. QRect's right() and bottom() are the last column and row inside the area, hence <=.
// The area has to lie within the image.
int pixelsOf(const QImage& image, QRgb colour, const QRect& area)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += (image.pixel(x, y) & 0xFFFFFFu) == (colour & 0xFFFFFFu) ? 1 : 0;
    return n;
}

TEST(ImageViewWidget, FailedPhotographShowsItsOutlineAndTheFailureText)
{
    (void)qtTestApplication();
    ImageView2D view;
    ImageViewWidget widget(view, nullptr);
    ASSERT_EQ(view.onCreate(&widget, nullptr), S_OK);
    widget.resize(400, 300);
    // The widget is never shown, and Qt holds back the resize event of a hidden widget, so the
    // view is given its size directly.
    view.setClientRect({0, 0, 400, 300});
    // A 300 x 200 photograph whose layers never come.
    view.setContentItem(std::make_shared<StubImageItem>(300, 200));
    view.setItemLoadFailed(E_FAIL);

    const QImage shot = widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.size(), QSize(400, 300));
    // Fitting 300 x 200 into 400 x 300 scales by 4/3 to about 400 x 267, which leaves a band of
    // some 16 px above the picture; (2, 2) lies in that band.
    EXPECT_EQ(shot.pixel(2, 2) & 0xFFFFFFu, kImageViewBackground);
    // The item's outline (the fitted 401 × 267 rectangle about the centre).
    EXPECT_GT(pixelsOf(shot, kPlaceholderGrey, shot.rect()), 300);
    // The text in its own grey near the centre.
    EXPECT_GT(pixelsOf(shot, kImageViewFailureTextColour, QRect(100, 130, 200, 40)), 0);
    view.onDestroy();
}

class LogDispatcher final : public ClientInputDispatcher {
public:
    HRESULT onMouse(IUnknown*, std::uint32_t, std::int32_t x, std::int32_t y) override
    {
        log.push_back("mouse " + std::to_string(x) + " " + std::to_string(y));
        return S_OK;
    }
    HRESULT onWheel(IUnknown*, std::uint32_t, std::int32_t x, std::int32_t y, std::int32_t delta) override
    {
        log.push_back("wheel " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(delta));
        return S_OK;
    }
    HRESULT onKey(IUnknown*, std::uint32_t up, std::uint32_t key) override
    {
        // A non-zero up means a release, so one method logs both directions.
        log.push_back((up ? "up " : "down ") + std::to_string(key));
        return S_OK;
    }
    std::vector<std::string> log;
};

TEST(ImageViewWidget, InputReachesTheDispatcherInClientPixels)
{
    (void)qtTestApplication();
    ImageView2D view;
    ImageViewWidget widget(view, nullptr);
    LogDispatcher dispatcher;
    ASSERT_EQ(view.onCreate(&widget, &dispatcher), S_OK);
    widget.resize(400, 300);

    // The 120 is the vertical angle delta, one notch of a common wheel; the pixel delta stays
    // empty.
    QWheelEvent wheel(QPointF(200, 150), widget.mapToGlobal(QPointF(200, 150)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&widget, &wheel);
    QMouseEvent move(QEvent::MouseMove, QPointF(10, 20), widget.mapToGlobal(QPointF(10, 20)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&widget, &move);
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Q, Qt::NoModifier, QStringLiteral("q"));
    QApplication::sendEvent(&widget, &down);
    QKeyEvent up(QEvent::KeyRelease, Qt::Key_Q, Qt::NoModifier, QStringLiteral("q"));
    QApplication::sendEvent(&widget, &up);

    // Order counts as well as content. Key_Q arrives as 81, the code of the capital letter,
    // although the event's text is a small q.
    EXPECT_EQ(dispatcher.log, (std::vector<std::string>{"wheel 200 150 120", "mouse 10 20", "down 81", "up 81"}));
    view.onDestroy();
}

TEST(ImageViewWidget, TabGoesToTheItemBeforeTheFocusMoves)
{
    (void)qtTestApplication();
    // The view and its dispatcher outlive the window, whose widget reads the
    // view when it goes.
    ImageView2D view;
    LogDispatcher dispatcher;
    QWidget window;
    auto* widget = new ImageViewWidget(view, nullptr, &window);
    auto* next = new QWidget(&window);
    next->setFocusPolicy(Qt::TabFocus);
    next->move(0, 320);
    widget->setFocusPolicy(Qt::StrongFocus);
    ASSERT_EQ(view.onCreate(widget, &dispatcher), S_OK);
    auto item = std::make_shared<StubImageItem>(300, 200);
    // The item claims 0x09, the plain tab code. Qt::Key_Tab has a different value, so the key must
    // be translated before the item sees it.
    item->handledKey = 0x09;
    view.setContentItem(item);
    window.show();
    widget->setFocus();

    QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
    QApplication::sendEvent(widget, &tab);
    EXPECT_EQ(item->keys, (std::vector<std::uint32_t>{0x09}));
    // A key the item has handled must not reach the dispatcher too.
    EXPECT_TRUE(dispatcher.log.empty());
    view.onDestroy();
}

} // namespace
} // namespace vm
