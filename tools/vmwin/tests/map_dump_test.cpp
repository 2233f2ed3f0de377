/*
 * Builds a MapView2D inside a MapViewWidget and checks the JSON that dumpWidget gives for it,
 * first without a source and then with two items. What the dump tells of the base map and the
 * markers comes from interfaces aggregated on those items. The view gets its window, loader and
 * client rectangle before any content, and it is painted before the second dump. Every look at the
 * map object takes a fresh dump, so a change to the view shows in the next one.
 */
#include "applications/ui/map_view_2d.h"
#include "applications/ui/qt/map_view_widget.h"
#include "applications/ui/qt/testing/qt_test_application.h"
#include "applications/ui/testing/empty_image_loader.h"
#include "applications/ui/testing/map_view_fakes.h"
#include "tools/vmwin/dump_writer.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

namespace vm {
namespace {

using vmwin::dumpWidget;

class StatusFace final : public ComObject<StatusFace, IBaseMapStatus> {
public:
    // Copies the whole struct when asked, so the test can fill status after creating the object.
    HRESULT getBaseMapStatus(BaseMapStatus* out) override
    {
        *out = status;
        return S_OK;
    }
    BaseMapStatus status;
};

class MarkerFace final : public ComObject<MarkerFace, IMapMarkerCount> {
public:
    // The fixed 5 differs from the 2 items and from the later counter's 3, so the dumped number
    // tells which source answered.
    std::int32_t getDrawnMarkerCount(IUnknown*) override { return 5; }
};

class NullWindow final : public SourceViewWindow {
public:
    IUnknown* windowObject() override { return nullptr; }
    // Redraw requests end here, which is why the test calls paint itself.
    void invalidate(bool) override {}
    void repaintNow() override {}
    bool renderTargetOutOfDate() override { return false; }
};

QJsonObject mapObjectOf(QWidget& widget)
{
    const QJsonObject node = dumpWidget(&widget, &widget);
    // EXPECT is used because a fatal assertion cannot stand in a function that returns a value. If
    // the map is missing, toObject gives an empty object and the caller's checks run against that.
    EXPECT_TRUE(node.value(QStringLiteral("map")).isObject()) << QJsonDocument(node).toJson().toStdString();
    EXPECT_TRUE(node.value(QStringLiteral("view2d")).isObject());
    return node.value(QStringLiteral("map")).toObject();
}

TEST(MapDump, TheMapObjectTellsTheBaseMapItemsAndMarkers)
{
    MapView2D view;
    MapViewWidget widget(view, nullptr);
    widget.resize(320, 200);
    NullWindow window;
    Holder<IViewImageLoader> loader;
    ASSERT_EQ((createObject<IViewImageLoader, testing::EmptyLoader>(loader.put())), S_OK);
    ASSERT_EQ(view.onCreate(&window, nullptr, loader.get()), S_OK);
    view.setClientRect({0, 0, 320, 200});

    // Without a source: no items, and nothing the base map would tell.
    QJsonObject map = mapObjectOf(widget);
    // The default of -1 makes a missing or non-numeric count fail instead of passing as 0.
    EXPECT_EQ(map.value(QStringLiteral("items")).toInt(-1), 0);
    for (const char* key : {"provider", "host", "port", "status", "prompt", "markers"})
        EXPECT_TRUE(map.value(QLatin1String(key)).isNull()) << key;

    Holder<testing::FakeSource> source;
    Holder<testing::FakeContent> content;
    ASSERT_EQ((createObject<testing::FakeSource, testing::FakeSource>(source.put())), S_OK);
    ASSERT_EQ((createObject<testing::FakeContent, testing::FakeContent>(content.put())), S_OK);
    content->source.retain(source.get());
    Holder<testing::FakeItem> base = source->add();
    base->width = 1 << 20;
    base->height = 1 << 20;
    base->fitScale = 512.0;
    Holder<StatusFace> status;
    ASSERT_EQ((createObject<StatusFace, StatusFace>(status.put())), S_OK);
    status->status.provider = u"OpenStreet";
    status->status.host = u"127.0.0.1";
    status->status.port = 8123;
    status->status.status = 401;
    status->status.prompt = true;
    base->aggregate = Holder<IUnknown>(status.get());
    Holder<testing::FakeItem> raster = source->add();
    Holder<MarkerFace> markers;
    ASSERT_EQ((createObject<MarkerFace, MarkerFace>(markers.put())), S_OK);
    raster->aggregate = Holder<IUnknown>(markers.get());
    // Both items and their aggregates are complete before the view receives the content.
    ASSERT_EQ(view.setViewObject(content.get()), S_OK);
    (void)view.paint();

    map = mapObjectOf(widget);
    EXPECT_EQ(map.value(QStringLiteral("provider")).toString(), QStringLiteral("OpenStreet"));
    EXPECT_EQ(map.value(QStringLiteral("host")).toString(), QStringLiteral("127.0.0.1"));
    EXPECT_EQ(map.value(QStringLiteral("port")).toInt(), 8123);
    EXPECT_EQ(map.value(QStringLiteral("status")).toInt(), 401);
    EXPECT_TRUE(map.value(QStringLiteral("prompt")).toBool());
    EXPECT_EQ(map.value(QStringLiteral("items")).toInt(), 2);
    EXPECT_EQ(map.value(QStringLiteral("markers")).toInt(), 5);
    // A tool drawn over the view that counts its markers comes first.
    view.setMarkerCounter([](IUnknown*) { return 3; });
    EXPECT_EQ(mapObjectOf(widget).value(QStringLiteral("markers")).toInt(), 3);

    // The view2d object is the base map's: its size, the fit about the
    // client centre.
    const QJsonObject view2d = dumpWidget(&widget, &widget).value(QStringLiteral("view2d")).toObject();
    EXPECT_EQ(view2d.value(QStringLiteral("image")).toArray(), (QJsonArray{1 << 20, 1 << 20}));
    EXPECT_EQ(view2d.value(QStringLiteral("client")).toArray(), (QJsonArray{320, 200}));
    EXPECT_EQ(view2d.value(QStringLiteral("scale")).toDouble(), 512.0);
    // Half the 320 by 200 client area: 320 / 2 = 160 and 200 / 2 = 100.
    EXPECT_EQ(view2d.value(QStringLiteral("offset")).toArray(), (QJsonArray{160.0, 100.0}));
    // The window and loader are declared after the view and so are destroyed before it; onDestroy
    // runs while both still exist.
    view.onDestroy();
}

} // namespace
} // namespace vm
