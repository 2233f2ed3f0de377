#include "applications/ui/views2d/control_point_overlay.h"

#include "applications/core/selection/selection_lookups.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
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

// Two points measured in images 0 and 1, one more measured in image 1
// only; the view shows image 0 with a at (50, 60) and b at (150, 60).
struct ConstraintFixture : OverlayFixture {
    void SetUp() override
    {
        OverlayFixture::SetUp();
        a = addPoint();
        b = addPoint();
        c = addPoint();
        measure(c, 1, 0.2f, 0.2f);
        measure(a, 0, -0.5f, 0.0f);
        measure(b, 0, 0.5f, 0.0f);
        measure(a, 1, 0.0f, 0.0f);
        measure(b, 1, 0.1f, 0.0f);
        // Measured twice, a and b have their positions.
        store->controlPointAt(static_cast<std::uint32_t>(a))->triangulated = 1;
        store->controlPointAt(static_cast<std::uint32_t>(b))->triangulated = 1;
    }
    HRESULT draw(ControlPointOverlay& overlay, ViewTextPainter* text = nullptr)
    {
        pixels.assign(pixels.size(), 0u);
        return overlay.drawOverlay(photographView(0), surface(text));
    }
    std::int32_t a = -1, b = -1, c = -1;
};

constexpr std::uint32_t kLight = kConstraintDashLight;

// The items of a photograph: end slots hold the point index and its
// position in the image's list; an end not measured in the image hides the
// item; only a distance whose ends are both measured twice gets a length.
TEST_F(ConstraintFixture, DisplayItemsOfAPhotograph)
{
    const std::int32_t ab = addConstraint(0, a, b);
    addConstraint(0, a, c);
    addConstraint(1, a, b, c);
    ControlPointOverlay overlay(sources());
    MeasurementDisplayLists lists;
    ASSERT_EQ(S_OK, overlay.collectMeasurementLists(photographView(0), &lists));
    const std::vector<ConstraintDisplayItem>* items = nullptr;
    ASSERT_EQ(S_OK, overlay.constraintDisplayItems(photographView(0), lists, &items));
    ASSERT_EQ(3u, items->size());
    const ConstraintDisplayItem& first = (*items)[0];
    EXPECT_EQ(0, first.constraintIndex);
    EXPECT_EQ(1, first.visible);
    EXPECT_EQ(a, first.ends[0].point);
    EXPECT_EQ(0, first.ends[0].listPosition);
    EXPECT_EQ(b, first.ends[1].point);
    EXPECT_EQ(1, first.ends[1].listPosition);
    EXPECT_EQ(-1, first.ends[2].point);
    EXPECT_EQ(1, first.hasValue);
    EXPECT_FLOAT_EQ(static_cast<float>(12.34 + ab), first.displayValue);
    EXPECT_EQ(u"unit", std::u16string(stringText(first.units)));
    // c has one measurement, and none in image 0.
    EXPECT_EQ(0, (*items)[1].visible);
    EXPECT_EQ(0, (*items)[1].hasValue);
    EXPECT_EQ(-1, (*items)[1].ends[1].listPosition);
    EXPECT_EQ(0, (*items)[2].visible);
    EXPECT_EQ(0, (*items)[2].hasValue);
    EXPECT_EQ(1, distanceCalls);
}

// A point in use without a position gets no length, as the constraint
// panel asks for other points then; disabled or triangulated it does.
TEST_F(ConstraintFixture, AnEnabledUntriangulatedEndHasNoLength)
{
    addConstraint(0, a, b);
    struct Case {
        bool enabled;
        bool triangulated;
        std::uint8_t hasValue;
    };
    const Case cases[] = {{true, false, 0}, {true, true, 1}, {false, false, 1}};
    for (const Case& k : cases) {
        ControlPoint* p = store->controlPointAt(static_cast<std::uint32_t>(b));
        p->measurements->flags = k.enabled ? (p->measurements->flags | kMeasurementListEnabled)
                                           : (p->measurements->flags & ~kMeasurementListEnabled);
        p->triangulated = k.triangulated ? 1 : 0;
        ControlPointOverlay overlay(sources());
        MeasurementDisplayLists lists;
        ASSERT_EQ(S_OK, overlay.collectMeasurementLists(photographView(0), &lists));
        const std::vector<ConstraintDisplayItem>* items = nullptr;
        ASSERT_EQ(S_OK, overlay.constraintDisplayItems(photographView(0), lists, &items));
        ASSERT_EQ(1u, items->size());
        EXPECT_EQ(k.hasValue, (*items)[0].hasValue) << k.enabled << k.triangulated;
    }
}

// A distance is a dashed line of the light colour and orange; hovered it is
// three pixels thick; selected and not hovered its dashes are blue.
TEST_F(ConstraintFixture, DistanceLinesAreDashedAndThickerWhenHoveredOrSelected)
{
    const std::int32_t id = addConstraint(0, a, b);
    ControlPointOverlay overlay(sources());
    ASSERT_EQ(S_OK, draw(overlay));
    const std::uint32_t pair[2] = {at(80, 60), at(81, 60)};
    EXPECT_TRUE((pair[0] == kLight && pair[1] == kConstraintDashPlain) ||
                (pair[1] == kLight && pair[0] == kConstraintDashPlain));
    EXPECT_EQ(0u, at(80, 59));
    EXPECT_EQ(0u, at(80, 61));

    ASSERT_EQ(S_OK, createSingleDistanceConstraintSet(highlight.hoveredConstraints.put(), id));
    ASSERT_EQ(S_OK, draw(overlay));
    EXPECT_NE(0u, at(80, 59));
    EXPECT_NE(0u, at(80, 61));
    EXPECT_EQ(0u, at(80, 58));
    EXPECT_TRUE(at(80, 60) == kConstraintDashPlain || at(81, 60) == kConstraintDashPlain);

    highlight.selectedConstraints = std::move(highlight.hoveredConstraints);
    ASSERT_EQ(S_OK, draw(overlay));
    EXPECT_TRUE(at(80, 60) == kConstraintDashSelected || at(81, 60) == kConstraintDashSelected);
    EXPECT_NE(0u, at(80, 61));
}

// A constraint of a type the overlay does not know is passed over: the
// constraints after it and every marker are drawn all the same. Hidden
// ones are not drawn.
TEST_F(ConstraintFixture, AnUnknownConstraintTypeIsSkippedAndTheRestDrawn)
{
    addConstraint(0, a, c);
    addConstraint(0, a, b);
    store->getDistanceConstraint(0)->kind = 9;
    store->getDistanceConstraint(0)->endpoints[1] = b;
    ControlPointOverlay overlay(sources());
    ASSERT_EQ(S_OK, draw(overlay));
    EXPECT_NE(0u, at(80, 60));
    EXPECT_EQ(kBlackPixel, at(50, 60));
    EXPECT_EQ(kBlackPixel, at(150, 60));

    store->getDistanceConstraint(1)->kind = kConstraintKindDisabled;
    overlay.clearConstraintCache();
    ASSERT_EQ(S_OK, draw(overlay));
    EXPECT_EQ(0u, at(80, 60));
    EXPECT_EQ(kBlackPixel, at(150, 60));
}

// An angle draws its two legs; its items carry no length.
TEST_F(ConstraintFixture, AnglesDrawTwoLegs)
{
    const std::int32_t d = addPoint();
    measure(d, 0, 0.0f, 0.5f); // (100, 110)
    addConstraint(1, a, d, b);
    ControlPointOverlay overlay(sources());
    ASSERT_EQ(S_OK, draw(overlay));
    EXPECT_NE(0u, at(75, 85)); // a → d
    EXPECT_NE(0u, at(125, 85)); // d → b
    EXPECT_EQ(0u, at(100, 60)); // no line a → b
    EXPECT_EQ(0, distanceCalls);
}

// The label "%.1f units" stands clear of the segment's obstacles, drawn in
// black one pixel right and down, then in white; a distance without a
// length has no label.
TEST_F(ConstraintFixture, DistanceLabelsAreShadowedAndClearOfTheSegment)
{
    const std::int32_t id = addConstraint(0, a, b);
    ControlPointOverlaySources s = sources();
    s.units = [](const ImageViewContext&, IString** out) { return createStaticString(out, u"m"); };
    ControlPointOverlay overlay(s);
    TextRecorder text;
    ASSERT_EQ(S_OK, draw(overlay, &text));
    std::vector<TextRecorder::Call> labels;
    for (const auto& call : text.calls)
        if (call.text.find(u" m") != std::u16string::npos)
            labels.push_back(call);
    ASSERT_EQ(2u, labels.size());
    char expected[32];
    std::snprintf(expected, sizeof expected, "%.1f m", 12.34 + id);
    EXPECT_EQ(std::u16string(expected, expected + std::strlen(expected)), labels[0].text);
    EXPECT_EQ(kLabelShadow, labels[0].colour);
    EXPECT_EQ(kLabelColour, labels[1].colour);
    EXPECT_EQ(labels[0].rect.left, labels[1].rect.left + 1);
    EXPECT_EQ(labels[0].rect.top, labels[1].rect.top + 1);
    // Moved off the line along the normal (down in the view), past the
    // midpoint's square.
    EXPECT_EQ(100, (labels[1].rect.left + labels[1].rect.right) / 2);
    EXPECT_GE(labels[1].rect.top, 67);

    ControlPointOverlay without(sources());
    store->controlPointAt(b)->measurements->count = 1; // as if measured once
    TextRecorder none;
    ASSERT_EQ(S_OK, draw(without, &none));
    for (const auto& call : none.calls)
        EXPECT_EQ(std::u16string::npos, call.text.find(u"unit")) << std::string(call.text.begin(), call.text.end());
    EXPECT_NE(0u, at(80, 60));
}

// Segments up to 40 pixels have three obstacles, longer ones five; every
// placed text avoids them and the texts placed before it.
TEST(ConstraintLabels, ObstaclesByLengthAndTextsApart)
{
    const BufferSize sizes[4] = {{20, 10}, {20, 10}, {30, 12}, {30, 12}};
    for (float length : {40.0f, 41.0f, 120.0f}) {
        const ConstraintLabelPlacement p = placeConstraintLabels(10.0f, 50.0f, 10.0f + length, 50.0f, sizes);
        EXPECT_EQ(length > 40.0f ? 5 : 3, p.obstacleCount) << length;
        for (int i = 0; i < 4; ++i) {
            ASSERT_TRUE(p.placed[i]);
            EXPECT_EQ(sizes[i].width, p.rects[i].right - p.rects[i].left);
            for (int j = 0; j < i; ++j) {
                const ViewRect& r = p.rects[i];
                const ViewRect& q = p.rects[j];
                EXPECT_FALSE(r.left < q.right && q.left < r.right && r.top < q.bottom && q.top < r.bottom)
                    << length << ": " << i << " meets " << j;
            }
        }
        // The midpoint texts stay on the normal through the midpoint.
        EXPECT_EQ(static_cast<std::int32_t>(std::lround(10.0f + length / 2)), (p.rects[2].left + p.rects[2].right) / 2);
        EXPECT_GT(p.rects[2].top, 50);
        EXPECT_LT(p.rects[3].bottom, 50);
    }
    const BufferSize none[4] = {};
    EXPECT_FALSE(placeConstraintLabels(0, 0, 0, 0, sizes).placed[2]);
    EXPECT_FALSE(placeConstraintLabels(0, 0, 50, 0, none).placed[2]);
}

// The cache: one record per image key, built once; a key shown with
// another index or kind starts over; a seventeenth image takes the record
// used longest ago; clearing makes every record build again.
TEST_F(ConstraintFixture, CacheRecordsByImageLeastRecentlyUsed)
{
    addConstraint(0, a, b);
    ControlPointOverlay overlay(sources());
    const MeasurementDisplayLists lists;
    const std::vector<ConstraintDisplayItem>* items = nullptr;
    for (int image = 0; image < ControlPointOverlay::kCacheSize; ++image) {
        overlay.nextFrame();
        ASSERT_EQ(S_OK, overlay.constraintDisplayItems(photographView(image), lists, &items));
    }
    EXPECT_EQ(16, distanceCalls);
    overlay.nextFrame();
    ASSERT_EQ(S_OK, overlay.constraintDisplayItems(photographView(0), lists, &items)); // stamped anew
    EXPECT_EQ(16, distanceCalls);
    overlay.nextFrame();
    ASSERT_EQ(S_OK, overlay.constraintDisplayItems(photographView(16), lists, &items));
    EXPECT_EQ(17, distanceCalls);
    int holdsImage1 = 0, holdsImage16 = 0, holdsImage0 = 0;
    for (int i = 0; i < ControlPointOverlay::kCacheSize; ++i) {
        holdsImage0 += overlay.record(i).imageKey == 1000;
        holdsImage1 += overlay.record(i).imageKey == 1001;
        holdsImage16 += overlay.record(i).imageKey == 1016;
    }
    EXPECT_EQ(1, holdsImage0);
    EXPECT_EQ(0, holdsImage1);
    EXPECT_EQ(1, holdsImage16);
    EXPECT_EQ(overlay.frame(), overlay.findRecord(photographView(16)).lastUse);

    ImageViewContext moved = photographView(2);
    moved.imageIndex = 1;
    ASSERT_EQ(S_OK, overlay.constraintDisplayItems(moved, lists, &items));
    EXPECT_EQ(18, distanceCalls);
    EXPECT_EQ(1, overlay.findRecord(moved).imageIndex);

    overlay.clearConstraintCache();
    ASSERT_EQ(S_OK, overlay.constraintDisplayItems(photographView(16), lists, &items));
    EXPECT_EQ(19, distanceCalls);
}

// What the control-point tool reaches: a copy of the view's items with the
// lists collected for it, and the drawing over the registry's paint data.
TEST_F(ConstraintFixture, TheToolsEntryPoints)
{
    addConstraint(0, a, b);
    ControlPointOverlay overlay(sources());
    std::vector<ConstraintDisplayItem> items;
    ASSERT_EQ(S_OK, overlay.constraintDisplayItems(photographView(0), &items));
    ASSERT_EQ(1u, items.size());
    EXPECT_EQ(1, items[0].visible);
    EXPECT_EQ(1, items[0].ends[1].listPosition);
    EXPECT_EQ(E_POINTER, overlay.constraintDisplayItems(photographView(0), nullptr));

    ImageDrawContext paint{pixels.data(), kWidth, kHeight, nullptr};
    const std::uint32_t before = overlay.frame();
    ASSERT_EQ(S_OK, overlay.drawOverlay(photographView(0), &paint, nullptr));
    EXPECT_EQ(before + 1, overlay.frame());
    EXPECT_EQ(kBlackPixel, at(50, 60));
    EXPECT_NE(0u, at(80, 60));
    EXPECT_EQ(E_POINTER, overlay.drawOverlay(photographView(0), nullptr, nullptr));
    ImageDrawContext empty{};
    EXPECT_EQ(E_INVALIDARG, overlay.drawOverlay(photographView(0), &empty, nullptr));
}

// An end point past the store's points hides its item and gets no length;
// the drawing goes on.
TEST_F(ConstraintFixture, EndPointsPastTheStoreAreNotShown)
{
    addConstraint(0, a, b);
    store->getDistanceConstraint(0)->endpoints[1] = 1000;
    addConstraint(0, b, a);
    ControlPointOverlay overlay(sources());
    std::vector<ConstraintDisplayItem> items;
    ASSERT_EQ(S_OK, overlay.constraintDisplayItems(photographView(0), &items));
    ASSERT_EQ(2u, items.size());
    EXPECT_EQ(0, items[0].visible);
    EXPECT_EQ(0, items[0].hasValue);
    EXPECT_EQ(-1, items[0].ends[1].listPosition);
    EXPECT_EQ(1, items[1].visible);
    EXPECT_EQ(1, distanceCalls);
    ASSERT_EQ(S_OK, draw(overlay));
    EXPECT_NE(0u, at(80, 60));
}

} // namespace
} // namespace vm
