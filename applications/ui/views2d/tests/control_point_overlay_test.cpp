#include "applications/ui/views2d/control_point_overlay.h"

#include "applications/core/selection/selection_lookups.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vm {

// For the tests' comparisons of whole records.
static bool operator==(const MeasurementDisplayItem& l, const MeasurementDisplayItem& r)
{
    return l.x == r.x && l.y == r.y && l.pointIndex == r.pointIndex && l.measurementKey == r.measurementKey &&
           l.linked == r.linked && l.linkX == r.linkX && l.linkY == r.linkY;
}

namespace {

// The store as the overlay sees it, over a real one: reads pass through,
// and every call that would change the store is counted.
class WatchedStore final : public EmptyControlPointStoreOf<ComObject<WatchedStore, IControlPointStore>> {
public:
    Holder<IControlPointStoreData> inner;
    int changes = 0;
    int locks = 0;

    std::uint32_t getControlPointCount() override { return inner->getControlPointCount(); }
    ControlPoint* controlPointAt(std::uint32_t index) override { return inner->controlPointAt(index); }
    std::uint32_t getDistanceConstraintCount() override { return inner->getDistanceConstraintCount(); }
    DistanceConstraint* getDistanceConstraint(std::uint32_t index) override
    {
        return inner->getDistanceConstraint(index);
    }
    std::int32_t findControlPointById(std::int32_t id) override { return inner->findControlPointById(id); }
    const char16_t* getControlPointName(std::uint32_t index) override { return inner->getControlPointName(index); }
    ImageMeasurement* getImageMeasurements(std::uint32_t input, std::uint32_t* count, bool suggested) override
    {
        return inner->getImageMeasurements(input, count, suggested);
    }
    void lock() override
    {
        ++locks;
        inner->lock();
    }
    void unlock() override { inner->unlock(); }
    HRESULT triangulateControlPoint(std::uint32_t) override { return ++changes, E_UNEXPECTED; }
    bool setModified(bool) override { return ++changes, false; }
    HRESULT setMeasurementPosition(std::uint32_t, std::uint32_t, float, float, bool) override
    {
        return ++changes, E_UNEXPECTED;
    }
};

// Text calls as the painter received them; every character is 6 x 12.
class TextRecorder final : public ViewTextPainter {
public:
    struct Call {
        std::u16string text;
        ViewRect rect;
        std::uint32_t colour;
    };
    std::vector<Call> calls;

    bool measureText(const char16_t* text, ViewTextLayout, const ViewRect&, std::int32_t* width,
                     std::int32_t* height) override
    {
        *width = 6 * static_cast<std::int32_t>(std::u16string(text).size());
        *height = 12;
        return true;
    }
    bool drawText(const char16_t* text, ViewTextLayout, const ViewRect& rect, std::uint32_t colour) override
    {
        calls.push_back({text, rect, colour});
        return true;
    }
};

constexpr std::int32_t kWidth = 200;
constexpr std::int32_t kHeight = 120;

// A photograph view: normalised coordinates scaled by 100 about (100, 60)
// of a client area at the screen origin.
ImageViewContext photographView(std::int32_t image, std::uint64_t key = 0)
{
    ImageViewContext view;
    view.viewKind = ControlPointViewKind::Photograph;
    view.imageIndex = image;
    view.imageKey = key ? key : 1000 + static_cast<std::uint64_t>(image);
    view.rect = {0, 0, kWidth, kHeight};
    const double m[6] = {100.0, 0.0, 0.0, 100.0, 100.0, 60.0};
    for (int i = 0; i < 6; ++i)
        view.matrix[i] = m[i];
    return view;
}

struct OverlayFixture : ::testing::Test {
    void SetUp() override
    {
        ASSERT_EQ(S_OK, createControlPointStore(store.put()));
        ASSERT_EQ(S_OK, (createObject<WatchedStore, WatchedStore>(watched.put())));
        watched->inner = store;
        pixels.assign(static_cast<std::size_t>(kWidth) * kHeight, 0u);
    }

    ControlPointOverlaySources sources()
    {
        ControlPointOverlaySources s;
        s.store = [this](IControlPointStore** out) {
            *out = Holder<IControlPointStore>(watched.get()).detach();
            return S_OK;
        };
        s.highlight = [this](ControlPointHighlight* out) { *out = highlight; };
        s.distance = [this](const ImageViewContext&, std::int32_t id, double* length) {
            ++distanceCalls;
            *length = 12.34 + id;
            return S_OK;
        };
        return s;
    }

    // A point of the type, named when `name` is given; its index.
    std::int32_t addPoint(std::int32_t type = kControlPointTie, const char16_t* name = nullptr)
    {
        ControlPoint record{};
        std::uint32_t index = 0;
        EXPECT_EQ(S_OK, store->insertControlPoint(&record, 0xFFFFFFFFu, &index, nullptr));
        ControlPoint* p = store->controlPointAt(index);
        p->type = type;
        if (name) {
            StringHolder text;
            EXPECT_EQ(S_OK, setString(text, name));
            p->name = text.detach();
        }
        return static_cast<std::int32_t>(index);
    }
    void measure(std::int32_t point, std::uint32_t image, float x, float y, bool suggested = false)
    {
        ImageMeasurement m{x, y, {1.0f, 1.0f}, 0, point, 0};
        ASSERT_EQ(S_OK, store->addMeasurement(image, &m, nullptr, suggested, -1));
    }
    std::int32_t addConstraint(std::uint32_t kind, std::int32_t a, std::int32_t b, std::int32_t c = -1)
    {
        DistanceConstraint record{};
        record.kind = kind;
        record.endpoints[0] = a;
        record.endpoints[1] = b;
        record.endpoints[2] = c;
        record.endpoints[3] = -1;
        DistanceConstraint* added = nullptr;
        EXPECT_EQ(S_OK, store->addDistanceConstraint(&record, &added));
        return added ? added->id : -1;
    }

    ControlPointDrawSurface surface(ViewTextPainter* text = nullptr)
    {
        return {{pixels.data(), kWidth, kHeight}, text};
    }
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * kWidth + x]; }

    Holder<IControlPointStoreData> store;
    Holder<WatchedStore> watched;
    ControlPointHighlight highlight;
    int distanceCalls = 0;
    std::vector<std::uint32_t> pixels;
};

constexpr std::uint32_t kBlackPixel = 0xFF000000u;
constexpr std::uint32_t kGroupZeroRing = 0xFF0054A8u;
constexpr std::uint32_t kPinkRing = 0xFFFF55A1u;
constexpr std::uint32_t kSuggestedRing = 0xFF2B2B2Bu;
constexpr std::uint32_t kHoveredRing = 0xFF54A800u;

// Positions go through the view's matrix, lose the client origin and are
// truncated toward zero; each list keeps the image's order and keys.
TEST_F(OverlayFixture, PhotographListsMapMeasurementsToTheViewTruncated)
{
    const std::int32_t a = addPoint();
    const std::int32_t b = addPoint();
    measure(a, 3, 0.1239f, -0.25f);
    measure(b, 3, -1.255f, 0.4f);
    measure(a, 4, 0.0f, 0.0f, true);
    measure(b, 5, 0.0f, 0.0f, true);
    ControlPointOverlay overlay(sources());
    ImageViewContext view = photographView(3);
    view.rect = {10, 0, 10 + kWidth, kHeight};

    MeasurementDisplayLists lists;
    ASSERT_EQ(S_OK, overlay.collectMeasurementLists(view, &lists));
    ASSERT_EQ(2u, lists.defined.size());
    EXPECT_EQ(102, lists.defined[0].x); // 12.39 + 100 - 10
    EXPECT_EQ(35, lists.defined[0].y);
    EXPECT_EQ(-35, lists.defined[1].x); // -125.5 + 100 - 10, toward zero
    EXPECT_EQ(100, lists.defined[1].y);
    EXPECT_EQ(a, lists.defined[0].pointIndex);
    EXPECT_EQ(b, lists.defined[1].pointIndex);
    EXPECT_NE(lists.defined[0].measurementKey, lists.defined[1].measurementKey);
    EXPECT_EQ(0, lists.defined[0].linked);
    EXPECT_TRUE(lists.suggested.empty());

    ASSERT_EQ(S_OK, overlay.collectMeasurementLists(photographView(4), &lists));
    EXPECT_TRUE(lists.defined.empty());
    ASSERT_EQ(1u, lists.suggested.size());
    EXPECT_EQ(a, lists.suggested[0].pointIndex);
    EXPECT_EQ((MeasurementDisplayItem{100, 60, a, lists.suggested[0].measurementKey, 0, 0, 0}), lists.suggested[0]);
}

// The other kinds: kind 1 and the model tools' views through their
// collectors (defined only), the dashboard's sub-kind and kind 2 nothing.
TEST_F(OverlayFixture, ListsByViewKind)
{
    measure(addPoint(), 0, 0.0f, 0.0f);
    int planeCalls = 0, modelCalls = 0;
    ControlPointOverlaySources s = sources();
    s.planeCollector = [&](const ImageViewContext&, std::vector<MeasurementDisplayItem>* out) {
        ++planeCalls;
        out->push_back({1, 2, 0, 7, 0, 0, 0});
        return S_OK;
    };
    s.modelToolsCollector = [&](const ImageViewContext&, std::vector<MeasurementDisplayItem>* out) {
        ++modelCalls;
        out->push_back({3, 4, 0, 8, 1, 5, 6});
        return S_OK;
    };
    ControlPointOverlay overlay(s);
    struct Case {
        std::int32_t kind;
        std::int32_t subKind;
        std::size_t defined;
        int plane;
        int model;
    };
    const Case cases[] = {{1, 0, 1, 1, 0}, {1, kDashboardViewSubKind, 0, 1, 0}, {2, 0, 0, 1, 0}, {3, 0, 1, 1, 1}};
    for (const Case& c : cases) {
        ImageViewContext view = photographView(0);
        view.viewKind = c.kind;
        view.subKind = c.subKind;
        MeasurementDisplayLists lists;
        lists.suggested.push_back({});
        (void)overlay.collectMeasurementLists(view, &lists);
        EXPECT_EQ(c.defined, lists.defined.size()) << c.kind << "/" << c.subKind;
        EXPECT_TRUE(lists.suggested.empty()) << c.kind;
        EXPECT_EQ(c.plane, planeCalls) << c.kind;
        EXPECT_EQ(c.model, modelCalls) << c.kind;
    }
}

// Drawing and projecting read the store's positions as they are: no point
// is triangulated again, nothing in the store changes, and the projected
// point sits where the stored triangulation projects.
TEST_F(OverlayFixture, DrawingAndProjectingNeverChangeTheStore)
{
    const std::int32_t a = addPoint(kControlPointGround, u"A");
    const std::int32_t b = addPoint();
    const std::int32_t lonely = addPoint();
    measure(a, 0, -0.1f, 0.0f);
    measure(a, 1, 0.0f, 0.0f);
    measure(b, 0, 0.1f, 0.0f);
    measure(b, 1, 0.0f, 0.1f);
    measure(lonely, 0, 0.2f, 0.2f);
    addConstraint(0, a, b);
    // Stored positions (pixel coordinates of a 400 x 200 image, so that the
    // projection below is the identity on x and y).
    const double positions[3][4] = {{100, 50, 5, 1}, {-0.4, 20, 5, 1}, {30, 30, 5, 1}};
    for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 4; ++k) {
            store->controlPointAt(j)->measurements->position[k] = positions[j][k];
            store->controlPointAt(j)->localPosition[k] = positions[j][k];
        }
    ControlPointOverlaySources s = sources();
    s.camera = [](const ImageViewContext&, ImageCameraProjection* out) {
        out->width = 400;
        out->height = 200;
        out->project = [](const double p[4], double pixel[3]) {
            pixel[0] = p[0];
            pixel[1] = p[1];
            pixel[2] = p[2];
            return p[3] != 0.0;
        };
        return S_OK;
    };
    ControlPointOverlay overlay(s);
    const ImageViewContext view = photographView(0);
    ASSERT_EQ(S_OK, overlay.drawOverlay(view, surface()));
    std::vector<MeasurementDisplayItem> projected;
    ASSERT_EQ(S_OK, overlay.projectedPointsToScreen(view, &projected));

    EXPECT_EQ(0, watched->changes);
    EXPECT_GT(watched->locks, 0);
    // a and b are visible (b's x of -0.4 truncates to 0: inside); the point
    // with a single measurement is never shown as projected.
    ASSERT_EQ(2u, projected.size());
    EXPECT_EQ(a, projected[0].pointIndex);
    EXPECT_EQ(b, projected[1].pointIndex);
    // (100, 50) of 400 x 200 is (-0.25, -0.125) normalised.
    EXPECT_EQ(75, projected[0].x);
    EXPECT_EQ(47, projected[0].y);
    EXPECT_EQ(0xFFFFFFFFu, projected[0].measurementKey);
    EXPECT_EQ(projected[0].x, projected[0].linkX);
    const ImageOverlayRecord& entry = overlay.findRecord(view);
    ASSERT_EQ(3u, entry.points.size());
    EXPECT_EQ(u"A", std::u16string(stringText(entry.points[0].name)));
    EXPECT_EQ(u"point 1", std::u16string(stringText(entry.points[1].name)));
    EXPECT_FALSE(entry.points[2].visible);
}

// The base marker sits with its hot spot on the measurement: the black
// centre pixel, the group ring around it; kind 2 is pink, a suggestion
// dark grey; markers at the edges are clipped.
TEST_F(OverlayFixture, MarkersAreCopiedByGroupAndClipped)
{
    const std::int32_t tie = addPoint();
    const std::int32_t test = addPoint(kControlPointTest);
    const std::int32_t suggestedOnly = addPoint();
    const std::int32_t corner = addPoint();
    measure(tie, 0, 0.0f, 0.0f); // (100, 60)
    measure(test, 0, -0.5f, 0.0f); // (50, 60)
    measure(suggestedOnly, 1, 0.1f, 0.0f); // defined elsewhere, suggested here
    measure(suggestedOnly, 0, 0.5f, 0.0f, true); // (150, 60)
    measure(corner, 0, -1.0f, -0.6f); // (0, 0)
    ControlPointOverlay overlay(sources());
    MeasurementDisplayLists lists;
    ASSERT_EQ(S_OK, overlay.collectMeasurementLists(photographView(0), &lists));
    ASSERT_EQ(S_OK, overlay.drawMeasurementMarkers(photographView(0), lists, surface()));

    EXPECT_EQ(kBlackPixel, at(100, 60));
    EXPECT_EQ(0xFFFFFFFFu, at(101, 60));
    EXPECT_EQ(kGroupZeroRing, at(103, 60));
    EXPECT_EQ(kGroupZeroRing, at(100, 57));
    EXPECT_EQ(0u, at(105, 60)); // outside the 9 x 9 marker
    EXPECT_EQ(kPinkRing, at(47, 60));
    EXPECT_EQ(kSuggestedRing, at(153, 60));
    EXPECT_EQ(kBlackPixel, at(0, 0));
    EXPECT_EQ(kGroupZeroRing, at(3, 0));
    EXPECT_EQ(0u, at(kWidth - 1, kHeight - 1));
}

// A point whose measurements are switched off (flags other than 0 without
// bit 0) shows no marker, nor its suggestions.
TEST_F(OverlayFixture, SwitchedOffPointsAreNotDrawn)
{
    const std::int32_t p = addPoint();
    measure(p, 0, 0.0f, 0.0f);
    measure(p, 1, 0.0f, 0.0f);
    measure(p, 2, 0.5f, 0.0f, true);
    store->controlPointAt(p)->measurements->flags = 0x2;
    ControlPointOverlay overlay(sources());
    for (std::int32_t image : {0, 2}) {
        MeasurementDisplayLists lists;
        ASSERT_EQ(S_OK, overlay.collectMeasurementLists(photographView(image), &lists));
        ASSERT_EQ(S_OK, overlay.drawMeasurementMarkers(photographView(image), lists, surface()));
    }
    EXPECT_EQ(std::vector<std::uint32_t>(pixels.size(), 0u), pixels);
}

// Hovered and selected give the state rings: hovered by point, selected by
// measurement key; both give state 3, whose ring is hovered green.
TEST_F(OverlayFixture, HoverAndSelectionDrawStateRings)
{
    const std::int32_t p = addPoint();
    const std::int32_t q = addPoint(kControlPointTest);
    measure(p, 0, 0.0f, 0.0f); // (100, 60)
    measure(q, 0, -0.5f, 0.0f); // (50, 60)
    ControlPointOverlay overlay(sources());
    MeasurementDisplayLists lists;
    ASSERT_EQ(S_OK, overlay.collectMeasurementLists(photographView(0), &lists));
    ASSERT_EQ(S_OK, createSingleControlPointSet(highlight.hoveredPoints.put(),
                                                static_cast<std::uint32_t>(store->controlPointAt(p)->id)));
    ASSERT_EQ(S_OK, createMeasurementSet(highlight.selectedMeasurements.put()));
    ASSERT_EQ(S_OK, highlight.selectedMeasurements->add(lists.defined[0].measurementKey, MeasurementValues{}));
    ASSERT_EQ(S_OK, highlight.selectedMeasurements->add(lists.defined[1].measurementKey, MeasurementValues{}));
    ASSERT_EQ(S_OK, overlay.drawMeasurementMarkers(photographView(0), lists, surface()));

    EXPECT_EQ(kHoveredRing, at(104, 60)); // state 3 (13 x 13 ring at radius 4)
    EXPECT_EQ(0xFFFFFFFFu, at(106, 60)); // its outer white border
    EXPECT_EQ(kBlackPixel, at(100, 60)); // the centre stays visible
    EXPECT_EQ(kPinkRing, at(54, 60)); // state 2 of the pink group
}

// Names: the stored name or "point N", first in dark grey one pixel right
// and down, then every name in white; link lines in the accent orange.
TEST_F(OverlayFixture, NamesShadowedAndLinkLines)
{
    const std::int32_t named = addPoint(kControlPointTie, u"Tower");
    const std::int32_t unnamed = addPoint();
    measure(named, 0, 0.0f, 0.0f); // (100, 60)
    measure(unnamed, 0, -0.5f, -0.5f); // (50, 10)
    ControlPointOverlay overlay(sources());
    MeasurementDisplayLists lists;
    ASSERT_EQ(S_OK, overlay.collectMeasurementLists(photographView(0), &lists));
    lists.defined[1].linked = 1;
    lists.defined[1].linkX = 80;
    lists.defined[1].linkY = 10;
    TextRecorder text;
    ASSERT_EQ(S_OK, overlay.drawMeasurementMarkers(photographView(0), lists, surface(&text)));

    ASSERT_EQ(4u, text.calls.size());
    EXPECT_EQ(u"Tower", text.calls[0].text);
    EXPECT_EQ((ViewRect{105, 65, 135, 77}), text.calls[0].rect);
    EXPECT_EQ(kMarkerNameShadow, text.calls[0].colour);
    EXPECT_EQ(u"point 1", text.calls[1].text);
    EXPECT_EQ((ViewRect{55, 15, 97, 27}), text.calls[1].rect);
    EXPECT_EQ(u"Tower", text.calls[2].text);
    EXPECT_EQ((ViewRect{104, 64, 134, 76}), text.calls[2].rect);
    EXPECT_EQ(kMarkerNameColour, text.calls[2].colour);
    EXPECT_EQ(kMarkerNameColour, text.calls[3].colour);
    EXPECT_EQ(kLinkLineColour, at(70, 10));
    EXPECT_EQ(kLinkLineColour, at(79, 10));
}

} // namespace
} // namespace vm
