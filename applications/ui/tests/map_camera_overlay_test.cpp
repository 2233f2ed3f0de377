// The map views' camera overlay: the map plane (with the latitude held off
// the poles), the slot cache (least recently drawn view replaced, a taken
// slot rebuilt), picking, the sprites' premultiplication, tint and centre,
// drawing over a map view and not over others, the events, the hit test
// and the click; and the positions built from the inputs' GPS priors and a
// georeferenced component's cameras.
#include "applications/ui/map_camera_overlay.h"
#include "applications/ui/map_camera_positions.h"

#include "applications/coordsys/coordinate_system.h"
#include "applications/core/math/ellipsoid.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/selection/selection_posting.h"
#include "applications/document/component/component.h"
#include "applications/document/component/input_record_table.h"
#include "applications/imaging/input/testing/fake_image_input.h"
#include "applications/imaging/input/testing/sfm_pipeline_stub.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vm {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Pi rounded to float and widened back, about 3.14159274101. The expected map coordinates divide
// by it, so longitude kPi gives kPi / kFloatPi * 0.5, about 0.499999986 rather than 0.5. That gap
// of 1.4e-8 is far above the 1e-12 tolerance on x, so the two constants cannot be swapped.
constexpr double kFloatPi = static_cast<double>(3.1415927f);

double radians(double degrees) { return degrees * kPi / 180.0; }

// A 2-D view's transform face: its kind and its view matrix.
class FakeView final : public ComObject<FakeView, IViewScale> {
public:
    // Starts as the kind the overlay accepts. mapView(0) gives a view that is alike in every other
    // respect, so a test can show that the kind alone decides.
    std::int32_t kind = kCameraOverlayViewKind;
    ItemViewState state;

    std::int32_t getViewKind() override { return kind; }
    // Apart from the kind and getNavigationState, the getters here refuse with E_NOTIMPL. An
    // overlay that came to depend on one of them would fail these tests until this fake answers
    // it.
    HRESULT getViewState(NavigatorViewState*) override { return E_NOTIMPL; }
    HRESULT setViewState(const NavigatorViewState&, std::int32_t) override { return E_NOTIMPL; }
    HRESULT getImageSize(std::int32_t*, std::int32_t*) override { return E_NOTIMPL; }
    HRESULT getClientSize(std::int32_t*, std::int32_t*) override { return E_NOTIMPL; }
    HRESULT getCurrentItem(IUnknown**) override { return E_NOTIMPL; }
    void detachView() override {}
    // Hands out a copy of `state`, so a test can alter its own copy, as the marker count test does
    // with `window`, without changing the view.
    HRESULT getNavigationState(ItemViewState* out) override
    {
        *out = state;
        return S_OK;
    }
    HRESULT setNavigationState(const ViewState2D&, const Affine2D&) override { return E_NOTIMPL; }
};

// A view of scale 100 about (50, 40): map point (x, y) at (100x + 50, 100y + 40).
Holder<FakeView> mapView(std::int32_t kind = kCameraOverlayViewKind)
{
    Holder<FakeView> view(new FakeView);
    view->kind = kind;
    view->state.matrix = Affine2D{100.0, 0.0, 0.0, 100.0, 50.0, 40.0};
    // The client area has the same 100 by 80 pixels as the fixture's canvas. Keep the two in step,
    // or points that count as inside the view could fall outside the buffer.
    view->state.client = ClientRect2D{0, 0, 100, 80};
    return view;
}

// Plays the part of the application behind the overlay. Tests fill in the records, tools, sets and
// keys, and then read the counters and logs to see which calls the overlay made and in what order.
struct FakeHost final : CameraOverlayHost {
    std::vector<CameraPositionRecord> records;
    // Input index held by each editor tool slot, with -1 for an empty slot. An index may lie past
    // the end of `records`; one test relies on that.
    std::array<std::int32_t, kEditorToolSlots> tools{-1, -1, -1, -1};
    Holder<IUnknown> selection;
    Holder<IUnknown> highlight;
    std::uint32_t keys = 0;
    // Counts the calls of cameraPositions. It is the only way the tests see whether a draw used
    // the kept positions or asked for new ones.
    int rebuilds = 0;
    // Each hovered input in call order, with -1 logged when the hover is cleared. The length of
    // the log also shows that a refused hit test reported nothing.
    std::vector<std::int32_t> hovered;
    std::vector<std::pair<std::int32_t, std::uint32_t>> selected;
    int deselected = 0;
    int refreshed = 0;

    HRESULT cameraPositions(std::vector<CameraPositionRecord>& out) override
    {
        ++rebuilds;
        out = records;
        return S_OK;
    }
    // The slot indexes the array unchecked, so it must lie in 0 to kEditorToolSlots - 1.
    std::int32_t toolCamera(std::int32_t slot) override { return tools[static_cast<std::size_t>(slot)]; }
    // A temporary holder is detached into `out`, which gives the caller a reference of its own
    // while the host keeps its member. When no set was assigned the result is still S_OK, with a
    // null pointer, so the overlay has to cope with success and no set.
    HRESULT currentSet(bool isHighlight, IUnknown** out) override
    {
        *out = Holder<IUnknown>(isHighlight ? highlight.get() : selection.get()).detach();
        return S_OK;
    }
    HRESULT setHoveredCamera(std::int32_t input) override
    {
        hovered.push_back(input);
        return S_OK;
    }
    bool linkShown() override { return false; }
    std::uint32_t heldKeys() override { return keys; }
    HRESULT selectCamera(std::int32_t input, std::uint32_t mode) override
    {
        selected.emplace_back(input, mode);
        return S_OK;
    }
    HRESULT deselectCameras() override
    {
        ++deselected;
        return S_OK;
    }
    void refreshStatus() override { ++refreshed; }
    bool jobMovesCameras(void*) override { return true; }
};

// Bitmaps: 412 a 3 x 3 white square, half transparent at its corners; 413
// a 5 x 5 ring of white.
HRESULT testBitmaps(std::uint32_t id, SpriteBitmap& out)
{
    // An odd size gives the marker a true middle pixel. The tests sample that pixel, which is
    // opaque, so the expected colour needs no blending with the canvas.
    if (id == kBitmapMapPositionMarker) {
        out.width = out.height = 3;
        out.pixels.assign(9, 0xFFFFFFFFu);
        // Indices of the four corners in row order: 0 and 2 in the first row, 6 and 8 in the last.
        // Index 4, the middle, stays opaque.
        for (int corner : {0, 2, 6, 8})
            out.pixels[static_cast<std::size_t>(corner)] = 0x80FFFFFFu;
        return S_OK;
    }
    if (id == kBitmapMapCameraMarker) {
        out.width = out.height = 5;
        out.pixels.assign(25, 0xFFFFFFFFu);
        // Clearing columns and rows 1 to 3 leaves a border of 16 white pixels. The border lies two
        // pixels from the centre, so a test can read the ring's colour at x - 2 while the middle
        // shows whatever was drawn beneath.
        for (int y = 1; y < 4; ++y)
            for (int x = 1; x < 4; ++x)
                out.pixels[static_cast<std::size_t>(5 * y + x)] = 0;
        return S_OK;
    }
    // Any other id fails. Creation passes a loader's failure on, so an overlay that asked for a
    // further bitmap would stop the fixture in SetUp until that bitmap is added here.
    return E_FAIL;
}

// The initialiser order is gpsX, gpsY, cameraX, cameraY, flags. The unused pair stays zero, which
// is itself a valid map point, so only the flag tells whether a pair counts.
CameraPositionRecord gpsAt(double x, double y) { return {x, y, 0.0, 0.0, kCameraRecordGps}; }
CameraPositionRecord cameraAt(double x, double y) { return {0.0, 0.0, x, y, kCameraRecordCamera}; }

// The colour a white, opaque sprite pixel takes when tinted.
std::uint32_t tinted(std::uint32_t colour)
{
    // Repeats the two rounding steps of a sprite pixel: premultiplying white by alpha 255 gives
    // (255 * 255) >> 8 = 254, then the tint multiplies and shifts again. For a tint byte of 0xFF
    // that is (254 * 255) >> 8 = 253, not 255, so comparing with the plain colour would fail.
    auto byte = [](std::uint32_t c) { return (((255u * 255u) >> 8) * c) >> 8; };
    // Alpha is set to 0xFF whatever the colour's own alpha is, because the sampled sprite pixels
    // are opaque and tinting leaves alpha alone.
    return 0xFF000000u | (byte((colour >> 16) & 0xFF) << 16) | (byte((colour >> 8) & 0xFF) << 8) | byte(colour & 0xFF);
}

class MapCameraOverlayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        host = std::make_shared<FakeHost>();
        ASSERT_EQ(createMapCameraOverlay(overlay.put(), host, testBitmaps), S_OK);
        // The canvas must have its full size before `target` takes its data pointer. PixelBuffer
        // is built from the raw pointer, so resizing the vector later would leave the target
        // pointing at freed memory.
        canvas.assign(100 * 80, 0);
        target = PixelBuffer{canvas.data(), 100, 80};
    }
    // Rows lie 100 pixels apart without padding. Coordinates are not checked, so a test must stay
    // within 0 to 99 across and 0 to 79 down.
    std::uint32_t at(int x, int y) const { return canvas[static_cast<std::size_t>(x + 100 * y)]; }

    std::shared_ptr<FakeHost> host;
    Holder<IMapCameraOverlay> overlay;
    std::vector<std::uint32_t> canvas;
    PixelBuffer target;
};

TEST(MapPlane, LongitudeAndLatitudeWithThePolesHeldOff)
{
    struct Case {
        double longitude, latitude, x, y;
    };
    // The Mercator ordinate ln(tan + sec) at the latitude limit, divided by twice the float pi and
    // negated so that north is negative. It is the value expected for every latitude beyond the
    // limit.
    const double limitY = -std::log(std::tan(radians(kMapLatitudeLimitDegrees)) +
                                    1.0 / std::cos(radians(kMapLatitudeLimitDegrees))) /
                          kFloatPi * 0.5;
    // Angles are in radians. At 45 degrees tan is 1 and sec is the root of 2, so y is -ln(2.41421)
    // / 2 pi, about -0.1403. The 89.9 degree row shows the clamp where a finiteness check could
    // not: unclamped it would give a finite value near -1.12 instead of -0.5.
    const Case cases[] = {
        {0.0, 0.0, 0.0, 0.0},
        {kPi, 0.0, kPi / kFloatPi * 0.5, 0.0},
        {-kPi / 2, 0.0, -kPi / kFloatPi * 0.25, 0.0},
        {0.0, radians(45.0), 0.0, -std::log(std::tan(radians(45.0)) + std::sqrt(2.0)) / kFloatPi * 0.5},
        // North is up: y grows southwards; the poles give the limit.
        {0.0, radians(kMapLatitudeLimitDegrees), 0.0, limitY},
        {0.0, radians(90.0), 0.0, limitY},
        {0.0, radians(-90.0), 0.0, -limitY},
        {0.0, radians(89.9), 0.0, limitY},
    };
    for (const Case& c : cases) {
        const MapPlanePoint p = toWebMercator(c.longitude, c.latitude);
        EXPECT_TRUE(std::isfinite(p.y)) << c.latitude;
        EXPECT_NEAR(p.x, c.x, 1e-12) << c.longitude;
        EXPECT_NEAR(p.y, c.y, 1e-9) << c.latitude;
    }
    // The expected limit comes from a formula, so it is tied here to a plain number: the northern
    // edge of the map lies at -0.5, half the plane's width from the equator.
    EXPECT_NEAR(limitY, -0.5, 1e-7);
}

TEST(CameraPositionCache, TheLeastRecentlyDrawnViewGivesUpItsSlotStale)
{
    CameraPositionCache cache;
    // Only the addresses serve, as keys for the views; the integers are never read. There is one
    // more than the cache has slots, so the last one must displace another.
    int views[17];
    // Stamps run from 1 to 16 and view i gets i + 1 records. The record count therefore tells
    // later whose slot was handed over.
    for (std::uint32_t i = 0; i < 16; ++i) {
        CameraPositionTable& table = cache.slotFor(&views[i], i + 1);
        // Clears the stale marks as a finished rebuild would. Otherwise the flags checked on the
        // reused slot could simply be left from its first use.
        table.flags = 0;
        table.records.assign(i + 1, CameraPositionRecord{});
    }
    // View 0 is drawn again: view 1 is now the least recently drawn.
    EXPECT_EQ(cache.slotFor(&views[0], 17).records.size(), 1u);
    // After view 0 was drawn at stamp 17, the smallest stamp left is 2, which belongs to view 1.
    // Its slot is recognised by its two records.
    CameraPositionTable& taken = cache.slotFor(&views[16], 18);
    EXPECT_EQ(taken.viewKey, &views[16]);
    EXPECT_EQ(taken.stamp, 18u);
    // It still holds view 1's records, but they are rebuilt before use.
    EXPECT_EQ(taken.records.size(), 2u);
    EXPECT_EQ(taken.flags, kPositionsStale | kToolCamerasStale);
    // A view that keeps its slot keeps its state.
    EXPECT_EQ(cache.slotFor(&views[5], 19).flags, 0u);

    // A reset must leave each slot as if never used: no key, no records, both parts stale. Stale
    // flags matter because an empty table marked current would draw nothing.
    cache.reset();
    for (int i = 0; i < CameraPositionCache::kSlotCount; ++i) {
        EXPECT_EQ(cache.slot(i).viewKey, nullptr);
        EXPECT_EQ(cache.slot(i).flags, kPositionsStale | kToolCamerasStale);
        EXPECT_TRUE(cache.slot(i).records.empty());
        EXPECT_EQ(cache.slot(i).toolCameras[0], -1);
    }
}

TEST(PickCamera, TheNearestWithinSixPixelsAndTheLowerInputOfATie)
{
    MapPixelTransform t;
    // The transform scales by 100, with (e, f) as the offset in pixels. Map x 0.08 thus lands at
    // pixel 58.
    t.a = t.d = 100.0;
    t.e = 50.0;
    t.f = 40.0;
    // Inputs 0 and 2 at (50, 40) and (58, 40); input 1 has no position;
    // input 3 sits on input 0.
    const std::vector<CameraPositionRecord> records = {gpsAt(0.0, 0.0), {}, cameraAt(0.08, 0.0), gpsAt(0.0, 0.0)};
    // The point is in view pixels, and `picked` is the input index, or -1 when no position is near
    // enough.
    struct Case {
        double x, y;
        std::int32_t picked;
    };
    // The limit is strict: 5.9 pixels still hits and 6 does not, both below input 0 and to the
    // right of input 2. Input 3 shares its place with input 0 and is never returned, since a tie
    // goes to the lower index.
    const Case cases[] = {
        {50.0, 40.0, 0}, // ties to the lower input
        {53.0, 40.0, 0}, // 3 against 5
        {55.5, 40.0, 2}, {54.0, 40.0, 0}, // 4 and 4: the lower input
        {50.0, 45.9, 0}, {50.0, 46.0, -1}, // exactly 6 pixels is outside
        {63.9, 40.0, 2}, {64.0, 40.0, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pickCameraAt(records, t, c.x, c.y), c.picked) << c.x << ", " << c.y;
    EXPECT_EQ(pickCameraAt({}, t, 50.0, 40.0), -1);
}

TEST(OverlaySprite, PremultipliedTintedAndCentredOnTheTruncatedPoint)
{
    // One pixel for each case: half transparent, opaque, and fully transparent with colour left in
    // it.
    SpriteBitmap bitmap{3, 1, {0x80FF4020u, 0xFFFFFFFFu, 0x00FFFFFFu}};
    OverlaySprite sprite;
    ASSERT_EQ(makeOverlaySprite(bitmap, sprite), S_OK);
    // Each channel becomes (channel * alpha) >> 8. With alpha 0x80, 0xFF gives 0x7F, 0x40 gives
    // 0x20 and 0x20 gives 0x10. Opaque white drops to 0xFE because the shift divides by 256, and a
    // pixel with zero alpha loses its colour entirely.
    EXPECT_EQ(sprite.pristine, (std::vector<std::uint32_t>{0x807F2010u, 0xFFFEFEFEu, 0x00000000u}));
    // Tinting multiplies the premultiplied channels again: 254 * 0x5B >> 8 = 0x5A, 254 * 0x14 >> 8
    // = 0x13 and 254 * 0xED >> 8 = 0xEB. The alpha of the sprite pixel is kept.
    tintSprite(sprite, 0xFF5B14ED);
    EXPECT_EQ(sprite.pixels[1], 0xFF5A13EBu);
    EXPECT_EQ(sprite.pixels[0], 0x802D0200u | ((0x10u * 0xEDu) >> 8));
    // Tinting starts from the pristine copy each time.
    tintSprite(sprite, 0xFFFFFFFF);
    // From the pristine 254 a white tint gives 253. Had it begun from the red of the earlier tint,
    // 0x5A, the result would have been 0x59, and each redraw would darken the marker further.
    EXPECT_EQ(sprite.pixels[1], 0xFFFDFDFDu);

    SpriteBitmap empty;
    EXPECT_EQ(makeOverlaySprite(empty, sprite), E_INVALIDARG);
    // Two by two needs four pixels and only three are given. Such a bitmap must be refused, since
    // drawing by its stated size would read past the vector.
    SpriteBitmap short_{2, 2, {1, 2, 3}};
    EXPECT_EQ(makeOverlaySprite(short_, sprite), E_INVALIDARG);

    struct Case {
        double px, py;
        int cx, cy;
    };
    // Coordinates are cut towards zero, not rounded or floored: 5.99 stays in column 5, and -0.5
    // lands in column 0 where flooring would give -1.
    const Case cases[] = {{5.0, 5.0, 5, 5}, {5.99, 5.99, 5, 5}, {-0.5, 3.7, 0, 3}, {0.0, 0.0, 0, 0}};
    OverlaySprite dot;
    ASSERT_EQ(makeOverlaySprite(SpriteBitmap{3, 3, std::vector<std::uint32_t>(9, 0xFFFFFFFFu)}, dot), S_OK);
    for (const Case& c : cases) {
        std::vector<std::uint32_t> pixels(100, 0);
        blendSpriteCentred(dot, c.px, c.py, PixelBuffer{pixels.data(), 10, 10});
        int count = 0, sx = 0, sy = 0;
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x)
                if (pixels[static_cast<std::size_t>(x + 10 * y)]) {
                    ++count;
                    sx += x;
                    sy += y;
                }
        // Clipped at the edge the square is cut; its middle stays put.
        const int full = (c.cx == 0 ? 2 : 3) * (c.cy == 0 ? 2 : 3);
        ASSERT_EQ(count, full) << c.px << ", " << c.py;
        EXPECT_NE(pixels[static_cast<std::size_t>(c.cx + 10 * c.cy)], 0u);
        if (c.cx > 0 && c.cy > 0) {
            // Nine pixels placed evenly about the centre have coordinates that sum to nine times
            // the centre, so a shift by a single pixel is caught. The sums hold only for an uncut
            // square.
            EXPECT_EQ(sx, 9 * c.cx);
            EXPECT_EQ(sy, 9 * c.cy);
        }
    }
}

TEST_F(MapCameraOverlayTest, GpsOnlyRecordsShowTheGpsMarkerAndCamerasThePositionMarker)
{
    // At scale 100 about (50, 40) these land at (60, 50) and (30, 40); the empty record lands
    // nowhere. The last one has its GPS position at (80, 60) and its camera position at (80, 10).
    host->records = {
        gpsAt(0.1, 0.1), cameraAt(-0.2, 0.0), {}, {0.3, 0.2, 0.3, -0.3, kCameraRecordGps | kCameraRecordCamera}};
    Holder<FakeView> view = mapView();
    EXPECT_EQ(overlay->drawOverlay(view.get(), nullptr, target), S_OK);
    EXPECT_EQ(overlay->drawnRecordCount(), 3u);
    EXPECT_EQ(at(60, 50), tinted(kMapGpsColour));
    EXPECT_EQ(at(30, 40), tinted(kMapPositionColour));
    // A record with both is drawn at its camera position.
    EXPECT_EQ(at(80, 10), tinted(kMapPositionColour));
    EXPECT_EQ(at(80, 60), 0u);
    EXPECT_EQ(mapCameraOverlayMarkers(overlay.get()), 3u);
    // The helper accepts any object and answers 0 for one that is not the overlay, so a caller
    // need not know what it holds.
    EXPECT_EQ(mapCameraOverlayMarkers(view.get()), 0u);
    // The positions are kept until an event marks them stale.
    EXPECT_EQ(overlay->drawOverlay(view.get(), nullptr, target), S_OK);
    EXPECT_EQ(host->rebuilds, 1);
    // Each of the four codes marks the positions stale, and the draw that follows asks the host
    // once: one rebuild from before plus four makes the five expected below.
    for (std::uint32_t code : {0x5012u, 0x5100u, 0x5002u, 0x5080u}) {
        EXPECT_EQ(overlay->onMapEvent(code, nullptr, nullptr), S_OK);
        EXPECT_EQ(overlay->drawOverlay(view.get(), nullptr, target), S_OK);
    }
    EXPECT_EQ(host->rebuilds, 5);
}

TEST_F(MapCameraOverlayTest, MarkerCountsArePerViewAndWindow)
{
    Holder<IMapMarkerCount> markers;
    ASSERT_EQ(overlay->QueryInterface(IMapMarkerCount::IID_, reinterpret_cast<void**>(markers.put())), S_OK);
    Holder<FakeView> first = mapView();
    Holder<FakeView> second = mapView();
    // Serves only as a window's identity; it is never drawn over, so its kind does not matter.
    Holder<FakeView> window = mapView(0);
    host->records = {gpsAt(0.0, 0.0), gpsAt(0.1, 0.0), {}};
    ASSERT_EQ(overlay->drawOverlay(first.get(), nullptr, target), S_OK);
    // The second view draws in a window of its own, after the records changed.
    host->records.resize(1);
    // Shrinking the host's records is not noticed by itself. The event marks the kept positions
    // stale, so the next draw reads the single remaining record.
    EXPECT_EQ(overlay->onMapEvent(0x5100, nullptr, nullptr), S_OK);
    ItemViewState state = second->state;
    // With a window in the state, the count is found under the window as well as under the view.
    state.window = window.get();
    ASSERT_EQ(overlay->drawOverlay(second.get(), &state, target), S_OK);
    // The first view was not drawn again, so it keeps its two markers (the third record is empty),
    // although the host now holds one record. The overlay's own drawnRecordCount, by contrast,
    // follows the latest draw.
    EXPECT_EQ(markers->getDrawnMarkerCount(first.get()), 2);
    EXPECT_EQ(markers->getDrawnMarkerCount(second.get()), 1);
    EXPECT_EQ(markers->getDrawnMarkerCount(window.get()), 1);
    // No selection was set, so this passes null, which must count as an unknown view and give 0.
    EXPECT_EQ(markers->getDrawnMarkerCount(host->selection.get()), 0);
    EXPECT_EQ(overlay->drawnRecordCount(), 1u);
}

TEST_F(MapCameraOverlayTest, OnlyMapViewsAreDrawnOver)
{
    host->records = {gpsAt(0.0, 0.0)};
    Holder<FakeView> image = mapView(0);
    EXPECT_EQ(overlay->drawOverlay(image.get(), nullptr, target), S_FALSE);
    EXPECT_EQ(overlay->drawOverlay(nullptr, nullptr, target), S_FALSE);
    ImageViewDrawState state;
    state.view = image.get();
    ImageOverlayDrawing drawing;
    drawing.overlay = target;
    Holder<IImageViewTool> tool;
    ASSERT_EQ(overlay->QueryInterface(IImageViewTool::IID_, reinterpret_cast<void**>(tool.put())), S_OK);
    EXPECT_EQ(tool->draw(state, drawing), S_FALSE);
    EXPECT_EQ(at(50, 40), 0u);
    // The refusals come before the host is asked, so drawing over other views does not cost a
    // rebuild.
    EXPECT_EQ(host->rebuilds, 0);

    // The tool host's draw state carries the map view's matrix.
    Holder<FakeView> map = mapView();
    state.view = map.get();
    state.a = state.d = 100.0;
    // The offset differs on purpose from the map view's own (50, 40). A marker at (20, 30)
    // therefore proves that the tool path draws with the matrix in the draw state and not with the
    // one the view reports.
    state.tx = 20.0;
    state.ty = 30.0;
    EXPECT_EQ(tool->draw(state, drawing), S_OK);
    EXPECT_EQ(at(20, 30), tinted(kMapGpsColour));
    GUID id{};
    Holder<IToolIdentity> identity;
    ASSERT_EQ(overlay->QueryInterface(IToolIdentity::IID_, reinterpret_cast<void**>(identity.put())), S_OK);
    ASSERT_EQ(identity->getToolIdentifier(&id), S_OK);
    EXPECT_EQ(id, IMapCameraOverlay::IID_);
}

TEST_F(MapCameraOverlayTest, SelectedHoveredAndToolCamerasAreMarked)
{
    host->records = {gpsAt(0.0, 0.0), gpsAt(0.2, 0.0), gpsAt(-0.2, 0.0), gpsAt(0.0, 0.3)};
    // Input 1 is in both sets, so it must take the combined colour; inputs 0 and 2 show each mark
    // alone.
    const std::uint32_t selectedIds[] = {0, 1};
    const std::uint32_t hoveredIds[] = {1, 2};
    Holder<ICameraSet> selected, hovered;
    ASSERT_EQ(createIdSetFrom(selected.put(), 2, selectedIds), S_OK);
    ASSERT_EQ(createIdSetFrom(hovered.put(), 2, hoveredIds), S_OK);
    host->selection = Holder<IUnknown>(selected.get());
    host->highlight = Holder<IUnknown>(hovered.get());
    host->tools = {-1, 3, 7, -1}; // input 7 is past the records
    Holder<FakeView> view = mapView();
    ASSERT_EQ(overlay->drawOverlay(view.get(), nullptr, target), S_OK);
    // The camera marker's ring passes two pixels from the centre.
    EXPECT_EQ(at(50 - 2, 40), tinted(kMapSelectedColour));
    EXPECT_EQ(at(70 - 2, 40), tinted(kMapSelectedHoveredColour));
    EXPECT_EQ(at(30 - 2, 40), tinted(kMapHoveredColour));
    EXPECT_EQ(at(50 - 2, 70), tinted(kMapToolColours[1]));
    // The ring is transparent inside, so the position marker drawn at the same point must still be
    // visible in its middle.
    EXPECT_NE(at(50, 70), 0u);
}

TEST_F(MapCameraOverlayTest, EventsAskForARepaintOnlyForCameras)
{
    Holder<ICameraSet> cameras;
    ASSERT_EQ(createSingleIdSet(cameras.put(), 1), S_OK);
    Holder<IControlPointSet> points;
    ASSERT_EQ(createSingleControlPointSet(points.put(), 1), S_OK);
    Holder<IObjectSelection> wrapped;
    IUnknown* member = cameras.get();
    // Wraps the camera set in a general selection, so the overlay has to look inside the wrapper
    // to find cameras.
    ASSERT_EQ(createObjectSelection(wrapped.put(), 1, &member), S_OK);
    struct Case {
        std::uint32_t code;
        IUnknown* data;
        bool repaint;
    };
    const Case cases[] = {
        {0x5026, cameras.get(), true}, {0x5026, wrapped.get(), true}, {0x5026, points.get(), false},
        {0x5026, nullptr, false},      {0x5025, cameras.get(), true}, {0x5025, points.get(), false},
    };
    for (const Case& c : cases) {
        // For 0x5026 the flag starts as the opposite of the expected answer, so the handler must
        // write it both ways. For 0x5025 it starts false, so the control point case shows only
        // that the handler does not raise it.
        bool repaint = !c.repaint && c.code == 0x5026;
        EXPECT_EQ(overlay->onMapEvent(c.code, c.data, &repaint), S_OK);
        EXPECT_EQ(repaint, c.repaint) << std::hex << c.code;
    }
    // Without data the current selection is asked.
    host->selection = Holder<IUnknown>(cameras.get());
    bool repaint = false;
    EXPECT_EQ(overlay->onMapEvent(0x5026, nullptr, &repaint), S_OK);
    EXPECT_TRUE(repaint);
}

TEST_F(MapCameraOverlayTest, APressOnACameraIsClaimedAndTheClickSelectsByTheKeys)
{
    host->records = {gpsAt(0.0, 0.0), gpsAt(0.05, 0.0)};
    Holder<FakeView> view = mapView();
    // At (52, 41) the cameras at pixels 50 and 55 are about 2.2 and 3.2 pixels away, so input 0 is
    // hovered. Without the button the priority is 0, which must overwrite the 7 set beforehand.
    ViewInputEvent move{view.get(), 1, 0, 52, 41, 0};
    std::uint32_t priority = 7;
    ASSERT_EQ(overlay->hitTest(view.get(), &move, &priority), S_OK);
    EXPECT_EQ(priority, 0u);
    // One pixel from input 1 and four from input 0. With the left button held over a camera the
    // overlay claims the press with priority 1000.
    ViewInputEvent press{view.get(), 8, ViewInputModifier::LeftButton, 54, 40, 0};
    ASSERT_EQ(overlay->hitTest(view.get(), &press, &priority), S_OK);
    EXPECT_EQ(priority, 1000u);
    EXPECT_EQ(host->hovered, (std::vector<std::int32_t>{0, 1}));

    struct Case {
        std::uint32_t keys;
        std::uint32_t mode;
    };
    const Case cases[] = {
        {0, 0}, {kSelectionKeyShift, 3}, {kSelectionKeyControl, 1}, {kSelectionKeyControl | kSelectionKeyShift, 2}};
    // click() takes no position: it acts on the camera found by the latest hit test, here input 1,
    // and reads the held keys at the time of the click. The hit test must therefore come first.
    for (const Case& c : cases) {
        host->keys = c.keys;
        EXPECT_EQ(overlay->click(), S_OK);
        EXPECT_EQ(host->selected.back(), std::make_pair(1, c.mode));
    }
    // Off every camera the hover clears and a click drops the cameras.
    ViewInputEvent away{view.get(), 8, ViewInputModifier::LeftButton, 90, 70, 0};
    ASSERT_EQ(overlay->hitTest(view.get(), &away, &priority), S_OK);
    EXPECT_EQ(priority, 0u);
    EXPECT_EQ(host->hovered.back(), -1);
    EXPECT_EQ(overlay->click(), S_OK);
    EXPECT_EQ(host->deselected, 1);
    // Four selecting clicks and one deselecting click, each followed by one status refresh.
    EXPECT_EQ(host->refreshed, 5);
    // Not a map view: nothing is hovered.
    Holder<FakeView> image = mapView(0);
    // The same press that hit input 1 on the map. On another kind of view it gives priority 0 and
    // no hover report, so the log stays at 0, 1, -1.
    ASSERT_EQ(overlay->hitTest(image.get(), &press, &priority), S_OK);
    EXPECT_EQ(priority, 0u);
    EXPECT_EQ(host->hovered.size(), 3u);
}

TEST(MapCameraOverlayCreation, RefusesMissingPartsAndBadBitmaps)
{
    auto host = std::make_shared<FakeHost>();
    Holder<IMapCameraOverlay> overlay;
    EXPECT_EQ(createMapCameraOverlay(overlay.put(), nullptr, testBitmaps), E_INVALIDARG);
    EXPECT_EQ(createMapCameraOverlay(overlay.put(), host, {}), E_INVALIDARG);
    EXPECT_EQ(createMapCameraOverlay(nullptr, host, testBitmaps), E_POINTER);
    // The loader's own failure code must come through unchanged, so the caller can tell a refused
    // resource from a bad argument.
    EXPECT_EQ(createMapCameraOverlay(overlay.put(), host,
                                     [](std::uint32_t, SpriteBitmap&) -> HRESULT { return E_ACCESSDENIED; }),
              E_ACCESSDENIED);
    // Here the loader reports success but sets only a width. The sprite check refuses that bitmap,
    // so creation cannot rely on the loader's result alone.
    EXPECT_EQ(createMapCameraOverlay(overlay.put(), host,
                                     [](std::uint32_t, SpriteBitmap& out) -> HRESULT {
                                         out.width = 2;
                                         return S_OK;
                                     }),
              E_INVALIDARG);
    EXPECT_FALSE(overlay);
}

// The front end's inputs, one GPS prior each (or none).
class Inputs final : public testing::SfmPipelineStub<Inputs> {
public:
    std::vector<Holder<ISfmInput>> inputs;
    HRESULT getInput(std::uint32_t index, ISfmInput** out) override
    {
        if (index >= inputs.size())
            return E_INVALIDARG;
        *out = Holder<ISfmInput>(inputs[index].get()).detach();
        return S_OK;
    }
    std::uint32_t getInputCount() override { return static_cast<std::uint32_t>(inputs.size()); }
    // Must return void because of the ASSERT macros. A fatal failure leaves only this helper, so
    // the test would carry on with fewer inputs.
    void add(double longitudeDegrees, double latitudeDegrees, std::uint32_t flags)
    {
        Holder<ISfmInput> input;
        ASSERT_EQ((createObject<ISfmInput, testing::FakeImageInput>(input.put(), u"x.jpg")), S_OK);
        // Nine rotation values come first, then longitude, latitude and height, with both angles
        // in radians. The position is filled in whatever the flags say, so the builder has to go
        // by the flags.
        double pose[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, radians(longitudeDegrees), radians(latitudeDegrees), 100.0};
        ASSERT_EQ(input->setPosePrior(pose, flags, nullptr), S_OK);
        inputs.push_back(input);
    }
};

TEST(CameraPositions, GpsPriorsOnTheMapPlaneAndNoCamerasWithoutAGeoreference)
{
    Holder<ICoordinateSystem> gps;
    ASSERT_EQ(::CreateCoordinateSystem(coordsys::kGpsSystemDefinition, gps.put()), S_OK);
    Holder<Inputs> frontEnd(new Inputs);
    frontEnd->add(-0.6, -0.3, kPosePriorPosition);
    // The prior holds real coordinates but no flag, so its record must stay empty rather than show
    // a camera at 10, 50.
    frontEnd->add(10.0, 50.0, 0); // no position
    frontEnd->add(0.6, 0.3, kPosePriorPosition | kPosePriorRotation);
    frontEnd->add(30.0, 89.99, kPosePriorPosition);
    std::vector<CameraPositionRecord> records;
    ASSERT_EQ(buildCameraPositions(frontEnd.get(), nullptr, gps.get(), records), S_OK);
    ASSERT_EQ(records.size(), 4u);
    const std::uint32_t flags[] = {kCameraRecordGps, 0, kCameraRecordGps, kCameraRecordGps};
    // Longitude, then latitude, in degrees. The second row is a filler that is never compared,
    // since its flags are 0 and the loop moves on.
    const double expected[][2] = {{-0.6, -0.3}, {0, 0}, {0.6, 0.3}, {30.0, 89.99}};
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].flags, flags[i]) << i;
        if (!flags[i])
            continue;
        const MapPlanePoint p = toWebMercator(radians(expected[i][0]), radians(expected[i][1]));
        EXPECT_NEAR(records[i].gpsX, p.x, 1e-9) << i;
        EXPECT_NEAR(records[i].gpsY, p.y, 1e-9) << i;
    }
    EXPECT_GT(records[0].gpsY, 0.0); // south of the equator: below the centre
    // Latitude 89.99 lies beyond the limit, so it is held at the northern edge of the plane.
    EXPECT_NEAR(records[3].gpsY, -0.5, 1e-6);

    // A failed call also empties the vector, which still held four records. Callers thus never
    // draw positions left from an earlier build.
    EXPECT_EQ(buildCameraPositions(nullptr, nullptr, gps.get(), records), E_INVALIDARG);
    EXPECT_TRUE(records.empty());
}

// A georeferenced component's cameras: each centre -R^T t placed by the
// rotation and the origin into earth-centred metres, on the map at its
// longitude and latitude, in the record of its input; without the flags
// the cameras are left out.
TEST(CameraPositions, GeoreferencedCamerasLieWhereTheirCentresAre)
{
    Holder<ICoordinateSystem> gps;
    ASSERT_EQ(::CreateCoordinateSystem(coordsys::kGpsSystemDefinition, gps.put()), S_OK);
    Holder<Inputs> frontEnd(new Inputs);
    frontEnd->add(2.0, 45.0, kPosePriorPosition);
    frontEnd->add(0.0, 0.0, 0);
    frontEnd->add(0.0, 0.0, 0);

    Holder<IInputRecordTable> table;
    ASSERT_EQ(createInputRecordTable(table.put()), S_OK);
    Holder<IComponent> component;
    ASSERT_EQ(createComponent(GUID{}, 0x001, 2, 0, 0, 0, table.get(), component.put()), S_OK);
    const Ellipsoid earth;
    // Longitude first, while geodeticToEcef takes latitude first; the calls below swap the two
    // indices for that reason.
    const double places[2][2] = {{2.001, 45.002}, {-1.5, 44.9}};
    const Vector3 origin = earth.geodeticToEcef(radians(45.0), radians(2.0), 0.0);
    // The component's frame: a quarter turn about z, then the origin.
    const double g[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};
    component->setGeoRotation(g);
    const double o[3] = {origin.x, origin.y, origin.z};
    component->setOrigin(o);
    component->setFlags(0x20000);
    for (std::uint32_t i = 0; i < 2; ++i) {
        const Vector3 world = earth.geodeticToEcef(radians(places[i][1]), radians(places[i][0]), 50.0);
        // Local centre c with G c + o = world: c = G^T (world - o).
        const double d[3] = {world.x - o[0], world.y - o[1], world.z - o[2]};
        const Vector3 c{g[0] * d[0] + g[3] * d[1] + g[6] * d[2], g[1] * d[0] + g[4] * d[1] + g[7] * d[2],
                        g[2] * d[0] + g[5] * d[1] + g[8] * d[2]};
        CameraRecord camera{};
        // The rotation is diag(1, -1, -1), a half turn about x. For a centre c, R c is (c.x, -c.y,
        // -c.z), hence the signs of the translation below.
        camera.rotation = Matrix3::identity();
        camera.rotation(1, 1) = -1.0;
        camera.rotation(2, 2) = -1.0;
        // t = -R c
        camera.translation = {-c.x, c.y, c.z};
        // The second camera belongs to input 2, so camera and input indices differ. A builder that
        // filed records by camera index would fill record 1 instead.
        camera.inputIndex = i == 0 ? 0u : 2u;
        ASSERT_EQ(component->setCamera(i, camera), S_OK);
    }

    std::vector<CameraPositionRecord> records;
    ASSERT_EQ(buildCameraPositions(frontEnd.get(), component.get(), gps.get(), records), S_OK);
    ASSERT_EQ(records.size(), 3u);
    for (const auto& [cameraIndex, input] : {std::pair<int, int>{0, 0}, {1, 2}}) {
        const CameraPositionRecord& r = records[static_cast<std::size_t>(input)];
        ASSERT_TRUE(r.flags & kCameraRecordCamera) << input;
        const MapPlanePoint want = toWebMercator(radians(places[cameraIndex][0]), radians(places[cameraIndex][1]));
        EXPECT_NEAR(r.cameraX, want.x, 1e-9) << input;
        EXPECT_NEAR(r.cameraY, want.y, 1e-9) << input;
    }
    EXPECT_EQ(records[0].flags, kCameraRecordGps | kCameraRecordCamera);
    EXPECT_EQ(records[1].flags, 0u);

    // Clearing the flags on the same component removes its cameras again. Input 0 keeps its GPS
    // prior, while input 2, which had only a camera, is left with nothing.
    component->setFlags(0);
    ASSERT_EQ(buildCameraPositions(frontEnd.get(), component.get(), gps.get(), records), S_OK);
    EXPECT_EQ(records[0].flags, kCameraRecordGps);
    EXPECT_EQ(records[2].flags, 0u);
}

} // namespace
} // namespace vm
