/*
 * Exercises the projector objects through their interface: creation by model code, reference
 * counting, projection of world and camera points, image point to ray, and the camera centre.
 * Expected projections come from the independent reference formulas, while other tests compare two
 * calls that must agree, such as a ray projected back to its image point. Random input uses a
 * fixed seed per test, so a failure can be repeated.
 */
#include "applications/imaging/lens/camera_model_projector.h"
#include "applications/imaging/lens/testing/reference_lens.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace vm {
namespace {

// EXPECT is used because gtest's ASSERT macros can only return from void functions. A failed
// creation is therefore recorded but the holder is still returned, and callers that need a valid
// object have to check it.
Holder<ICameraModelProjector> projectorFor(CameraModelCode code)
{
    Holder<ICameraModelProjector> p;
    EXPECT_EQ(createCameraModelObject(p.put(), code), S_OK) << std::hex << code;
    return p;
}

// The values follow the order focal, centre x and y, aspect, skew, k1 to k4, p1, p2, with k4 drawn
// from the range of k3. Braced initialisers are evaluated left to right, so the draws always land
// in the same fields; reordering them changes the cameras a seed produces.
CameraIntrinsics randomIntrinsics(std::mt19937_64& rng)
{
    std::uniform_real_distribution<double> focal(0.7, 1.8), centre(-0.05, 0.05), aspect(0.9, 1.1), skew(-0.01, 0.01),
        k1(-0.15, 0.15), k2(-0.03, 0.03), k3(-0.01, 0.01), p(-0.005, 0.005);
    return {focal(rng), centre(rng), centre(rng), aspect(rng), skew(rng), k1(rng),
            k2(rng),    k3(rng),     k3(rng),     p(rng),      p(rng)};
}

CameraRecord poseRecord(const CameraIntrinsics& k)
{
    CameraRecord r;
    // Clearing the record first gives the fields that are not set below a defined value.
    std::memset(&r, 0, sizeof r);
    eulerToRotation(r.rotation, 0.3, -0.2, 0.7);
    r.translation = {0.5, -1.0, 4.0};
    r.intrinsics = k;
    return r;
}

TEST(CameraModelProjector, EveryFreeCodeHasAnObjectThatReportsIt)
{
    for (CameraModelCode code : kCameraModelCodes) {
        SCOPED_TRACE(code);
        Holder<ICameraModelProjector> p = projectorFor(code);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->GetModelCode(), code);

        void* same = nullptr;
        ASSERT_EQ(p->QueryInterface(ICameraModelProjector::IID_, &same), S_OK);
        EXPECT_EQ(same, p.get());
        // A successful QueryInterface adds a reference, which is given back here and again for
        // IUnknown. Without these releases the count would not be 2 after the AddRef below, where
        // the holder owns the only other reference.
        static_cast<IUnknown*>(same)->Release();
        void* unknown = nullptr;
        ASSERT_EQ(p->QueryInterface(IID_IUnknown, &unknown), S_OK);
        static_cast<IUnknown*>(unknown)->Release();
        void* other = &same;
        EXPECT_EQ(p->QueryInterface(makeGuid("21845778-D8E3-435C-9493-2E39FEE10F29"), &other), E_NOINTERFACE);
        EXPECT_EQ(p->AddRef(), 2u);
        EXPECT_EQ(p->Release(), 1u);
    }
    EXPECT_EQ(projectorFor(0x405)->GetModelCode(), 1029u);
}

TEST(CameraModelProjector, OtherCodesHaveNoObject)
{
    // Being a valid model code is not enough to have a projector: 0x03000300 is accepted by
    // isCameraModelCode but is refused here.
    const CameraModelCode codes[] = {0x002,      0x005,      0x106,      0x202,      0x203,     0x204,
                                     0x205,      0x302,      0x305,      0x406,      0x500,     0x01000000,
                                     0x01000102, 0x02000300, 0x03000300, 0x00010000, 0xFFFFFFFF};
    for (CameraModelCode code : codes) {
        SCOPED_TRACE(code);
        // The pointer starts at a non-null dummy so that the check for null proves that a failed
        // creation clears its output. The dummy is never dereferenced.
        ICameraModelProjector* out = reinterpret_cast<ICameraModelProjector*>(0x1);
        EXPECT_EQ(createCameraModelObject(&out, code), E_NOTIMPL);
        EXPECT_EQ(out, nullptr);
    }
    EXPECT_EQ(createCameraModelObject(nullptr, 0x102), E_POINTER);
    EXPECT_EQ(createCameraModelProjector<0x000>(nullptr), E_POINTER);
}

TEST(CameraModelProjector, AgreesWithTheLensFormulasInBothPrecisions)
{
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> coord(-3.0, 3.0), depth(4.0, 12.0);
    for (CameraModelCode code : kCameraModelCodes) {
        SCOPED_TRACE(code);
        Holder<ICameraModelProjector> p = projectorFor(code);
        for (int i = 0; i < 100; ++i) {
            const CameraRecord camera = poseRecord(randomIntrinsics(rng));
            const double world[3] = {coord(rng), coord(rng), depth(rng)};
            // Alternating the homogeneous scale between 0.5 and 1 shows that W cancels. The
            // reported depth must equal the z of the unscaled camera point, so it has to be
            // divided by W as well.
            const double w = i % 2 ? 1.0 : 0.5;
            const double homogeneous[4] = {world[0] * w, world[1] * w, world[2] * w, w};
            double out[3];
            p->ProjectWorldPoint(camera, homogeneous, out);

            Vector3 c;
            multiplyMatrix3Vector(camera.rotation, {world[0], world[1], world[2]}, c);
            const double cam[3] = {c.x + camera.translation.x, c.y + camera.translation.y, c.z + camera.translation.z};
            double want[2];
            testing::referenceProject(code, camera.intrinsics, cam, want);
            // A small tolerance is needed because the reference divides by z first and the
            // projector last, so their roundings differ.
            EXPECT_NEAR(out[0], want[0], 1e-12);
            EXPECT_NEAR(out[1], want[1], 1e-12);
            EXPECT_NEAR(out[2], cam[2], 1e-12);

            // The float slot narrows the same double computation.
            const double camScaled[3] = {cam[0] * w, cam[1] * w, cam[2] * w};
            // An identity pose feeds the camera point unchanged through the world slot. Both slots
            // then work on the same doubles, which is why the float results can be compared for
            // exact equality.
            CameraRecord identity = camera;
            identity.rotation = Matrix3::identity();
            identity.translation = {0, 0, 0};
            const double asWorld[4] = {camScaled[0], camScaled[1], camScaled[2], 1.0};
            double d[3];
            float f[2];
            p->ProjectWorldPoint(identity, asWorld, d);
            p->ProjectCameraPoint(camera.intrinsics, camScaled, f);
            EXPECT_EQ(f[0], static_cast<float>(d[0]));
            EXPECT_EQ(f[1], static_cast<float>(d[1]));
        }
    }
}

TEST(CameraModelProjector, ReadsOnlyTheValuesItsModelNames)
{
    std::mt19937_64 rng(4);
    // NaN survives every multiplication and addition, even a product with zero, and compares
    // unequal to itself. If a projector touched a field outside its model, the poisoned result
    // would fail the equality checks, however small that field's influence.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (CameraModelCode code : kCameraModelCodes) {
        SCOPED_TRACE(code);
        Holder<ICameraModelProjector> p = projectorFor(code);
        const CameraIntrinsics k = randomIntrinsics(rng);
        const CameraIntrinsics clean = testing::withUnreadFields(code, k, 0.0);
        const CameraIntrinsics poisoned = testing::withUnreadFields(code, k, nan);
        const double point[3] = {0.2, -0.3, 1.4};
        float a[2], b[2];
        p->ProjectCameraPoint(clean, point, a);
        p->ProjectCameraPoint(poisoned, point, b);
        EXPECT_EQ(a[0], b[0]);
        EXPECT_EQ(a[1], b[1]);
        const float image[2] = {0.21f, -0.33f};
        double r1[3], r2[3];
        p->ImagePointToRay(clean, image, r1);
        p->ImagePointToRay(poisoned, image, r2);
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(r1[j], r2[j]);
    }
    // The example of a stray k2 under the division model.
    Holder<ICameraModelProjector> p = projectorFor(0x101);
    CameraIntrinsics k{1.1, 0.01, 0.02, 1.0, 0.0, -0.2, 0.0, 0, 0, 0, 0};
    const double point[3] = {0.3, 0.4, 1.0};
    float a[2], b[2];
    p->ProjectCameraPoint(k, point, a);
    k.k2 = 7.0;
    p->ProjectCameraPoint(k, point, b);
    EXPECT_EQ(a[0], b[0]);
    EXPECT_EQ(a[1], b[1]);
}

TEST(CameraModelProjector, RayProjectsBackToTheImagePoint)
{
    std::mt19937_64 rng(8);
    std::uniform_real_distribution<float> coord(-0.35f, 0.35f);
    for (CameraModelCode code : kCameraModelCodes) {
        SCOPED_TRACE(code);
        Holder<ICameraModelProjector> p = projectorFor(code);
        // Only the Brown lenses are inverted by iteration; the other models have a closed form and
        // get the rounding allowance alone. For f = 1.5 the Brown tolerance is 1.52 * 1.2e-6 plus
        // about 2.4e-7, roughly 2.1e-6.
        const bool brown = cameraModelDistortion(code) >= kDistortionBrown3;
        for (int i = 0; i < 200; ++i) {
            const CameraIntrinsics k = randomIntrinsics(rng);
            const float image[2] = {coord(rng), coord(rng)};
            double ray[3];
            p->ImagePointToRay(k, image, ray);
            float back[2];
            p->ProjectCameraPoint(k, ray, back);
            // Float rounding of the result, plus the Newton tolerance (in
            // normalised units, so times f and the skew) for Brown lenses.
            const double tolerance = 2 * FLT_EPSILON + (brown ? (k.focal + 0.02) * 1.2e-6 : 0.0);
            EXPECT_NEAR(back[0], image[0], tolerance);
            EXPECT_NEAR(back[1], image[1], tolerance);
        }
    }
}

TEST(CameraModelProjector, ZeroDepthAndPointsAtInfinity)
{
    Holder<ICameraModelProjector> p = projectorFor(0x000);
    const CameraIntrinsics k{2.0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    // With z = 0 the division by w is skipped, so the output is just f times x and y: 2 * 0.25 =
    // 0.5 and 2 * -0.5 = -1.
    const double side[3] = {0.25, -0.5, 0.0};
    float out[2];
    p->ProjectCameraPoint(k, side, out);
    EXPECT_EQ(out[0], 0.5f);
    EXPECT_EQ(out[1], -1.0f);

    CameraRecord camera;
    std::memset(&camera, 0, sizeof camera);
    camera.rotation = Matrix3::identity();
    camera.intrinsics = k;
    double projected[3];
    // A W of 0 marks a direction: it still projects normally, to 2 * 0.1 / 1 = 0.2, but its depth
    // is replaced by the infinity constant.
    const double direction[4] = {0.1, 0.2, 1.0, 0.0};
    p->ProjectWorldPoint(camera, direction, projected);
    EXPECT_EQ(projected[2], kDepthAtInfinity);
    EXPECT_DOUBLE_EQ(projected[0], 0.2);
    // The test for infinity is a threshold, not a comparison with exact zero, so a tiny W is
    // treated as a direction too.
    const double nearlyDirection[4] = {0.1, 0.2, 1.0, 3e-8}; // W^2 = 9e-16
    p->ProjectWorldPoint(camera, nearlyDirection, projected);
    EXPECT_EQ(projected[2], kDepthAtInfinity);
    // Depth keeps its sign, which lets a caller recognise a point behind the camera even though
    // its image coordinates are finite. The next case checks the division by W: 6 / 2 = 3.
    const double behind[4] = {0.1, 0.2, -3.0, 1.0};
    p->ProjectWorldPoint(camera, behind, projected);
    EXPECT_EQ(projected[2], -3.0);
    const double scaled[4] = {0.2, 0.4, 6.0, 2.0};
    p->ProjectWorldPoint(camera, scaled, projected);
    EXPECT_EQ(projected[2], 3.0);
}

TEST(CameraModelProjector, CameraCentreIsMinusRTransposeT)
{
    Holder<ICameraModelProjector> p = projectorFor(0x102);
    CameraRecord camera;
    std::memset(&camera, 0, sizeof camera);
    // The identity gives the plain answer -t but cannot reveal a missing transpose, since it
    // equals its own transpose. The rotated pose below covers that by checking that R * C + t
    // returns to zero.
    camera.rotation = Matrix3::identity();
    camera.translation = {1, 2, 3};
    double c[4];
    p->CameraCentre(camera, c);
    EXPECT_EQ(c[0], -1.0);
    EXPECT_EQ(c[1], -2.0);
    EXPECT_EQ(c[2], -3.0);
    EXPECT_EQ(c[3], 1.0);

    // With a real rotation the centre maps to the camera's origin.
    camera = poseRecord(CameraIntrinsics{});
    p->CameraCentre(camera, c);
    Vector3 origin;
    multiplyMatrix3Vector(camera.rotation, {c[0], c[1], c[2]}, origin);
    EXPECT_NEAR(origin.x + camera.translation.x, 0.0, 1e-14);
    EXPECT_NEAR(origin.y + camera.translation.y, 0.0, 1e-14);
    EXPECT_NEAR(origin.z + camera.translation.z, 0.0, 1e-14);
}

TEST(CameraModelProjector, FixedFormsShareTheGeometryOfTheirFreeForms)
{
    // The two codes of a pair differ only in the form digit, 0 against 3 or 2 against 4, and keep
    // the same distortion.
    const CameraModelCode pairs[][2] = {{0x000, 0x300}, {0x200, 0x400}, {0x001, 0x301}, {0x201, 0x401}};
    std::mt19937_64 rng(12);
    for (const auto& pair : pairs) {
        SCOPED_TRACE(pair[1]);
        Holder<ICameraModelProjector> a = projectorFor(pair[0]);
        Holder<ICameraModelProjector> b = projectorFor(pair[1]);
        EXPECT_NE(a->GetModelCode(), b->GetModelCode());
        for (int i = 0; i < 20; ++i) {
            const CameraRecord camera = poseRecord(randomIntrinsics(rng));
            const double world[4] = {0.1 * i, -0.2, 3.0, 1.0};
            double wa[3], wb[3];
            a->ProjectWorldPoint(camera, world, wa);
            b->ProjectWorldPoint(camera, world, wb);
            // Comparing bytes is stricter than comparing values, as it also separates 0 from -0.
            // The paired forms must therefore run the same arithmetic in the same order, not
            // merely agree within rounding.
            EXPECT_EQ(std::memcmp(wa, wb, sizeof wa), 0);
            const float image[2] = {0.01f * i, -0.2f};
            double ra[3], rb[3];
            a->ImagePointToRay(camera.intrinsics, image, ra);
            b->ImagePointToRay(camera.intrinsics, image, rb);
            EXPECT_EQ(std::memcmp(ra, rb, sizeof ra), 0);
        }
    }
}

} // namespace
} // namespace vm
