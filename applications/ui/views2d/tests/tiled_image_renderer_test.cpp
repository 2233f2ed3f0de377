/*
 * Exercises the tile renderer from its level and geometry helpers up to whole draws, against a
 * fake loader, host and filter that record what reaches them. Resident test images carry pixels
 * that encode their own position; streamed ones have only a name and a size and get their tiles
 * from the fake loader's map. A draw chooses a level and a tile range, paints what it can get and
 * requests the rest, after which the tests read the pixels, the counters and the recorded calls.
 * The renderer's listener answers loader callbacks from the state of the last draw, also when
 * another thread asks.
 */
#include "applications/app/context/testing/view_image_loader_defaults.h"
#include "applications/ui/views2d/tiled_image_renderer.h"

#include "platform/threading.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <map>
#include <tuple>
#include <vector>

namespace vm {
namespace {

// Buffers start out in this colour, so a pixel that still has it was not painted. It equals
// codedPixel(2, 8, 32), so background checks suit draws that do not show level 2 of a coded image.
constexpr std::uint32_t kBackground = 0xFF202020u;

// A recognisable pixel: level, level x and level y.
std::uint32_t codedPixel(std::uint32_t level, std::uint32_t x, std::uint32_t y)
{
    // Ten bits each for x and y make positions repeat every 1024 pixels, and a level above 15
    // would run into the alpha byte. Level 0 at (299, 100) gives 0xFF04AC64.
    return 0xFF000000u | (level << 20) | ((x & 0x3FFu) << 10) | (y & 0x3FFu);
}

// The offsets x0 and y0 are the tile's place in its level, so a pixel names its position in the
// whole level and not just in the tile. Rows follow each other without padding.
Holder<ILoaderImage> filledHolder(std::uint32_t w, std::uint32_t h, std::uint32_t level, std::uint32_t x0,
                                  std::uint32_t y0)
{
    Holder<ILoaderImage> holder;
    EXPECT_EQ(S_OK, createSharedArrayHolder(holder.put(), w, h));
    std::uint32_t* p = nullptr;
    EXPECT_EQ(S_OK, holder->getPixels(&p));
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            p[y * w + x] = codedPixel(level, x0 + x, y0 + y);
    return holder;
}

Holder<ILoaderImage> solidHolder(std::uint32_t w, std::uint32_t h, std::uint32_t colour)
{
    Holder<ILoaderImage> holder;
    EXPECT_EQ(S_OK, createSharedArrayHolder(holder.put(), w, h));
    std::uint32_t* p = nullptr;
    EXPECT_EQ(S_OK, holder->getPixels(&p));
    std::fill_n(p, std::size_t(w) * h, colour);
    return holder;
}

// A resident pyramid whose pixels carry their level and place.
Holder<ITiledImage> residentImage(std::uint32_t width, std::uint32_t height, std::uint32_t count)
{
    Holder<ITiledImage> image;
    EXPECT_EQ(S_OK, createTiledImage(image.put(), kTileKindColour));
    TileLevel* levels = allocTileLevels(count);
    EXPECT_EQ(S_OK, initTileLevels(levels, count, width, height));
    for (std::uint32_t l = 0; l < count; ++l) {
        for (std::uint32_t r = 0; r < levels[l].rows; ++r) {
            for (std::uint32_t c = 0; c < levels[l].columns; ++c) {
                std::uint32_t w = 0, h = 0;
                // Tiles at the right and bottom border can be smaller than the tile side, so the
                // size has to be asked for each tile; a 300 pixel wide level with 256 pixel tiles
                // ends in a column 44 wide.
                tileLevelTileSize(levels[l], r, c, &w, &h);
                // The slot stores a bare pointer, so detach passes the reference on to it;
                // otherwise the temporary holder would release the tile at the end of the
                // statement.
                levels[l].tile(r, c) = filledHolder(w, h, l, c * kTileSide, r * kTileSide).detach();
            }
        }
    }
    setTiledImageContent(image.get(), u"resident", width, height, levels, count);
    return image;
}

// With no levels of its own the image makes the renderer go to the loader for its tiles. A size of
// 0 x 0 serves as the empty image.
Holder<ITiledImage> streamedImage(std::uint32_t width, std::uint32_t height)
{
    Holder<ITiledImage> image;
    EXPECT_EQ(S_OK, createTiledImage(image.put(), kTileKindColour));
    setTiledImageContent(image.get(), u"photo.jpg", width, height, nullptr, 0);
    return image;
}

// The loader's cache as a map of images, and the requests it was given.
class FakeLoader final : public ComObject<FakeLoader, ViewImageLoaderDefaults> {
public:
    using Key = std::tuple<std::uint32_t, std::int32_t, std::int32_t, std::int32_t>; // kind, level, x, y
    struct Request {
        std::uint32_t kind;
        std::int32_t level, x, y;
        std::uint32_t cookie;
    };

    // The map keeps its own reference, so callers may pass the pointer of a temporary holder. A
    // second put under the same key replaces the first image.
    void put(std::uint32_t kind, std::int32_t level, std::int32_t x, std::int32_t y, ILoaderImage* image)
    {
        images[{kind, level, x, y}] = Holder<ILoaderImage>(image);
    }

    // The name is ignored, so one loader serves one image per test. A miss returns E_FAIL and
    // leaves out untouched; a hit hands the caller a reference of its own.
    HRESULT getLoadedTile(const char16_t*, std::uint32_t kind, std::int32_t level, std::int32_t x, std::int32_t y,
                          ILoaderImage** out) override
    {
        const auto found = images.find({kind, level, x, y});
        if (found == images.end())
            return E_FAIL;
        return found->second.copyTo(out);
    }
    // Only records the request. Nothing is delivered by itself: a test that wants the arrival puts
    // the image in the map and calls onImageLoaded.
    HRESULT requestTile(const char16_t*, std::uint32_t kind, std::int32_t level, std::int32_t x, std::int32_t y,
                        IImageRequester* requester, std::uint32_t cookie) override
    {
        EXPECT_NE(nullptr, requester);
        requests.push_back({kind, level, x, y, cookie});
        return S_OK;
    }
    // A preview is recorded with -1 for level, x and y, the same key under which tests put one in
    // the map. When a failure is set, the request is refused before it is recorded.
    HRESULT requestImage(const char16_t* name, std::uint32_t kind, IImageRequester* requester,
                         std::uint32_t cookie) override
    {
        if (FAILED(previewRequestResult))
            return previewRequestResult;
        return requestTile(name, kind, -1, -1, -1, requester, cookie);
    }

    // Positions are given as x, y, that is column before row, the reverse of isTileVisible. The
    // cookie is not compared, and repeated requests count as one.
    bool requested(std::uint32_t kind, std::int32_t level, std::int32_t x, std::int32_t y) const
    {
        for (const Request& r : requests)
            if (r.kind == kind && r.level == level && r.x == x && r.y == y)
                return true;
        return false;
    }

    std::map<Key, Holder<ILoaderImage>> images;
    std::vector<Request> requests;
    HRESULT previewRequestResult = S_OK;
};

class FakeHost final : public ComObject<FakeHost, ITileRendererHost> {
public:
    void redraw(std::uint32_t code, std::uint32_t cookie) override { calls.push_back({code, cookie}); }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> calls;
};

// Records each call and writes `marker` over its output rectangle.
class MarkingFilter final : public TileFilter {
public:
    struct Call {
        std::int32_t x, y, level, width, height;
        std::ptrdiff_t sourceOffset;
    };
    // Both strides and offsets count pixels, not bytes. Writing a fixed marker instead of a copy
    // of the source lets a test tell the filter's output from unfiltered pixels.
    void process(std::int32_t x, std::int32_t y, std::int32_t level, std::int32_t width, std::int32_t height,
                 std::int32_t, std::int32_t destinationStride, const std::uint32_t* source,
                 std::uint32_t* destination) override
    {
        // The offset has a meaning only for calls whose source lies in the array that origin
        // points to; with no origin set it is -1.
        calls.push_back({x, y, level, width, height, origin != nullptr ? source - origin : -1});
        for (std::int32_t row = 0; row < height; ++row)
            for (std::int32_t column = 0; column < width; ++column)
                destination[std::ptrdiff_t(row) * destinationStride + column] = marker;
    }
    const std::uint32_t* origin = nullptr; // the coarse pixels, to report offsets
    std::uint32_t marker = 0xFF00FF00u;
    std::vector<Call> calls;
};

// Rows are stored without padding, so the width is also the stride. The function at() checks no
// bounds.
struct Buffer {
    Buffer(int w, int h) : size{w, h}, pixels(std::size_t(w) * h, kBackground) {}
    std::uint32_t at(int x, int y) const { return pixels[std::size_t(y) * size.width + x]; }
    BufferSize size;
    std::vector<std::uint32_t> pixels;
};

class RendererTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        loader.attach(new FakeLoader());
        // The holder has attached the new object without counting, so this AddRef supplies the
        // reference that the holder later releases.
        loader->AddRef();
        host.attach(new FakeHost());
        host->AddRef();
        // Initialisation has to come before attaching, which gives the renderer its loader and
        // host; the tests use the renderer's listener only after that.
        initTileRenderer(renderer);
        ASSERT_EQ(S_OK, attachTileRenderer(renderer, loader.get(), host.get()));
    }
    // Some tests have already released the members themselves when this runs, so the release has
    // to tolerate a second call. It also runs before the fixture's loader and host holders go
    // away.
    void TearDown() override { releaseTileCacheMembers(renderer); }

    Holder<FakeLoader> loader;
    Holder<FakeHost> host;
    TiledImageRenderer renderer;
};

TEST(TileLevelChoice, KeepsAtLeastOneImagePixelPerScreenPixelUpToTheTopLevel)
{
    struct Case {
        std::uint32_t width;
        float displayed;
        std::uint32_t levels;
        std::int32_t level;
    };
    // The level is the whole part of log2(u), where u is the width divided by the displayed width,
    // cut to an integer. For 251 pixels level 1 still offers 500, while level 2 would offer only
    // 250. A displayed width of zero gives the top level and a NaN gives level 0.
    const Case cases[] = {
        {1000, 250.0f, 3, 2}, // u = 4
        {1000, 251.0f, 3, 1}, // u = 3
        {1000, 1000.0f, 3, 0}, {1000, 2500.0f, 3, 0}, // u = 0
        {1000, 100.0f, 3, 2}, // u = 10, held to the top level
        {4096, 1.0f, 13, 12},  {4096, 0.0f, 5, 4},    {1000, std::nanf(""), 3, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.level, chooseTileLevel(c.width, c.displayed, c.levels)) << c.width << " / " << c.displayed;
    // A streamed image's count from its size: 1 + ceil(log2(ceil(min / T))).
    EXPECT_EQ(3u, tileLevelCountOf(0, 1000, 600, 256));
    // The shorter side decides: 1100 / 256 rounds up to 5 tiles, log2(5) rounds up to 3, and the
    // level at full size makes 4. One pixel over a tile, as with 257, already adds a level.
    EXPECT_EQ(4u, tileLevelCountOf(0, 1500, 1100, 256));
    EXPECT_EQ(1u, tileLevelCountOf(0, 256, 4000, 256));
    EXPECT_EQ(2u, tileLevelCountOf(0, 257, 4000, 256));
    // A count that is not zero is returned as it is, and the size plays no part.
    EXPECT_EQ(7u, tileLevelCountOf(7, 1000, 600, 256));
    // The displayed width ignores the translation and the rotation.
    const float angle = 30.0f * 3.14159265f / 180.0f;
    // The first two elements are the image of the x axis. Their length is 0.37 at any angle, which
    // gives 555 for a width of 1500.
    const float rotated[6] = {0.37f * std::cos(angle),
                              0.37f * std::sin(angle),
                              -0.37f * std::sin(angle),
                              0.37f * std::cos(angle),
                              500.0f,
                              -20.0f};
    EXPECT_NEAR(0.37f * 1500.0f, measureDisplayedWidth(rotated, 1500.0), 1e-3);
}

TEST(TileGeometry, QuadTestSeparatesAlongTheQuadsOwnAxes)
{
    struct Case {
        TileQuad quad;
        bool meets;
    };
    // In the last case the diamond's corners have x + y between -7 and -1, while the box starts at
    // 0. Only that diagonal axis separates the two; a test of x and y ranges alone would report a
    // hit.
    const Case cases[] = {
        {{{2.0f, 2.0f}, {4.0f, 0.0f}, {0.0f, 4.0f}}, true},
        {{{11.0f, 2.0f}, {4.0f, 0.0f}, {0.0f, 4.0f}}, false}, // right of the box
        {{{-3.0f, -3.0f}, {6.0f, 6.0f}, {-6.0f, 6.0f}}, true}, // a diamond over the corner
        // Bounding boxes overlap, but the diamond lies beyond the corner.
        {{{-5.5f, -1.5f}, {3.0f, -3.0f}, {3.0f, 3.0f}}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.meets, quadIntersectsRect(c.quad, 0, 0, 10, 10)) << c.quad.origin[0] << "," << c.quad.origin[1];
}

TEST(TileGeometry, SimilarityAndItsInverseCompose)
{
    const double m[6] = {0.5, 0.25, -0.25, 0.5, 10.0, 20.0};
    double out[6];
    double inverse[6];
    composeSimilarity2D(out, inverse, 2.0, 3.0, -4.0, m);
    // The scale and the shift act after m: the translation becomes 2 · 10 + 3 = 23 and 2 · 20 - 4
    // = 36, and the linear part doubles.
    const double expected[6] = {1.0, 0.5, -0.5, 1.0, 23.0, 36.0};
    for (int k = 0; k < 6; ++k)
        EXPECT_DOUBLE_EQ(expected[k], out[k]);
    const double x = 7.0, y = -3.0;
    // The point (7, -3) goes to (31.5, 36.5), and the inverse must bring it back.
    const double sx = out[0] * x + out[2] * y + out[4];
    const double sy = out[1] * x + out[3] * y + out[5];
    EXPECT_NEAR(x, inverse[0] * sx + inverse[2] * sy + inverse[4], 1e-12);
    EXPECT_NEAR(y, inverse[1] * sx + inverse[3] * sy + inverse[5], 1e-12);
}

TEST_F(RendererTest, EntryPointsRefuseBadInputWithoutDrawing)
{
    Buffer buffer(64, 64);
    const Holder<ITiledImage> image = residentImage(300, 200, 2);
    const Holder<ITiledImage> empty = streamedImage(0, 0);
    const float identity[6] = {1, 0, 0, 1, 0, 0};
    const float zero[6] = {0, 0, 0, 0, 5, 5};
    // As a float, 4.00000001 rounds to 4, so the determinant 1 · 4 - 2 · 2 is exactly zero
    // although the matrix has no zero element.
    const float rankOne[6] = {1, 2, 2, 4.00000001f, 0, 0};
    const double nan = std::nan("");
    const double inf = INFINITY;
    const auto affine = [&](const float(&m)[6], ITiledImage* i) {
        return drawTiledImageAffine(renderer, buffer.size, m, i, nullptr, 0, 0, 300, 200, 0, buffer.pixels.data());
    };
    const auto aligned = [&](ITiledImage* i, double x, double y) {
        return drawTiledImageAxisAligned(renderer, buffer.size, i, nullptr, x, y, 300, 200, 0, buffer.pixels.data());
    };
    EXPECT_EQ(E_FAIL, affine(zero, image.get()));
    EXPECT_EQ(E_FAIL, affine(rankOne, image.get()));
    EXPECT_EQ(E_INVALIDARG, affine(identity, nullptr));
    // An empty image is not an error: S_FALSE says that there was nothing to draw. The same holds
    // below for an axis-aligned image that lies wholly off the buffer.
    EXPECT_EQ(S_FALSE, affine(identity, empty.get()));
    EXPECT_EQ(E_UNEXPECTED, aligned(image.get(), nan, 0));
    EXPECT_EQ(E_UNEXPECTED, aligned(image.get(), 0, inf));
    EXPECT_EQ(E_INVALIDARG, aligned(nullptr, 0, 0));
    EXPECT_EQ(S_FALSE, aligned(empty.get(), 0, 0));
    EXPECT_EQ(S_FALSE, aligned(image.get(), 65, 0));
    EXPECT_EQ(S_FALSE, aligned(image.get(), 0, -201));
    // This check has to come before the successful draw below, since that one paints.
    for (std::uint32_t p : buffer.pixels)
        ASSERT_EQ(kBackground, p);
    // A world box that misses the item leaves an empty tile range, and the
    // tiles wanted before are no longer wanted.
    ASSERT_EQ(S_OK, affine(identity, image.get()));
    ASSERT_FALSE(renderer.listener->isRequestObsolete(1, 0, 0, 0));
    const float far[6] = {1, 0, 0, 1, 5000, 0};
    // The matrix itself is valid here. Unlike the axis-aligned draw, the affine one reports an
    // image that misses the buffer as E_FAIL.
    EXPECT_EQ(E_FAIL, affine(far, image.get()));
    EXPECT_TRUE(renderer.listener->isRequestObsolete(1, 0, 0, 0));
}

// The drawn pixel is the level's pixel under the pixel centre, mapped back
// through the transform (nearest sampling).
TEST_F(RendererTest, RotatedResidentDrawSamplesTheChosenLevelAtPixelCentres)
{
    const Holder<ITiledImage> image = residentImage(700, 600, 3);
    Buffer buffer(300, 260);
    const float angle = 30.0f * 3.14159265f / 180.0f;
    const float scale = 0.37f;
    const float m[6] = {scale * std::cos(angle),
                        scale * std::sin(angle),
                        -scale * std::sin(angle),
                        scale * std::cos(angle),
                        150.0f,
                        10.0f};
    ASSERT_EQ(S_OK, drawTiledImageAffine(renderer, buffer.size, m, image.get(), nullptr, 0, 0, 700, 600, 0,
                                         buffer.pixels.data()));
    EXPECT_EQ(1, renderer.currentLevel); // u = trunc(700 / 259) = 2
    // The expected position comes from inverting the 2 x 2 part in double precision, independently
    // of the renderer's float arithmetic.
    const double det = double(m[0]) * m[3] - double(m[2]) * m[1];
    int covered = 0, wrong = 0;
    for (int y = 0; y < buffer.size.height; ++y) {
        for (int x = 0; x < buffer.size.width; ++x) {
            // The half moves to the pixel's centre and the translation is taken off first, so that
            // only the linear part is left to invert.
            const double sx = x + 0.5 - m[4], sy = y + 0.5 - m[5];
            const double wx = (m[3] * sx - m[2] * sy) / det, wy = (m[0] * sy - m[1] * sx) / det;
            // Stay clear of the item's edges, where either answer is fair.
            if (wx < 4 || wy < 4 || wx > 696 || wy > 596)
                continue;
            ++covered;
            // Float spans may land a pixel centre that sits on a texel
            // border in the neighbouring texel, never further away.
            const std::uint32_t drawn = buffer.at(x, y);
            // One pixel of level 1 stands for two pixels of the full image, hence the halving. The
            // level is at most 350 pixels wide, so the ten coded bits hold the coordinate without
            // wrapping.
            const int dx = int((drawn >> 10) & 0x3FFu) - int(wx / 2);
            const int dy = int(drawn & 0x3FFu) - int(wy / 2);
            ASSERT_EQ(1u, (drawn >> 20) & 0xFu) << x << "," << y;
            ASSERT_LE(std::abs(dx), 1) << x << "," << y;
            ASSERT_LE(std::abs(dy), 1) << x << "," << y;
            if (dx != 0 || dy != 0)
                ++wrong;
        }
    }
    // Without this lower bound the loop could skip each pixel and the test would still pass.
    EXPECT_GT(covered, 10000);
    EXPECT_LT(wrong, covered / 20);
    std::uint32_t visible = 0;
    // The mask's sum is the number of visible tiles. All tiles of a resident image are at hand, so
    // that many must be counted as sharp.
    for (std::uint64_t k = 0; k < renderer.maskSize; ++k)
        visible += renderer.mask[k];
    EXPECT_GT(visible, 0u);
    EXPECT_EQ(visible, renderer.counters.sharp);
}

TEST_F(RendererTest, RightBorderTileCoversOnlyItsFractionOfTheQuad)
{
    const Holder<ITiledImage> image = residentImage(300, 256, 1);
    Buffer buffer(600, 300);
    ASSERT_EQ(S_OK, drawTiledImageAxisAligned(renderer, buffer.size, image.get(), nullptr, 0, 0, 300, 256, 0,
                                              buffer.pixels.data()));
    EXPECT_EQ(codedPixel(0, 0, 0), buffer.at(0, 0));
    EXPECT_EQ(codedPixel(0, 299, 100), buffer.at(299, 100));
    EXPECT_EQ(kBackground, buffer.at(300, 100));
    // The second tile column is only 44 pixels wide. If it were stretched over a full tile quad,
    // the paint would reach x = 511.
    EXPECT_EQ(kBackground, buffer.at(511, 100));
    EXPECT_EQ(kBackground, buffer.at(100, 256));
    // An axis-aligned draw leaves the visibility mask empty.
    EXPECT_EQ(0u, renderer.maskSize);
}

TEST_F(RendererTest, RotatedStreamedDrawRequestsOnlyTilesWhoseQuadsMeetTheBuffer)
{
    const Holder<ITiledImage> image = streamedImage(2048, 2048);
    Buffer buffer(1024, 1024);
    // 45 degrees at scale 1, the image's centre at the buffer's: the
    // corner tiles of the visible world box fall outside the buffer.
    const float c = std::sqrt(0.5f);
    // The centre (1024, 1024) lands on (512, 512). The buffer's half side of 512 turns into about
    // 724 in the image, so the box to look at runs from about 300 to 1748. Tile (1, 1) touches it,
    // but its nearest corner (512, 512) lands at y = -212, above the buffer.
    const float m[6] = {c, c, -c, c, 512.0f, 512.0f - 1024.0f * 2.0f * c};
    ASSERT_EQ(S_OK, drawTiledImageAffine(renderer, buffer.size, m, image.get(), nullptr, 0, 0, 2048, 2048, 0,
                                         buffer.pixels.data()));
    ASSERT_EQ(0, renderer.currentLevel);
    const TileRange range = renderer.range;
    int masked = 0, unmasked = 0;
    for (std::int32_t r = range.r0; r < range.r1; ++r) {
        for (std::int32_t col = range.c0; col < range.c1; ++col) {
            TileQuad quad;
            const float x = 256.0f * float(col), y = 256.0f * float(r);
            quad.origin[0] = m[0] * x + m[2] * y + m[4];
            quad.origin[1] = m[1] * x + m[3] * y + m[5];
            quad.ex[0] = m[0] * 256.0f, quad.ex[1] = m[1] * 256.0f;
            quad.ey[0] = m[2] * 256.0f, quad.ey[1] = m[3] * 256.0f;
            const bool meets = quadIntersectsRect(quad, 0, 0, 1024, 1024);
            // The quad is rebuilt here from the matrix, and the mask and the requests must both
            // agree with it. Note the order: the mask is asked by row and column, the loader by
            // column and row.
            EXPECT_EQ(meets, isTileVisible(renderer, r, col)) << r << "," << col;
            EXPECT_EQ(meets, loader->requested(kTileKindColour, 0, col, r)) << r << "," << col;
            (meets ? masked : unmasked) += 1;
        }
    }
    // Both kinds of tile have to occur, or the comparison above would prove only one side.
    EXPECT_GT(masked, 0);
    EXPECT_GT(unmasked, 0);
    EXPECT_EQ(std::uint32_t(masked), renderer.counters.missing);
}

TEST_F(RendererTest, MissingTileWithoutAnyFallbackDrawsNothingAndRequestsTileAndPreview)
{
    const Holder<ITiledImage> image = streamedImage(512, 512);
    Buffer buffer(256, 256);
    ASSERT_EQ(S_OK, drawTiledImageAxisAligned(renderer, buffer.size, image.get(), nullptr, 0, 0, 512, 512, 0,
                                              buffer.pixels.data()));
    EXPECT_EQ(0, renderer.currentLevel);
    EXPECT_TRUE(loader->requested(kTileKindColour, 0, 0, 0));
    EXPECT_FALSE(loader->requested(kTileKindColour, 0, 1, 1)); // off the buffer
    EXPECT_TRUE(loader->requested(kImageKindThumbnail, -1, -1, -1));
    // The cookie tells the two kinds of request apart: 0 for the preview, 1 for a tile. The
    // listener gets it back with each answer.
    for (const FakeLoader::Request& r : loader->requests)
        EXPECT_EQ(r.level < 0 ? 0u : 1u, r.cookie);
    EXPECT_EQ(1u, renderer.counters.missing);
    EXPECT_EQ(0u, renderer.counters.sharp);
    for (std::uint32_t p : buffer.pixels)
        ASSERT_EQ(kBackground, p);

    // A failing preview request ends the tile with its result; the draw
    // itself still succeeds.
    loader->requests.clear();
    loader->previewRequestResult = E_OUTOFMEMORY;
    TileRect rect;
    const StreamedTile tile{u"photo.jpg", 512, 512, 256, 2, kTileKindColour, 0};
    const TileQuad quad{{0, 0}, {256, 0}, {0, 256}};
    const TileTarget target{buffer.pixels.data(), buffer.size, 0, nullptr};
    EXPECT_EQ(E_OUTOFMEMORY, drawStreamedTile(renderer, target, quad, tile, 0, 0, 0, nullptr, rect, true, true));
}

TEST_F(RendererTest, PreviewPaintsTheTilesFractionUntilTheTileArrivesAndRedraws)
{
    const Holder<ITiledImage> image = streamedImage(512, 512);
    // A 4 x 4 preview: tile (0, 0) of level 0 is its top-left 2 x 2.
    Holder<ILoaderImage> preview = filledHolder(4, 4, 9, 0, 0);
    // The preview is coded as level 9, which no level of this image has, so its pixels cannot be
    // taken for those of a real tile.
    loader->put(kImageKindThumbnail, -1, -1, -1, preview.get());
    Buffer buffer(256, 256);
    ASSERT_EQ(S_OK, drawTiledImageAxisAligned(renderer, buffer.size, image.get(), nullptr, 0, 0, 512, 512, 0,
                                              buffer.pixels.data()));
    // The 2 x 2 preview pixels stretch over 256 screen pixels, 128 for each, so x = 10 falls in
    // the first and x = 200 in the second.
    EXPECT_EQ(codedPixel(9, 0, 0), buffer.at(10, 10));
    EXPECT_EQ(codedPixel(9, 1, 0), buffer.at(200, 10));
    EXPECT_EQ(codedPixel(9, 1, 1), buffer.at(200, 200));
    EXPECT_EQ(0u, renderer.counters.sharp);
    // A tile painted from the preview still counts as missing, while a preview that is in the
    // cache is not requested again.
    EXPECT_EQ(1u, renderer.counters.missing);
    EXPECT_FALSE(loader->requested(kImageKindThumbnail, -1, -1, -1));

    // The loader delivers: a visible tile redraws with code 2, one that
    // is not visible does not, a preview with code 1.
    Holder<ILoaderImage> tile = filledHolder(256, 256, 0, 0, 0);
    loader->put(kTileKindColour, 0, 0, 0, tile.get());
    IImageRequester* listener = renderer.listener.get();
    // The tile at (1, 1) is off the buffer: its arrival is accepted with S_OK but causes no
    // redraw.
    EXPECT_EQ(S_OK, listener->onImageLoaded(tile.get(), 1, 0, 1, 1, kTileKindColour));
    EXPECT_TRUE(host->calls.empty());
    EXPECT_EQ(S_OK, listener->onImageLoaded(tile.get(), 1, 0, 0, 0, kTileKindColour));
    EXPECT_EQ(S_OK, listener->onImageLoaded(preview.get(), 0, -1, -1, -1, kImageKindThumbnail));
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {{2, 0}, {1, 0}};
    EXPECT_EQ(expected, host->calls);

    ASSERT_EQ(S_OK, drawTiledImageAxisAligned(renderer, buffer.size, image.get(), nullptr, 0, 0, 512, 512, 0,
                                              buffer.pixels.data()));
    EXPECT_EQ(codedPixel(0, 10, 10), buffer.at(10, 10));
    EXPECT_EQ(codedPixel(0, 200, 201), buffer.at(200, 201));
    // The counters describe the last draw only; the missing tile of the first draw is not carried
    // over.
    EXPECT_EQ(1u, renderer.counters.sharp);
    EXPECT_EQ(0u, renderer.counters.missing);
}

TEST_F(RendererTest, ObsolescenceFollowsTheLastPaintAndTeardown)
{
    const Holder<ITiledImage> image = streamedImage(1024, 1024);
    Buffer buffer(256, 256);
    // 512 pixels wide: level 1, tiles (0, 0) and (0, 1) ... (1, 1) on screen
    // (the buffer shows the top-left 256 x 256).
    ASSERT_EQ(S_OK, drawTiledImageAxisAligned(renderer, buffer.size, image.get(), nullptr, 0, 0, 512, 512, 0,
                                              buffer.pixels.data()));
    ASSERT_EQ(1, renderer.currentLevel);
    // This reference keeps the listener alive after the renderer lets go of its own, as for a
    // loader that still has a request under way.
    Holder<IImageRequester> listener(renderer.listener.get());
    EXPECT_FALSE(listener->isRequestObsolete(1, 1, 0, 0));
    EXPECT_TRUE(listener->isRequestObsolete(1, 0, 0, 0)); // another level
    EXPECT_TRUE(listener->isRequestObsolete(1, 1, 1, 0)); // off screen
    EXPECT_FALSE(listener->isRequestObsolete(0, 5, 9, 9)); // previews stay wanted
    releaseTileCacheMembers(renderer);
    // After the release even previews are obsolete, and a late delivery fails without reaching the
    // host.
    EXPECT_TRUE(listener->isRequestObsolete(0, -1, -1, -1));
    EXPECT_TRUE(listener->isRequestObsolete(1, 1, 0, 0));
    EXPECT_EQ(E_FAIL, listener->onImageLoaded(nullptr, 0, -1, -1, -1, 1));
    EXPECT_TRUE(host->calls.empty());
}

// Tile (0, 0) of level 1 of a 1024 x 1024 image, refined into its four
// level-0 children, painted from a 64 x 64 preview (its 32 x 32 top-left)
// where the children are missing. The filter sees each coarse region.
TEST_F(RendererTest, FailedChildrenArePaintedFromTheCoarseTileAsHalvesBeforeQuarters)
{
    // Left and top are pixels in the 64 x 64 preview. The comparison is needed to compare whole
    // lists, which also fixes the order of painting.
    struct Region {
        std::int32_t left, top, width, height;
        bool operator==(const Region&) const = default;
    };
    struct Case {
        const char* cached; // children held: t(op-left) r(ight) b(ottom-left) s (bottom-right)
        std::vector<Region> painted;
    };
    // Each child covers 16 x 16 preview pixels. With three children missing, the top half is taken
    // if both its children are missing, otherwise the left or right half goes before the bottom
    // one. With only "t" held, that is the right half and then the bottom-left quarter; two
    // missing on a diagonal stay two quarters.
    const Case cases[] = {
        {"", {{0, 0, 32, 32}}},
        {"t", {{16, 0, 16, 32}, {0, 16, 16, 16}}},
        {"r", {{0, 0, 16, 32}, {16, 16, 16, 16}}},
        {"b", {{0, 0, 32, 16}, {16, 16, 16, 16}}},
        {"s", {{0, 0, 32, 16}, {0, 16, 16, 16}}},
        {"ts", {{16, 0, 16, 16}, {0, 16, 16, 16}}},
        {"tr", {{0, 16, 32, 16}}},
        {"rbs", {{0, 0, 16, 16}}},
        {"trbs", {}},
    };
    const Holder<ITiledImage> image = streamedImage(1024, 1024);
    Holder<ILoaderImage> preview = solidHolder(64, 64, 0xFF0000FFu);
    std::uint32_t* previewPixels = nullptr;
    ASSERT_EQ(S_OK, preview->getPixels(&previewPixels));
    for (const Case& c : cases) {
        // Tiles of the previous case would otherwise still be found.
        loader->images.clear();
        loader->put(kImageKindThumbnail, -1, -1, -1, preview.get());
        const std::string cached = c.cached;
        const std::pair<char, std::pair<int, int>> children[] = {
            {'t', {0, 0}}, {'r', {0, 1}}, {'b', {1, 0}}, {'s', {1, 1}}};
        // The pairs hold row and column, while put takes x and y, so the two are swapped here.
        for (const auto& [letter, rc] : children)
            if (cached.find(letter) != std::string::npos)
                loader->put(kTileKindColour, 0, rc.second, rc.first, solidHolder(256, 256, 0xFFFF0000u).get());
        MarkingFilter filter;
        filter.origin = previewPixels;
        Buffer buffer(256, 256);
        ASSERT_EQ(S_OK, drawTiledImageAxisAligned(renderer, buffer.size, image.get(), &filter, 0, 0, 512, 512, 0,
                                                  buffer.pixels.data()));
        ASSERT_EQ(1, renderer.currentLevel);
        std::vector<Region> painted;
        // A child from the cache passes through the filter 256 pixels wide. Regions of the preview
        // are at most 32 wide, so the width alone tells them apart.
        for (const MarkingFilter::Call& call : filter.calls) {
            if (call.width == 256)
                continue; // a child tile drawn whole
            EXPECT_EQ(0, call.x);
            EXPECT_EQ(0, call.level);
            // The preview's rows are 64 pixels long, so offset 1040 means left 16, top 16.
            painted.push_back(
                {std::int32_t(call.sourceOffset % 64), std::int32_t(call.sourceOffset / 64), call.width, call.height});
        }
        EXPECT_EQ(c.painted, painted) << "cached " << c.cached;
        // Every seventh pixel is enough, since a child left unpainted would be a gap of 128 x 128.
        for (int y = 0; y < 256; y += 7)
            for (int x = 0; x < 256; x += 7)
                ASSERT_NE(kBackground, buffer.at(x, y)) << "cached " << c.cached << " at " << x << "," << y;
    }
}

// The filter's output for a region of a coarse tile is sampled where the
// region lies in the tile, not at the scratch buffer's start.
TEST_F(RendererTest, FilteredCoarseRegionIsDrawnFromTheFiltersOutput)
{
    const Holder<ITiledImage> image = streamedImage(1024, 1024);
    // Level 1 tile (1, 1) is the bottom-right quarter of the 64 x 64 preview.
    loader->put(kImageKindThumbnail, -1, -1, -1, solidHolder(64, 64, 0xFF0000FFu).get());
    MarkingFilter filter;
    Buffer buffer(256, 256);
    const StreamedTile tile{u"photo.jpg", 1024, 1024, 256, 3, kTileKindColour, 1};
    const TileQuad quad{{0, 0}, {256, 0}, {0, 256}};
    const TileTarget target{buffer.pixels.data(), buffer.size, 0, &filter};
    TileRect rect;
    ASSERT_EQ(S_OK, drawStreamedTile(renderer, target, quad, tile, 1, 1, 1, nullptr, rect, true, true));
    ASSERT_EQ(1u, filter.calls.size());
    EXPECT_EQ(32, filter.calls[0].width);
    int marked = 0;
    // The preview is blue and the marker green, so a pixel drawn from the unfiltered source is not
    // counted.
    for (std::uint32_t p : buffer.pixels)
        marked += p == filter.marker;
    EXPECT_EQ(256 * 256, marked);
}

// Loader threads ask about requests while the paint rewrites the range and
// grows the mask, and while the renderer is torn down.
TEST_F(RendererTest, ObsolescenceQuestionsFromAnotherThreadDuringPaintsAndTeardown)
{
    const Holder<ITiledImage> image = streamedImage(40000, 40000);
    Holder<IImageRequester> listener(renderer.listener.get());
    std::atomic<bool> stop{false};
    std::atomic<int> asked{0};
    Event started(true);
    // The thread's function must be a lambda without captures to serve as a plain function, so it
    // gets its variables through this struct. They live on the test's stack and are used until the
    // join.
    struct Context {
        IImageRequester* listener;
        std::atomic<bool>* stop;
        std::atomic<int>* asked;
        Event* started;
    } context{listener.get(), &stop, &asked, &started};
    Thread asker;
    ASSERT_EQ(S_OK, asker.start(
                        [](void* argument) -> std::uint32_t {
                            auto* c = static_cast<Context*>(argument);
                            c->started->set();
                            std::uint32_t i = 0;
                            while (!c->stop->load()) {
                                c->listener->isRequestObsolete(1, std::int32_t(i % 3), std::int32_t(i % 40),
                                                               std::int32_t(i % 37));
                                c->asked->fetch_add(1);
                                ++i;
                            }
                            return 0;
                        },
                        &context, 0));
    // Painting waits until the other thread runs, so that questions and paints overlap.
    ASSERT_EQ(WaitResult::Signalled, started.wait(kInfiniteWait));
    Buffer buffer(2048, 1536);
    // Zooming changes the level and the range, the rotation keeps the mask
    // in use, and the growing buffer brings ever more tiles into view, so
    // the mask is reallocated again and again.
    std::uint64_t capacities = 0, lastCapacity = 0;
    for (int step = 0; step < 60; ++step) {
        // The largest size, at step 59, is 1952 x 1464 and fits the 2048 x 1536 buffer. Each draw
        // uses the start of the pixels with its own width as stride.
        const BufferSize size{64 + 32 * step, 48 + 24 * step};
        // The scale runs from 0.004 to 0.042 and starts again every 20 steps. The image is then
        // 160 to 1680 pixels wide on screen, which moves the level between 7 and 4.
        const float scale = 0.004f + 0.002f * float(step % 20);
        const float angle = 0.1f * float(step);
        const float m[6] = {scale * std::cos(angle), scale * std::sin(angle), -scale * std::sin(angle),
                            scale * std::cos(angle), float(size.width / 2),   float(size.height / 2)};
        // The offset of -20000 puts the image's centre at the origin, which the matrix maps to the
        // middle of the buffer; each step moves it on by 100. The result is not checked, as the
        // test is about the questions asked meanwhile.
        drawTiledImageAffine(renderer, size, m, image.get(), nullptr, -20000.0 + step * 100.0, -20000.0, 40000, 40000,
                             0, buffer.pixels.data());
        if (renderer.maskCapacity != lastCapacity) {
            lastCapacity = renderer.maskCapacity;
            ++capacities;
        }
    }
    // Fewer changes of capacity would mean that the mask was hardly reallocated under the other
    // thread's questions.
    EXPECT_GE(capacities, 3u);
    const int before = asked.load();
    // A hundred more answers show that the other thread is still getting through, and is not stuck
    // on a lock. The wait after the teardown does the same for a released renderer.
    while (asked.load() < before + 100) {
    }
    releaseTileCacheMembers(renderer);
    const int afterTeardown = asked.load();
    while (asked.load() < afterTeardown + 100) {
    }
    // The flag has to be set before the join, because the thread's loop ends only when it sees it.
    stop.store(true);
    ASSERT_EQ(S_OK, asker.join());
    EXPECT_TRUE(listener->isRequestObsolete(1, 0, 0, 0));
}

} // namespace
} // namespace vm
