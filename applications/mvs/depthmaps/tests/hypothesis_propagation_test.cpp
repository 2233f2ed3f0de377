#include "applications/mvs/depthmaps/hypothesis_propagation.h"

#include "applications/mvs/gpu/tests/gpu_test_support.h"
#include "applications/mvs/depthmaps/propagation_schedule.h"
#include "applications/mvs/depthmaps/tests/depth_test_cameras.h"
#include "applications/mvs/depthmaps/tests/depth_test_scene.h"
#include "applications/mvs/depthmaps/tests/hypothesis_test_support.h"
#include "platform/cuda/cuda_runtime.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vm {
namespace {

using cuda::Float2;
using cuda::Float4;
using testing::GpuTest;
using testing::kSceneDepth;
using testing::readSlice;
using testing::writeSlice;

constexpr double kFocal = 60.0; // a baseline of 1 shifts the image by 6 pixels

// A tile over the whole reference image of a scene, on device 0.
class ScoringScene : public GpuTest {
protected:
    void SetUp() override { useDevices({{"Device", 7, 5, 1ull << 30}}); }
    void TearDown() override
    {
        if (context.hypothesisVolume.allocated) {
            EXPECT_EQ(S_OK, releaseHypothesisTile(&context));
        }
        EXPECT_EQ(S_OK, releaseUploadedImagesOnAllDevices(&upload));
        EXPECT_EQ(0, liveCount(0));
        GpuTest::TearDown();
    }

    void build(int width, int height, std::vector<double> baselines)
    {
        scene = testing::makeDepthTestScene(width, height, kFocal, baselines);
        testing::uploadSceneTile(scene, upload, context, params);
    }

    std::vector<Float4> invalidSlice() const { return testing::filledSlice(context, kInvalidHypothesis); }

    void evaluate(float threshold, int slice)
    {
        evaluateHypotheses(threshold, slice, 0, context, upload.imageInfo[0], params);
        ASSERT_EQ(cuda::kSuccess, cuda::streamSynchronize(0));
    }

    // The pair scores of cell (x, y) with hypothesis h, slot order.
    std::vector<Float2> pairScores(int x, int y, Float4 h)
    {
        std::vector<Float2> scores(std::size_t(upload.imageInfo[0].slotCount - 1));
        Float2* out = scores.data();
        const DeviceImageInfo info = upload.imageInfo[0];
        cuda::launchKernel(cuda::Dim3{1, 1, 1}, cuda::Dim3{1, 1, 1}, 0,
                           [](Float2* o, DeviceImageInfo i, Float4 hyp, Float2 centre, SimilarityParamsData p) {
                               const Patch patch = hypothesisPatch(0, hyp, centre);
                               for (int j = 1; j < i.slotCount; ++j)
                                   o[j - 1] = CU_PROP2_computePatchSimilarity01AndWeight(
                                       patch, cameraPairOfSlot(i, j), p);
                           },
                           out, info, h, cellPixelCentre(x, y, 0, 0, 1, 1), params);
        EXPECT_EQ(cuda::kSuccess, cuda::deviceSynchronize());
        return scores;
    }

    // The pair sums of each (cell, hypothesis) with the given instructions.
    struct Case {
        int x, y;
        Float4 h;
    };
    std::vector<Float2> overPairs(const std::vector<Case>& cases, ScoringInstructions instructions)
    {
        std::vector<Float2> sums(cases.size(), Float2{-1.0f, -1.0f});
        cuda::launchKernel(
            cuda::Dim3{1, 1, 1}, cuda::Dim3{1, 1, 1}, 0,
            [](Float2* o, const Case* c, int count, DeviceImageInfo i, SimilarityParamsData p, ScoringInstructions s) {
                for (int k = 0; k < count; ++k)
                    o[k] = scorePatchOverPairs(hypothesisPatch(0, c[k].h, cellPixelCentre(c[k].x, c[k].y, 0, 0, 1, 1)),
                                               i, p, s);
            },
            sums.data(), cases.data(), int(cases.size()), upload.imageInfo[0], params, instructions);
        EXPECT_EQ(cuda::kSuccess, cuda::deviceSynchronize());
        return sums;
    }

    testing::DepthTestScene scene;
    GpuUploadContext upload;
    HypothesisTileContext context;
    SimilarityParamsData params{};
};

const Float4 kTrue{float(kSceneDepth), 10000.0f, 0.0f, 0.0f};

TEST_F(ScoringScene, PairScoresSeparateTheTruePlaneFromShiftedTiltedAndUnseenOnes)
{
    build(56, 40, {1.0, -1.0});
    for (const Float2 s : pairScores(28, 20, kTrue)) {
        EXPECT_LT(s.x, 0.05f);
        EXPECT_EQ(static_cast<float>(1.0 / (double(s.x) + 1e-7)), s.y);
    }
    // Fifteen footprints nearer: the neighbours are shifted by 1.5 pixels.
    for (const Float2 s : pairScores(28, 20, {float(kSceneDepth * (1 - 15 / kFocal)), 10000, 0, 0}))
        EXPECT_GT(s.x, 0.2f);
    // Tilted 70 degrees or more against the cameras: (1, 1).
    for (const Float4 h : {Float4{10, 0, 75, 0}, Float4{10, 0, 0, -75}, Float4{10, 0, 70.5f, 0}})
        for (const Float2 s : pairScores(28, 20, h)) {
            EXPECT_EQ(1.0f, s.x);
            EXPECT_EQ(1.0f, s.y);
        }
    // A patch the first neighbour (6 pixels to the left) cannot see scores 1
    // with the weight of a worst match; the other pair still compares.
    const std::vector<Float2> edge = pairScores(2, 20, kTrue);
    EXPECT_EQ(1.0f, edge[0].x);
    EXPECT_EQ(static_cast<float>(1.0 / (1.0 + 1e-7)), edge[0].y);
    EXPECT_LT(edge[1].x, 1.0f);
    // Apical angle (5.7 degrees here) not above the minimum: (1, 1).
    params.minApicalAngleDeg = 30.0f;
    for (const Float2 s : pairScores(28, 20, kTrue))
        EXPECT_EQ(1.0f, s.x);
}

// The AVX2 scoring is the baseline's arithmetic eight lanes at a time: its
// sums must be the baseline's to the bit (a contracted multiply-add, a
// reordered lane sum or a wider approximation would change the last bits of
// some), over patches at and off the true depth, tilted, near the borders,
// with pairs that swap the reference and both ring-scale modes.
TEST_F(ScoringScene, Avx2AndBaselineScoresAgreeBitForBit)
{
    if (!scoringInstructionsAvailable(ScoringInstructions::Avx2))
        GTEST_SKIP() << "this processor has no AVX2";
    build(56, 40, {1.0, -1.0, 2.5});
    std::vector<Case> cases;
    const float depths[] = {float(kSceneDepth), float(kSceneDepth * 0.97), float(kSceneDepth * 1.05), 6.0f, 14.0f};
    const Float2 angles[] = {{0, 0}, {25, 0}, {0, -40}, {55, 30}, {-65, 10}};
    const int positions[][2] = {{28, 20}, {3, 5}, {52, 37}, {17, 31}, {40, 2}, {0, 20}, {55, 39}};
    for (const auto& position : positions)
        for (const float depth : depths)
            for (const Float2 angle : angles)
                cases.push_back({position[0], position[1], Float4{depth, 10000.0f, angle.x, angle.y}});
    for (const std::uint8_t fullScale : {std::uint8_t(0), std::uint8_t(1)}) {
        params.fullScale = fullScale;
        const std::vector<Float2> baseline = overPairs(cases, ScoringInstructions::Baseline);
        const std::vector<Float2> avx2 = overPairs(cases, ScoringInstructions::Avx2);
        int compared = 0;
        for (std::size_t k = 0; k < cases.size(); ++k) {
            const Case& c = cases[k];
            EXPECT_EQ(std::bit_cast<std::uint64_t>(baseline[k]), std::bit_cast<std::uint64_t>(avx2[k]))
                << "cell (" << c.x << ", " << c.y << "), depth " << c.h.x << ", angles " << c.h.z << " " << c.h.w
                << ", full scale " << int(fullScale) << ": " << baseline[k].x << " " << baseline[k].y << " against "
                << avx2[k].x << " " << avx2[k].y;
            // A pair that cannot compare scores 1 and adds nothing to S.
            compared += baseline[k].x > 0.0f;
        }
        EXPECT_GT(compared, int(cases.size()) / 2) << "the table must score real windows";
    }
}

TEST_F(ScoringScene, EvaluationTurnsSumsIntoCostsAndDiscardsAboveTheThreshold)
{
    build(56, 40, {1.0, -1.0});
    std::vector<Float4> cells = invalidSlice();
    for (int x = 16; x < 40; ++x) {
        cells[20 * 56 + x] = kTrue;
        cells[21 * 56 + x] = {float(kSceneDepth * (1 - 15 / kFocal)), 0.0f, 0.0f, 0.0f};
        cells[22 * 56 + x] = {10.0f, 0.0f, 80.0f, 0.0f}; // seen at 80 degrees: every pair (1, 1)
    }
    writeSlice(context, 0, cells);
    writeSlice(context, 1, cells);
    evaluate(0.5f, 0);
    evaluate(1.0f, 1);
    const std::vector<Float4> strict = readSlice(context, 0);
    const std::vector<Float4> loose = readSlice(context, 1);
    for (int x = 16; x < 40; ++x) {
        SCOPED_TRACE(x);
        const Float4 good = strict[20 * 56 + x];
        EXPECT_EQ(float(kSceneDepth), good.x);
        EXPECT_LT(good.y, 500.0f);
        EXPECT_GT(loose[21 * 56 + x].y, good.y + 1000.0f);
        // Two rejected pairs: S = 0, W = 2 + 1e-7, cost 10000: discarded at
        // 0.5, kept (not above 1.0 x 10000) at 1.0.
        EXPECT_EQ(-1.0f, strict[22 * 56 + x].x);
        EXPECT_EQ(10000.0f, loose[22 * 56 + x].y);
        EXPECT_EQ(80.0f, loose[22 * 56 + x].z);
    }
    // Invalid cells become the invalid hypothesis whatever they held.
    EXPECT_EQ(-1.0f, strict[0].x);
    EXPECT_EQ(10000.0f, strict[0].y);
    EXPECT_EQ(0.0f, strict[0].z);
}

TEST_F(ScoringScene, WithOneNeighbourTheTextureMapSurvivesEvaluation)
{
    build(40, 30, {1.0});
    ASSERT_EQ(2, context.slotCount);
    TileVolumeSet set;
    set.tilesPerRow = set.tileCount = 1;
    set.paddedWidth = 40;
    set.paddedHeight = 30;
    ASSERT_EQ(S_OK, allocTileVolumeSet(&set));
    for (std::int64_t i = 0; i < set.paddedArea; ++i)
        set.buffers[0][i] = kTrue;
    ASSERT_EQ(S_OK, uploadTileHypotheses(0, 0, 0, context, set));
    ASSERT_EQ(cuda::kSuccess, cuda::streamSynchronize(0));
    const std::vector<float> before = testing::readScoreSlice(context, context.textureSlice);
    evaluate(0.5f, 0);
    propagateSweep(29, 0, 1, 0, 0, context, upload.imageInfo[0], params);
    ASSERT_EQ(cuda::kSuccess, cuda::streamSynchronize(0));
    EXPECT_EQ(before, testing::readScoreSlice(context, context.textureSlice));
    for (float v : before)
        ASSERT_TRUE(v >= -1.0f && v <= 1.0f);
    EXPECT_EQ(S_OK, releaseTileVolumeSet(&set));
}

TEST_F(ScoringScene, SweepsCarryThePlaneWithinBandsOfFortyEightLines)
{
    build(40, 60, {1.0, -1.0});
    struct Case {
        int dy;
        int seedRow;
        int firstFilled, lastFilled; // rows that take the carried plane
    } cases[] = {{1, 0, 1, 47}, {-1, 59, 12, 58}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dy);
        std::vector<Float4> cells = invalidSlice();
        for (int x = 0; x < 40; ++x)
            cells[c.seedRow * 40 + x] = kTrue;
        writeSlice(context, 0, cells);
        evaluate(1.0f, 0);
        const Float4 seed = readSlice(context, 0)[c.seedRow * 40 + 20];
        copyHypothesisSlice(0, 1, 0, context);
        propagateSweep(59, 0, c.dy, 1, 0, context, upload.imageInfo[0], params);
        keepBetterHypotheses(1, 0, 0, context);
        ASSERT_EQ(cuda::kSuccess, cuda::streamSynchronize(0));
        const std::vector<Float4> out = readSlice(context, 0);
        EXPECT_EQ(seed.x, out[c.seedRow * 40 + 20].x) << "the first line has no predecessor";
        EXPECT_EQ(seed.y, out[c.seedRow * 40 + 20].y);
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 40; ++x) {
                if (y == c.seedRow)
                    continue;
                const float d = out[y * 40 + x].x;
                if (y >= c.firstFilled && y <= c.lastFilled)
                    ASSERT_NEAR(kSceneDepth, d, 1e-3) << x << ' ' << y;
                else
                    ASSERT_LT(d, 0.0f) << "a band starts from its predecessor before the sweep: " << x << ' ' << y;
            }
    }
}

// Every cell's cost after a sweep must be what evaluating its hypothesis
// gives. In a tile taller than the rows of the score slices, a horizontal
// sweep whose sums shared cells of those slices mixed the sums of two
// pixels of one pass (positions 128 and up spilled into the next row).
TEST_F(ScoringScene, HorizontalSweepCostsEqualEvaluatedCostsInATallTile)
{
    build(50, 130, {1.0, -1.0});
    struct Case {
        int dx, dy;
    } cases[] = {{1, 0}, {-1, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.dx << ' ' << c.dy);
        const int lineCount = 50;
        std::vector<Float4> cells = invalidSlice();
        // Seeds on line 0 of the rows whose pass positions reach 128 and up,
        // and on line 47 of the first rows, so that line 49 of those rows
        // (second pass row) carries a plane too: in the old layout both
        // threads of a shared cell added to it, whatever their order. The
        // rest stays invalid and cheap. Imperfect planes keep the weights
        // moderate, so mixed sums show in the cost.
        const auto column = [&c](int line) { return c.dx > 0 ? line : 49 - line; };
        for (int y = 0; y < 130; ++y) {
            const Float4 seed{float(kSceneDepth * (1 + 0.004 * (y % 5))), 0, float(y % 7), 0};
            if (y >= 100)
                cells[y * 50 + column(0)] = seed;
            if (y < 30)
                cells[y * 50 + column(47)] = seed;
        }
        writeSlice(context, 0, cells);
        evaluate(2.0f, 0);
        propagateSweep(lineCount - 1, c.dx, c.dy, 0, 0, context, upload.imageInfo[0], params);
        copyHypothesisSlice(0, 2, 0, context);
        evaluate(2.0f, 2);
        const std::vector<Float4> swept = readSlice(context, 0);
        const std::vector<Float4> evaluated = readSlice(context, 2);
        int carried = 0;
        for (std::size_t i = 0; i < swept.size(); ++i) {
            ASSERT_EQ(evaluated[i].y, swept[i].y) << "cell " << i % 50 << ' ' << i / 50;
            carried += swept[i].x > 0.0f && swept[i].y < 5000.0f;
        }
        EXPECT_GT(carried, 20 * 30);
    }
}

} // namespace
} // namespace vm

namespace vm {
namespace {

// The homography from the pair terms the camera tables keep against the
// same formula computed from the slots' own tables in one piece: equal bit
// for bit (not a number included) for pairs either way round, a slot with
// itself and patches through a camera centre or with a zero normal.
namespace homography_check {

constexpr int kSlots = 4;
struct PatchCase {
    Vec3f p;
    Vec3f n;
};
const PatchCase kPatches[] = {
    {{0.1f, -0.2f, 10.0f}, {0.0f, 0.0f, -1.0f}},  // fronto-parallel
    {{1.3f, 0.7f, 6.5f}, {0.3f, -0.4f, -0.866f}}, // tilted
    {{-2.0f, 1.5f, 25.0f}, {-0.6f, 0.1f, 0.5f}},  // facing away, not unit
    {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -1.0f}},    // through slot 0's centre: d = 0
    {{0.5f, 0.5f, 8.0f}, {0.0f, 0.0f, 0.0f}},     // no normal
};
constexpr int kPatchCount = sizeof kPatches / sizeof kPatches[0];
const int kPairs[][2] = {{0, 1}, {1, 0}, {0, 3}, {3, 0}, {2, 3}, {3, 1}, {2, 2}};
constexpr int kPairCount = sizeof kPairs / sizeof kPairs[0];

// The homography as one piece, every term from the slots' tables.
void wholeHomography(float (&h)[9], const Vec3f& p, const Vec3f& n, int a, int b)
{
    using namespace similarity_detail;
    using cuda::ConstantTable;
    const float* ra = slotTable(ConstantTable::Rotation, a, 9);
    const float* rta = slotTable(ConstantTable::RotationT, a, 9);
    const float* rb = slotTable(ConstantTable::Rotation, b, 9);
    const float* kb = slotTable(ConstantTable::K, b, 9);
    const float* ika = slotTable(ConstantTable::InverseK, a, 9);
    const Vec3f ca = patch_detail::tableVector(ConstantTable::Centre, a);
    const Vec3f cb = patch_detail::tableVector(ConstantTable::Centre, b);
    const Vec3f x = times3(ra, {p.x - ca.x, p.y - ca.y, p.z - ca.z});
    const Vec3f m = patch_detail::normalized(times3(ra, n));
    const float d = -patch_detail::dot(m, x);
    float mm[9];
    product3(rb, rta, mm);
    const Vec3f v = times3(rb, {cb.x - ca.x, cb.y - ca.y, cb.z - ca.z});
    const float vs[3] = {v.x, v.y, v.z};
    const float ms[3] = {m.x, m.y, m.z};
    float plane[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            plane[3 * r + c] = mm[3 * r + c] + vs[r] * ms[c] / d;
    float left[9];
    product3(kb, plane, left);
    product3(left, ika, h);
}

} // namespace homography_check

class HomographyFromPairTerms : public GpuTest {
protected:
    void SetUp() override { useDevices({{"Device", 7, 5, 1ull << 30}}); }
};

TEST_F(HomographyFromPairTerms, EqualsTheWholeFormulaBitForBitOnEveryPairAndPatch)
{
    using namespace homography_check;
    const MvsCamera reference = testing::sceneCamera(0, 64, 48, kFocal, 0.0);
    const MvsCamera neighbours[kSlots - 1] = {testing::sceneCamera(1, 64, 48, kFocal, 1.0),
                                              testing::makeImageCamera(64, 48, 2, 0.2),
                                              testing::makeImageCamera(80, 60, 3, -0.7)};
    ASSERT_EQ(S_OK, uploadCameraTables(reference, neighbours, kSlots - 1));
    std::vector<float> split(std::size_t(kPairCount) * kPatchCount * 9, 1.0f);
    std::vector<float> whole(split.size(), 2.0f);
    cuda::launchKernel(cuda::Dim3{1, 1, 1}, cuda::Dim3{1, 1, 1}, 0,
                       [](float* s, float* w) {
                           for (int q = 0; q < kPairCount; ++q)
                               for (int k = 0; k < kPatchCount; ++k) {
                                   float h[9];
                                   const std::size_t at = (std::size_t(q) * kPatchCount + k) * 9;
                                   computeHomography(h, kPatches[k].p, kPatches[k].n, kPairs[q][0], kPairs[q][1]);
                                   std::memcpy(s + at, h, sizeof h);
                                   wholeHomography(h, kPatches[k].p, kPatches[k].n, kPairs[q][0], kPairs[q][1]);
                                   std::memcpy(w + at, h, sizeof h);
                               }
                       },
                       split.data(), whole.data());
    ASSERT_EQ(cuda::kSuccess, cuda::deviceSynchronize());
    bool sawUndefined = false;
    for (int q = 0; q < kPairCount; ++q)
        for (int k = 0; k < kPatchCount; ++k)
            for (int e = 0; e < 9; ++e) {
                const std::size_t at = (std::size_t(q) * kPatchCount + k) * 9 + e;
                sawUndefined = sawUndefined || !std::isfinite(whole[at]);
                EXPECT_EQ(std::bit_cast<std::uint32_t>(whole[at]), std::bit_cast<std::uint32_t>(split[at]))
                    << "pair " << kPairs[q][0] << "-" << kPairs[q][1] << ", patch " << k << ", entry " << e;
            }
    EXPECT_TRUE(sawUndefined); // the degenerate planes are in the table
}

// Two hand-made layers: layer 1 is layer 0 shifted by six pixels, as the
// neighbour at baseline 1 sees the plane at depth 10.
class SimilarityLayers : public GpuTest {
protected:
    static constexpr int kWidth = 64;
    static constexpr int kHeight = 48;

    void SetUp() override
    {
        useDevices({{"Device", 7, 5, 1ull << 30}});
        ASSERT_EQ(S_OK, applyTextureDefaults());
        const MvsCamera reference = testing::sceneCamera(0, kWidth, kHeight, kFocal, 0.0);
        const MvsCamera neighbour = testing::sceneCamera(1, kWidth, kHeight, kFocal, 1.0);
        ASSERT_EQ(S_OK, uploadCameraTables(reference, &neighbour, 1));
        texels.resize(std::size_t(2) * kWidth * kHeight);
        for (int layer = 0; layer < 2; ++layer)
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x) {
                    const double t = testing::sceneTexture(0, x + 0.5 + 6 * layer, y + 0.5);
                    at(layer, x, y) = {std::uint8_t(t < 0 ? 0 : (t > 255 ? 255 : t)), 128, 128, 10};
                }
        ASSERT_EQ(S_OK, allocLayeredArray(&layers, kWidth, kHeight, 2, false));
    }
    void TearDown() override
    {
        EXPECT_EQ(cuda::kSuccess, cuda::unbindTexture(cuda::TextureRef::Stor01));
        EXPECT_EQ(S_OK, freeLayeredArray(&layers));
        GpuTest::TearDown();
    }

    cuda::Uchar4& at(int layer, int x, int y) { return texels[(std::size_t(layer) * kHeight + y) * kWidth + x]; }

    // The similarity of the patch at depth 10 facing slot 0 on the ray of
    // pixel coordinates (u, v), after the texels are uploaded.
    float similarity(float u, float v, std::uint8_t fullScale, int refWidth = kWidth)
    {
        cuda::Copy3DParams copy;
        copy.srcPtr = {texels.data(), kWidth * 4u, kWidth * 4u, kHeight};
        copy.dstArray = layers.array;
        copy.extent = {kWidth, kHeight, 2};
        copy.kind = cuda::CopyKind::HostToDevice;
        EXPECT_EQ(cuda::kSuccess, cuda::memcpy3D(copy));
        EXPECT_EQ(cuda::kSuccess, cuda::bindTextureToArray(cuda::TextureRef::Stor01, layers.array, layers.format));
        float result = -1.0f;
        const CameraPairData pair{0, 1, refWidth, kHeight, kWidth, kHeight};
        SimilarityParamsData params{};
        params.fullScale = fullScale;
        cuda::launchKernel(cuda::Dim3{1, 1, 1}, cuda::Dim3{1, 1, 1}, 0,
                           [](float* out, Float2 pixel, CameraPairData p, SimilarityParamsData s) {
                               const Patch patch = hypothesisPatch(0, {10.0f, 0, 0, 0}, pixel);
                               *out = computePatchSimilarityValueNCCYKusingHomography(patch, p, s);
                           },
                           &result, Float2{u, v}, pair, params);
        EXPECT_EQ(cuda::kSuccess, cuda::deviceSynchronize());
        return result;
    }

    std::vector<cuda::Uchar4> texels;
    DeviceLayeredArray layers;
};

TEST_F(SimilarityLayers, MatchingWindowsScoreNearZeroAndTheRingFollowsTheScaleMode)
{
    EXPECT_LT(similarity(32.5f, 24.5f, 1), 0.02f);
    // The target disagrees 10 to 16 pixels from its centre: only the outer
    // ring at full radius (11 and 15) sees it. Any first byte other than 1
    // is adaptive, and with colour scale 10 the ring shrinks to half.
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const double r = std::hypot(x - 26.0, y - 24.0);
            if (r >= 10.0 && r <= 16.0)
                at(1, x, y).x = std::uint8_t(255 - at(1, x, y).x);
        }
    const float full = similarity(32.5f, 24.5f, 1);
    const float adaptive = similarity(32.5f, 24.5f, 0);
    EXPECT_GT(full, 0.05f);
    EXPECT_LT(adaptive, 0.02f);
    EXPECT_EQ(adaptive, similarity(32.5f, 24.5f, 2));
    // Inside up to width - 1 of the reference, whose size the pair gives.
    EXPECT_LT(similarity(32.5f, 24.5f, 1, 34), 1.0f);
    EXPECT_EQ(1.0f, similarity(32.5f, 24.5f, 1, 33));
    EXPECT_EQ(1.0f, similarity(3.5f, 24.5f, 1)) << "the target projection lies left of the neighbour";
}

TEST_F(SimilarityLayers, UnusableCentresAndFlatWindowsScoreOne)
{
    at(0, 32, 24).w = 49; // 49/255 is still usable
    EXPECT_LT(similarity(32.5f, 24.5f, 1), 0.1f);
    at(0, 32, 24).w = 50;
    EXPECT_EQ(1.0f, similarity(32.5f, 24.5f, 1));
    at(0, 32, 24).w = 10;
    at(1, 26, 24).w = 255;
    EXPECT_EQ(1.0f, similarity(32.5f, 24.5f, 1)) << "the target centre counts too";
    for (cuda::Uchar4& t : texels)
        t.w = 0;
    EXPECT_EQ(1.0f, similarity(32.5f, 24.5f, 1)) << "a colour scale of 0 in both images";
    for (cuda::Uchar4& t : texels)
        t = {90, 128, 128, 10};
    EXPECT_EQ(1.0f, similarity(32.5f, 24.5f, 1)) << "no variance: the undefined correlation clamps to 1";
}

// The plane of a predecessor carried to the next pixel.
Float4 carried(float depthMin, float depthMax, Float4 hN, Float2 pC, Float2 pN)
{
    Float4 out{};
    cuda::launchKernel(cuda::Dim3{1, 1, 1}, cuda::Dim3{1, 1, 1}, 0,
                       [](Float4* o, float lo, float hi, Float4 h, Float2 c, Float2 n) {
                           Patch patch;
                           CU_PROP2_propagatePatch(lo, hi, 0, h, c, n, *o, patch);
                       },
                       &out, depthMin, depthMax, hN, pC, pN);
    EXPECT_EQ(cuda::kSuccess, cuda::deviceSynchronize());
    return out;
}

TEST_F(SimilarityLayers, CarriedDepthFollowsThePlaneAndMustLieStrictlyInsideTheRange)
{
    // A plane facing the camera keeps its depth; a tilted one changes it by
    // its slope, as the ray of the next pixel meets it.
    const Float4 flat = carried(1.0f, 100.0f, {10.0f, 123.0f, 0.0f, 0.0f}, {33.5f, 24.5f}, {32.5f, 24.5f});
    EXPECT_NEAR(10.0f, flat.x, 1e-4f);
    EXPECT_EQ(10000.0f, flat.y);
    const float slope = 0.3f; // Z = 10 + 0.3 X about the optical axis
    const float theta = -std::atan(slope) * 57.29578f;
    const Float4 tilted = carried(1.0f, 100.0f, {10.0f, 0.0f, 0.0f, theta}, {33.5f, 24.5f}, {32.5f, 24.5f});
    // The plane Z - 0.3 X = const through the seed: z = z0 (1 - 0.3 x0) / (1 - 0.3 x)
    // with x the normalised image coordinate (principal point 32).
    const double x0 = (32.5 - 32.0) / kFocal;
    const double x = (33.5 - 32.0) / kFocal;
    EXPECT_NEAR(10.0 * (1.0 - slope * x0) / (1.0 - slope * x), tilted.x, 1e-5 * 10.0);
    EXPECT_NE(10.0f, tilted.x);
    EXPECT_EQ(theta, tilted.w) << "the angles are carried over";
    EXPECT_EQ(-1.0f, carried(flat.x, 100.0f, {10.0f, 0, 0, 0}, {33.5f, 24.5f}, {32.5f, 24.5f}).x);
    EXPECT_EQ(-1.0f, carried(1.0f, flat.x, {10.0f, 0, 0, 0}, {33.5f, 24.5f}, {32.5f, 24.5f}).x);
    EXPECT_EQ(-1.0f, carried(1.0f, 100.0f, {-1.0f, 10000, 0, 0}, {33.5f, 24.5f}, {32.5f, 24.5f}).x)
        << "an invalid predecessor carries nothing";
}

std::vector<ScoreMemo> readMemo(const HypothesisTileContext& c, int slice)
{
    std::vector<ScoreMemo> cells(std::size_t(c.width) * c.height);
    EXPECT_EQ(cuda::kSuccess, cuda::memcpy2D(cells.data(), c.width * sizeof(ScoreMemo),
                                             testing::sliceRows<ScoreMemo>(c.scoreMemo, slice, c.height),
                                             c.scoreMemo.pointer.pitch, c.width * sizeof(ScoreMemo), c.height,
                                             cuda::CopyKind::DeviceToHost));
    return cells;
}

void writeMemo(const HypothesisTileContext& c, int slice, const std::vector<ScoreMemo>& cells)
{
    ASSERT_EQ(cuda::kSuccess, cuda::memcpy2D(testing::sliceRows<ScoreMemo>(c.scoreMemo, slice, c.height),
                                             c.scoreMemo.pointer.pitch, cells.data(), c.width * sizeof(ScoreMemo),
                                             c.width * sizeof(ScoreMemo), c.height, cuda::CopyKind::HostToDevice));
}

bool sameBits(const Float4& a, const Float4& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

TEST_F(ScoringScene, KeptSumsStandInOnlyForTheVeryHypothesisAndSettings)
{
    build(40, 30, {1.0, -1.0});
    const Float4 h{float(kSceneDepth), 10000.0f, 5.0f, -3.0f};
    SimilarityParamsData otherScale = params;
    otherScale.fullScale = 0;
    SimilarityParamsData otherApical = params;
    otherApical.minApicalAngleDeg = 2.0f;
    // Planted sums (0.25, 1) give the cost 7500, which no fresh scoring of
    // these cells gives.
    const struct {
        const char* what;
        Float4 kept;
        SimilarityParamsData keptWith;
        bool taken;
    } cases[] = {
        {"the same hypothesis and settings", h, params, true},
        {"a depth one step apart", {std::nextafter(h.x, 100.0f), h.y, h.z, h.w}, params, false},
        {"the first angle apart", {h.x, h.y, 5.5f, h.w}, params, false},
        {"the second angle apart", {h.x, h.y, h.z, -2.5f}, params, false},
        {"another ring scale", h, otherScale, false},
        {"another apical angle", h, otherApical, false},
        {"a cost alone apart", {h.x, 0.0f, h.z, h.w}, params, true},
    };
    constexpr int kRow = 15;
    std::vector<Float4> cells = invalidSlice();
    std::vector<ScoreMemo> memo(cells.size(), kEmptyScoreMemo);
    for (int k = 0; k < int(std::size(cases)); ++k) {
        cells[kRow * 40 + 12 + k] = h;
        memo[kRow * 40 + 12 + k] = scoreMemoOf(cases[k].kept, cases[k].keptWith, {0.25f, 1.0f});
    }
    // Fresh costs: the same cells scored in slice 1 without the memo.
    writeSlice(context, 1, cells);
    context.reuseScores = false;
    writeMemo(context, 1, memo);
    evaluate(1.0f, 1);
    const std::vector<Float4> fresh = readSlice(context, 1);
    context.reuseScores = true;
    writeSlice(context, 0, cells);
    writeMemo(context, 0, memo);
    evaluate(1.0f, 0);
    const std::vector<Float4> got = readSlice(context, 0);
    const std::vector<float> sums = testing::readScoreSlice(context, 0);
    const std::vector<ScoreMemo> left = readMemo(context, 0);
    for (int k = 0; k < int(std::size(cases)); ++k) {
        SCOPED_TRACE(cases[k].what);
        const std::size_t c = kRow * 40 + 12 + k;
        ASSERT_NE(7500.0f, fresh[c].y);
        EXPECT_EQ(cases[k].taken ? 7500.0f : fresh[c].y, got[c].y);
        // A cell scored afresh leaves its own sums for the next scoring.
        EXPECT_TRUE(memoHolds(left[c], h, params));
        EXPECT_EQ(cases[k].taken ? 0.25f : sums[c], left[c].similaritySum);
    }
}

TEST_F(ScoringScene, TheMemoGoesWithCopiesAndIsEmptiedByTheTileUpload)
{
    build(24, 16, {1.0});
    const Float4 h{float(kSceneDepth), 10000.0f, 0.0f, 0.0f};
    std::vector<Float4> cells(std::size_t(24) * 16, h);
    std::vector<ScoreMemo> memo(cells.size(), scoreMemoOf(h, params, {0.25f, 1.0f}));
    writeSlice(context, 0, cells);
    writeMemo(context, 0, memo);
    // Copied, kept as better, perturbed where the depth cannot move, shifted
    // by nothing: the hypothesis stays and its sums go with it.
    copyHypothesisSlice(0, 1, 0, context);
    writeSlice(context, 2, invalidSlice());
    keepBetterHypotheses(0, 2, 0, context);
    perturbDepths(false, 0.0f, 0, 3, 0, context);
    shiftDepths(0.0f, 4, 0, context);
    ASSERT_EQ(cuda::kSuccess, cuda::streamSynchronize(0));
    for (int slice = 1; slice < 5; ++slice) {
        SCOPED_TRACE(slice);
        evaluate(1.0f, slice);
        EXPECT_EQ(7500.0f, readSlice(context, slice)[5 * 24 + 7].y);
    }

    TileVolumeSet set;
    set.tilesPerRow = set.tileCount = 1;
    set.paddedWidth = 24;
    set.paddedHeight = 16;
    ASSERT_EQ(S_OK, allocTileVolumeSet(&set));
    std::fill(set.buffers[set.inputIndex], set.buffers[set.inputIndex] + set.paddedArea, h);
    ASSERT_EQ(S_OK, uploadTileHypotheses(0, 0, 0, context, set));
    ASSERT_EQ(cuda::kSuccess, cuda::streamSynchronize(0));
    for (int slice = 0; slice < 5; ++slice)
        for (const ScoreMemo& m : readMemo(context, slice))
            ASSERT_FALSE(m.depth > 0.0f) << "slice " << slice;
    evaluate(1.0f, 0);
    EXPECT_NE(7500.0f, readSlice(context, 0)[5 * 24 + 7].y) << "scored afresh after the upload";
    EXPECT_EQ(S_OK, releaseTileVolumeSet(&set));
}

// A sweep that carries to a cell the very plane the cell holds takes the
// sums kept with the cell. Planted sums (0.25, 1) cost 7500, cheaper than
// the cell's stored 9000 and dearer than a fresh scoring of the true plane,
// so the cell's new cost tells which was used.
TEST_F(ScoringScene, ASweepTakesTheKeptSumsOfAPlaneCarriedAgain)
{
    build(40, 30, {1.0, -1.0});
    std::vector<Float4> cells = invalidSlice();
    for (int x = 0; x < 40; ++x)
        cells[10 * 40 + x] = kTrue;
    // The planes the sweep carries from row 10 to row 11.
    writeSlice(context, 1, cells);
    context.reuseScores = false;
    propagateSweep(29, 0, 1, 1, 0, context, upload.imageInfo[0], params);
    ASSERT_EQ(cuda::kSuccess, cuda::streamSynchronize(0));
    const std::vector<Float4> carried = readSlice(context, 1);
    // Columns 10 to 29, which both neighbours see.
    std::vector<ScoreMemo> memo(cells.size(), kEmptyScoreMemo);
    for (int x = 10; x < 30; ++x) {
        ASSERT_GT(carried[11 * 40 + x].x, 0.0f);
        ASSERT_LT(carried[11 * 40 + x].y, 7500.0f);
        cells[11 * 40 + x] = {carried[11 * 40 + x].x, 9000.0f, carried[11 * 40 + x].z, carried[11 * 40 + x].w};
        memo[11 * 40 + x] = scoreMemoOf(cells[11 * 40 + x], params, {0.25f, 1.0f});
    }
    for (const bool reuse : {false, true}) {
        SCOPED_TRACE(reuse);
        context.reuseScores = reuse;
        writeSlice(context, 2, cells);
        writeMemo(context, 2, memo);
        propagateSweep(29, 0, 1, 2, 0, context, upload.imageInfo[0], params);
        ASSERT_EQ(cuda::kSuccess, cuda::streamSynchronize(0));
        const std::vector<Float4> out = readSlice(context, 2);
        for (int x = 10; x < 30; ++x) {
            EXPECT_EQ(carried[11 * 40 + x].x, out[11 * 40 + x].x);
            EXPECT_EQ(reuse ? 7500.0f : carried[11 * 40 + x].y, out[11 * 40 + x].y) << x;
        }
    }
}

// The standard routine over a view-sized tile of the plane scene, with the
// given reuse of scores; the hypotheses and statistics it downloads.
struct TileRun {
    std::vector<Float4> hypotheses;
    std::vector<Float4> statistics;
};

TileRun runStandardTile(GpuUploadContext& upload, int width, int height, bool reuse)
{
    TileRun run;
    DepthEstimationParams params = testing::sceneEstimationParams(3);
    params.iterationCount = 2;
    std::vector<DepthSample> samples(std::size_t(width) * height, DepthSample{-1.0f, 255, 0, 0, 0});
    for (int y = 0; y < height; y += 2)
        for (int x = 0; x < width; x += 3)
            samples[std::size_t(y) * width + x] = {float(kSceneDepth * (1.0 + 0.02 * ((x + y) % 3 - 1))), 0, 0, 0, 0};
    TiledDepthEstimator e;
    e.routines = standardTileRoutines();
    e.params = &params;
    e.upload = &upload;
    e.samples = samples.data();
    e.estimatedWidth = e.fullWidth = std::uint32_t(width);
    e.estimatedHeight = e.fullHeight = std::uint32_t(height);
    e.tilesX = e.tilesY = e.tileCount = 1;
    e.tileWidth = e.paddedTileWidth = std::uint32_t(width);
    e.tileHeight = e.paddedTileHeight = std::uint32_t(height);
    e.paddedTileArea = std::uint64_t(width) * height;
    e.volumes.tilesPerRow = e.volumes.tileCount = 1;
    e.volumes.paddedWidth = width;
    e.volumes.paddedHeight = height;
    HRESULT hr = allocTileVolumeSet(&e.volumes);
    e.volumesAllocated = SUCCEEDED(hr);
    e.context.width = width;
    e.context.height = height;
    e.context.depthMin = params.depthMin;
    e.context.depthMax = params.depthMax;
    e.context.reuseScores = reuse;
    if (SUCCEEDED(hr))
        hr = allocHypothesisTile(upload, &e.context);
    e.contextAllocated = SUCCEEDED(hr);
    if (SUCCEEDED(hr))
        hr = createCudaStream(&e.stream);
    e.streamCreated = SUCCEEDED(hr);
    if (SUCCEEDED(hr))
        hr = runTiledEstimation(e);
    EXPECT_EQ(S_OK, hr);
    if (SUCCEEDED(hr)) {
        run.hypotheses.assign(e.volumes.buffers[e.volumes.hypothesisIndex],
                              e.volumes.buffers[e.volumes.hypothesisIndex] + e.paddedTileArea);
        run.statistics.assign(e.volumes.buffers[e.volumes.statisticsIndex],
                              e.volumes.buffers[e.volumes.statisticsIndex] + e.paddedTileArea);
    }
    EXPECT_EQ(S_OK, releaseTiledEstimation(e, S_OK));
    return run;
}

TEST_F(ScoringScene, ATileWithKeptScoresEqualsOneScoredAfreshBitForBit)
{
    scene = testing::makeDepthTestScene(48, 36, kFocal, {1.0, -1.0, 0.5});
    // Neighbours of slightly different focal lengths, so that their
    // footprint ratios differ and the statistics tell the pairs apart.
    scene.neighbours[1] = testing::sceneCamera(2, 48, 36, 1.04 * kFocal, -1.0);
    scene.neighbours[2] = testing::sceneCamera(3, 48, 36, 0.97 * kFocal, 0.5);
    ASSERT_EQ(S_OK, testing::uploadDepthTestScene(scene, upload));
    const TileRun fresh = runStandardTile(upload, 48, 36, false);
    const TileRun kept = runStandardTile(upload, 48, 36, true);
    ASSERT_EQ(std::size_t(48 * 36), fresh.hypotheses.size());
    ASSERT_EQ(fresh.hypotheses.size(), kept.hypotheses.size());
    int valid = 0;
    for (std::size_t i = 0; i < fresh.hypotheses.size(); ++i) {
        ASSERT_TRUE(sameBits(fresh.hypotheses[i], kept.hypotheses[i])) << "hypothesis of cell " << i;
        ASSERT_TRUE(sameBits(fresh.statistics[i], kept.statistics[i])) << "statistics of cell " << i;
        valid += fresh.hypotheses[i].x > 0.0f;
    }
    EXPECT_GT(valid, 48 * 36 / 2) << "the plane is found, so the comparison covers scored cells";
}

} // namespace
} // namespace vm
