// The observation kernels of the full-K pinhole model against values and
// derivatives computed here from the projection alone: costs from the metric
// formulas, every Jacobian from central differences of the weighted
// residual, blocks as the products of those Jacobians.
#include "applications/bundle/cameramodels/observation_kernels.h"

#include "applications/bundle/cameramodels/pose_jacobians.h"
#include "applications/bundle/records/camera_model_type.h"
#include "applications/bundle/records/robust_reweighting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace vm {
namespace {

constexpr double kPoison = 1234.5; // entries below the diagonal must keep it

// Everything one kernel call needs. Kernels receive pointers into these members, so the fixture
// must outlive the calls made with it.
struct Fixture {
    AdjustedCamera camera{};
    ImageObservation observation{};
    AdjustedPoint point{};
    ConstraintRecord record{};
    float factor = 0.5f;
    const CameraModelType* type = getCameraModelType(0x200);
};

// Builds a camera and a point in front of it, then derives the observation from their projection,
// so camera and point must be complete before projectPoint runs.
Fixture makeFixture(std::uint32_t metric, std::uint64_t seed, std::uint32_t flags = 0)
{
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Fixture f;
    eulerToRotation(f.camera.rotation, 0.3 * u(rng), 0.3 * u(rng), 0.3 * u(rng));
    // The depth of 4 to 6 outweighs the point's rotated offset, at most about 1.74 in units of w,
    // so the projection never divides by a value near zero.
    f.camera.translation = {0.2 * u(rng), 0.2 * u(rng), 5.0 + u(rng)};
    f.camera.intrinsics = CameraIntrinsics{1.1, 0.02, -0.01, 0.98, 0.003, 0, 0, 0, 0, 0, 0};
    f.camera.residualScale = 1000.0;
    f.camera.modelType = f.type;
    f.camera.fixFlags = flags;
    // A homogeneous weight other than 1 exposes kernels that forget to multiply the translation by
    // it. The coordinates are scaled by w too, keeping the actual point within the unit cube.
    const double w = 0.8 + 0.4 * std::fabs(u(rng));
    f.point = AdjustedPoint{0.7f, 0.0f, {u(rng) * w, u(rng) * w, u(rng) * w, w}};
    double out[3];
    projectPoint(f.camera, f.point.coordinates, out);
    // Noise of up to 0.004 becomes up to 4 per axis after the residual scale of 1000, so errors
    // can fall on either side of the loss threshold of 2.
    f.observation.x = static_cast<float>(out[0] + 0.004 * u(rng));
    f.observation.y = static_cast<float>(out[1] + 0.004 * u(rng));
    // A non-fatal check is needed here, as the fatal ASSERT macros do not compile in a function
    // that returns a value.
    EXPECT_EQ(setupRobustLoss(metric, 2.0f, &f.record), S_OK);
    return f;
}

// Squared reprojection error before any robust loss or weight. An image offset of 0.001 on one
// axis gives (0.001 * 1000)^2 = 1. It divides by the depth without a guard, so callers need a
// point off the principal plane.
double scaledError(const Fixture& f)
{
    const AdjustedCamera& c = f.camera;
    const double* p = f.point.coordinates;
    double q[3];
    for (int i = 0; i < 3; ++i)
        q[i] = c.rotation(i, 0) * p[0] + c.rotation(i, 1) * p[1] + c.rotation(i, 2) * p[2] +
               p[3] * (&c.translation.x)[i];
    const CameraIntrinsics& k = c.intrinsics;
    const double du = (k.focal * q[0] + k.skew * q[1] + k.cx * q[2]) / q[2] - f.observation.x;
    const double dv = (k.focal * k.aspect * q[1] + k.cy * q[2]) / q[2] - f.observation.y;
    return (du * du + dv * dv) * c.residualScale * c.residualScale;
}

// The weighted residual of slot 60 + m at a camera and point.
void weighted(const Fixture& f, std::uint32_t m, const AdjustedCamera& camera, const double* point, double r[2])
{
    // The kernel also writes its 2x4 point Jacobian; that is dropped, since the derivatives are to
    // come from residuals alone.
    double j[8];
    // Camera and point are passed apart from the fixture so that they can be perturbed while
    // observation, weight and loss parameters stay fixed. The return value is the number of
    // residual rows.
    ASSERT_EQ(f.type->observationJacobian[m](&camera, &f.observation, point, f.record.params, &f.point.pointWeight,
                                             &f.factor, 0, r, j),
              2);
}

TEST(ObservationKernels, CostsFollowTheirMetric)
{
    for (std::uint32_t m = 0; m < kMetricCount; ++m) {
        const Fixture f = makeFixture(m, 10 + m);
        const double s = scaledError(f);
        // Which slots carry meaning depends on the metric: the cases below read p[0], p[2] or
        // p[3].
        const float* p = f.record.params;
        const float t = p[3];
        double expected = 0.0;
        switch (m) {
        case kMetricSquared: expected = s; break;
        case kMetricEuclidean: expected = std::sqrt(s); break;
        case kMetricHuber:
            // The branches meet at s = t^2. With t = 2, s = 4 gives 4 from both, while s = 16
            // gives 2 * 2 * 4 - 4 = 12 instead of 16.
            expected = s <= double(t * t) ? s : double(2.0f * t) * std::sqrt(s) - double(t * t);
            break;
        case kMetricCauchy: expected = double(p[2]) * std::log(double(p[3]) * s + 1.0); break;
        case kMetricGemanMcClure: expected = s / (double(p[2]) * s + 1.0); break;
        // The weight is squared in float and then widened. Squaring in double could differ by some
        // 1e-8 relative, far outside the 1e-12 tolerance.
        case kMetricTruncated: expected = std::fmin(double(0.7f * 0.7f) * s, double(p[0])); break;
        case kMetricScaledTruncated:
            // The squared factor multiplies the truncated value, so it lowers the cap along with
            // the error.
            expected = double(0.5f * 0.5f) * std::fmin(double(0.7f * 0.7f) * s, double(p[0]));
            break;
        }
        const double cost = f.type->observationCost[m](&f.camera, &f.observation, &f.point, p, &f.factor, 0);
        EXPECT_NEAR(cost, expected, 1e-12 * (1.0 + expected)) << m;
        double error = -1.0;
        // The two entry points must agree to the last bit, not merely within a tolerance.
        EXPECT_EQ(f.type->observationCostAndError[m](&f.camera, &f.observation, &f.point, p, &f.factor, 0, &error),
                  cost)
            << m;
        // The reported error is the plain scaled one whatever the metric, without loss, weight or
        // factor.
        EXPECT_NEAR(error, s, 1e-12 * s) << m;
    }
}

TEST(ObservationKernels, CostEdgeCases)
{
    // On the projection every metric gives 0.
    for (std::uint32_t m = 0; m < kMetricCount; ++m) {
        Fixture f = makeFixture(m, 3);
        // With an identity rotation, no translation and inputs that are exact in binary, the
        // projection equals the observation exactly and the cost can be compared with 0 directly.
        f.camera.rotation = Matrix3{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
        f.camera.translation = {0, 0, 0};
        f.camera.intrinsics = CameraIntrinsics{1, 0.5, 0.25, 2, 0.5, 0, 0, 0, 0, 0, 0};
        const double p[4] = {0.25, 0.5, 2.0, 1.0};
        std::memcpy(f.point.coordinates, p, sizeof(p));
        f.observation.x = 0.75f; // (0.25 + 0.25 + 1) / 2
        f.observation.y = 0.75f; // (1 + 0.5) / 2
        EXPECT_EQ(f.type->observationCost[m](&f.camera, &f.observation, &f.point, f.record.params, &f.factor, 0), 0.0)
            << m;
    }
    // Truncated with weight 1 far away: exactly the float 1.5 t^2.
    Fixture f = makeFixture(kMetricTruncated, 4);
    f.point.pointWeight = 1.0f;
    // A shift of 0.5 is 500 after scaling, so the squared error is near 250000, far above the cap
    // of 6.
    f.observation.x += 0.5f;
    EXPECT_EQ(f.type->observationCost[kMetricTruncated](&f.camera, &f.observation, &f.point, f.record.params, &f.factor, 0),
              double(1.5f * 4.0f));
    // A point in the principal plane is not divided.
    Fixture z = makeFixture(kMetricSquared, 5);
    z.camera.rotation = Matrix3{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    z.camera.translation = {0, 0, 0};
    const double plane[4] = {0.3, 0.2, 0.0, 1.0};
    std::memcpy(z.point.coordinates, plane, sizeof(plane));
    // With the observation at the origin the residual is the projection itself.
    z.observation.x = z.observation.y = 0.0f;
    const CameraIntrinsics& k = z.camera.intrinsics;
    // The centre terms drop out because they are multiplied by a depth of 0, leaving u = 0.3306
    // and v = 0.2156.
    const double u = k.focal * 0.3 + k.skew * 0.2, v = k.focal * k.aspect * 0.2;
    // Parameters and factor are null here, so this kernel must do without both. The 1e6 is the
    // residual scale squared.
    EXPECT_NEAR(z.type->observationCost[0](&z.camera, &z.observation, &z.point, nullptr, nullptr, 0),
                (u * u + v * v) * 1e6, 1e-6);
}

// Central differences of the weighted residual with respect to the point's
// coordinates and the camera's pose step.
void numericJacobians(const Fixture& f, std::uint32_t m, double point[2][4], double pose[2][6])
{
    const double h = 1e-6;
    // The fourth coordinate is perturbed like the others, since any one of the four may be the
    // held one.
    for (int c = 0; c < 4; ++c) {
        double plus[4], minus[4], rp[2], rm[2];
        std::memcpy(plus, f.point.coordinates, sizeof(plus));
        std::memcpy(minus, f.point.coordinates, sizeof(minus));
        plus[c] += h;
        minus[c] -= h;
        weighted(f, m, f.camera, plus, rp);
        weighted(f, m, f.camera, minus, rm);
        for (int r = 0; r < 2; ++r)
            point[r][c] = (rp[r] - rm[r]) / (2 * h);
    }
    for (int c = 0; c < 6; ++c) {
        double step[6] = {};
        const std::uint32_t offset = 0;
        AdjustedCamera plus = f.camera, minus = f.camera;
        step[c] = h;
        // Both updates start from the unperturbed camera, so the second step does not build on the
        // first. Going through the real update makes these derivatives match the pose parameters
        // the solver steps in.
        updateCameraFromStep(f.camera, plus, step, &offset, 0);
        step[c] = -h;
        updateCameraFromStep(f.camera, minus, step, &offset, 0);
        double rp[2], rm[2];
        weighted(f, m, plus, f.point.coordinates, rp);
        weighted(f, m, minus, f.point.coordinates, rm);
        for (int r = 0; r < 2; ++r)
            pose[r][c] = (rp[r] - rm[r]) / (2 * h);
    }
}

TEST(ObservationKernels, BlocksAreProductsOfTheResidualsDerivatives)
{
    // Fixing rotation or translation removes three columns and shifts the rest, so the packing of
    // the camera block is tested as well as its values.
    for (std::uint32_t flags : {0u, kFixRotation, kFixTranslation}) {
        for (std::uint32_t m = 0; m < kMetricCount; ++m) {
            const Fixture f = makeFixture(m, 100 + m, flags);
            double jp4[2][4], jc6[2][6];
            numericJacobians(f, m, jp4, jc6);
            double rho[2], jacobian[8];
            f.type->observationJacobian[m](&f.camera, &f.observation, f.point.coordinates, f.record.params,
                                           &f.point.pointWeight, &f.factor, 0, rho, jacobian);
            // The largest derivative sets the tolerance, because central differences lose accuracy
            // in proportion to the size of the values.
            double scale = 0.0;
            for (int r = 0; r < 2; ++r)
                for (int c = 0; c < 4; ++c)
                    scale = std::fmax(scale, std::fabs(jp4[r][c]));
            for (int r = 0; r < 2; ++r)
                for (int c = 0; c < 4; ++c)
                    EXPECT_NEAR(jacobian[4 * r + c], jp4[r][c], 1e-6 * scale) << m << " " << r << c;
            // The camera columns under the flags.
            std::vector<int> columns;
            // Maps a packed kernel column to its pose column. With rotation fixed the list is 3,
            // 4, 5, so packed column 0 is compared with pose column 3.
            if (!(flags & kFixRotation))
                columns.insert(columns.end(), {0, 1, 2});
            if (!(flags & kFixTranslation))
                columns.insert(columns.end(), {3, 4, 5});
            const std::uint32_t n = static_cast<std::uint32_t>(columns.size());
            // Coordinate 3 is held, which leaves 0, 1 and 2 as the point's free columns.
            const std::uint32_t form = 3;
            const int free[3] = {0, 1, 2};

            // A stride wider than the six columns catches a kernel that steps by the column count
            // instead.
            constexpr std::uint64_t stride = 7;
            double block[6 * stride], gradient[6];
            std::fill(std::begin(block), std::end(block), kPoison);
            std::fill(std::begin(gradient), std::end(gradient), 0.0);
            // Zero just the part the kernel may add to; the lower triangle keeps the poison.
            for (std::uint32_t j = 0; j < n; ++j)
                for (std::uint32_t k = j; k < n; ++k)
                    block[j * stride + k] = 0.0;
            double rows[6 * 3 + 3];
            // The count of 99 must be overwritten, and the null pointer in the second set must be
            // replaced by the address where the next rows go.
            CameraPointRowSet sets[2] = {{rows, 99, 0}, {nullptr, 0, 0}};
            AdjustedPoint point = f.point;
            PointEliminationContext context{};
            context.coordinates = point.coordinates;
            context.metricParams = f.record.params;
            context.point = &point;
            context.pointFactor = &f.factor;
            context.fixedCoordinate = form;
            context.rowSets = sets;
            std::fill(std::begin(context.pointBlock), std::end(context.pointBlock), 0.0);
            // Indices 3, 6 and 7 are the entries below the diagonal of the 3x3 block.
            context.pointBlock[3] = context.pointBlock[6] = context.pointBlock[7] = kPoison;
            const double cost = f.type->accumulateCameraPointBlocks[m](&f.camera, &f.observation, &context, 0, block,
                                                                       stride, gradient);
            // The residual is weighted so that its squared length is the robust cost, which ties
            // the Jacobian kernel to the accumulating one.
            EXPECT_NEAR(cost, rho[0] * rho[0] + rho[1] * rho[1], 1e-12 * (1 + cost)) << m;
            EXPECT_EQ(context.rowSetCount, 1u);
            EXPECT_EQ(sets[0].rowCount, n);
            // Each camera column takes three values, so the next set begins 18 doubles on with a
            // free pose and 9 with half of it fixed.
            EXPECT_EQ(sets[1].rows, rows + 3 * n);
            double cscale = 1e-300;
            for (int r = 0; r < 2; ++r)
                for (int c = 0; c < 6; ++c)
                    cscale = std::fmax(cscale, std::fabs(jc6[r][c]));
            auto dot = [&](const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1]; };
            for (std::uint32_t j = 0; j < n; ++j) {
                const double cj[2] = {jc6[0][columns[j]], jc6[1][columns[j]]};
                // The gradient is accumulated with a minus sign, as -J^T r.
                EXPECT_NEAR(gradient[j], -dot(cj, rho), 1e-6 * cscale * (std::fabs(rho[0]) + std::fabs(rho[1]))) << m;
                for (std::uint32_t k = 0; k < n; ++k) {
                    const double ck[2] = {jc6[0][columns[k]], jc6[1][columns[k]]};
                    if (k >= j)
                        EXPECT_NEAR(block[j * stride + k], dot(cj, ck), 1e-6 * cscale * cscale) << m << j << k;
                    else
                        EXPECT_EQ(block[j * stride + k], kPoison);
                }
                for (int a = 0; a < 3; ++a) {
                    const double pa[2] = {jp4[0][free[a]], jp4[1][free[a]]};
                    // Row j holds the products of camera column j with the three free point
                    // columns.
                    EXPECT_NEAR(rows[3 * j + a], dot(cj, pa), 1e-6 * cscale * scale) << m;
                }
            }
            // The point block of the same observation through a fixed camera.
            double pointBlock[9] = {0, 0, 0, kPoison, 0, 0, kPoison, kPoison, 0}, pointGradient[3] = {};
            // The table has four entries per metric, one for each held coordinate: metric 2 with
            // coordinate 3 held is entry 11.
            const double pointCost = f.type->accumulatePointBlock[4 * m + form](&f.camera, &f.observation, 0, &context,
                                                                                 pointBlock, pointGradient);
            EXPECT_EQ(pointCost, cost);
            // All nine entries are compared, so the poison below the diagonal must have survived
            // in both blocks.
            for (int a = 0; a < 9; ++a)
                EXPECT_NEAR(pointBlock[a], context.pointBlock[a], 1e-9 * (1 + std::fabs(pointBlock[a])));
            for (int a = 0; a < 3; ++a) {
                const double pa[2] = {jp4[0][free[a]], jp4[1][free[a]]};
                EXPECT_NEAR(pointGradient[a], -dot(pa, rho), 1e-6 * scale * (std::fabs(rho[0]) + std::fabs(rho[1])));
                for (int b = a; b < 3; ++b) {
                    const double pb[2] = {jp4[0][free[b]], jp4[1][free[b]]};
                    EXPECT_NEAR(pointBlock[3 * a + b], dot(pa, pb), 1e-6 * scale * scale);
                }
            }
            // A fixed point adds exactly the camera terms.
            double block2[6 * stride] = {}, gradient2[6] = {};
            // Starts from zeroed storage, so its upper triangle can be matched bit for bit with
            // the block accumulated together with the point.
            const double cost2 = f.type->accumulateCameraBlock[m](&f.camera, &f.observation, point.coordinates,
                                                                  &context, &f.factor, 0, block2, stride, gradient2);
            EXPECT_EQ(cost2, cost);
            for (std::uint32_t j = 0; j < n; ++j) {
                EXPECT_EQ(gradient2[j], gradient[j]);
                for (std::uint32_t k = j; k < n; ++k)
                    EXPECT_EQ(block2[j * stride + k], block[j * stride + k]);
            }
        }
    }
}

// Every held coordinate: the point kernels take the other three columns.
TEST(ObservationKernels, PointBlockFollowsTheHeldCoordinate)
{
    const Fixture f = makeFixture(kMetricHuber, 77);
    double jp4[2][4], jc6[2][6];
    numericJacobians(f, kMetricHuber, jp4, jc6);
    double rho[2], jacobian[8];
    // Weight and factor are null for this metric, so the Huber kernel must work without them.
    f.type->observationJacobian[kMetricHuber](&f.camera, &f.observation, f.point.coordinates, f.record.params, nullptr,
                                              nullptr, 0, rho, jacobian);
    for (std::uint32_t form = 0; form < 4; ++form) {
        AdjustedPoint point = f.point;
        PointEliminationContext context{};
        context.coordinates = point.coordinates;
        context.metricParams = f.record.params;
        double v[9] = {}, g[3] = {};
        // The held coordinate is chosen by the table index, not through the context, whose
        // fixedCoordinate is left unset here.
        f.type->accumulatePointBlock[4 * kMetricHuber + form](&f.camera, &f.observation, 0, &context, v, g);
        int freeCoordinates[3], n = 0;
        for (int c = 0; c < 4; ++c)
            if (c != static_cast<int>(form))
                freeCoordinates[n++] = c;
        for (int a = 0; a < 3; ++a)
            for (int b = a; b < 3; ++b) {
                // With coordinate 1 held the free ones are 0, 2 and 3, so block entry (0, 1) pairs
                // coordinates 0 and 2. The second Jacobian row begins at offset 4.
                const int x = freeCoordinates[a], y = freeCoordinates[b];
                EXPECT_NEAR(v[3 * a + b], jacobian[x] * jacobian[y] + jacobian[4 + x] * jacobian[4 + y],
                            1e-9 * (1 + std::fabs(v[3 * a + b])))
                    << form;
            }
    }
}

} // namespace
} // namespace vm
