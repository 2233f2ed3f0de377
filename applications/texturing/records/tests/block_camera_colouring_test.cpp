/*
 * Checks the second pass's per-camera colouring: how strongly a sample agrees with the candidate
 * colours, how those candidates are gathered from the layered texture pages, and what a whole
 * camera adds to the bands. A fake page set supplies the layers, and small hand-built layouts
 * place each texel on a known page element. BlockFixture joins both with a pinhole camera; its
 * texels are added first, then finish connects them to the record before a step or routine runs.
 * The last case runs each supported camera code and checks that failing calls count no samples.
 */
#include "applications/texturing/records/block_camera_colouring.h"

#include "applications/document/modelstore/part_mesh.h"
#include "applications/texturing/records/tests/records_test_fakes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace vm {
namespace {

constexpr std::uint32_t kFacing = (127u << 16) | (127u << 8) | 0u; // about (0, 0, -1)
constexpr std::uint32_t kAway = (127u << 16) | (127u << 8) | 255u;
// Nonzero on each axis, so leaving out the mesh origin would change where the texels project.
constexpr double kOrigin[3] = {1.0, 2.0, 3.0};

// Packs a candidate as the pages store it: blue in the low byte, the support count in the high
// one. A word of 1 is therefore nearly black with support 0.
std::uint32_t entry(std::uint8_t b, std::uint8_t g, std::uint8_t r, std::uint8_t support)
{
    return std::uint32_t(b) | std::uint32_t(g) << 8 | std::uint32_t(r) << 16 | std::uint32_t(support) << 24;
}

// Pages of side 4 per layer; layer l's page p is images[l][p] (null: no
// image). The page fetch fails for layer `failingLayer`.
class LayeredPages final : public ComObject<LayeredPages, ITexturePageSet> {
public:
    std::vector<std::vector<Holder<IRasterImage>>> images;
    std::uint32_t pages = 1;
    // No layer has this index, so fetches do not fail until a test picks a layer.
    std::uint32_t failingLayer = ~0u;
    HRESULT addLayer(std::vector<bool> present)
    {
        // The layer gets a slot for each page, but only present pages get an image. The others
        // stay null, and pageImage reports them with S_FALSE, a success code, so a reader has to
        // check the returned pointer as well.
        images.emplace_back(present.size());
        for (std::size_t p = 0; p < present.size(); ++p)
            if (present[p])
                VM_RETURN_IF_FAILED(createRgba8Image(4, 4, images.back()[p].put()));
        return S_OK;
    }
    std::uint32_t* pixels(std::uint32_t layer, std::uint32_t page)
    {
        // One 32-bit word per pixel, row by row. The page must have an image, as a null one is
        // dereferenced here.
        return static_cast<std::uint32_t*>(images[layer][page]->getPixels());
    }
    std::uint32_t layerCount() override { return std::uint32_t(images.size()); }
    std::uint32_t textureSide() override { return 4; }
    std::uint32_t textureCount() override { return pages; }
    HRESULT countPageReferences() override { return S_OK; }
    HRESULT openPartPages(bool, std::uint32_t) override { return S_OK; }
    HRESULT closePartPages(std::uint32_t) override { return S_OK; }
    HRESULT pageImage(std::uint32_t layer, std::uint32_t page, IRasterImage** out) override
    {
        *out = nullptr;
        // Tested before the range check, so a failing layer reports its error whether or not the
        // page exists.
        if (layer == failingLayer)
            return E_ACCESSDENIED;
        if (layer >= images.size() || page >= images[layer].size() || !images[layer][page])
            return S_FALSE;
        return images[layer][page].copyTo(out);
    }
    HRESULT finishPages(bool) override { return S_OK; }
    std::uint32_t countDistinctPages(std::uint32_t, const std::uint32_t*) override { return pages; }
    std::uint64_t pageBytes() override { return 64; }
};

// One rectangle at (x0, 0) with a single row of `count` texels.
Holder<LayoutSet> rowLayout(std::uint32_t count, std::int32_t x0 = 0)
{
    Holder<LayoutSet> set(new LayoutSet);
    set->texels.resize(count);
    // The rectangle may cross a page border: with x0 = 2 and six texels it covers x = 2 to 7, on
    // two pages of side 4.
    set->blocks = {{x0, 0, count, 1, 0, 1}};
    set->rows = {{0, 1}};
    set->runs = {{0, 0, count}};
    return set;
}

// Rows of four texels from (0, 0): texel t lies at element t of page 0.
Holder<LayoutSet> pageLayout(std::uint32_t count)
{
    Holder<LayoutSet> set(new LayoutSet);
    set->texels.resize(count);
    // Rounds up, so a part-filled last row gets its own entry: six texels give two rows with runs
    // of 4 and 2, starting at texels 0 and 4. A page of side 4 has room for 16 texels.
    const std::uint32_t rows = (count + 3) / 4;
    set->blocks = {{0, 0, 4, rows, 0, rows}};
    for (std::uint32_t r = 0; r < rows; ++r) {
        set->rows.push_back({r, 1});
        set->runs.push_back({0, 4 * r, std::min(4u, count - 4 * r)});
    }
    return set;
}

TEST(BlockCameraColouringTest, AgreementWeightFollowsSupportsAndSurvivesAZeroReference)
{
    const float grey[4] = {100, 100, 100, 255};
    // The temporary vector lives until the end of the full expression, so its data stays valid
    // during the call.
    const float g0 = photoConsistencyWeight(std::vector<std::uint32_t>{entry(100, 100, 100, 4)}.data(), grey, 1);
    EXPECT_NEAR(0.6225f, g0, 1e-3f);
    // A far colour scores nearly nothing.
    EXPECT_LT(photoConsistencyWeight(std::vector<std::uint32_t>{entry(0, 0, 255, 4)}.data(), grey, 1), 1e-4f);
    struct Case {
        std::uint8_t s0, s1;
        float factor;
    };
    for (const Case c : {Case{2, 3, 0.001f}, Case{2, 1, 1e-6f}, Case{4, 10, 1.0f}, Case{4, 200, 1.0f}, Case{5, 5, 0.5f},
                         Case{5, 0, 0.0f}}) {
        const std::vector<std::uint32_t> e{entry(100, 100, 100, c.s0), entry(100, 100, 100, c.s1)};
        // The first entry is the reference; a further one adds its agreement times the squared
        // support ratio and a factor. For supports 4 and 10 the ratio is 2.5, so the sum is g0 *
        // (1 + 6.25). Supports 4 and 200 give a ratio of 50 and a sum near 2501 * g0, which is why
        // the tolerance grows with the ratio.
        const float ratio = float(c.s1) / float(c.s0);
        EXPECT_NEAR(g0 * (1.0f + ratio * ratio * c.factor), photoConsistencyWeight(e.data(), grey, 2),
                    1e-5f * (1.0f + ratio * ratio))
            << int(c.s0) << " " << int(c.s1);
    }
    // A reference without support (an empty page, a texel without
    // candidates) counts its own agreement only, never inf or NaN.
    for (std::uint32_t s1 : {0u, 1u, 12u}) {
        // The ratio would divide by this zero support. The result must equal the single-entry
        // weight exactly, whatever the second entry holds.
        const std::vector<std::uint32_t> e{entry(100, 100, 100, 0), entry(100, 100, 100, std::uint8_t(s1))};
        EXPECT_EQ(g0, photoConsistencyWeight(e.data(), grey, 2)) << s1;
    }
    // The word 1 is what gathering writes where a layer has no image, so such entries reach this
    // function in normal use.
    const std::vector<std::uint32_t> untouched{1u, 1u};
    EXPECT_TRUE(std::isfinite(photoConsistencyWeight(untouched.data(), grey, 2)));
    EXPECT_EQ(0.0f, photoConsistencyWeight(nullptr, grey, 0));

    EXPECT_NEAR(1.0f, imageBorderWeight(20, 10, 40, 20), 1e-6f);
    EXPECT_EQ(0.001f, imageBorderWeight(40, 20, 40, 20));
    EXPECT_EQ(0.001f, imageBorderWeight(-5, 10, 40, 20));
    EXPECT_LT(imageBorderWeight(30, 10, 40, 20), 1.0f);
}

TEST(BlockCameraColouringTest, CandidatesComeFromTheLayoutPlaceOfEveryLayer)
{
    // Two pages side by side (two to a row); texels 0..5 at x = 2..7, so
    // texels 2..5 lie on page 1. Layer 2 has no image on page 1.
    Holder<LayeredPages> pages(new LayeredPages);
    pages->pages = 2;
    ASSERT_EQ(S_OK, pages->addLayer({true, true}));
    ASSERT_EQ(S_OK, pages->addLayer({true, true}));
    ASSERT_EQ(S_OK, pages->addLayer({true, false}));
    for (std::uint32_t e = 0; e < 16; ++e) {
        pages->pixels(1, 0)[e] = 0x1000 + e;
        pages->pixels(1, 1)[e] = 0x2000 + e;
        pages->pixels(2, 0)[e] = 0x3000 + e;
    }
    Holder<LayoutSet> layout = rowLayout(6, 2);
    const std::vector<std::uint32_t> listed{0, 3, 5, 9};
    // Filled with 77 so that entries left unwritten would show.
    std::vector<std::uint32_t> table(12, 77);
    ASSERT_EQ(S_OK,
              gatherCandidateColours(layout.get(), pages.get(), listed.data(), listed.size(), 6, 2, table.data()));
    // Two entries per texel, for layers 1 and 2; layer 0 is not gathered. Texel 0 lies at x = 2,
    // element 2 of page 0. Texel 3 lies at x = 5, column 1 of page 1, where layer 2 has no image
    // and the entry becomes 1. Texels not listed are set to 0, and the listed index 9 is skipped
    // because there are only 6 texels.
    const std::vector<std::uint32_t> expected{0x1002, 0x3002, 0, 0, 0, 0, 0x2001, 1, 0, 0, 0x2003, 1};
    EXPECT_EQ(expected, table);

    pages->failingLayer = 2;
    EXPECT_EQ(E_ACCESSDENIED,
              gatherCandidateColours(layout.get(), pages.get(), listed.data(), listed.size(), 6, 2, table.data()));
}

// A camera at the world origin looking along +z: f = 40, principal point
// (20, 20), 40 x 40 pixels; world (x, y, z) projects to (40x/z + 20,
// 40y/z + 20).
TexturingCamera pinhole()
{
    TexturingCamera c{};
    const double k[9] = {40, 0, 20, 0, 40, 20, 0, 0, 1};
    const double r[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::memcpy(c.projection, k, sizeof k);
    std::memcpy(c.rotation, r, sizeof r);
    c.intrinsics.focal = 40;
    c.intrinsics.cx = 20;
    c.intrinsics.cy = 20;
    c.intrinsics.aspect = 1;
    c.width = c.height = 40;
    // Not 1, so that a formula without the camera weight misses the expected values by a factor of
    // two.
    c.weight = 0.5f;
    return c;
}

// The record points into the camera array and the point vector, so the fixture must stay in place,
// and no texel may be added after finish. Layer 0 exists only to give the candidate layer index 1.
struct BlockFixture {
    TexturingCameraArray cameras;
    Holder<IPartMesh> mesh;
    Holder<LayoutSet> layout;
    Holder<LayeredPages> pages;
    std::vector<TexelPoint> points;
    AccumulatingWorkRecord record;

    BlockFixture()
    {
        EXPECT_EQ(S_OK, cameras.reallocate(1));
        cameras.data()[0] = pinhole();
        EXPECT_EQ(S_OK,
                  allocatePartMesh(mesh.put(), kOrigin, makeVertexLayout(0, 0, 0), makeTriangleLayout(0, 0), 0, 0));
        pages = Holder<LayeredPages>(new LayeredPages);
        EXPECT_EQ(S_OK, pages->addLayer({true}));
        EXPECT_EQ(S_OK, pages->addLayer({true}));
        record.cameras = &cameras;
        record.blockMesh = mesh;
        record.atlas = Holder<ITexturePageSet>(pages.get());
    }
    // A texel seen at image position (px, py) (before the half-pixel
    // shift) at depth z, with its candidate colour.
    void addTexel(double px, double py, double z, std::uint32_t normal, std::uint32_t candidate)
    {
        const double x = (px - 20.0) / 40.0 * z, y = (py - 20.0) / 40.0 * z;
        // Written before the push_back, while the size is still the index of the new texel.
        // pageLayout later puts texel t at element t, which ties each texel to its own candidate.
        pages->pixels(1, 0)[points.size()] = candidate;
        points.push_back({float(x - kOrigin[0]), float(y - kOrigin[1]), float(z - kOrigin[2]), normal});
    }
    void finish()
    {
        layout = pageLayout(std::uint32_t(points.size()));
        record.texels = Holder<ITexelSampleSet>(layout.get());
        record.texelPoints = points.data();
        record.texelPointCount = std::uint32_t(points.size());
        for (std::uint32_t i = 0; i < points.size(); ++i)
            record.inRegion.push_back(i);
        for (auto& band : record.bands) {
            ASSERT_EQ(S_OK, band.reallocate(points.size()));
            // Zero rather than a tiny weight, so that the tests can demand exactly 0 for texels
            // without a contribution.
            for (std::size_t i = 0; i < points.size(); ++i)
                band.data()[i] = Float4{0, 0, 0, 0};
        }
    }
    const Float4& band(int b, std::size_t i) { return record.bands[b].data()[i]; }
};

TEST(BlockCameraColouringTest, ACameraAddsWeightedBandsOfTheTexelsItSees)
{
    BlockFixture f;
    const std::uint32_t colour = entry(40, 80, 120, 3);
    f.addTexel(19.5, 19.5, 10, kFacing, colour); // 0: the image centre
    f.addTexel(19.5, 19.5, -10, kFacing, colour); // 1: behind the camera
    f.addTexel(27.5, 19.5, 10, kAway, colour); // 2: turned away
    f.addTexel(2.5, 19.5, 10, kFacing, colour); // 3: in the quarter level's outer ring
    f.addTexel(34.5, 34.5, 10, kFacing, colour); // 4: near the corner, inside
    f.finish();
    std::vector<std::uint8_t> crop;
    for (int i = 0; i < 40 * 40; ++i)
        crop.insert(crop.end(), {40, 80, 120, 255});
    CountedBuffer<std::uint8_t> scratch;
    const AddCameraToRecord step = secondPassStep(0x100);
    ASSERT_NE(nullptr, step);
    const PixelRect whole{0, 0, 39, 39};
    // The depth cells are null, so there is no depth test, and the refused texels drop out by
    // their position alone.
    ASSERT_EQ(S_OK, step(f.record, scratch, 0, whole, crop.data(), 4, whole, nullptr));
    // Texels 0, 2 and 4 count. The half-pixel shift puts texel 3 at column 3, and 3 / 4 falls in
    // column 0 of the 10-wide quarter level, its outer ring. Texel 4 comes to 35 / 4 = 8.75,
    // column 8, just inside the last one.
    EXPECT_EQ(3, f.record.statistics[kStatSamples].load());
    EXPECT_EQ(1600, f.record.statistics[kStatWindowPixels].load());
    EXPECT_EQ(1, f.record.statistics[kStatCameraSteps].load());

    // Texel 0: a uniform crop leaves no high or middle colour; the low
    // band carries the colour at weight b cos / d (F / 4) A Wc with b = 1.
    const float n[3] = {127 * 2.0f / 255 - 1, 127 * 2.0f / 255 - 1, -1};
    const TexelPoint& p = f.points[0];
    // Points from the texel to the camera: the mesh origin is added back, and the camera stands at
    // the world origin.
    float v[3] = {-(p.x + 1.0f), -(p.y + 2.0f), -(p.z + 3.0f)};
    const float len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    const float cosine = (n[0] * v[0] + n[1] * v[1] + n[2] * v[2]) / len;
    const std::uint32_t e[1] = {colour};
    const float sample[4] = {40, 80, 120, 255};
    // Taken from the tested function itself; here only the way the factors are combined is
    // checked, as the agreement has its own test above.
    const float A = photoConsistencyWeight(e, sample, 1);
    // Depth 10 and a quarter of the focal length, 40 / 4 = 10, cancel out, leaving cosine * A *
    // 0.5. The high band below uses the full focal length of 40 and the cube of the cosine, so it
    // weighs about four times as much for this nearly frontal texel.
    const float w2 = cosine / 10.0f * 10.0f * A * 0.5f;
    EXPECT_NEAR(w2, f.band(2, 0).w, 1e-5f * w2);
    EXPECT_NEAR(w2 * 40, f.band(2, 0).x, 1e-4f * w2 * 40);
    EXPECT_NEAR(w2 * 120, f.band(2, 0).z, 1e-4f * w2 * 120);
    const float w0 = A * std::pow(cosine, 3.0f) / 10.0f * 40.0f * 0.5f;
    EXPECT_NEAR(w0, f.band(0, 0).w, 1e-5f * w0);
    EXPECT_NEAR(0.0f, f.band(0, 0).x, 1e-6f);
    EXPECT_NEAR(0.0f, f.band(1, 0).y, 1e-6f);
    // Behind, in the ring: untouched; turned away: counted, zero weights.
    for (int b = 0; b < 3; ++b)
        for (int t : {1, 2, 3}) {
            EXPECT_EQ(0.0f, f.band(b, t).w) << b << " " << t;
            EXPECT_EQ(0.0f, f.band(b, t).x) << b << " " << t;
        }
    // Near the corner the border weight falls to its floor in the middle
    // and low bands but not in the high band (which only loses the
    // obliquity, cos^3 of about 0.7 there).
    EXPECT_GT(f.band(0, 4).w, 0.6f * f.band(0, 0).w);
    EXPECT_LT(f.band(2, 4).w, 0.01f * f.band(2, 0).w);
}

TEST(BlockCameraColouringTest, EveryCodeRunsAndBadCallsAddNothing)
{
    BlockFixture f;
    f.addTexel(19.5, 19.5, 10, kFacing, entry(40, 80, 120, 3));
    f.finish();
    std::vector<std::uint8_t> crop(40 * 40 * 4, 200);
    const PixelRect whole{0, 0, 39, 39};
    CountedBuffer<std::uint8_t> scratch;
    for (CameraModelCode code : {0x000u, 0x001u, 0x100u, 0x101u, 0x102u, 0x103u, 0x104u, 0x105u, 0x200u, 0x201u, 0x300u,
                                 0x301u, 0x400u, 0x401u, 0x402u, 0x403u, 0x404u, 0x405u}) {
        // The routines are called directly, without the step around them, so only their own
        // statistics change. The bands are not reset between codes; just the result of each call
        // is checked.
        SecondPassCameraScratch s;
        ASSERT_NE(nullptr, secondPassCameraRoutine(code)) << code;
        EXPECT_EQ(S_OK, secondPassCameraRoutine(code)(s, f.record, scratch, 0, whole, crop.data(), 1, whole, nullptr))
            << code;
    }
    // Taken after the successful runs, as the level that the failing calls below must not raise.
    const std::int64_t samples = f.record.statistics[kStatSamples].load();
    const SecondPassCameraRoutine routine = secondPassCameraRoutine(0x100);
    SecondPassCameraScratch s;
    EXPECT_EQ(E_INVALIDARG, routine(s, f.record, scratch, 1, whole, crop.data(), 1, whole, nullptr));
    EXPECT_EQ(E_POINTER, routine(s, f.record, scratch, 0, whole, nullptr, 1, whole, nullptr));
    // The right edge lies left of the left one, so the window is empty.
    EXPECT_EQ(E_INVALIDARG, routine(s, f.record, scratch, 0, PixelRect{5, 0, 4, 3}, crop.data(), 1, whole, nullptr));
    f.pages->failingLayer = 1;
    EXPECT_EQ(E_ACCESSDENIED, routine(s, f.record, scratch, 0, whole, crop.data(), 1, whole, nullptr));
    // Restored first, so that the next call fails only because of the removed layer. With layer 0
    // alone there are no candidates left to compare with, and the routine reports that as an error
    // instead of colouring without them.
    f.pages->failingLayer = ~0u;
    f.pages->images.pop_back();
    EXPECT_EQ(E_UNEXPECTED, routine(s, f.record, scratch, 0, whole, crop.data(), 1, whole, nullptr));
    EXPECT_EQ(samples, f.record.statistics[kStatSamples].load());
}

} // namespace
} // namespace vm
