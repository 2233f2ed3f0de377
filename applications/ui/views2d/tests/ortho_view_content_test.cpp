/*
 * Checks the content of an ortho view at two levels. Free functions for names, pyramid levels,
 * limits, the scale bar, navigation and matrices are compared with numbers worked out by hand. A
 * fixture then runs a whole content object on fake services: documents are made when an identifier
 * is asked for, the image cache answers by flags, and broadcasts, posted cursors and started
 * statistics are recorded. A test shows a document, sends keys, commands, events or draws, and
 * compares the content's state with those records. No statistics run really computes anything, so
 * results are handed to storeStatistics by the test.
 */
#include "applications/ui/views2d/ortho_view_content.h"

#include "applications/core/geometry/box_tables.h"
#include "applications/core/selection/id_set.h"
#include "applications/document/ortho/testing/test_ortho_document.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace vm {
namespace {

// The number is added to the first field, so subtracting idOf(0).Data1 from an identifier gives
// the number back; openProjection and shownNumber depend on that.
GUID idOf(std::uint32_t n)
{
    return GUID{0x6D623283u + n, 0x6C09, 0x4E2B, {0xB2, 0x49, 0x69, 0x1D, 0x9B, 0x76, 0x52, 0x23}};
}

// A GUID is 16 bytes without padding, so comparing the raw bytes compares the values.
bool sameId(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

Holder<IOrthoDocument> makeDocument(std::uint32_t n)
{
    Holder<IOrthoDocument> out;
    // The result goes through a variable because the comma between the template arguments would
    // split the arguments of the EXPECT macro. EXPECT is used because ASSERT returns without a
    // value, which a function with a result cannot do.
    const HRESULT made = createObject<IOrthoDocument, testing::TestOrthoDocument>(out.put(), idOf(n));
    EXPECT_EQ(S_OK, made);
    return out;
}

// Counts into an integer of the fixture through a borrowed pointer, so that integer has to outlive
// every cancel object. init must have run before the first cancel.
class FakeCancel final : public ComObject<FakeCancel, IOrthoVolumeCancel> {
public:
    HRESULT init(int* cancels)
    {
        cancels_ = cancels;
        return S_OK;
    }
    void cancelOrthoVolumes() override { ++*cancels_; }

private:
    int* cancels_ = nullptr;
};

// A 4 × 4 image of floats (or of nothing).
class FakeLoaderImage final : public ComObject<FakeLoaderImage, ILoaderImage> {
public:
    HRESULT init(std::vector<float> values)
    {
        values_ = std::move(values);
        return S_OK;
    }
    HRESULT getSize(std::uint32_t* width, std::uint32_t* height) override
    {
        *width = *height = 4;
        return S_OK;
    }
    // The floats are handed out under the interface's pixel type, with their bits unchanged. The
    // pointer leads into values_ and is good while the image lives. An image without values fails
    // here, though it still reports a size of 4 × 4.
    HRESULT getPixels(std::uint32_t** pixels) override
    {
        *pixels = reinterpret_cast<std::uint32_t*>(values_.data());
        return values_.empty() ? E_FAIL : S_OK;
    }
    std::uint64_t getByteSize() override { return values_.size() * 4; }
    HRESULT persist(IFileDiskCache*, IUnknown*) override { return S_OK; }

private:
    std::vector<float> values_;
};

// The view image cache: the colour image is there when `colourLoaded`,
// the depth pyramid and its level-0 tile when `depthLoaded`.
class FakeImageCache final : public ComObject<FakeImageCache, IViewImageLoader> {
public:
    HRESULT init() { return S_OK; }
    // Knows a single tile: level 0 at (0, 0) of the depth image called depthName. Any other
    // request fails with a null result, as does every request while tileMissing is set.
    HRESULT getLoadedTile(const char16_t* name, std::uint32_t kind, std::int32_t level, std::int32_t x, std::int32_t y,
                          ILoaderImage** out) override
    {
        *out = nullptr;
        if (!depthLoaded || tileMissing || kind != kImageKindDeepZoomDepth || level != 0 || x != 0 || y != 0 ||
            std::u16string(name) != depthName)
            return E_FAIL;
        return createObject<ILoaderImage, FakeLoaderImage>(out, tile);
    }
    // tileMissing is not looked at here, so a test can have the depth image found while its tile
    // is not. The image comes without pixel values.
    HRESULT getLoadedImage(const char16_t* name, std::uint32_t kind, ILoaderImage** out) override
    {
        *out = nullptr;
        if (!depthLoaded || kind != kImageKindDeepZoomDepth || std::u16string(name) != depthName)
            return E_FAIL;
        return createObject<ILoaderImage, FakeLoaderImage>(out, std::vector<float>{});
    }
    // Keeps the level alone. No tile arrives later, so a test that wants one sets the flags
    // itself.
    HRESULT requestTile(const char16_t*, std::uint32_t, std::int32_t level, std::int32_t, std::int32_t,
                        IImageRequester*, std::uint32_t) override
    {
        tileRequests.push_back(level);
        return S_OK;
    }
    HRESULT requestImage(const char16_t*, std::uint32_t, IImageRequester*, std::uint32_t) override
    {
        ++imageRequests;
        return S_OK;
    }
    HRESULT addTileEntry(const char16_t*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t, const char16_t*,
                         ILoaderImage*, IImageRequester*, std::uint32_t) override
    {
        return E_NOTIMPL;
    }
    HRESULT addImageEntry(const char16_t*, std::uint32_t, const char16_t*, ILoaderImage*, IImageRequester*,
                          std::uint32_t) override
    {
        return E_NOTIMPL;
    }
    std::int32_t hasTile(const char16_t*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) override
    {
        return 0;
    }
    // Answers for the colour image only; the depth kind gives 0 even while depthLoaded is set.
    std::int32_t hasImage(const char16_t*, std::uint32_t kind) override
    {
        return kind == kImageKindDeepZoomColour && colourLoaded ? 1 : 0;
    }
    HRESULT shutdownLoader() override { return S_OK; }
    HRESULT setDeepZoomQualities(std::int32_t, std::int32_t) override { return S_OK; }
    HRESULT dropChangedFile(const char16_t*) override { return S_OK; }
    std::int32_t removeTile(const char16_t*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) override
    {
        return 0;
    }
    std::int32_t removeImage(const char16_t*, std::uint32_t) override { return 0; }
    std::uint64_t getBudgetFifth() override { return 0; }

    bool colourLoaded = false;
    bool depthLoaded = false;
    // The depth image is there without its tiles.
    bool tileMissing = false;
    // A test sets this to the content's own depth layer name before a readout, since tiles and
    // images are found under this name alone.
    std::u16string depthName;
    // Row by row, 4 values each: pixel (x, y) is element x + 4 y.
    std::vector<float> tile = std::vector<float>(16, 0.0f);
    std::vector<std::int32_t> tileRequests;
    int imageRequests = 0;
};

// Counts what the content asks of its view. An invalidation counts only when it also erases.
struct FakeView final : OrthoContentView {
    void rebuildView() override { ++rebuilds; }
    void redrawView() override { ++redraws; }
    void invalidateView(bool erase) override { erased += erase ? 1 : 0; }
    int rebuilds = 0;
    int redraws = 0;
    int erased = 0;
};

// Lines are merely counted, while texts are kept in order, so a test can check a label but not
// where it was drawn.
struct RecordingPainter final : OrthoOverlayPainter {
    void drawLine(std::int32_t, std::int32_t, std::int32_t, std::int32_t, std::uint32_t) override { ++lines; }
    void drawText(const ClientRect2D&, const std::u16string& text, std::uint32_t) override { texts.push_back(text); }
    int lines = 0;
    std::vector<std::u16string> texts;
};

// Two components: the first with ten projections (ids 0-9), the second
// with id 100; documents are made on request.
class OrthoContentFixture : public ::testing::Test {
protected:
    // The services capture the fixture, so they see later changes to its lists and flags. They are
    // all set before the content is created because the whole set is moved into it there.
    void SetUp() override
    {
        for (std::uint32_t i = 0; i < 10; ++i)
            lists_[0].push_back(idOf(i));
        lists_[1].push_back(idOf(100));
        OrthoContentServices services;
        // Keeps the code and drops the payload, so the tests can check which events went out and
        // in what order.
        services.broadcast = [this](std::uint32_t code, void*) { events_.push_back(code); };
        services.componentCount = [] { return 2; };
        services.componentProjections = [this](std::int32_t c, std::vector<GUID>* ids) {
            if (c < 0 || c > 1)
                return E_INVALIDARG;
            *ids = lists_[c];
            return S_OK;
        };
        services.currentComponent = [] { return 0; };
        // Opens just what one of the lists holds, which makes an identifier such as idOf(50) a
        // projection no component knows. A new document is made at each call, and detach passes
        // its reference to the caller.
        services.openProjection = [this](const GUID& id, IOrthoDocument** out) {
            for (auto& list : lists_)
                for (const GUID& g : list)
                    if (sameId(g, id)) {
                        Holder<IOrthoDocument> made = makeDocument(id.Data1 - idOf(0).Data1);
                        *out = made.detach();
                        return S_OK;
                    }
            return E_FAIL;
        };
        // Starts nothing: it notes the range and returns a cancel object that counts into
        // cancels_. A run therefore stays pending until a test stores a result or changes the
        // range.
        services.startStatistics = [this](OrthoViewContent* content, const GUID& id, double lower, double upper,
                                          IOrthoVolumeCancel** out) {
            EXPECT_EQ(content_.get(), content);
            started_.push_back({id, lower, upper});
            return createObject<IOrthoVolumeCancel, FakeCancel>(out, &cancels_);
        };
        const HRESULT cacheMade = createObject<IViewImageLoader, FakeImageCache>(cache_.put());
        ASSERT_EQ(S_OK, cacheMade);
        services.imageCache = [this] { return cache_.get(); };
        services.setEditorCursor = [this](std::int32_t slot, const GUID& id) {
            posted_.push_back({slot, id});
            return S_OK;
        };
        OrthoViewContent* made = nullptr;
        ASSERT_EQ(S_OK, createOrthoViewContent(&made, std::move(services)));
        // The created content already carries one reference, which attach takes over without
        // adding another.
        content_.attach(made);
    }

    // Needs a shown document, as the pointer is not checked. The number is the one passed to idOf.
    std::uint32_t shownNumber()
    {
        GUID id{};
        content_->document()->getId(&id);
        return id.Data1 - idOf(0).Data1;
    }

    std::vector<GUID> lists_[2];
    std::vector<std::uint32_t> events_;
    std::vector<std::pair<std::int32_t, GUID>> posted_;
    struct Started {
        GUID id;
        double lower, upper;
    };
    std::vector<Started> started_;
    int cancels_ = 0;
    Holder<IViewImageLoader> cache_;
    FakeImageCache& cache() { return *static_cast<FakeImageCache*>(cache_.get()); }
    // Declared last, so it is destroyed first, while the lists, the records and the cache its
    // services refer to still exist.
    Holder<OrthoViewContent> content_;
};

TEST(OrthoViewContentNames, LayersAreNamedAfterTheUpperCaseIdWithTheirTileLayer)
{
    // The hex digits are written in lower case here and expected in upper case in the names.
    const GUID id{0x6d623283u, 0x6c09, 0x4e2b, {0xb2, 0x49, 0x69, 0x1d, 0x9b, 0x76, 0x52, 0x23}};
    EXPECT_EQ(u"*6D623283-6C09-4E2B-B249-691D9B765223_0.jpg$ortho", orthoLayerImageName(id, kOrthoShownImage));
    // Depth and altitude both show the depth tiles.
    EXPECT_EQ(u"*6D623283-6C09-4E2B-B249-691D9B765223_1.png$ortho", orthoLayerImageName(id, kOrthoShownDepth));
    EXPECT_EQ(u"*6D623283-6C09-4E2B-B249-691D9B765223_1.png$ortho", orthoLayerImageName(id, kOrthoShownAltitude));
}

// The level counts whole halvings: 0.3 lies between 1/2 and 1/4 and gives 1, 0.25 gives 2, and 1
// or more gives 0. The two functions part at zero and below, where the zoom falls back to level 0
// but the scale runs to its cap of 30. NaN gives 0 in both.
TEST(OrthoViewContentLevels, ZoomAndScaleGiveWholeHalvingSteps)
{
    struct Case {
        double value;
        std::int32_t zoomLevel;
        std::int32_t scaleLevel;
    } cases[] = {
        {4.0, 0, 0},  {1.0, 0, 0},  {0.5, 1, 1},   {0.3, 1, 1},
        {0.25, 2, 2}, {0.0, 0, 30}, {-1.0, 0, 30}, {std::numeric_limits<double>::quiet_NaN(), 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.zoomLevel, pyramidLevelForZoom(c.value)) << c.value;
        EXPECT_EQ(c.scaleLevel, levelForScale(c.value)) << c.value;
    }
}

// The margin is 1/128 of the range on each side. A depth range of 128 gives 64 + 1 = 65 either
// way; altitudes from 100 to 356 span 256, so they are widened by 2 to 98 and 358.
TEST(OrthoViewContentLimits, DepthLimitsCarryAMarginBeyondTheMapRange)
{
    float low = 0, high = 0;
    orthoDepthLimits(128.0, &low, &high);
    EXPECT_FLOAT_EQ(-65.0f, low);
    EXPECT_FLOAT_EQ(65.0f, high);
    double lo = 0, hi = 0;
    widenAltitudeLimits(100.0, 356.0, &lo, &hi);
    EXPECT_DOUBLE_EQ(98.0, lo);
    EXPECT_DOUBLE_EQ(358.0, hi);
}

TEST(OrthoViewContentScaleBar, ThousandPixelsAtThreeCentimetresShowTenUnits)
{
    // z = 1 view pixel per image pixel: zoom equals the image's larger side.
    const OrthoScaleBar bar = layoutOrthoScaleBar({0, 0, 999, 599}, 2048.0, 2048.0, 0.03, u"m");
    // Half of the 1000 pixels covers 500 × 0.03 = 15 units, and the bar takes the largest power of
    // ten within that, 10. It is 10 / 0.03 = 333.3 pixels long, cut to 333, and starts 333 / 2 =
    // 166 pixels left of the middle at 500.
    ASSERT_TRUE(bar.drawn);
    EXPECT_DOUBLE_EQ(10.0, bar.groundLength);
    EXPECT_EQ(333, bar.pixels);
    EXPECT_EQ(500 - 166, bar.x0);
    EXPECT_EQ(3, bar.halfTick);
    EXPECT_EQ(28, bar.y);
    EXPECT_EQ(u"10 m", bar.label);

    RecordingPainter painter;
    drawOrthoScaleBar(bar, painter);
    EXPECT_EQ(6, painter.lines);
    ASSERT_EQ(2u, painter.texts.size());
    // The label is drawn twice, and the second text is checked.
    EXPECT_EQ(u"10 m", painter.texts[1]);
}

TEST(OrthoViewContentScaleBar, ShortBarsHaveDecimalsAndDegenerateScalesDrawNothing)
{
    // 500 × 0.0003 = 0.15 gives a bar of 0.1 units, and 500 × 0.000003 = 0.0015 one of 0.001.
    EXPECT_EQ(u"0.1 m", layoutOrthoScaleBar({0, 0, 999, 599}, 2048.0, 2048.0, 0.0003, u"m").label);
    EXPECT_EQ(u"0.001 m", layoutOrthoScaleBar({0, 0, 999, 599}, 2048.0, 2048.0, 0.000003, u"m").label);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double zoom;
        // Zero, negative, NaN and infinite pixel sizes first, then a zoom that is zero, infinite
        // or NaN. Each must leave the bar undrawn, and the painter must then get no line at all.
        double unitsPerPixel;
    } degenerate[] = {{2048.0, 0.0}, {2048.0, -0.5}, {2048.0, nan}, {2048.0, inf},
                      {0.0, 0.03},   {inf, 0.03},    {nan, 0.03}};
    for (const Case& c : degenerate) {
        const OrthoScaleBar bar = layoutOrthoScaleBar({0, 0, 999, 599}, c.zoom, 2048.0, c.unitsPerPixel, u"m");
        EXPECT_FALSE(bar.drawn) << c.zoom << " " << c.unitsPerPixel;
        RecordingPainter painter;
        drawOrthoScaleBar(bar, painter);
        EXPECT_EQ(0, painter.lines);
    }
    // A tiny ground size keeps its decimals within the format's reach.
    const OrthoScaleBar tiny = layoutOrthoScaleBar({0, 0, 999, 599}, 2048.0, 2048.0, 1e-300, u"m");
    // The length stays positive and the bar is drawn, but it needs far more than the 12 decimals
    // allowed, so its label shows nothing but zeros.
    ASSERT_TRUE(tiny.drawn);
    EXPECT_EQ(u"0.000000000000 m", tiny.label);
}

// A length of 1 or more needs no decimals and 0.01 needs two, up to the cap of 12 that keeps 1e-30
// and the subnormal 1e-320 in bounds. Zero and negative lengths get one decimal. A NaN or infinite
// length answers -1, for which no number can be written.
TEST(OrthoViewContentScaleBar, DecimalsAreBoundedAndNonFiniteLengthsShowADash)
{
    struct Case {
        double length;
        std::int32_t decimals;
    } cases[] = {{10.0, 0},
                 {1.0, 0},
                 {0.1, 1},
                 {0.01, 2},
                 {0.0, 1},
                 {-0.1, 1},
                 {1e-30, 12},
                 {1e-320, 12},
                 {std::numeric_limits<double>::quiet_NaN(), -1},
                 {std::numeric_limits<double>::infinity(), -1}};
    for (const Case& c : cases)
        EXPECT_EQ(c.decimals, lengthDecimals(c.length)) << c.length;
    EXPECT_EQ(u"0.0 m", formatScaleLength(0.0, u"m"));
    EXPECT_EQ(u"\u2014", formatScaleLength(std::numeric_limits<double>::quiet_NaN(), u"m"));
    // 1e21 is beyond a 64-bit integer, yet it has to be written out in full and without an
    // exponent.
    EXPECT_EQ(u"1000000000000000000000 m", formatScaleLength(1e21, u"m"));
}

// The sum of index and offset is held between 0 and count - 1: 5 + 20 = 25 ends at 9 in a list of
// ten, and 9 - 20 at 0. An empty list also answers 0, which is no valid index there, so a caller
// has to look at the count itself.
TEST(OrthoViewContentNavigation, StepsAreClampedToTheList)
{
    struct Case {
        std::int32_t index, count, offset, expected;
    } cases[] = {{5, 10, 20, 9}, {0, 10, -1, 0}, {2, 10, 20, 9},       {9, 10, -20, 0},
                 {4, 10, 1, 5},  {0, 0, 1, 0},   {0, 10, INT32_MAX, 9}};
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, clampedNavigationIndex(c.index, c.count, c.offset)) << c.index << " " << c.offset;
    // The three layers form a ring, from image to depth to altitude and back to the image.
    EXPECT_EQ(kOrthoShownDepth, nextOrthoLayer(kOrthoShownImage));
    EXPECT_EQ(kOrthoShownAltitude, nextOrthoLayer(kOrthoShownDepth));
    EXPECT_EQ(kOrthoShownImage, nextOrthoLayer(kOrthoShownAltitude));
}

TEST(OrthoViewContentMatrices, ViewMatricesKeepTheRenderersDepthRange)
{
    float m[16];
    orthoViewProjectionMatrix({0, 0, 200, 100}, m);
    // 2 / 200 for x and 2 / 100 for y, so the 200 × 100 view spans -1 to 1 once the offsets of -1
    // are added.
    EXPECT_FLOAT_EQ(0.01f, m[0]);
    EXPECT_FLOAT_EQ(0.02f, m[5]);
    // With the offset of 0.5 below, z from -10000 to 10000 maps to 0 to 1.
    EXPECT_FLOAT_EQ(5e-5f, m[10]);
    EXPECT_FLOAT_EQ(-1.0f, m[12]);
    EXPECT_FLOAT_EQ(-1.0f, m[13]);
    EXPECT_FLOAT_EQ(0.5f, m[14]);
    orthoViewMatrix(1000.0, 400, 200, 150.0, 40.0, {10, 0, 300, 100}, m);
    // Zoom 1000 over the 400-pixel larger side is 2.5 view pixels per image pixel. Half of it
    // scales x and y, while the depth takes it whole.
    EXPECT_FLOAT_EQ(1.25f, m[0]);
    EXPECT_FLOAT_EQ(1.25f, m[5]);
    EXPECT_FLOAT_EQ(2.5f, m[10]);
    // The centre is taken relative to the rectangle: x is 150 - 10 = 140, and y counts up from the
    // bottom, 100 - 40 = 60.
    EXPECT_FLOAT_EQ(140.0f, m[12]);
    EXPECT_FLOAT_EQ(60.0f, m[13]);
    EXPECT_FLOAT_EQ(1.0f, m[15]);
}

TEST_F(OrthoContentFixture, ShowingADocumentDerivesNamesLimitsAndAnnouncesTheView)
{
    std::uint32_t w = 0, h = 0;
    content_->imageSize(&w, &h);
    // Without a document the content still reports a size, 160 × 120, instead of zero.
    EXPECT_EQ(160u, w);
    EXPECT_EQ(120u, h);
    Holder<IOrthoDocument> document = makeDocument(3);
    ASSERT_EQ(S_OK, content_->setSource(document.get()));
    content_->imageSize(&w, &h);
    EXPECT_EQ(4u, w);
    // Number 3 is the fourth entry of the first component's list, and positions count from 0.
    EXPECT_EQ(3, content_->indexInComponent());
    EXPECT_EQ(u"unit", content_->unitName());
    EXPECT_EQ(orthoLayerImageName(idOf(3), 0), content_->layerImageName(0));
    // Layer 2, the altitude, uses the tiles of layer 1, so both have the same name.
    EXPECT_EQ(orthoLayerImageName(idOf(3), 1), content_->layerImageName(2));
    float low = 0, high = 0;
    content_->depthLimits(&low, &high);
    // The document's range is 1 unit wide: half of it plus the margin of 1/128 gives 0.5078125.
    EXPECT_FLOAT_EQ(-(0.5f + 1.0f / 128), low);
    EXPECT_FLOAT_EQ(0.5f + 1.0f / 128, high);
    // The order counts: the layer event goes out before the view event.
    EXPECT_EQ((std::vector<std::uint32_t>{kOrthoEventLayerChanged, kOrthoEventViewChanged}), events_);

    // The same document again only rebuilds the names.
    events_.clear();
    ASSERT_EQ(S_OK, content_->setSource(document.get()));
    EXPECT_EQ(std::vector<std::uint32_t>{kOrthoEventLayerChanged}, events_);

    // Limits are strict and follow the depth map's range once a coloured
    // layer is shown.
    EXPECT_TRUE(content_->acceptsDepth(0.5f));
    EXPECT_FALSE(content_->acceptsDepth(high));
    content_->setLayer(kOrthoShownDepth);
    // The same 0.5 passed on the image layer, whose limits carry the margin. The depth layer uses
    // the map range from -0.5 to 0.5, and as the limits are strict its own end is refused.
    EXPECT_FALSE(content_->acceptsDepth(0.5f));
    EXPECT_TRUE(content_->acceptsDepth(0.25f));
    EXPECT_EQ(3u, content_->getLayerKind());
    // The layer's minimum is still the limit with the margin, not the narrower map range that
    // acceptsDepth now uses.
    EXPECT_DOUBLE_EQ(double(low), content_->getLayerMinimum());
    ASSERT_EQ(S_OK, content_->setDisplayRange(-0.2, 0.1));
    double lo = 0, hi = 0;
    ASSERT_EQ(S_OK, content_->getMapRange(&lo, &hi));
    EXPECT_NEAR(-0.2, lo, 1e-6);
    EXPECT_NEAR(0.1, hi, 1e-6);
}

// The counters add up over the whole test, so each expected number includes all earlier steps.
TEST_F(OrthoContentFixture, EventsEmptyTheContentOnlyForItsOwnDocument)
{
    Holder<IOrthoDocument> document = makeDocument(3);
    ASSERT_EQ(S_OK, content_->setSource(document.get()));
    FakeView view;
    GUID other = idOf(4), shown = idOf(3);
    Holder<IDocumentSet> otherSet, shownSet;
    ASSERT_EQ(S_OK, createDocumentSet(otherSet.put()));
    ASSERT_EQ(S_OK, createDocumentSet(shownSet.put()));
    ASSERT_EQ(S_OK, otherSet->add(other));
    ASSERT_EQ(S_OK, shownSet->add(other));
    ASSERT_EQ(S_OK, shownSet->add(shown));

    // The payload's type is lost in the call, so the set is first cast to ISelectionSet, the
    // interface the receiver has to take it for. The set holds another document, and the view
    // stays as it is.
    content_->onAppEvent(view, kOrthoEventProjectionsEdited, static_cast<ISelectionSet*>(otherSet.get()));
    EXPECT_EQ(0, view.redraws);
    content_->onAppEvent(view, kOrthoEventProjectionsEdited, static_cast<ISelectionSet*>(shownSet.get()));
    EXPECT_EQ(1, view.redraws);
    // An edit without a set may concern any document, so the view refreshes.
    content_->onAppEvent(view, kOrthoEventProjectionsEdited, nullptr);
    EXPECT_EQ(2, view.redraws);

    // The removal event carries a single identifier instead of a set. That of another document
    // leaves the shown one alone.
    content_->onAppEvent(view, kOrthoEventProjectionsRemoved, &other);
    EXPECT_NE(nullptr, content_->document());
    events_.clear();
    content_->onAppEvent(view, kOrthoEventProjectionsRemoved, &shown);
    EXPECT_EQ(nullptr, content_->document());
    // The two edits that concerned the content and the removal, one rebuild each. The edit of the
    // other document added none.
    EXPECT_EQ(3, view.rebuilds);
    EXPECT_EQ(std::vector<std::uint32_t>{kOrthoEventViewChanged}, events_);

    // Without a document every edit refreshes.
    content_->onAppEvent(view, kOrthoEventProjectionsEdited, static_cast<ISelectionSet*>(otherSet.get()));
    // The removal redrew the view as well, which made three; this edit is the fourth.
    EXPECT_EQ(4, view.redraws);

    ASSERT_EQ(S_OK, content_->setSource(document.get()));
    // The release event empties the content whatever it shows; its payload is null.
    content_->onAppEvent(view, kOrthoEventViewsRelease, nullptr);
    EXPECT_EQ(nullptr, content_->document());
    Holder<IOrthoProjection> projection;
    EXPECT_EQ(E_FAIL, content_->getProjection(projection.put()));
    EXPECT_EQ(5, view.rebuilds);

    // A stored result repaints the view only if the payload names this content's projection. The
    // second call passes the content's own identifier and erases once.
    content_->onAppEvent(view, kOrthoEventStatisticsStored, &other);
    EXPECT_EQ(0, view.erased);
    content_->onAppEvent(view, kOrthoEventStatisticsStored, content_->primary());
    EXPECT_EQ(1, view.erased);
}

TEST_F(OrthoContentFixture, KeysCycleLayersAndStepThroughTheComponent)
{
    Holder<IOrthoDocument> document = makeDocument(5);
    ASSERT_EQ(S_OK, content_->setSource(document.get()));
    bool handled = false;
    const std::uint32_t expected[] = {kOrthoShownDepth, kOrthoShownAltitude, kOrthoShownImage};
    for (std::uint32_t layer : expected) {
        // -1 stands for no editor slot, so the content takes the step itself and reports the key
        // as handled.
        content_->onKey(kOrthoKeyTab, -1, &handled);
        EXPECT_TRUE(handled);
        EXPECT_EQ(layer, content_->layer());
    }

    // Each step starts where the last one ended, from number 5. Page down goes to the end at 9 and
    // the right key stays there; the left key goes back to 8, page up to 0, and the left key stays
    // at 0. A step that cannot move still takes the key.
    struct Step {
        std::uint32_t key;
        std::uint32_t shown;
    } steps[] = {
        {kOrthoKeyPageDown, 9}, {kOrthoKeyRight, 9}, {kOrthoKeyLeft, 8}, {kOrthoKeyPageUp, 0}, {kOrthoKeyLeft, 0}};
    for (const Step& s : steps) {
        handled = false;
        content_->onKey(s.key, -1, &handled);
        EXPECT_TRUE(handled);
        EXPECT_EQ(s.shown, shownNumber()) << s.key;
    }

    // With an editor slot the step is posted and the key passes on.
    content_->onKey(kOrthoKeyRight, 0, &handled);
    // The flag was true from the last step, so false here shows that onKey wrote it.
    EXPECT_FALSE(handled);
    ASSERT_EQ(1u, posted_.size());
    EXPECT_EQ(0, posted_[0].first);
    // The right key from number 0 leads to number 1. That identifier goes to the editor's slot,
    // while the content keeps showing number 0.
    EXPECT_TRUE(sameId(idOf(1), posted_[0].second));
    EXPECT_EQ(0u, shownNumber());

    content_->onKey('A', -1, &handled);
    EXPECT_FALSE(handled);
}

// Number 50 is in neither list, so there is no position to step from. The key is taken and nothing
// changes, and with an editor slot nothing is posted either; an ordinary step would have passed
// the key on.
TEST_F(OrthoContentFixture, ADocumentNoComponentHoldsStaysShownAndTakesTheKey)
{
    Holder<IOrthoDocument> lost = makeDocument(50);
    ASSERT_EQ(S_OK, content_->setSource(lost.get()));
    for (std::uint32_t key : {kOrthoKeyRight, kOrthoKeyLeft, kOrthoKeyPageDown}) {
        bool handled = false;
        content_->onKey(key, -1, &handled);
        EXPECT_TRUE(handled);
        EXPECT_EQ(50u, shownNumber());
        content_->onKey(key, 0, &handled);
        EXPECT_TRUE(handled);
    }
    EXPECT_TRUE(posted_.empty());
}

// With no document there is no position to page from, so page down opens the first projection of
// component 0, the current one, instead of jumping to the end.
TEST_F(OrthoContentFixture, WithoutADocumentTheCurrentComponentsFirstIsShown)
{
    bool handled = false;
    content_->onKey(kOrthoKeyPageDown, -1, &handled);
    EXPECT_TRUE(handled);
    ASSERT_NE(nullptr, content_->document());
    EXPECT_EQ(0u, shownNumber());
}

TEST_F(OrthoContentFixture, RibbonCommandsSetLayersAndToggles)
{
    OrthoCommandState state;
    EXPECT_EQ(kOrthoRenderView, content_->getRenderFlags());
    bool rebuild = false, redraw = false;
    // The command is accepted and the switch remembered although the flags do not change yet. It
    // takes effect at setSource below, without a second command.
    EXPECT_TRUE(content_->onViewCommand(kOrthoCommandShowRegion, &rebuild, &redraw));
    // The region shows only while a projection is shown.
    EXPECT_EQ(kOrthoRenderView, content_->getRenderFlags());
    Holder<IOrthoDocument> document = makeDocument(1);
    ASSERT_EQ(S_OK, content_->setSource(document.get()));
    EXPECT_EQ(kOrthoRenderView + kOrthoRenderRegion, content_->getRenderFlags());
    // A second toggle adds its flag and leaves the region's in place.
    EXPECT_TRUE(content_->onViewCommand(kOrthoCommandShowPivot, &rebuild, &redraw));
    EXPECT_EQ(kOrthoRenderView + kOrthoRenderRegion + kOrthoRenderPivot, content_->getRenderFlags());

    EXPECT_TRUE(content_->onViewCommand(kOrthoCommandLayerAltitude, &rebuild, &redraw));
    EXPECT_EQ(kOrthoShownAltitude, content_->layer());
    struct Update {
        std::uint32_t id;
        bool enabled, checked;
    } updates[] = {{kOrthoCommandLayerImage, true, false},    {kOrthoCommandLayerDepth, true, false},
                   {kOrthoCommandLayerAltitude, true, true},  {kOrthoCommandShowRegion, true, true},
                   {kOrthoCommandShowPivot, true, true},      {kOrthoCommandSample, true, false},
                   {kOrthoCommandSampledExport, false, false}};
    // Of the three layer commands just the shown one is checked, and the two toggles are checked
    // because they were switched on above. The sampled export is known but disabled, which differs
    // from a command the content does not know.
    for (const Update& u : updates) {
        // Cleared for each command, so a mark left by the last one cannot pass for an answer.
        state = {};
        EXPECT_TRUE(content_->onUpdateViewCommand(u.id, &state)) << u.id;
        EXPECT_EQ(u.enabled, state.enabled) << u.id;
        EXPECT_EQ(u.checked ? 1 : 0, state.checked) << u.id;
    }
    EXPECT_FALSE(content_->onUpdateViewCommand(kOrthoCommandDistance, &state));

    // Both flags start as true, so the check below proves that a refused command clears them as
    // well.
    rebuild = redraw = true;
    EXPECT_FALSE(content_->onViewCommand(kOrthoCommandDistance, &rebuild, &redraw));
    EXPECT_FALSE(rebuild || redraw);
    EXPECT_FALSE(content_->onViewCommand(12345, &rebuild, &redraw));
    EXPECT_EQ(kRibbonContext2DDem, content_->getRibbonContext());
}

TEST_F(OrthoContentFixture, TheScaleBarIsDrawnOnlyInPlainViewsOverAHundredPixels)
{
    RecordingPainter painter;
    // The overlay returns the ground length of the bar it drew, and 0 stands for no bar; without a
    // document there is no scale to show.
    EXPECT_EQ(0.0, content_->drawOverlay(2, 4.0, {0, 0, 999, 599}, painter));
    Holder<IOrthoDocument> document = makeDocument(1);
    ASSERT_EQ(S_OK, content_->setSource(document.get()));
    // 4 image pixels of 0.25 units at zoom 100: z = 25, half of 1000
    // pixels is 5 units.
    EXPECT_DOUBLE_EQ(1.0, content_->drawOverlay(2, 100.0, {0, 0, 999, 599}, painter));
    EXPECT_EQ(0.0, content_->drawOverlay(10, 100.0, {0, 0, 999, 599}, painter));
    // The rectangle's ends are inclusive: 0 to 99 is exactly 100 pixels and not yet enough. The
    // next call tests the same for the height.
    EXPECT_EQ(0.0, content_->drawOverlay(2, 100.0, {0, 0, 99, 599}, painter));
    EXPECT_EQ(0.0, content_->drawOverlay(2, 100.0, {0, 0, 999, 99}, painter));
    // 101 pixels each way are enough. Half of the width covers 50.5 × 0.01 = 0.505 units, so the
    // bar shows 0.1.
    EXPECT_DOUBLE_EQ(0.1, content_->drawOverlay(2, 100.0, {0, 0, 100, 100}, painter));
}

TEST_F(OrthoContentFixture, ViewPointsMapToProjectionPixels)
{
    Holder<IOrthoDocument> document = makeDocument(1);
    ASSERT_EQ(S_OK, content_->setSource(document.get()));
    ItemViewState view;
    // View = 0.5·n + 0.5: the inverse maps (0.625, 0.375) to n = (0.25, −0.25).
    // The level follows the matrix's zoom (0.5 over 4 pixels: 1/8), not the
    // view's own scale, which counts in a base of its own.
    view.state.scale = 1000.0;
    view.matrix = Affine2D{0.5, 0.0, 0.0, 0.5, 0.5, 0.5};
    // The inverse is set by hand and has to match the matrix above: 2 × 0.625 - 1 = 0.25 and 2 ×
    // 0.375 - 1 = -0.25.
    view.inverse = Affine2D{2.0, 0.0, 0.0, 2.0, -1.0, -1.0};
    double x = 0, y = 0;
    std::int32_t level = -1;
    ASSERT_EQ(S_OK, content_->viewPointToImagePixel(view, 0.625, 0.375, &x, &y, &level));
    // The normalised point is scaled by the 4-pixel side and moved to the image's middle: 0.25 × 4
    // + 2 = 3 and -0.25 × 4 + 2 = 1.
    EXPECT_DOUBLE_EQ(3.0, x);
    EXPECT_DOUBLE_EQ(1.0, y);
    // 1/8 of a view unit per image pixel is three halvings. The scale of 1000 would have given
    // level 0.
    EXPECT_EQ(3, level);
    EXPECT_DOUBLE_EQ(0.5, orthoViewZoom(view));
    view.matrix = Affine2D{0.0, -3.0, 3.0, 0.0, 0.0, 0.0}; // a quarter turn keeps its zoom
    EXPECT_DOUBLE_EQ(3.0, orthoViewZoom(view));
}

TEST_F(OrthoContentFixture, StatisticsRunOnceAndASetRangeResetsThem)
{
    EXPECT_EQ(E_FAIL, content_->startStatistics());
    Holder<IOrthoDocument> document = makeDocument(2);
    ASSERT_EQ(S_OK, content_->setSource(document.get()));
    ASSERT_EQ(S_OK, content_->startStatistics());
    // A start while a run is pending succeeds without starting another, so the service is called
    // once.
    ASSERT_EQ(S_OK, content_->startStatistics());
    ASSERT_EQ(1u, started_.size());
    EXPECT_TRUE(sameId(idOf(2), started_[0].id));
    // The depth map's range, whatever the shown layer.
    EXPECT_NEAR(-0.5, started_[0].lower, 1e-6);
    EXPECT_NEAR(0.5, started_[0].upper, 1e-6);

    events_.clear();
    OrthoVolumeResult result;
    result.cut = 1.5, result.fill = 2.5, result.area2d = 3.5, result.area3d = 4.5;
    content_->storeStatistics(result);
    EXPECT_FALSE(content_->statisticsPending());
    // The last of the four values is the area in space; storing the result also ends the pending
    // state and broadcasts the event.
    EXPECT_EQ(4.5, content_->statistics()[3]);
    EXPECT_EQ(std::vector<std::uint32_t>{kOrthoEventStatisticsStored}, events_);

    // A new range stops a pending run and forgets the values.
    ASSERT_EQ(S_OK, content_->startStatistics());
    content_->setLayer(kOrthoShownDepth);
    ASSERT_EQ(S_OK, content_->setDisplayRange(-0.1, 0.1));
    // Just the run that was still pending is cancelled. The first one had delivered its result and
    // needs no cancel.
    EXPECT_EQ(1, cancels_);
    EXPECT_FALSE(content_->statisticsPending());
    // -1 marks a value that has not been measured.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(-1.0, content_->statistics()[i]);
    ASSERT_EQ(S_OK, content_->startStatistics());
    // The first run, the cancelled one and this one, which takes the new range.
    ASSERT_EQ(3u, started_.size());
    EXPECT_NEAR(-0.1, started_[2].lower, 1e-6);
}

// Drawing is what starts a measurement, so repeated draws must not start it again. A run begins if
// a projection is shown, the layer is depth or altitude, and there are neither values nor a
// pending run for the current range.
TEST_F(OrthoContentFixture, TheViewMeasuresOnceForEachRangeItShowsInDepthOrAltitude)
{
    RecordingPainter painter;
    const ClientRect2D area{0, 0, 399, 299};
    // Nothing to measure without a projection.
    content_->setLayer(kOrthoShownDepth);
    (void)content_->drawOverlay(kItemViewImageView, 400.0, area, painter);
    EXPECT_TRUE(started_.empty());
    content_->setLayer(kOrthoShownImage);
    Holder<IOrthoDocument> document = makeDocument(2);
    ASSERT_EQ(S_OK, content_->setSource(document.get()));
    // The image layer shows no range.
    (void)content_->drawOverlay(kItemViewImageView, 400.0, area, painter);
    EXPECT_TRUE(started_.empty());

    content_->setLayer(kOrthoShownAltitude);
    (void)content_->drawOverlay(kItemViewImageView, 400.0, area, painter);
    (void)content_->drawOverlay(kItemViewImageView, 400.0, area, painter);
    // Two draws were made, and the second found the run pending.
    ASSERT_EQ(1u, started_.size());
    EXPECT_TRUE(content_->statisticsPending());
    // Measured values stay until the range changes.
    OrthoVolumeResult result;
    result.cut = 1.0, result.fill = 2.0, result.area2d = 3.0, result.area3d = 4.0;
    // Stands in for the end of the run, which the fake service would not reach by itself.
    content_->storeStatistics(result);
    content_->setLayer(kOrthoShownDepth);
    (void)content_->drawOverlay(kItemViewImageView, 400.0, area, painter);
    // The change from altitude to depth keeps the range, so the stored values still hold.
    EXPECT_EQ(1u, started_.size());
    ASSERT_EQ(S_OK, content_->setDisplayRange(-0.25, 0.25));
    (void)content_->drawOverlay(kItemViewImageView, 400.0, area, painter);
    // The new range dropped the values, and the next draw measured again with the new limits.
    ASSERT_EQ(2u, started_.size());
    EXPECT_NEAR(-0.25, started_[1].lower, 1e-6);
    EXPECT_NEAR(0.25, started_[1].upper, 1e-6);
}

TEST_F(OrthoContentFixture, ALiveContentsLinkNamesItAndAGoneOneCutsIt)
{
    OrthoViewContent* made = nullptr;
    // All services are empty here, so creating and releasing a content must not call one that is
    // not set.
    ASSERT_EQ(S_OK, createOrthoViewContent(&made, OrthoContentServices{}));
    const std::shared_ptr<OrthoStatisticsLink> link = made->statisticsLink();
    ASSERT_NE(nullptr, link);
    EXPECT_EQ(made, link->content);
    // The count falls to 0 although the test still holds the link, so the link owns no reference
    // to the content.
    EXPECT_EQ(0u, made->Release());
    // The link outlives the content, and its null pointer is how a late holder sees that there is
    // nothing left to deliver to.
    EXPECT_EQ(nullptr, link->content);
}

// Takes each of the 24 orientations, the number of ways a box can be turned onto itself, and sends
// known points of the box through the camera. The expected image position comes from the
// orientation tables, so the camera and the tables have to agree on axes and signs.
TEST(OrthoRegionCamera, EveryOrientationMapsTheBoxOntoTheImage)
{
    // Half axes 2, 3 and 4 along a turned frame, centre (10, 20, 30), then
    // the scene moves everything by (1, 2, 3).
    const float c = 0.8f, s = 0.6f;
    // Rows 0 to 2 are the box's axes, each as long as its half length, and row 3 is the centre. As
    // 0.8² + 0.6² = 1, the turned axes have exactly the lengths 2, 3 and 4.
    Matrix4f box{};
    box.setRow(0, {2 * c, 2 * s, 0, 0});
    box.setRow(1, {-3 * s, 3 * c, 0, 0});
    box.setRow(2, {0, 0, 4, 0});
    box.setRow(3, {10, 20, 30, 1});
    const float scene[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
    const std::uint32_t width = 640, height = 480;
    BoxTables tables{};
    // The tables are only zeroed until this call fills them, and the loop reads its expected axes
    // and signs from them.
    initBoxTables(tables);
    const float points[][3] = {{0, 0, 0}, {1, 0, 0}, {0, -1, 0}, {0, 0, 1}, {0.5f, -0.25f, 0.75f}, {-1, 1, -1}};
    for (std::uint32_t k = 0; k < 24; ++k) {
        float camera[16], lengths[2];
        ASSERT_EQ(S_OK, orthoRegionCameraMatrix(box, scene, k, width, height, camera, lengths)) << k;
        // Three codes for image x, image y and depth. Each stands for one box axis and a sign,
        // which axisOfCode and signOfCode give.
        const std::uint32_t* codes = tables.orientations[k];
        const float halves[3] = {2, 3, 4};
        // The lengths are the half axes the orientation picked for x and y, not always 2 and 3.
        EXPECT_NEAR(halves[tables.axisOfCode[codes[0]]], lengths[0], 1e-5) << k;
        EXPECT_NEAR(halves[tables.axisOfCode[codes[1]]], lengths[1], 1e-5) << k;
        for (const auto& b : points) {
            // The scene point at box coordinates b.
            float p[4] = {0, 0, 0, 1};
            // Box coordinates weigh the three axis rows: (0.5, -0.25, 0.75) is half of the first
            // axis, a quarter back along the second and three quarters of the third.
            for (int r = 0; r < 3; ++r)
                for (int a = 0; a < 3; ++a)
                    p[r] += b[a] * box(a, r);
            // Adds the centre and the scene's shift. This replaces the product with the scene
            // matrix only because that matrix is a pure translation.
            for (int r = 0; r < 3; ++r)
                p[r] += box(3, r) + scene[12 + r];
            float q[4] = {0, 0, 0, 0};
            // The point is a row vector on the left of the matrix, so element 4 r + col weighs
            // coordinate r in result col.
            for (int col = 0; col < 4; ++col)
                for (int r = 0; r < 4; ++r)
                    q[col] += p[r] * camera[4 * r + col];
            // Image x along the first picked axis, image y up against the
            // second, depth against the third.
            const float u = tables.signOfCode[codes[0]] * b[tables.axisOfCode[codes[0]]];
            const float v = -tables.signOfCode[codes[1]] * b[tables.axisOfCode[codes[1]]];
            const float t = -tables.signOfCode[codes[2]] * b[tables.axisOfCode[codes[2]]];
            // The box centre falls on 0 and a box coordinate of 1 on the full width: u = 0.5 gives
            // 0.5 × 640 = 320. The tolerance is wider than for the depth because these values run
            // into the hundreds.
            EXPECT_NEAR(u * float(width), q[0], 2e-3f) << k;
            EXPECT_NEAR(v * float(height), q[1], 2e-3f) << k;
            EXPECT_NEAR(t, q[2], 1e-5f) << k;
            // The fourth coordinate stays 1, so the mapping needs no division.
            EXPECT_NEAR(1.0f, q[3], 1e-6f) << k;
        }
    }
}

TEST(OrthoRegionCamera, AFlatBoxOrAnUnknownOrientationHasNoCamera)
{
    Matrix4f box = Matrix4f::identity();
    const float scene[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    float camera[16], lengths[2];
    // The orientations are 0 to 23, so 24 is the first that does not exist. The box is still sound
    // here.
    EXPECT_EQ(E_INVALIDARG, orthoRegionCameraMatrix(box, scene, 24, 4, 4, camera, lengths));
    // A third axis without length leaves no depth to divide by. This fails with E_FAIL, while a
    // wrong orientation is an argument error.
    box.setRow(2, {0, 0, 0, 0});
    EXPECT_EQ(E_FAIL, orthoRegionCameraMatrix(box, scene, 0, 4, 4, camera, lengths));
    // The box is still flat, yet the answer is E_POINTER, so null pointers are checked before the
    // box.
    EXPECT_EQ(E_POINTER, orthoRegionCameraMatrix(box, nullptr, 0, 4, 4, camera, lengths));
}

TEST_F(OrthoContentFixture, ReadoutsTakeTheLoadedDepthTileInsideTheLimits)
{
    Holder<IOrthoDocument> document = makeDocument(2);
    ASSERT_EQ(S_OK, content_->setSource(document.get()));
    // Without this the fake cache would not recognise the name the content asks for.
    cache().depthName = content_->layerImageName(kOrthoShownDepth);
    cache().tile[1 + 2 * 4] = 0.25f; // pixel (1, 2)
    // 0.5 + 1/128 has an exact float value, so this is the limit itself and not a number near it.
    cache().tile[3 + 3 * 4] = 0.5078125f; // pixel (3, 3): the limit itself
    IImageRequester* requester = reinterpret_cast<IImageRequester*>(this); // only passed on

    // A point falls into the pixel it lies in: (1.5, 2.5) reads pixel (1, 2). Columns run from 0
    // up to but not including 4. S_OK with no value means that the pixel was read and refused, and
    // S_FALSE that nothing was read.
    struct Case {
        bool colour, depth;
        float x, y;
        float expected;
        HRESULT answer;
    } cases[] = {
        {false, true, 1.5f, 2.5f, kOrthoNoValue, S_FALSE}, // the colour image is not there yet
        {true, true, 1.5f, 2.5f, 0.25f, S_OK},
        {true, true, 3.0f, 3.0f, kOrthoNoValue, S_OK}, // a limit is not inside
        {true, true, 4.0f, 1.0f, kOrthoNoValue, S_FALSE}, // outside the projection
        {true, true, -0.5f, 1.0f, kOrthoNoValue, S_FALSE},
        {true, true, std::nanf(""), 1.0f, kOrthoNoValue, S_FALSE},
        {true, false, 1.5f, 2.5f, kOrthoNoValue, kOrthoValueLoading}, // no depth image: it is asked for
    };
    for (const Case& c : cases) {
        cache().colourLoaded = c.colour;
        cache().depthLoaded = c.depth;
        OrthoReadout readout;
        // The readout starts with a value and a weight that no case expects, so the checks show
        // that both are written in every case, including the refused ones.
        readout.x = c.x, readout.y = c.y, readout.value = 7.0f, readout.weight = 0.0f;
        EXPECT_EQ(c.answer, content_->readValueAtPoint(0, requester, 1, &readout)) << c.x << " " << c.y;
        EXPECT_EQ(c.expected, readout.value) << c.x << " " << c.y;
        EXPECT_EQ(1.0f, readout.weight);
    }
    // Just the last case asks for the depth image. The case without the colour image stops before
    // that, although it could have read the depth.
    EXPECT_EQ(1, cache().imageRequests);

    // The depth image without a loaded tile: the tile of the asked level is
    // loaded for a requester; without one nothing is asked.
    cache().depthLoaded = true;
    cache().tileMissing = true;
    OrthoReadout waiting;
    waiting.x = 1.5f, waiting.y = 2.5f;
    EXPECT_EQ(kOrthoValueLoading, content_->readValueAtPoint(2, requester, 1, &waiting));
    EXPECT_EQ(S_FALSE, content_->readValueAtPoint(2, nullptr, 1, &waiting));
    // One request for the two calls, and for level 2 as asked, not for the level 0 the cache
    // knows.
    EXPECT_EQ(std::vector<std::int32_t>{2}, cache().tileRequests);
    EXPECT_EQ(kOrthoNoValue, waiting.value);
    cache().tileMissing = false;

    // A coloured layer reads within the depth map's range instead.
    cache().depthLoaded = true;
    content_->setLayer(kOrthoShownAltitude);
    // The range is set under both coloured layers, so the readout below is bound by it whichever
    // layer it comes from.
    ASSERT_EQ(S_OK, content_->setDisplayRange(-0.1, 0.1));
    content_->setLayer(kOrthoShownDepth);
    ASSERT_EQ(S_OK, content_->setDisplayRange(-0.1, 0.1));
    OrthoReadout readout;
    readout.x = 1.0f, readout.y = 2.0f;
    ASSERT_EQ(S_OK, content_->readValueAtPoint(0, nullptr, 1, &readout));
    // Pixel (1, 2) holds 0.25, which the image layer accepted above. It lies outside -0.1 to 0.1,
    // so the read succeeds but gives no value.
    EXPECT_EQ(kOrthoNoValue, readout.value);
}

TEST_F(OrthoContentFixture, TheColourBarIsTheShownLayersRamp)
{
    const std::uint32_t* ramp = nullptr;
    EXPECT_EQ(E_FAIL, content_->getColourBarImage(&ramp));
    Holder<IOrthoDocument> document = makeDocument(2);
    ASSERT_EQ(S_OK, content_->setSource(document.get()));
    // A document alone is not enough: the image layer has no ramp, and the call fails until a
    // coloured layer is shown.
    EXPECT_EQ(E_FAIL, content_->getColourBarImage(&ramp));
    content_->setLayer(kOrthoShownDepth);
    ASSERT_EQ(S_OK, content_->getColourBarImage(&ramp));
    // Kept because the next call overwrites ramp with the altitude's one.
    const std::uint32_t* depthRamp = ramp;
    content_->setLayer(kOrthoShownAltitude);
    ASSERT_EQ(S_OK, content_->getColourBarImage(&ramp));
    EXPECT_NE(nullptr, ramp);
    EXPECT_NE(nullptr, depthRamp);
}

} // namespace
} // namespace vm
