/*
 * Compares the projections of a model camera set with an independent calculation from the source
 * camera's own matrices. Random points go through the source camera to a pixel and a depth, and
 * through the record's three rows after being moved to the model frame; the two must agree with
 * and without a similarity transform. A second test covers the refusals: unusable cameras, bad
 * indices, null outputs and scales that are not positive.
 */
#include "applications/mvs/surface/testing/fixed_camera_table.h"
#include "applications/texturing/unwrap/model_camera_set.h"
#include "applications/texturing/unwrap/texel_size_field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace vm {
namespace {

using testing::FixedCamera;

// A camera at C looking along its rotated z axis, with a principal point
// off the image centre and unequal focal lengths.
FixedCamera skewedCamera()
{
    // Two rotation angles in radians about different axes fill R with unequal entries, so a
    // transposed matrix or swapped rows would change the projected pixels.
    const double a = 0.4, b = -0.3;
    // R = Rx(a) Rz(b), rows the camera axes.
    const double rz[9] = {std::cos(b), -std::sin(b), 0, std::sin(b), std::cos(b), 0, 0, 0, 1};
    const double rx[9] = {1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a)};
    FixedCamera c{{300, 0, 150, 0, 280, 110, 0, 0, 1}, {}, {0.5, -1.0, -6.0}, 320, 200, 1.0f};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            c.R[3 * r + k] = rx[3 * r] * rz[k] + rx[3 * r + 1] * rz[3 + k] + rx[3 * r + 2] * rz[6 + k];
    return c;
}

// Pixel and depth of p through the source camera.
void pixelOf(const FixedCamera& c, const double p[3], double* x, double* y, double* depth)
{
    // q is the point in camera axes, R (p - C). K is taken as upper triangular with last row 0, 0,
    // 1, so its other entries are not read. The division needs a depth other than zero: for the
    // test's points within [-2, 2] and the centre at z = -6 the depth stays above 3.
    double q[3];
    for (int r = 0; r < 3; ++r)
        q[r] = c.R[3 * r] * (p[0] - c.C[0]) + c.R[3 * r + 1] * (p[1] - c.C[1]) + c.R[3 * r + 2] * (p[2] - c.C[2]);
    *x = (c.K[0] * q[0] + c.K[1] * q[1] + c.K[2] * q[2]) / q[2];
    *y = (c.K[4] * q[1] + c.K[5] * q[2]) / q[2];
    *depth = q[2];
}

// Row k of the 3 x 4 projection applied to q: the block holds the 3 x 3 part row by row, the
// translation the fourth column. Rows 0 and 1 must be divided by row 2 to give image coordinates.
double row(const CameraProjectionRecord& r, int k, const double q[3])
{
    return r.block[3 * k] * q[0] + r.block[3 * k + 1] * q[1] + r.block[3 * k + 2] * q[2] + r.translation[k];
}

TEST(ModelCameraSet, ProjectsTheImageAreaOntoTheUnitSquareInTheModelFrame)
{
    const FixedCamera camera = skewedCamera();
    Holder<ICameraImageSource> source;
    ASSERT_EQ(testing::createFixedCameraTable(source.put(), &camera, 1), S_OK);
    // The model frame: q = s M p + T of a component point p.
    SimilarityTransform toModel{};
    const double t = 0.7;
    // A rotation about y, with a shift and a scale other than 1, so leaving out or misordering any
    // part of the transform shows in the result.
    const double m[9] = {std::cos(t), 0, std::sin(t), 0, 1, 0, -std::sin(t), 0, std::cos(t)};
    for (int i = 0; i < 9; ++i)
        toModel.rotation.m[i] = m[i];
    toModel.translation = {3.0, -2.0, 0.5};
    toModel.scale = 2.5;
    struct Case {
        const SimilarityTransform* transform;
        double scale;
    };
    // A null transform must act as the identity, so in that case q is p itself.
    for (const Case& k : {Case{nullptr, 1.0}, Case{&toModel, 2.5}}) {
        SCOPED_TRACE(k.scale);
        Holder<IModelCameraSet> set;
        ASSERT_EQ(createModelCameraSet(set.put(), source.get(), k.transform), S_OK);
        ASSERT_EQ(set->GetCameraCount(), 1u);
        CameraProjectionRecord record{};
        ASSERT_EQ(set->GetCameraProjection(0, nullptr, 1, &record), S_OK);
        // The focal length is K[0] = 300, not the vertical 280, and stays in pixels whatever the
        // model scale.
        EXPECT_EQ(record.focal, 300.0);
        std::mt19937 rng(5);
        std::uniform_real_distribution<double> u(-2.0, 2.0);
        for (int i = 0; i < 50; ++i) {
            const double p[3] = {u(rng), u(rng), u(rng)};
            double q[3] = {p[0], p[1], p[2]};
            if (k.transform)
                for (int r = 0; r < 3; ++r)
                    q[r] = k.scale * (m[3 * r] * p[0] + m[3 * r + 1] * p[1] + m[3 * r + 2] * p[2]) +
                           (&toModel.translation.x)[r];
            double x = 0, y = 0, depth = 0;
            pixelOf(camera, p, &x, &y, &depth);
            const double w = row(record, 2, q);
            // The depth in model units; [0, W) x [0, H) onto [-0.5, 0.5)^2.
            EXPECT_NEAR(w, k.scale * depth, 1e-9);
            // The scale multiplies all three rows and cancels in the quotient, so both cases
            // expect the same image position. The principal point (150, 110) lands at 150 / 320 -
            // 0.5 = -0.03125 and 110 / 200 - 0.5 = 0.05.
            EXPECT_NEAR(row(record, 0, q) / w, x / 320.0 - 0.5, 1e-12);
            EXPECT_NEAR(row(record, 1, q) / w, y / 200.0 - 0.5, 1e-12);
        }
        // The field reads the depth row and 1 / f.
        const CameraProjection projection = cameraProjectionOf(record);
        EXPECT_EQ(projection.inverseFocal, 1.0 / 300.0);
        EXPECT_EQ(projection.r2[3], record.translation[2]);
        EXPECT_EQ(projection.r1[1], record.block[4]);
    }
}

TEST(ModelCameraSet, UnusableCamerasIndicesAndTransformsAreRefused)
{
    FixedCamera cameras[2] = {skewedCamera(), skewedCamera()};
    cameras[1].K[0] = 0; // the source's zero window matrix of an unusable camera
    Holder<ICameraImageSource> source;
    ASSERT_EQ(testing::createFixedCameraTable(source.put(), cameras, 2), S_OK);
    Holder<IModelCameraSet> set;
    // The set is created even though one of its cameras is unusable; the failure only shows when
    // that camera is queried. It gives E_FAIL, which tells it apart from an index past the end.
    ASSERT_EQ(createModelCameraSet(set.put(), source.get(), nullptr), S_OK);
    CameraProjectionRecord record{};
    EXPECT_EQ(set->GetCameraProjection(1, nullptr, 1, &record), E_FAIL);
    EXPECT_EQ(set->GetCameraProjection(2, nullptr, 1, &record), E_INVALIDARG);
    EXPECT_EQ(set->GetCameraProjection(0, nullptr, 1, nullptr), E_INVALIDARG);
    // The source's own failure (downscale 0) comes back unchanged.
    EXPECT_EQ(set->GetCameraProjection(0, nullptr, 0, &record), E_INVALIDARG);

    // Starting from the identity leaves the scale as the only reason for a refusal.
    SimilarityTransform flat = SimilarityTransform::identity();
    // NaN compares false with everything, so a test for scale <= 0 alone would let it through.
    for (double scale : {0.0, -1.0, double(NAN)}) {
        flat.scale = scale;
        Holder<IModelCameraSet> refused;
        EXPECT_EQ(createModelCameraSet(refused.put(), source.get(), &flat), E_INVALIDARG) << scale;
    }
    // A missing source is allowed and gives a set of no cameras, in which even index 0 is out of
    // range.
    Holder<IModelCameraSet> empty;
    ASSERT_EQ(createModelCameraSet(empty.put(), nullptr, nullptr), S_OK);
    EXPECT_EQ(empty->GetCameraCount(), 0u);
    EXPECT_EQ(empty->GetCameraProjection(0, nullptr, 1, &record), E_INVALIDARG);
}

} // namespace
} // namespace vm
