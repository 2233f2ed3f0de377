// The masks of computeMasksOnDevice against the per-pixel kernels that read
// every window through the texture and surface accessors: the same bits
// over images of every shape the run-wise kernels cut differently (shorter
// than one run, one run, runs and a remainder, one pixel), with pixels
// without depth, depth jumps, and texels whose texture codes mask them.
#include "applications/mvs/depthmaps/mask_kernels.h"

#include "applications/mvs/depthmaps/tests/depth_test_scene.h"
#include "applications/mvs/depthmaps/tests/per_pixel_masks.h"
#include "applications/mvs/gpu/tests/gpu_test_support.h"
#include "platform/cuda/cuda_runtime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

namespace vm {
namespace {

using testing::kSceneDepth;

constexpr double kFocal = 60.0;

struct MaskCase {
    const char* name;
    int width;
    int height;
    std::vector<double> baselines;
    bool noisyTexels; // random texels and texture codes instead of the scene's
};

void PrintTo(const MaskCase& c, std::ostream* os) { *os << c.name; }

std::uint32_t nextRandom(std::uint32_t& s)
{
    s = s * 1664525u + 1013904223u;
    return s >> 8;
}

// The scene depth with a raised block (a discontinuity), holes, a NaN and
// an infinite depth, and a small ripple.
std::vector<float> caseDepth(int w, int h)
{
    std::vector<float> depth(std::size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float d = float(kSceneDepth) * (1.0f + 0.002f * float((x * 7 + y * 3) % 5));
            if (x >= w * 2 / 3 && y >= h / 3)
                d *= 1.6f;
            depth[std::size_t(y) * w + x] = d;
        }
    const std::size_t n = depth.size();
    if (n > 3) {
        depth[n / 2] = -1.0f;
        depth[n / 3] = 0.0f;
        depth[n / 4] = std::numeric_limits<float>::quiet_NaN();
    }
    if (n > 7)
        depth[n - 2] = std::numeric_limits<float>::infinity();
    return depth;
}

// Random bytes in every layer of the uploaded images; the texture codes
// (fourth channel) mostly below the masking thresholds, and a band of
// columns at 255 so that whole runs are masked.
void scrambleTexels(const DeviceLayeredArray& images, int width)
{
    std::vector<std::uint8_t> texels(images.width * images.height * images.layers * 4);
    std::uint32_t s = 12345;
    for (std::size_t i = 0; i < texels.size(); i += 4) {
        for (int c = 0; c < 3; ++c)
            texels[i + c] = std::uint8_t(nextRandom(s));
        const std::size_t x = i / 4 % images.width;
        texels[i + 3] = std::uint8_t(
            x >= std::size_t(width) / 2 && x < std::size_t(width) / 2 + 9 ? 255 : nextRandom(s) % 70);
    }
    cuda::Copy3DParams copy;
    copy.dstArray = images.array;
    copy.srcPtr = {texels.data(), images.width * 4, images.width * 4, images.height};
    copy.extent = {images.width, images.height, images.layers};
    copy.kind = cuda::CopyKind::HostToDevice;
    ASSERT_EQ(cuda::kSuccess, cuda::memcpy3D(copy));
}

// The first pixel whose bits differ, or -1.
long firstDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::memcmp(&a[i], &b[i], sizeof(float)) != 0)
            return long(i);
    return -1;
}

class MaskKernelsBits : public testing::GpuTest, public ::testing::WithParamInterface<MaskCase> {
protected:
    void SetUp() override { useDevices({{"Device", 7, 5, 1ull << 30}}); }
    void TearDown() override
    {
        EXPECT_EQ(S_OK, releaseUploadedImagesOnAllDevices(&upload));
        EXPECT_EQ(0, liveCount(0));
        testing::GpuTest::TearDown();
    }

    GpuUploadContext upload;
};

TEST_P(MaskKernelsBits, EqualThePerPixelKernels)
{
    const MaskCase& c = GetParam();
    const auto scene = testing::makeDepthTestScene(c.width, c.height, kFocal, c.baselines);
    ASSERT_EQ(S_OK, testing::uploadDepthTestScene(scene, upload, 1));
    if (c.noisyTexels)
        scrambleTexels(*upload.images[0], c.width);
    const std::vector<float> depth = caseDepth(c.width, c.height);
    const std::size_t n = depth.size();
    std::vector<float> photo(n, -7.0f), distance(n, -7.0f), focus(n, -7.0f);
    std::vector<float> photoWas(n, -9.0f), distanceWas(n, -9.0f), focusWas(n, -9.0f);
    ASSERT_EQ(S_OK, computeMasksOnDevice(0, upload, c.width, c.height, depth.data(), kMaskDepthTolerance, photo.data(),
                                         distance.data(), focus.data()));
    ASSERT_EQ(S_OK, testing::perPixelMasksOnDevice(0, upload, c.width, c.height, depth.data(), kMaskDepthTolerance,
                                                   photoWas.data(), distanceWas.data(), focusWas.data()));
    const auto where = [&](long i) { return ::testing::Message() << "pixel " << i % c.width << "," << i / c.width; };
    const long p = firstDifference(photo, photoWas);
    EXPECT_EQ(-1, p) << where(p) << ": photo " << photo[std::size_t(p < 0 ? 0 : p)];
    const long d = firstDifference(distance, distanceWas);
    EXPECT_EQ(-1, d) << where(d) << ": distance " << distance[std::size_t(d < 0 ? 0 : d)];
    const long f = firstDifference(focus, focusWas);
    EXPECT_EQ(-1, f) << where(f) << ": focus " << focus[std::size_t(f < 0 ? 0 : f)];

    // The cases reach the branches they are there for.
    int rated = 0, masked = 0;
    for (std::size_t i = 0; i < n; ++i) {
        rated += photo[i] < 255.0f;
        masked += focus[i] == 0.0f;
    }
    if (!c.baselines.empty() && c.width >= 9 && c.height >= 9) {
        EXPECT_GT(rated, 0);
    }
    if (c.noisyTexels && c.width >= 16) {
        EXPECT_GT(masked, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, MaskKernelsBits,
    ::testing::Values(MaskCase{"OnePixel", 1, 1, {0.8}, false}, MaskCase{"OneColumn", 1, 12, {0.5}, false},
                      MaskCase{"OneRow", 13, 1, {0.5}, true}, MaskCase{"ShorterThanARun", 5, 7, {0.8, -0.8}, true},
                      MaskCase{"OneRun", 8, 8, {0.8}, false}, MaskCase{"RunsAndARest", 37, 29, {0.8, -1.1}, false},
                      MaskCase{"NoisyRunsAndARest", 43, 21, {0.8, -1.1, 0.4}, true},
                      MaskCase{"WithoutNeighbours", 24, 16, {}, true}, MaskCase{"Tall", 9, 40, {0.6}, true},
                      MaskCase{"Wide", 64, 32, {0.8, -0.8}, false}),
    [](const ::testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace vm
