/*
 * Tests a MapViewWidget joined to a MapView2D, with fakes for the loader, content and source. The
 * fixture wires these together, and each test either grabs the widget and checks colours at chosen
 * pixels, or sends Qt events and reads the dispatcher's log. Until a test calls setViewObject the
 * view has no source, and the widget paints the hint instead of a map. Failures are reported by
 * hand to a record's requester, so no real loading is needed.
 */
#include "applications/ui/qt/map_view_widget.h"

#include "applications/ui/qt/testing/qt_test_application.h"
#include "applications/ui/testing/empty_image_loader.h"
#include "applications/ui/testing/map_view_fakes.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {
namespace {

// Compares RGB without alpha. The area's last row and column are included, and the whole area has
// to lie inside the image.
int pixelsOf(const QImage& image, QRgb colour, const QRect& area)
{
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += (image.pixel(x, y) & 0xFFFFFFu) == (colour & 0xFFFFFFu) ? 1 : 0;
    return n;
}

class LogDispatcher final : public ClientInputDispatcher {
public:
    HRESULT onMouse(IUnknown*, std::uint32_t, std::int32_t x, std::int32_t y) override
    {
        log.push_back("mouse " + std::to_string(x) + " " + std::to_string(y));
        return S_OK;
    }
    HRESULT onWheel(IUnknown* host, std::uint32_t, std::int32_t x, std::int32_t y, std::int32_t delta) override
    {
        // Only the wheel records its host, so hosts has one entry for each wheel event however
        // many mouse events are sent.
        hosts.push_back(host);
        log.push_back("wheel " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(delta));
        return S_OK;
    }
    HRESULT onKey(IUnknown*, std::uint32_t up, std::uint32_t key) override
    {
        log.push_back((up ? "up " : "down ") + std::to_string(key));
        return S_OK;
    }
    std::vector<std::string> log;
    std::vector<IUnknown*> hosts;
};

// Members are destroyed in reverse order, so the widget goes before the view it refers to, and the
// view before the holders. Keep that order when adding members.
struct MapWidgetFixture : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ((createObject<IViewImageLoader, testing::EmptyLoader>(loader.put())), S_OK);
        ASSERT_EQ((createObject<testing::FakeSource, testing::FakeSource>(source.put())), S_OK);
        ASSERT_EQ((createObject<testing::FakeContent, testing::FakeContent>(content.put())), S_OK);
        // The source is attached to the content here, but the view sees neither until a test
        // passes the content to setViewObject.
        content->source.retain(source.get());
        ASSERT_EQ(view.onCreate(&widget, &dispatcher, loader.get()), S_OK);
        widget.resize(400, 300);
        view.setClientRect({0, 0, 400, 300});
        // Counts its calls and paints only the left half blue: in an area 400 wide, x from 0 to
        // 199. The right half then shows what the widget itself painted beneath.
        widget.setHintPainter([this](QPainter& painter, const QRect& area) {
            ++hints;
            painter.fillRect(area.adjusted(0, 0, -area.width() / 2, 0), QColor(0, 0, 255));
        });
    }
    // Parts the view from widget, dispatcher and loader while all of them are still alive.
    void TearDown() override { view.onDestroy(); }

    QImage shot() { return widget.grab().toImage().convertToFormat(QImage::Format_RGB32); }

    // The application before the widget.
    bool application = ((void)qtTestApplication(), true);
    Holder<IViewImageLoader> loader;
    Holder<testing::FakeSource> source;
    Holder<testing::FakeContent> content;
    MapView2D view;
    MapViewWidget widget{view, nullptr};
    LogDispatcher dispatcher;
    int hints = 0;
};

TEST_F(MapWidgetFixture, WithoutASourceThePaneHintShows)
{
    const QImage image = shot();
    // One grab, one call: the hint is painted once for each paint.
    EXPECT_EQ(hints, 1);
    EXPECT_EQ(image.pixel(300, 150) & 0xFFFFFFu, kImageViewBackground);
    EXPECT_EQ(image.pixel(50, 150) & 0xFFFFFFu, 0x0000FFu);
}

TEST_F(MapWidgetFixture, ThePlacedItemsAreComposedOverTheBaseMapWithTheFailureText)
{
    Holder<testing::FakeItem> base = source->add();
    // The 400 here times the raster's placement factor of 0.25 gives the 100 px of the outline
    // looked for below.
    base->fitScale = 400.0;
    base->fallback = testing::solidPicture(2, 2, 0xFF00FF00u);
    Holder<testing::FakeItem> raster = source->add();
    raster->width = 100;
    raster->height = 100;
    source->placements = {Affine2D{}, Affine2D{0.25, 0.0, 0.0, 0.25, 0.0, 0.0}};
    ASSERT_EQ(view.setViewObject(content.get()), S_OK);
    // Record 1 is the second item added, the raster; the base map at index 0 does not fail.
    ASSERT_EQ(view.record(1)->requester->onImageFailed(1, E_FAIL, 0, 0, 0), S_OK);

    const QImage image = shot();
    EXPECT_EQ(hints, 0);
    // A corner far from the centred raster, so the base map's green fallback must show there.
    EXPECT_EQ(image.pixel(5, 5) & 0xFFFFFFu, 0x00FF00u);
    // The failed raster's grey outline, 100 px square about the centre,
    // and the text in its own grey.
    EXPECT_GT(pixelsOf(image, kPlaceholderGrey, QRect(140, 90, 120, 120)), 300);
    // The raster's square covers about 150 to 250 across and 100 to 200 down, so this strip runs
    // through its middle.
    EXPECT_GT(pixelsOf(image, kImageViewFailureTextColour, QRect(100, 130, 200, 40)), 0);
    // Read after shot(), since the grab is what makes the widget paint.
    EXPECT_TRUE(widget.lastPaint().showFailedText);
}

TEST_F(MapWidgetFixture, InputReachesTheDispatcherWithTheViewsHost)
{
    QWheelEvent wheel(QPointF(200, 150), widget.mapToGlobal(QPointF(200, 150)), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(&widget, &wheel);
    QMouseEvent move(QEvent::MouseMove, QPointF(10, 20), widget.mapToGlobal(QPointF(10, 20)), Qt::NoButton,
                     Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&widget, &move);
    EXPECT_EQ(dispatcher.log, (std::vector<std::string>{"wheel 200 150 120", "mouse 10 20"}));
    // Checked with ASSERT because the next step indexes the vector.
    ASSERT_EQ(dispatcher.hosts.size(), 1u);
    // The navigators find the map's kind through the host.
    IViewNavigation2D* navigation = borrowInterface<IViewNavigation2D>(dispatcher.hosts[0]);
    ASSERT_NE(navigation, nullptr);
    EXPECT_EQ(navigation->getViewKind(), kMapViewKind);
}

} // namespace
} // namespace vm
