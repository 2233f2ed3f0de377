/*
 * Exercises projection, squared error and back-projection through the function pointers in a
 * camera's model type. Random cameras come from randomCamera, and worldPoint builds the world
 * point that lands on chosen camera coordinates, so the expected image follows from a reference
 * lens without involving the pose. Further tests take image points back to rays. Fixed cases pin
 * the limits: zero depth, directions, the principal point, and depth measurements that cannot be
 * used.
 */
#include "applications/bundle/cameramodels/lens_models.h"
#include "applications/bundle/cameramodels/projection_basics.h"
#include "applications/bundle/records/camera_model_type.h"
#include "applications/imaging/lens/testing/reference_lens.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iterator>
#include <limits>
#include <random>
#include <vector>

namespace vm {
namespace {

// Intrinsics are filled in the order focal, cx, cy, aspect, skew, k1, then the smaller
// coefficients. No rigLink is set, so rig codes run without a master.
AdjustedCamera randomCamera(CameraModelCode code, std::mt19937_64& rng)
{
    std::uniform_real_distribution<double> angle(-3.0, 3.0), u(-2.0, 2.0), focal(0.6, 2.0), centre(-0.05, 0.05),
        aspect(0.9, 1.1), skew(-0.01, 0.01), k1(-0.2, 0.2), small(-0.02, 0.02);
    AdjustedCamera c{};
    eulerToRotation(c.rotation, angle(rng), angle(rng), angle(rng));
    c.translation = {u(rng), u(rng), u(rng)};
    c.intrinsics = {focal(rng), centre(rng), centre(rng), aspect(rng), skew(rng), k1(rng),
                    small(rng), small(rng),  small(rng),  small(rng),  small(rng)};
    c.residualScale = 1.5;
    c.modelType = getCameraModelType(code);
    return c;
}

// The world point (homogeneous weight pw) whose camera coordinates are cam.
void worldPoint(const AdjustedCamera& c, const double cam[3], double pw, double out[4])
{
    // Inverts cam = R X + pw t as X = R^T (cam - pw t), as the inverse of a rotation is its
    // transpose.
    const double d[3] = {cam[0] - pw * c.translation.x, cam[1] - pw * c.translation.y, cam[2] - pw * c.translation.z};
    for (int i = 0; i < 3; ++i)
        out[i] = c.rotation(0, i) * d[0] + c.rotation(1, i) * d[1] + c.rotation(2, i) * d[2];
    out[3] = pw;
}

// Divides by Z before applying the radial factor, so p[2] must not be 0. Aspect and skew do not
// enter.
void rigReference(const CameraIntrinsics& k, const double p[3], double out[2])
{
    const double x = p[0] / p[2], y = p[1] / p[2], r2 = x * x + y * y;
    const double l = 1 + k.k1 * r2 + k.k2 * r2 * r2 + k.k3 * r2 * r2 * r2;
    out[0] = k.focal * x * l + k.cx;
    out[1] = k.focal * y * l + k.cy;
}

TEST(ProjectionBasics, ProjectAndErrorFollowTheLensOfEveryCode)
{
    std::mt19937_64 rng(102);
    std::uniform_real_distribution<double> offset(-0.6, 0.6), depth(0.5, 30.0), weight(0.2, 2.0);
    for (CameraModelCode low : kCameraModelCodes)
        for (CameraModelCode code : {low, 0x01000000u | low}) {
            SCOPED_TRACE(::testing::Message() << std::hex << code);
            for (int i = 0; i < 50; ++i) {
                const AdjustedCamera c = randomCamera(code, rng);
                const double z = depth(rng);
                const double cam[3] = {offset(rng) * z, offset(rng) * z, z};
                const double pw = weight(rng);
                double world[4];
                worldPoint(c, cam, pw, world);
                double out[3] = {0, 0, 0}, want[2];
                c.modelType->projectPoint(&c, world, out);
                // This is the one code whose rig form has a lens of its own; the other rig codes
                // must project like their low part.
                if (code == 0x01000102)
                    rigReference(c.intrinsics, cam, want);
                else
                    testing::referenceProject(low, c.intrinsics, cam, want);
                EXPECT_NEAR(out[0], want[0], 1e-10);
                EXPECT_NEAR(out[1], want[1], 1e-10);
                EXPECT_NEAR(out[2], z / pw, 1e-12 * z / pw);
                const ImageObservation obs{0, 0, static_cast<float>(want[0] + 0.01), static_cast<float>(want[1]), 0, 0};
                // The residual is taken from the stored float observation, so rounding want + 0.01
                // to float does not count as error. The 2.25 is the square of the residual scale
                // 1.5.
                const double du = out[0] - obs.x, dv = out[1] - obs.y;
                EXPECT_NEAR(c.modelType->squaredReprojectionError(&c, &obs, world), (du * du + dv * dv) * 2.25, 1e-12);
            }
        }
}

TEST(ProjectionBasics, RaysTurnImagePointsBackIntoTheirCameraPoints)
{
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> offset(-0.5, 0.5);
    std::vector<CameraModelCode> codes(std::begin(kCameraModelCodes), std::end(kCameraModelCodes));
    // Added by hand because its lens differs from that of 0x102.
    codes.push_back(0x01000102);
    for (CameraModelCode code : codes) {
        SCOPED_TRACE(::testing::Message() << std::hex << code);
        for (int i = 0; i < 50; ++i) {
            const AdjustedCamera c = randomCamera(code, rng);
            // z = 1 and weight 1 make cam itself the expected ratio. Ray lengths differ between
            // lenses, so the camera ray is divided by its third component before it is compared
            // with cam.
            const double cam[3] = {offset(rng), offset(rng), 1.0};
            double world[4], image[3];
            worldPoint(c, cam, 1.0, world);
            c.modelType->projectPoint(&c, world, image);
            const float point[2] = {static_cast<float>(image[0]), static_cast<float>(image[1])};
            double ray[3], centre[3], worldRay[3];
            c.modelType->observationCameraRay(&c, point, ray);
            // The float image point moves the ray by up to ~1e-7.
            EXPECT_NEAR(ray[0] / ray[2], cam[0], 2e-6);
            EXPECT_NEAR(ray[1] / ray[2], cam[1], 2e-6);
            c.modelType->backProjectObservation(&c, point, centre, worldRay);
            for (int k = 0; k < 3; ++k) {
                const Matrix3& r = c.rotation;
                // Turning the world ray by R must give back the camera ray, length included; R
                // centre = -t says the centre maps to the camera's origin.
                EXPECT_NEAR(r(k, 0) * worldRay[0] + r(k, 1) * worldRay[1] + r(k, 2) * worldRay[2], ray[k], 1e-12);
                EXPECT_NEAR(r(k, 0) * centre[0] + r(k, 1) * centre[1] + r(k, 2) * centre[2], -(&c.translation.x)[k],
                            1e-12);
            }
        }
    }
}

TEST(ProjectionBasics, RayOfThePrincipalPoint)
{
    struct Case {
        CameraModelCode code;
        // The ray's length there depends on the lens: f for the pinhole codes, f * f for those
        // ending in 01, 1 for the Brown ones, and f again for the rig-mounted brown3.
        double z; // of the ray (0, 0, z)
    };
    const double f = 1.3;
    // The rig-mounted brown3 ray there is the limit of its formula, which
    // itself gives the zero vector.
    const Case cases[] = {{0x100, f},     {0x200, f},   {0x400, f},   {0x101, f * f}, {0x201, f * f},
                          {0x401, f * f}, {0x102, 1.0}, {0x105, 1.0}, {0x403, 1.0},   {0x01000102, f}};
    for (const Case& c : cases) {
        AdjustedCamera cam{};
        cam.intrinsics = {f, 0.25f, -0.125f, 1.1, 0.02, 0.1, 0.01, 0.001, 0.001, 0.001, 0.001};
        cam.modelType = getCameraModelType(c.code);
        // 0.25 and -0.125 are exact in float, so the offset from the principal point is exactly
        // zero.
        const float point[2] = {0.25f, -0.125f};
        double ray[3];
        cam.modelType->observationCameraRay(&cam, point, ray);
        EXPECT_NEAR(ray[0], 0.0, 1e-15) << std::hex << c.code;
        EXPECT_NEAR(ray[1], 0.0, 1e-15) << std::hex << c.code;
        EXPECT_DOUBLE_EQ(ray[2], c.z) << std::hex << c.code;
    }
}

TEST(ProjectionBasics, DepthOfDirectionsAndPointsOnTheCameraPlane)
{
    AdjustedCamera c{};
    c.rotation = Matrix3::identity();
    c.intrinsics = {1.5, 0.1, -0.2, 1.2, 0.05, 0, 0, 0, 0, 0, 0};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double pw;
        double depth;
    };
    // The limit applies to pw squared: below 1e-15 the point is taken as a direction with depth
    // 1e38. Just above it, Z = 2 is still divided by pw, however large the result.
    const double justAbove = std::sqrt(1e-15) * 1.0000001;
    // NaN has to end up at 1e38 as well, which a bare pw * pw < limit would miss, being false for
    // NaN. A negative weight keeps its sign: 2 / -0.5 = -4.
    const Case cases[] = {
        {0.0, 1e38}, {std::sqrt(1e-15) * 0.9999999, 1e38}, {nan, 1e38}, {justAbove, 2.0 / justAbove}, {-0.5, -4.0}};
    for (CameraModelCode code : kCameraModelCodes) {
        c.modelType = getCameraModelType(code);
        for (const Case& k : cases) {
            const double world[4] = {0.2, 0.1, 2.0, k.pw};
            double out[3];
            c.modelType->projectPoint(&c, world, out);
            EXPECT_EQ(out[2], k.depth) << std::hex << code << " pw " << k.pw;
        }
    }
    // Z = 0 is not divided by.
    const double onPlane[4] = {0.4, 0.3, 0.0, 1.0};
    double out[3];
    // 0x400 multiplies by the full intrinsic matrix, where the centre comes in as cx * Z and so
    // vanishes: u = 0.6 + 0.015 = 0.615.
    getCameraModelType(0x400)->projectPoint(&c, onPlane, out);
    EXPECT_EQ(out[0], 1.5 * 0.4 + 0.05 * 0.3);
    EXPECT_EQ(out[1], 1.5 * 1.2 * 0.3);
    // 0x100 adds the centre after scaling, so it remains at Z = 0: u = 0.6 + 0.1 = 0.7.
    getCameraModelType(0x100)->projectPoint(&c, onPlane, out);
    EXPECT_EQ(out[0], 1.5 * 0.4 + 0.1);
    EXPECT_EQ(out[1], 1.5 * 0.3 - 0.2);
}

TEST(ProjectionBasics, DepthModelErrorAddsTheDepthTermOnlyWhereItIsDefined)
{
    std::mt19937_64 rng(37);
    AdjustedCamera c = randomCamera(0x02000300, rng);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const double cam[3] = {0.3, -0.2, 4.0};
    float table[6] = {2.0f, 0.0f, -1.0f, static_cast<float>(inf), static_cast<float>(nan), 0.0f};
    c.depthTable = table;
    // One less than the array holds, so index 5 is beyond the count yet still inside the array.
    c.depthCount = 5;
    c.depthWeight = 0.5;
    const double f = c.intrinsics.focal;
    struct Case {
        const char* what;
        std::uint32_t index;
        double pw;
        float measured; // written to table[5] when index is 5 and count 6
        bool term;
    };
    const Case cases[] = {
        {"measured 2 against Z / pw = 4", 0, 1.0, 0, true},
        {"measured equals Z / pw", 0, 2.0, 0, false},
        {"index beyond the table", 5, 1.0, 0, false},
        {"a direction", 0, 0.0, 0, false},
        {"pw^2 at 1e-15", 0, std::sqrt(1e-15) * 0.9999999, 0, false},
        {"measured 0", 1, 1.0, 0, false},
        {"measured negative", 2, 1.0, 0, false},
        {"measured infinite", 3, 1.0, 0, false},
        {"measured NaN", 4, 1.0, 0, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        double world[4];
        worldPoint(c, cam, std::isfinite(k.pw) && k.pw != 0 ? k.pw : 1.0, world);
        world[3] = k.pw;
        if (!(std::isfinite(k.pw) && k.pw != 0)) {
            // A direction with the same camera direction: R X = cam.
            for (int i = 0; i < 3; ++i)
                world[i] = c.rotation(0, i) * cam[0] + c.rotation(1, i) * cam[1] + c.rotation(2, i) * cam[2];
        }
        const ImageObservation obs{0, k.index, 0.1f, 0.2f, 0, 0};
        const double got = c.modelType->squaredReprojectionError(&c, &obs, world);
        const double plain = getCameraModelType(0x000)->squaredReprojectionError(&c, &obs, world);
        ASSERT_TRUE(std::isfinite(got));
        if (k.term) {
            // The term is focal * (depth / measured - 1) * weight: 4 against 2 leaves f * 0.5,
            // which is then scaled like the image residual.
            const double e = (f / 2.0 * 4.0 - f) * 0.5;
            EXPECT_NEAR(got, plain + e * e * c.residualScale * c.residualScale, 1e-12);
        } else {
            EXPECT_NEAR(got, plain, 1e-15 * std::fmax(1.0, plain));
        }
    }
    // With depth weight 0 the error is the focal-only one.
    c.depthWeight = 0.0;
    double world[4];
    worldPoint(c, cam, 1.0, world);
    // Index 0 still holds the usable depth 2 against 4, so the weight alone removes the term.
    const ImageObservation obs{0, 0, 0.1f, 0.2f, 0, 0};
    EXPECT_EQ(c.modelType->squaredReprojectionError(&c, &obs, world),
              getCameraModelType(0x300)->squaredReprojectionError(&c, &obs, world));
}

} // namespace
} // namespace vm
