/*
 * Checks the photo-consistency, discontinuity-distance and focus masks in three layers. The kernel
 * tests run computeMasksOnDevice on a synthetic scene and compare its float maps with host
 * computations. The value tests cover the functions that mix the maps and turn them into bytes.
 * The last group runs computeImageMasks as a whole, with a recording sink, and looks at the bytes
 * written into the depth samples, the emitted masks, and what failure or cancellation leaves
 * behind.
 */
#include "applications/mvs/depthmaps/image_masks.h"

#include "applications/mvs/gpu/tests/gpu_test_support.h"
#include "applications/mvs/depthmaps/mask_kernels.h"
#include "applications/mvs/depthmaps/tests/depth_test_scene.h"
#include "applications/mvs/depthmaps/tests/scene_work_list.h"
#include "platform/cuda/cuda_runtime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace vm {
namespace {

using testing::kSceneDepth;

constexpr int kW = 40, kH = 32;
constexpr double kFocal = 60.0;

// Records the masks reported as intermediate results.
class MaskSink final : public ComObject<MaskSink, IProgressReportCallback> {
public:
    void BeginStage(std::uint32_t, float) override {}
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override { return S_OK; }
    HRESULT ReportIntermediateResult(std::uint32_t code, void* data) override
    {
        // The cast relies on the masks being the sole intermediate results sent to this sink.
        const auto* r = static_cast<const ImageMaskResult*>(data);
        codes.push_back(code);
        const char16_t* text = nullptr;
        std::uint64_t count = 0;
        (void)r->name->GetBuffer(&text, &count);
        names.emplace_back(text, r->name->GetLength());
        items.push_back(r->itemIndex);
        sizes.push_back(r->image->getWidth() * r->image->getHeight());
        // The result is returned after recording, so a mask whose emission is refused still
        // appears in the lists.
        return failEmission;
    }
    HRESULT Log(TextOrStringId, ...) override { return S_OK; }
    bool IsCancelled() override { return cancelled; }
    void EndStage(HRESULT, std::int32_t*) override {}
    HRESULT ReportError(HRESULT code, TextOrStringId, const char16_t*) override
    {
        errors.push_back(code);
        return S_OK;
    }
    // The comma operator clears the output pointer first and then returns E_NOTIMPL.
    HRESULT CreateChildSink(IProgressReportCallback** out) override { return *out = nullptr, E_NOTIMPL; }

    std::vector<std::uint32_t> codes;
    std::vector<std::u16string> names;
    std::vector<std::uint64_t> items;
    std::vector<std::uint32_t> sizes;
    std::vector<HRESULT> errors;
    HRESULT failEmission = S_OK;
    bool cancelled = false;
};

// The seeds of the distance transform, found on the host by the same rule:
// no depth, the border, or a 3 x 3 neighbour more than `tolerance`
// footprints away; then the brute-force distance to the nearest one.
std::vector<float> bruteForceDistance(const std::vector<float>& depth, int w, int h, float tolerance, float focal)
{
    std::vector<int> seeds;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const float d = depth[std::size_t(y) * w + x];
            // Written as !(d > 0) so that zero, negative and NaN depths all count as missing.
            // Border pixels are seeds already, which keeps the neighbour loops below from running
            // and reading outside the image.
            bool seed = !(d > 0) || x == 0 || y == 0 || x == w - 1 || y == h - 1;
            for (int j = -1; j <= 1 && !seed; ++j)
                for (int i = -1; i <= 1 && !seed; ++i) {
                    const float e = depth[std::size_t(y + j) * w + x + i];
                    // A neighbour without depth does not make this pixel a seed. A footprint is d
                    // / focal: at focal 60, a step from d to 1.6 d is 0.6 * 60 = 36 footprints
                    // from the near side and 22.5 from the far side.
                    seed = e > 0 && std::fabs(d - e) / (d / focal) > tolerance;
                }
            if (seed)
                seeds.push_back(y * w + x);
        }
    std::vector<float> out(std::size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The border supplies at least one seed for any non-empty image, so this start value
            // never reaches the output.
            float best = 1e30f;
            for (const int s : seeds) {
                const float dx = float(s % w - x), dy = float(s / w - y);
                best = std::fmin(best, std::sqrt(dx * dx + dy * dy));
            }
            out[std::size_t(y) * w + x] = best;
        }
    return out;
}

// Keeps the uploaded images and the three host maps of the latest run. The images are released
// before the live count is checked.
class MaskKernels : public testing::GpuTest {
protected:
    void SetUp() override { useDevices({{"Device", 7, 5, 1ull << 30}}); }
    void TearDown() override
    {
        EXPECT_EQ(S_OK, releaseUploadedImagesOnAllDevices(&upload));
        EXPECT_EQ(0, liveCount(0));
        testing::GpuTest::TearDown();
    }
    void run(const testing::DepthTestScene& scene, const std::vector<float>& depth)
    {
        ASSERT_EQ(S_OK, testing::uploadDepthTestScene(scene, upload));
        const std::size_t n = std::size_t(scene.width) * scene.height;
        // The maps start at -7, a value the tests accept nowhere, so a pixel the kernels leave
        // unwritten shows up.
        photo.assign(n, -7.0f);
        distance.assign(n, -7.0f);
        focus.assign(n, -7.0f);
        ASSERT_EQ(S_OK, computeMasksOnDevice(0, upload, scene.width, scene.height, depth.data(), kMaskDepthTolerance,
                                             photo.data(), distance.data(), focus.data()));
    }

    GpuUploadContext upload;
    std::vector<float> photo, distance, focus;
};

TEST_F(MaskKernels, TrueDepthsArePhotoConsistentAndDistancesMatchBruteForce)
{
    const auto scene = testing::makeDepthTestScene(kW, kH, kFocal, {0.8, -0.8});
    std::vector<float> depth(std::size_t(kW) * kH, float(kSceneDepth));
    for (int y = 0; y < kH; ++y) // a raised block: a discontinuity inside the image
        for (int x = 26; x < 33; ++x)
            depth[std::size_t(y) * kW + x] = float(kSceneDepth * 1.6);
    depth[std::size_t(10) * kW + 10] = -1.0f; // no depth
    run(scene, depth);

    // A pixel without depth cannot be rated and gets 255, and it is a seed itself, so its distance
    // is 0.
    EXPECT_EQ(255.0f, photo[std::size_t(10) * kW + 10]);
    EXPECT_EQ(0.0f, distance[std::size_t(10) * kW + 10]);
    const std::vector<float> expected = bruteForceDistance(depth, kW, kH, kMaskDepthTolerance, float(kFocal));
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(expected[i], distance[i], 1e-3f) << i % kW << "," << i / kW;
    // The region stays clear of the border and of the raised block at column 26. It has 22 * 15 =
    // 330 pixels, of which more than 297 must cost less than 64; the few left over allow for
    // pixels such as (10, 10).
    int interior = 0, consistent = 0;
    for (int y = 5; y < kH - 5; ++y)
        for (int x = 5; x < 20; ++x) {
            ++interior;
            consistent += photo[std::size_t(y) * kW + x] < 64.0f;
        }
    EXPECT_GT(consistent, interior * 9 / 10);
    for (const float f : focus)
        EXPECT_GE(f, 0.1f);
}

TEST_F(MaskKernels, PhotoConsistencyIsTheLeastCostOverTheNeighbours)
{
    std::vector<float> depth(std::size_t(kW) * kH, float(kSceneDepth));
    // Scales the depths by 1 to 1.008 in a repeating pattern, for example 1.004 at (1, 0), so that
    // the depths are slightly wrong and the neighbours disagree about the cost.
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            depth[std::size_t(y) * kW + x] *= 1.0f + 0.002f * float((x * 7 + y * 3) % 5);
    const auto photoWith = [&](const std::vector<double>& baselines) {
        // run() uploads into the same context, so the images of the previous scene have to go
        // first; TearDown releases just the last ones.
        EXPECT_EQ(S_OK, releaseUploadedImagesOnAllDevices(&upload));
        upload = GpuUploadContext{};
        run(testing::makeDepthTestScene(kW, kH, kFocal, baselines), depth);
        return photo;
    };
    const std::vector<float> first = photoWith({0.8});
    const std::vector<float> second = photoWith({-1.1});
    const std::vector<float> third = photoWith({0.4});
    const std::vector<float> all = photoWith({0.8, -1.1, 0.4});
    int rated = 0;
    for (std::size_t i = 0; i < all.size(); ++i) {
        const float least = std::min({first[i], second[i], third[i]});
        // Exact equality holds because the combined result must be one of the single costs, not a
        // mean or a sum of them.
        ASSERT_EQ(least, all[i]) << i % kW << " " << i / kW;
        // Counts pixels that at least one neighbour rated and where the three costs are not all
        // the same. Without such pixels the minimum would prove nothing.
        rated += least < 255.0f && (first[i] != second[i] || second[i] != third[i]);
    }
    EXPECT_GT(rated, kW * kH / 4); // the neighbours rate most pixels, and differently
}

TEST_F(MaskKernels, FocusIsTheWeightedWindowOfTheReferenceLuma)
{
    const auto scene = testing::makeDepthTestScene(kW, kH, kFocal, {0.8});
    run(scene, std::vector<float>(std::size_t(kW) * kH, float(kSceneDepth)));
    // The uploaded reference layer, read back.
    const DeviceLayeredArray& images = *upload.images[0];
    // The copy takes in all layers, but the lookup below adds no layer offset and so reads the
    // first one, the reference.
    std::vector<cuda::Uchar4> texels(images.width * images.height * images.layers);
    cuda::Copy3DParams copy;
    copy.srcArray = images.array;
    copy.dstPtr = {texels.data(), images.width * 4, images.width * 4, images.height};
    copy.extent = {images.width, images.height, images.layers};
    copy.kind = cuda::CopyKind::DeviceToHost;
    ASSERT_EQ(cuda::kSuccess, cuda::memcpy3D(copy));
    const auto at = [&](int x, int y) {
        x = std::clamp(x, 0, kW - 1);
        y = std::clamp(y, 0, kH - 1);
        return texels[std::size_t(y) * images.width + x];
    };
    int rated = 0;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const float got = focus[std::size_t(y) * kW + x];
            // Masked pixels, with a fourth channel of 50 or more, get exactly 0, below the floor
            // of 0.1 that the others have.
            if (at(x, y).w >= 50) {
                ASSERT_EQ(0.0f, got) << x << " " << y;
                continue;
            }
            double sum = 0.0;
            for (int dy = -5; dy <= 5; ++dy)
                for (int dx = -5; dx <= 5; ++dx)
                    sum += double(at(x + dx, y + dy).x) * focusKernelWeight(float(dx * dx + dy * dy));
            // The sum is not divided by the total weight. It is scaled by 100 and then floored:
            // 0.5 gives 50, while 0.0005 would give 0.05 and becomes 0.1.
            const double expected = std::max(sum / 0.01, 0.1);
            // The tolerance grows with the value, as single-precision sums do in error, and the
            // small constant covers values near the floor.
            ASSERT_NEAR(expected, got, 1e-4 * std::fabs(expected) + 1e-5) << x << " " << y;
            ++rated;
        }
    EXPECT_GT(rated, kW * kH / 2);
}

// An empty baseline list leaves the reference alone, and 255 is the cost of a pixel that no
// neighbour has rated.
TEST_F(MaskKernels, WithoutNeighboursNothingIsRated)
{
    const auto scene = testing::makeDepthTestScene(kW, kH, kFocal, {});
    run(scene, std::vector<float>(std::size_t(kW) * kH, float(kSceneDepth)));
    for (const float p : photo)
        EXPECT_EQ(255.0f, p);
}

// With a width of 1, column 0 is also the last column, so each pixel is a seed and no 3 x 3
// neighbourhood may be read.
TEST_F(MaskKernels, AnImageOneColumnWideIsAllBorder)
{
    const auto scene = testing::makeDepthTestScene(1, 12, kFocal, {0.5});
    run(scene, std::vector<float>(12, float(kSceneDepth)));
    for (const float d : distance)
        EXPECT_EQ(0.0f, d);
}

TEST(ImageMaskValues, SigmoidMixedMaskAndBytes)
{
    // These two inputs are the special outputs of the focus kernel: 0 for masked pixels, which
    // maps near but not to zero, and the floor 0.1, which maps to 128.
    EXPECT_NEAR(2.7f, focusMaskValue(0.0f), 0.05f);
    EXPECT_NEAR(128.0f, focusMaskValue(0.1f), 1e-3f);
    // The centre of the full image has g = 1, so far from discontinuities the
    // mixed mask is the focus; at a corner g is 0.001.
    EXPECT_NEAR(200.0f, mixedMaskValue(100.0f, 200.0f, 50, 40, 0, 0, 100, 80), 1e-3f);
    // The corner weight of 0.001 takes the focus of 200 down to 0.2.
    EXPECT_NEAR(0.2f, mixedMaskValue(100.0f, 200.0f, 0, 0, 0, 0, 100, 80), 1e-4f);
    // Pixel (0, 0) of a window that starts at (100, 80) lies at the opposite corner of the full
    // image, so the weight is as small as at the first corner.
    EXPECT_NEAR(0.2f, mixedMaskValue(100.0f, 200.0f, 0, 0, 100, 80, 100, 80), 1e-4f) << "the window origin counts";
    // At a discontinuity t is about 0.001.
    EXPECT_NEAR(0.31f, mixedMaskValue(0.0f, 200.0f, 50, 40, 0, 0, 100, 80), 0.01f);
    struct Case {
        float value;
        std::uint8_t byte;
    };
    // Values are cut off, not rounded, so 12.7 becomes 12 and 254.9 becomes 254. Out-of-range
    // values are clamped first, and NaN needs its own outcome because converting it to an integer
    // is undefined in C++.
    for (const Case c : {Case{-3.0f, 0}, Case{0.99f, 0}, Case{12.7f, 12}, Case{254.9f, 254}, Case{300.0f, 255},
                         Case{std::nanf(""), 0}})
        EXPECT_EQ(c.byte, maskByte(c.value)) << c.value;
}

// Runs the full mask step on a work list built from the scene's cameras. The fixture holds no
// device memory, so a live count of zero means computeImageMasks released what it used.
class ImageMasks : public testing::GpuTest {
protected:
    void SetUp() override
    {
        useDevices({{"Device", 7, 5, 1ull << 30}});
        ASSERT_EQ(S_OK, applyTextureDefaults());
        scene = testing::makeDepthTestScene(kW, kH, kFocal, {0.8, -0.8});
        list = testing::makeSceneWorkList(testing::sceneImageCameras(scene));
        // The four code bytes start at 1 to 4, so a test can tell a byte that was written from one
        // that was left.
        samples.assign(std::size_t(kW) * kH, DepthSample{float(kSceneDepth), 1, 2, 3, 4});
        // Sample 5 has no depth and lies in the top row, so it must end up unrated and at distance
        // 0.
        samples[5].depth = -1.0f;
    }
    void TearDown() override
    {
        EXPECT_EQ(0, liveCount(0));
        testing::GpuTest::TearDown();
    }

    testing::DepthTestScene scene;
    Holder<IDepthMapWorkList> list;
    std::vector<DepthSample> samples;
    Holder<MaskSink> sink{new MaskSink};
};

TEST_F(ImageMasks, WritesTheThreeBytesAndEmitsFourMasks)
{
    // The second argument turns emission on. The masks must arrive in this fixed order, one
    // full-size image each.
    ASSERT_EQ(S_OK, computeImageMasks(list.get(), 1, 0, 0, scene.images.get(), sink.get(), samples.data()));
    ASSERT_EQ(4u, sink->names.size());
    EXPECT_EQ(u"photoConsistencyMask", sink->names[0]);
    EXPECT_EQ(u"depthDiscontinuityMask", sink->names[1]);
    EXPECT_EQ(u"focusMask", sink->names[2]);
    EXPECT_EQ(u"mixedMask", sink->names[3]);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(kImageMaskResult, sink->codes[i]);
        EXPECT_EQ(0u, sink->items[i]);
        EXPECT_EQ(std::uint32_t(kW * kH), sink->sizes[i]);
    }
    EXPECT_EQ(255, samples[5].costCode) << "never rated";
    EXPECT_EQ(0, samples[5].textureCode) << "a discontinuity site";
    EXPECT_EQ(-1.0f, samples[5].depth);
    // Pixel (20, 16) lies in a region of constant depth, and the nearest border row, 31, is 15
    // pixels away.
    const DepthSample& inner = samples[std::size_t(16) * kW + 20];
    EXPECT_EQ(float(kSceneDepth), inner.depth);
    EXPECT_LT(inner.costCode, 64);
    EXPECT_GE(inner.textureCode, 10);
    EXPECT_GE(inner.supportCode, 1);
    for (const DepthSample& s : samples)
        EXPECT_EQ(4, s.spreadCode) << "byte 7 stays";
}

TEST_F(ImageMasks, WithoutEmissionTheBytesAreStillWritten)
{
    // With 0 as the second argument the sink receives no mask, but the samples must be updated
    // just the same.
    ASSERT_EQ(S_OK, computeImageMasks(list.get(), 0, 0, 0, scene.images.get(), sink.get(), samples.data()));
    EXPECT_TRUE(sink->names.empty());
    EXPECT_EQ(255, samples[5].costCode);
    EXPECT_EQ(0, samples[5].textureCode);
}

TEST_F(ImageMasks, FailedEmissionLeavesTheSamplesAndCancellationAborts)
{
    sink->failEmission = E_FAIL;
    // The first refused mask ends the run with the sink's own code. The cost byte still has its
    // starting value of 1, so the samples are written only after emission has succeeded.
    EXPECT_EQ(E_FAIL, computeImageMasks(list.get(), 1, 0, 0, scene.images.get(), sink.get(), samples.data()));
    EXPECT_EQ(1u, sink->names.size());
    EXPECT_EQ(1, samples[5].costCode);
    sink->cancelled = true;
    // failEmission is still set, so E_ABORT and not E_FAIL shows that cancellation is noticed
    // before a mask is emitted. Neither outcome is passed to ReportError.
    EXPECT_EQ(E_ABORT, computeImageMasks(list.get(), 1, 0, 0, scene.images.get(), sink.get(), samples.data()));
    EXPECT_EQ(0, liveCount(0));
    EXPECT_TRUE(sink->errors.empty());
}

} // namespace
} // namespace vm
