/*
 * Checks three helpers around the depth kernels: the byte codes of a depth sample, the check for
 * device memory still allocated after an image, and the patch geometry. The codes are plain host
 * functions, while the other tests need the device their fixture sets up. The patch test uploads
 * the camera tables, runs the geometry in a one-thread kernel that reads them, and compares the
 * results with the same tables read back.
 */
#include "applications/mvs/depthmaps/depth_kernel_records.h"

#include "applications/mvs/gpu/device_memory.h"
#include "applications/mvs/gpu/gpu_result_codes.h"
#include "applications/mvs/gpu/tests/gpu_test_support.h"
#include "applications/mvs/depthmaps/camera_tables.h"
#include "applications/mvs/depthmaps/device_leak_check.h"
#include "applications/mvs/depthmaps/tests/depth_test_cameras.h"
#include "applications/mvs/depthmaps/tests/recording_sink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace vm {
namespace {

using testing::GpuTest;
using testing::makeImageCamera;
using testing::RecordingSink;

TEST(DepthSampleCodes, CostSupportAndSpreadAreTruncatedAndClamped)
{
    // The expected codes fit these scales: cost is value x 255 / 10000, so 5000 gives 127.5 and is
    // cut to 127; support is 16 x value but at least 16; spread is 6 x value but at least 1. All
    // stop at 255, and NaN gets the lowest code, as a negative value does.
    struct Case {
        float value;
        std::uint8_t cost, support, spread;
    } cases[] = {
        {10000.0f, 255, 255, 255}, {5000.0f, 127, 255, 255}, {0.0f, 0, 16, 1},      {0.5f, 0, 16, 3},
        {2.0f, 0, 32, 12},         {20.0f, 0, 255, 120},     {-3.0f, 0, 16, 1},     {1e9f, 255, 255, 255},
        {NAN, 0, 16, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(c.cost, depthCostCode(c.value));
        EXPECT_EQ(c.support, depthSupportCode(c.value));
        EXPECT_EQ(c.spread, depthSpreadCode(c.value));
    }
    EXPECT_EQ(-1.0f, kEmptyDepthSample.depth);
    // An empty sample carries the highest cost code, the one a cost of 10000 or more gets.
    EXPECT_EQ(255, kEmptyDepthSample.costCode);
    EXPECT_EQ(255, kEmptyDepthSample.textureCode);
    EXPECT_EQ(static_cast<float>(0.017453292 * 57.2957763671875), 0.017453292f * kRadiansToDegrees);
}

class DeviceLeak : public GpuTest {
protected:
    void SetUp() override { useDevices({{"Device", 7, 5, 1ull << 30}}); }
};

TEST_F(DeviceLeak, LiveAllocationsTurnSuccessOrCancellationIntoTheLeakCode)
{
    RecordingSink sink;
    // With nothing allocated, the result passes through unchanged and the sink hears nothing.
    EXPECT_EQ(E_ABORT, checkDeviceLeak(E_ABORT, &sink, 0, 3, kDepthMapLeakMessage));
    EXPECT_EQ(S_FALSE, checkDeviceLeak(S_FALSE, &sink, 0, 3, kDepthMapLeakMessage));
    EXPECT_TRUE(sink.codes.empty());

    DevicePitchedBuffer buffer;
    // Kept allocated through the next checks to stand for the leak.
    ASSERT_EQ(S_OK, allocPitchedBuffer(&buffer, 4, 16, 16));
    EXPECT_EQ(E_FAIL, checkDeviceLeak(E_FAIL, &sink, 0, 3, kDepthMapLeakMessage)) << "a failure passes unchanged";
    EXPECT_TRUE(sink.codes.empty());
    EXPECT_EQ(kGpuMemoryLeak, checkDeviceLeak(S_OK, &sink, 0, 3, kDepthMapLeakMessage));
    // E_ABORT counts as a cancellation, not as a failure to preserve. Without a sink the code is
    // still returned, so the single message below comes from the call before.
    EXPECT_EQ(kGpuMemoryLeak, checkDeviceLeak(E_ABORT, nullptr, 0, 3, kDepthMapLeakMessage));
    ASSERT_EQ(1u, sink.codes.size());
    EXPECT_EQ(kGpuMemoryLeak, sink.codes[0]);
    EXPECT_EQ(u"GPU 0 memory leak detected when processing image $componenImageName#3$.\n", sink.texts[0]);
    // The last check can pass only once this buffer is released.
    ASSERT_EQ(S_OK, freePitchedBuffer(&buffer));
    EXPECT_EQ(S_OK, checkDeviceLeak(S_OK, &sink, 0, 3, kDepthMapLeakMessage));
}

class PatchKernels : public GpuTest {
protected:
    void SetUp() override { useDevices({{"Device", 7, 5, 1ull << 30}}); }
};

TEST_F(PatchKernels, PatchesFollowTheSlotFrames)
{
    const MvsCamera reference = makeImageCamera(640, 480, 0, 0.2);
    MvsCamera neighbour = makeImageCamera(640, 480, 1, 0.6);
    // Has to precede the launch, since the patch functions take the camera frames from these
    // tables by slot number.
    ASSERT_EQ(S_OK, uploadCameraTables(reference, &neighbour, 1));

    struct Results {
        Patch atZero;
        Patch unrotated;
        Patch tilted;
        float sameAngle;
        float pairAngle;
    } results{};
    // The kernel writes straight into this local struct, so its fields may be read only after
    // deviceSynchronize returns.
    Results* out = &results;
    cuda::launchKernel(cuda::Dim3{1, 1, 1}, cuda::Dim3{1, 1, 1}, 0,
                                                 [](Results* r) {
                                                     computeFpPatch(r->atZero, 1, 0.0f, {100.0f, 50.0f});
                                                     // rotatePatch changes its argument, so a copy is
                                                     // turned and the original stays for comparison.
                                                     r->unrotated = r->atZero;
                                                     rotatePatch(1, r->unrotated, 0.0f, 0.0f);
                                                     Patch p;
                                                     computeFpPatch(p, 0, 5.0f, {320.0f, 240.0f});
                                                     r->tilted = p;
                                                     rotatePatch(0, r->tilted, 30.0f, -20.0f);
                                                     r->sameAngle = computeApicalAngleDeg(p, 0, 0);
                                                     r->pairAngle = computeApicalAngleDeg(p, 0, 1);
                                                 },
                                                 out);
    ASSERT_EQ(cuda::kSuccess, cuda::deviceSynchronize());

    // Depth 0 puts the patch at the camera centre; it faces the camera.
    float centre[3];
    // The offset of 12 bytes skips the three floats of slot 0 and reads the neighbour's centre.
    ASSERT_EQ(cuda::kSuccess, cuda::memcpyFromSymbol(centre, cuda::ConstantTable::Centre, sizeof centre, 12));
    EXPECT_EQ(centre[0], results.atZero.p.x);
    EXPECT_EQ(centre[1], results.atZero.p.y);
    EXPECT_EQ(centre[2], results.atZero.p.z);
    float z[3];
    ASSERT_EQ(cuda::kSuccess, cuda::memcpyFromSymbol(z, cuda::ConstantTable::ZAxis, sizeof z, 12));
    // The normal is the viewing axis reversed, pointing from the surface back to the camera.
    EXPECT_EQ(-z[0], results.atZero.n.x);
    EXPECT_EQ(-z[2], results.atZero.n.z);
    // No rotation: the camera frame itself (up to renormalisation).
    EXPECT_NEAR(results.atZero.x.x, results.unrotated.x.x, 1e-6);
    EXPECT_NEAR(results.atZero.n.y, results.unrotated.n.y, 1e-6);
    EXPECT_NEAR(results.atZero.y.z, results.unrotated.y.z, 1e-6);
    // Tilted frames stay unit and perpendicular.
    const Patch& t = results.tilted;
    const auto dot = [](const Vec3f& a, const Vec3f& b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
    EXPECT_NEAR(1.0, dot(t.n, t.n), 1e-5);
    EXPECT_NEAR(0.0, dot(t.n, t.x), 1e-5);
    EXPECT_NEAR(0.0, dot(t.n, t.y), 1e-5);
    // Tilts of 30 and -20 degrees leave cos 30 x cos 20, about 0.814, of the normal along the
    // viewing axis, whatever their signs.
    EXPECT_NEAR(std::cos(30.0 * M_PI / 180.0) * std::cos(20.0 * M_PI / 180.0), -t.n.z, 1e-5)
        << "the reference looks along +z";
    // Near zero an angle is very sensitive to its cosine: 6e-8 short of 1 already means about 0.02
    // degrees, hence the wide tolerance.
    EXPECT_NEAR(0.0f, results.sameAngle, 0.05f) << "a unit vector with itself in single precision";
    EXPECT_GT(results.pairAngle, 0.0f);
    EXPECT_LT(results.pairAngle, 180.0f);
}

} // namespace
} // namespace vm
