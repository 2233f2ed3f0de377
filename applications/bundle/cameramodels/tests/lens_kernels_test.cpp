// The observation kernels of the focal-only pinhole (0x000, 0x300), the
// focal-only division (0x001, 0x301), the fixed full-K division (0x201), the
// principal-point pinhole, division and Brown models (0x100 to 0x105) and the
// full-K pinhole, division and Brown models (0x400 to 0x405), through their
// descriptors: column counts against the parameter lists under every flag
// combination, every block and Jacobian against central differences of the
// exported weighted residual (the camera moved by its own update from a
// step), the zero-depth point, the agreements between the Brown lenses and
// the values each lens must not read, and the metrics that must not read
// the point weight or factor.
#include "applications/bundle/cameramodels/observation_kernels.h"

#include "applications/bundle/cameramodels/lens_models.h"
#include "applications/bundle/cameramodels/pose_jacobians.h"
#include "applications/bundle/records/camera_model_type.h"
#include "applications/bundle/records/robust_reweighting.h"
#include "applications/imaging/lens/lens_projection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace vm {
namespace {

// The column, block and null-pointer tests loop over this list, so a model is covered there by
// being named here. The size is spelled out and has to follow the list.
constexpr CameraModelCode kModels[17] = {0x000, 0x300, 0x001, 0x301, 0x201, 0x100, 0x101, 0x102, 0x103,
                                         0x104, 0x105, 0x400, 0x401, 0x402, 0x403, 0x404, 0x405};
// The flag bits are not adjacent, so the column test counts 0 to 127 and maps bit b to entry b:
// the count 5, bits 0 and 2, holds rotation and focal length.
constexpr std::uint32_t kFlagBits[7] = {kFixRotation, kFixTranslation, kFixFocal,     kFixPrincipalPoint,
                                        kFixAspect,   kFixSkew,        kFixDistortion};
// Exactly representable as a double, so an untouched cell can be recognised with ==.
constexpr double kPoison = 1234.5;
constexpr std::uint32_t kRoom = 24; // columns the buffers hold

// One camera with one observation of one point. It holds no pointers into itself, so it can be
// returned and copied by value. The descriptor is kept twice, here and in camera.modelType; a test
// that swaps the model has to set both, since the kernels are taken from type while the parameter
// listing goes through the camera.
struct Fixture {
    AdjustedCamera camera{};
    ImageObservation observation{};
    AdjustedPoint point{};
    ConstraintRecord record{};
    float factor = 0.5f;
    const CameraModelType* type = nullptr;
};

Fixture makeFixture(CameraModelCode code, std::uint32_t metric, std::uint64_t seed, std::uint32_t flags)
{
    // The distortion decides how many numbers are drawn, so codes with different distortions get
    // different points from the same seed. The comparisons between lenses therefore copy one
    // fixture and swap its model.
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    Fixture f;
    f.type = getCameraModelType(code);
    eulerToRotation(f.camera.rotation, 0.3 * u(rng), 0.3 * u(rng), 0.3 * u(rng));
    // The translation's depth is 4 to 6, while the Euclidean point stays within 1 an axis and so
    // within 1.74 of the origin. The point thus lies in front of the camera at any drawn rotation.
    f.camera.translation = {0.2 * u(rng), 0.2 * u(rng), 5.0 + u(rng)};
    // The order is focal length, cx, cy, aspect, skew, k1 to k4, p1, p2; the worked cases further
    // down fill the struct by position too.
    f.camera.intrinsics = CameraIntrinsics{1.1 + 0.1 * u(rng), 0.02, -0.01, 0.98, 0.003, 0, 0, 0, 0, 0, 0};
    CameraIntrinsics& k = f.camera.intrinsics;
    const std::uint32_t distortion = cameraModelDistortion(code);
    // The four-coefficient Brown lenses draw k4 and fall through to share the draws of k1 to k3.
    // Undistorted models keep the zeros.
    switch (distortion) {
    case kDistortionDivision:
        k.k1 = 0.2 * u(rng);
        break;
    case kDistortionBrown4:
    case kDistortionBrown4T2:
        k.k4 = 0.004 * u(rng);
        [[fallthrough]];
    case kDistortionBrown3:
    case kDistortionBrown3T2:
        k.k1 = -0.15 + 0.05 * u(rng);
        k.k2 = 0.06 + 0.02 * u(rng);
        k.k3 = -0.012 + 0.005 * u(rng);
        break;
    default:
        break;
    }
    if (distortion == kDistortionBrown3T2 || distortion == kDistortionBrown4T2) {
        k.p1 = 0.004 * u(rng);
        k.p2 = 0.004 * u(rng);
    }
    f.camera.residualScale = 1000.0;
    // The projection below takes the camera as it stands, so the model, pose and intrinsics have
    // to be in place before it.
    f.camera.modelType = f.type;
    f.camera.fixFlags = flags;
    // W lies in 0.8 to 1.2 and multiplies the other three coordinates, so the Euclidean point
    // keeps its range whatever the scale.
    const double w = 0.8 + 0.4 * std::fabs(u(rng));
    f.point = AdjustedPoint{0.7f, 0.0f, {u(rng) * w, u(rng) * w, u(rng) * w, w}};
    double out[3];
    projectPoint(f.camera, f.point.coordinates, out);
    // Up to 0.004 off the projection, which is about 4 at the residual scale of 1000. The robust
    // loss is set up with 2.0, so the draws fall on either side of that size.
    f.observation.x = static_cast<float>(out[0] + 0.004 * u(rng));
    f.observation.y = static_cast<float>(out[1] + 0.004 * u(rng));
    EXPECT_EQ(setupRobustLoss(metric, 2.0f, &f.record), S_OK);
    return f;
}

// The parameter count of the camera's list and the step offsets of its
// blocks laid end to end.
std::uint32_t listedParameters(const AdjustedCamera& c, std::uint32_t offsets[8])
{
    ParameterBlockEntry entries[kMaxCameraBlocks];
    const std::uint32_t count = c.modelType->listParameterBlocks(&c, entries, kMaxCameraBlocks);
    std::uint32_t n = 0;
    // offsets has room for eight blocks; further ones would be neither stored nor counted.
    for (std::uint32_t i = 0; i < count && i < 8; ++i) {
        // The offset of a block is the sum of the counts before it: counts of 6, 1 and 2 give the
        // offsets 0, 6 and 7 and a total of 9.
        offsets[i] = n;
        n += entries[i].count;
    }
    return n;
}

// The buffers have no initial value: linearise fills them before a test reads them. The rows
// buffer is three doubles longer than its columns need, so that a write just past the last row can
// be seen.
struct Linearised {
    std::uint32_t n = 0;
    double cost = 0.0;
    double block[kRoom * kRoom];
    double gradient[kRoom];
    double rows[3 * kRoom + 3];
    double pointBlock[9];
    double pointGradient[3];
    CameraPointRowSet sets[2];
    std::uint32_t rowSetCount = 0;
};

// Slot 46 + m on poisoned buffers with the adjuster's even stride.
void linearise(const Fixture& f, std::uint32_t m, std::uint32_t form, std::uint64_t stride, Linearised& out)
{
    std::fill(std::begin(out.block), std::end(out.block), kPoison);
    std::fill(std::begin(out.gradient), std::end(out.gradient), 0.0);
    std::fill(std::begin(out.rows), std::end(out.rows), kPoison);
    // Zeroes the cells a kernel may add to, the upper triangle of a stride x stride block, and
    // leaves the rest poisoned. With stride 4 the second row begins with the poisoned cell 4, and
    // cells 5 to 7 are zero. The extra bounds keep a stride above the room from running past the
    // buffer.
    for (std::uint64_t j = 0; j < stride && j < kRoom; ++j)
        for (std::uint64_t k = j; k < stride && j * stride + k < kRoom * kRoom; ++k)
            out.block[j * stride + k] = 0.0;
    out.sets[0] = {out.rows, 99, 0};
    out.sets[1] = {nullptr, 0, 0};
    // The context takes a mutable point, so the kernel is handed a copy, which has to live until
    // the call returns.
    AdjustedPoint point = f.point;
    PointEliminationContext context{};
    context.coordinates = point.coordinates;
    context.metricParams = f.record.params;
    context.point = &point;
    context.pointFactor = &f.factor;
    context.fixedCoordinate = form;
    context.rowSets = out.sets;
    std::fill(std::begin(context.pointBlock), std::end(context.pointBlock), 0.0);
    out.cost = f.type->accumulateCameraPointBlocks[m](&f.camera, &f.observation, &context, 0, out.block, stride,
                                                      out.gradient);
    // The results in the row sets and the context are copied out here, as the context ends with
    // this function.
    out.n = out.sets[0].rowCount;
    out.rowSetCount = context.rowSetCount;
    std::memcpy(out.pointBlock, context.pointBlock, sizeof(out.pointBlock));
    std::memcpy(out.pointGradient, context.pointGradient, sizeof(out.pointGradient));
}

TEST(LensKernels, ColumnsMatchTheParameterListUnderEveryFlagCombination)
{
    // 17 models under 128 flag combinations give 2176 cameras. The model's own parameter list is
    // the reference for the column count, so flags for parameters a model lacks need no table of
    // their own.
    for (CameraModelCode code : kModels) {
        for (std::uint32_t bits = 0; bits < 128; ++bits) {
            std::uint32_t flags = 0;
            for (int b = 0; b < 7; ++b)
                if (bits & (1u << b))
                    flags |= kFlagBits[b];
            const Fixture f = makeFixture(code, kMetricSquared, bits, flags);
            std::uint32_t offsets[8];
            const std::uint32_t listed = listedParameters(f.camera, offsets);
            // Rounded up to even: 7 columns give 8, and 8 stay 8. An empty list gives 0, which is
            // replaced by 1 both for the call and for the scan below.
            const std::uint64_t stride = (listed + 1) & ~1u;
            Linearised l;
            linearise(f, kMetricSquared, 3, stride == 0 ? 1 : stride, l);
            // The count has to be right before the scan can tell used cells from unused ones.
            ASSERT_EQ(l.n, listed) << std::hex << code << " flags " << flags;
            EXPECT_EQ(l.rowSetCount, 1u);
            EXPECT_EQ(l.sets[1].rows, l.rows + 3 * l.n);
            // Nothing left of the diagonal, past column n - 1, past row n - 1
            // or past the rows is touched.
            const std::uint64_t s = stride == 0 ? 1 : stride;
            // Walks the block in the kernel's own stride. With 7 columns and stride 8, column 7
            // was cleared by linearise and has to stay 0, while cells left of the diagonal have to
            // stay poisoned; the check takes either value.
            for (std::uint64_t j = 0; j < kRoom; ++j)
                for (std::uint64_t k = 0; k < s && j * s + k < kRoom * kRoom; ++k)
                    if (k < j || k >= l.n || j >= l.n) {
                        EXPECT_TRUE(l.block[j * s + k] == kPoison || l.block[j * s + k] == 0.0)
                            << std::hex << code << " flags " << flags << std::dec << " at " << j << "," << k;
                    }
            for (std::uint32_t j = l.n; j < kRoom; ++j)
                EXPECT_EQ(l.gradient[j], 0.0);
            // A column owns three doubles, so the rows end at 3 n; from there on the poison must
            // survive, the three spare doubles included.
            for (std::uint32_t r = 3 * l.n; r < 3 * kRoom + 3; ++r)
                EXPECT_EQ(l.rows[r], kPoison);
        }
    }
}

// The weighted residual of slot 60 + m at a camera and point.
void weighted(const Fixture& f, std::uint32_t m, const AdjustedCamera& camera, const double* point, double r[2])
{
    // Camera and point come apart from the fixture, so a difference can move one and hold the
    // other. The observation, the metric parameters, the weight and the factor stay those of the
    // fixture.
    double j[8];
    ASSERT_EQ(f.type->observationJacobian[m](&camera, &f.observation, point, f.record.params, &f.point.pointWeight,
                                             &f.factor, 0, r, j),
              2);
}

// Richardson-extrapolated central differences of the weighted residual: the
// point's four coordinates, and the camera's n parameters moved by the
// descriptor's own update from a step.
void numericJacobians(const Fixture& f, std::uint32_t m, std::uint32_t n, const std::uint32_t* offsets,
                      double point[2][4], double camera[2][kRoom])
{
    auto central = [&](auto&& at, double h, double out[2]) {
        double rp[2], rm[2];
        at(h, rp);
        at(-h, rm);
        for (int r = 0; r < 2; ++r)
            out[r] = (rp[r] - rm[r]) / (2 * h);
    };
    // Halving the step quarters the leading error of a central difference, and (4 b - a) / 3
    // removes it. That allows a step long enough to stay clear of rounding.
    auto richardson = [&](auto&& at, double h, double out[2]) {
        double a[2], b[2];
        central(at, h, a);
        central(at, h / 2, b);
        for (int r = 0; r < 2; ++r)
            out[r] = (4 * b[r] - a[r]) / 3;
    };
    // The four coordinates are moved one at a time without rescaling the point, so the last column
    // is the derivative over W itself.
    for (int c = 0; c < 4; ++c) {
        double d[2];
        richardson(
            [&](double h, double r[2]) {
                double p[4];
                std::memcpy(p, f.point.coordinates, sizeof(p));
                p[c] += h;
                weighted(f, m, f.camera, p, r);
            },
            1e-5, d);
        point[0][c] = d[0], point[1][c] = d[1];
    }
    // Stores one column and returns its norm, by which the caller judges the step. A second call
    // for the same column replaces the first result.
    auto cameraColumn = [&](std::uint32_t c, double h) {
        double d[2];
        richardson(
            [&](double step1, double r[2]) {
                double step[kRoom] = {};
                // One nonzero entry at the column's place; offsets tells the update where each
                // block begins in the step, as listedParameters laid them out. Both sides start
                // from the fixture's camera, so steps do not add up.
                step[c] = step1;
                AdjustedCamera moved = f.camera;
                f.type->updateFromStep(&f.camera, &moved, step, offsets, nullptr);
                weighted(f, m, moved, f.point.coordinates, r);
            },
            h, d);
        camera[0][c] = d[0], camera[1][c] = d[1];
        return std::hypot(d[0], d[1]);
    };
    // The first pass takes one common step for all columns and finds the largest norm, which the
    // second pass needs as its yardstick.
    double largest = 0.0;
    for (std::uint32_t c = 0; c < n; ++c)
        largest = std::fmax(largest, cameraColumn(c, 1e-5));
    // A column far smaller than the others (the high-order distortion
    // coefficients) moves the residual by little more than its rounding at
    // the common step: it takes a longer one.
    for (std::uint32_t c = 0; c < n; ++c) {
        const double norm = std::hypot(camera[0][c], camera[1][c]);
        // The step grows with the gap, up to a thousandfold. With a largest norm of 1000, a column
        // of norm 1 gets a tenfold step of 1e-4, and from a norm of 0.01 down the cap holds it at
        // 1e-2. A column that is exactly zero keeps its first result and avoids a division by
        // zero.
        if (norm > 0.0 && norm < 1e-2 * largest)
            cameraColumn(c, 1e-5 * std::fmin(1e3, 1e-2 * largest / norm));
    }
}

TEST(LensKernels, BlocksAreProductsOfTheResidualsDerivatives)
{
    // Nothing held, two sets that mix pose and intrinsics, everything held, and the principal
    // point with the skew. kFixAll leaves no camera columns, so the point parts are checked on
    // their own there.
    const std::uint32_t flagSets[5] = {0u, kFixRotation | kFixFocal, kFixTranslation | kFixDistortion, kFixAll,
                                       kFixPrincipalPoint | kFixSkew};
    std::uint64_t seed = 500;
    for (CameraModelCode code : kModels)
        for (std::uint32_t flags : flagSets)
            for (std::uint32_t m = 0; m < kMetricCount; ++m) {
                // The seed goes up before each fixture, so no two cases share one; 17 models, 5
                // flag sets and 7 metrics make 595 cases.
                const Fixture f = makeFixture(code, m, ++seed, flags);
                // The held coordinate follows the seed. A metric comes round again after 7 seeds,
                // which moves the form by 3, so over four flag sets it meets all four forms.
                const std::uint32_t form = static_cast<std::uint32_t>(seed % 4);
                std::uint32_t offsets[8];
                const std::uint32_t listed = listedParameters(f.camera, offsets);
                // With kFixAll the list is empty and the rounding gives 0; the stride is then
                // taken as 1.
                const std::uint64_t stride = std::max<std::uint64_t>(1, (listed + 1) & ~1u);
                Linearised l;
                linearise(f, m, form, stride, l);
                ASSERT_EQ(l.n, listed);
                const std::uint32_t n = l.n;
                double jp4[2][4], jc[2][kRoom];
                // The reference columns are built from residual values alone. The analytic
                // Jacobian that the same kernel exports is itself under test below.
                numericJacobians(f, m, n, offsets, jp4, jc);
                double rho[2], jacobian[8];
                f.type->observationJacobian[m](&f.camera, &f.observation, f.point.coordinates, f.record.params,
                                               &f.point.pointWeight, &f.factor, 0, rho, jacobian);
                // The exported residual carries the metric's weighting, so its plain square is the
                // linearised cost, and products of its derivatives are the blocks.
                EXPECT_NEAR(l.cost, rho[0] * rho[0] + rho[1] * rho[1], 1e-12 * (1 + l.cost));
                // Each entry against the norms of its two columns.
                double pnorm[4], cnorm[kRoom], largest = 0.0;
                for (int c = 0; c < 4; ++c)
                    largest = std::fmax(largest, pnorm[c] = std::hypot(jp4[0][c], jp4[1][c]));
                for (std::uint32_t c = 0; c < n; ++c)
                    largest = std::fmax(largest, cnorm[c] = std::hypot(jc[0][c], jc[1][c]));
                // A column that nearly vanishes beside the largest is judged against a floor, as
                // its differences carry the rounding of the whole residual. With a largest norm of
                // 1000 the floor is 1e-3, which makes the tolerance on a Jacobian entry 1e-9.
                for (double& v : pnorm)
                    v = std::fmax(v, 1e-6 * largest);
                for (std::uint32_t c = 0; c < n; ++c)
                    cnorm[c] = std::fmax(cnorm[c], 1e-6 * largest);
                const double tol = 1e-6;
                const double rn = std::hypot(rho[0], rho[1]);
                for (int r = 0; r < 2; ++r)
                    for (int c = 0; c < 4; ++c)
                        EXPECT_NEAR(jacobian[4 * r + c], jp4[r][c], tol * pnorm[c])
                            << std::hex << code << std::dec << " m" << m << " " << r << c;
                auto dot = [](const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1]; };
                for (std::uint32_t j = 0; j < n; ++j) {
                    const double cj[2] = {jc[0][j], jc[1][j]};
                    // The gradient is minus the transposed Jacobian times the residual, so the
                    // sign is part of the check.
                    EXPECT_NEAR(l.gradient[j], -dot(cj, rho), tol * cnorm[j] * rn)
                        << std::hex << code << std::dec << " m" << m << " column " << j;
                    // Compares the upper triangle; the cells below the diagonal still hold poison
                    // and are not read.
                    for (std::uint32_t k = j; k < n; ++k) {
                        const double ck[2] = {jc[0][k], jc[1][k]};
                        EXPECT_NEAR(l.block[j * stride + k], dot(cj, ck), tol * cnorm[j] * cnorm[k])
                            << std::hex << code << std::dec << " m" << m << " " << j << "," << k;
                    }
                    // a counts the free coordinates: with form 1, coordinates 0, 2 and 3 land at 3
                    // j, 3 j + 1 and 3 j + 2.
                    int a = 0;
                    for (int c = 0; c < 4; ++c) {
                        if (c == static_cast<int>(form))
                            continue;
                        const double pc[2] = {jp4[0][c], jp4[1][c]};
                        EXPECT_NEAR(l.rows[3 * j + a], dot(cj, pc), tol * cnorm[j] * pnorm[c]);
                        ++a;
                    }
                }
                // The point block and gradient, alone and with the camera.
                double pointBlock[9] = {}, pointGradient[3] = {};
                // This context has no row sets, as the point kernel forms no camera rows. Its cost
                // must equal the joint kernel's to the bit.
                PointEliminationContext context{};
                AdjustedPoint point = f.point;
                context.coordinates = point.coordinates;
                context.metricParams = f.record.params;
                context.point = &point;
                context.pointFactor = &f.factor;
                EXPECT_EQ(f.type->accumulatePointBlock[4 * m + form](&f.camera, &f.observation, 0, &context, pointBlock,
                                                                     pointGradient),
                          l.cost)
                    << std::hex << code << std::dec << " m" << m;
                int freeCoordinates[3], k = 0;
                for (int c = 0; c < 4; ++c)
                    if (c != static_cast<int>(form))
                        freeCoordinates[k++] = c;
                for (int a = 0; a < 3; ++a) {
                    const int x = freeCoordinates[a];
                    const double px[2] = {jp4[0][x], jp4[1][x]};
                    EXPECT_NEAR(pointGradient[a], -dot(px, rho), tol * pnorm[x] * rn);
                    // The comparison with the differences allows rounding, this one none: the
                    // point part must come out of the same arithmetic with or without the camera.
                    EXPECT_EQ(pointGradient[a], l.pointGradient[a]) << std::hex << code << std::dec << " m" << m;
                    for (int b = a; b < 3; ++b) {
                        const int y = freeCoordinates[b];
                        const double py[2] = {jp4[0][y], jp4[1][y]};
                        EXPECT_NEAR(pointBlock[3 * a + b], dot(px, py), tol * pnorm[x] * pnorm[y]);
                        EXPECT_EQ(pointBlock[3 * a + b], l.pointBlock[3 * a + b])
                            << std::hex << code << std::dec << " m" << m;
                    }
                }
                // A fixed point adds exactly the camera part.
                double block2[kRoom * kRoom] = {}, gradient2[kRoom] = {};
                // The point kernel's context is reused for the metric parameters and the point,
                // while the coordinates and the factor are passed directly. The zeroed block has
                // the same stride as the joint one, so equal indices mean equal cells.
                EXPECT_EQ(f.type->accumulateCameraBlock[m](&f.camera, &f.observation, point.coordinates, &context,
                                                           &f.factor, 0, block2, stride, gradient2),
                          l.cost);
                for (std::uint32_t j = 0; j < n; ++j) {
                    EXPECT_EQ(gradient2[j], l.gradient[j]);
                    for (std::uint32_t c = j; c < n; ++c)
                        EXPECT_EQ(block2[j * stride + c], l.block[j * stride + c]);
                }
                // The cost kernels (through the lens projector) agree with the
                // block kernels (through the lens model) to rounding.
                if (m == kMetricSquared) {
                    double error = -1.0;
                    const double cost = f.type->observationCostAndError[m](&f.camera, &f.observation, &f.point,
                                                                           f.record.params, &f.factor, 0, &error);
                    EXPECT_NEAR(cost, l.cost, 1e-9 * (1 + l.cost));
                    // Under the squared metric the cost is the error itself, residual scale
                    // included, so the two outputs must be the same number.
                    EXPECT_EQ(error, cost);
                }
            }
}

// A point in the principal plane of a division camera with lambda < 0: the
// discriminant is positive but its signed root is 0; the blocks stay finite
// and the projection takes the factor 1.
TEST(LensKernels, ZeroDepthDivisionPointKeepsBlocksFinite)
{
    for (CameraModelCode code : {0x001u, 0x301u, 0x201u, 0x101u, 0x401u}) {
        for (std::uint32_t m = 0; m < kMetricCount; ++m) {
            Fixture f = makeFixture(code, m, 9, 0);
            // With the identity pose and no translation the camera point equals the world point,
            // so its depth is exactly 0 and not a rounded value near it.
            f.camera.rotation = Matrix3{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
            f.camera.translation = {0, 0, 0};
            // Replaces the drawn coefficient, whose sign depends on the seed.
            f.camera.intrinsics.k1 = -0.25;
            const double p[4] = {0.3, 0.2, 0.0, 1.0};
            std::memcpy(f.point.coordinates, p, sizeof(p));
            // The fixture's observation belongs to the old pose and point, so it is replaced as
            // well.
            f.observation.x = 0.1f;
            f.observation.y = -0.2f;
            std::uint32_t offsets[8];
            const std::uint32_t listed = listedParameters(f.camera, offsets);
            const std::uint64_t stride = (listed + 1) & ~1u;
            Linearised l;
            linearise(f, m, 3, stride, l);
            ASSERT_EQ(l.n, listed);
            // A division by the zero depth would surface as an infinity or a NaN in the cost or in
            // one of the sums below.
            EXPECT_TRUE(std::isfinite(l.cost)) << std::hex << code << std::dec << " m" << m;
            for (std::uint32_t j = 0; j < l.n; ++j) {
                EXPECT_TRUE(std::isfinite(l.gradient[j])) << std::hex << code << std::dec << " m" << m << " " << j;
                for (std::uint32_t k = j; k < l.n; ++k)
                    EXPECT_TRUE(std::isfinite(l.block[j * stride + k]));
                for (int a = 0; a < 3; ++a)
                    EXPECT_TRUE(std::isfinite(l.rows[3 * j + a]));
            }
            // All nine entries can be scanned, as linearise cleared the point block before the
            // call.
            for (double v : l.pointBlock)
                EXPECT_TRUE(std::isfinite(v));
            // The cost kernels' projector takes the same factor 1 at depth 0.
            if (m == kMetricSquared) {
                const double cost = f.type->observationCost[m](&f.camera, &f.observation, &f.point, f.record.params,
                                                               &f.factor, 0);
                EXPECT_NEAR(cost, l.cost, 1e-9 * (1 + cost));
            }
        }
    }
}

// Metrics 0 to 4 read neither the point weight nor the point factor: every
// group runs with both pointers null.
TEST(LensKernels, PlainAndRobustMetricsReadNoWeightOrFactor)
{
    for (CameraModelCode code : kModels) {
        // kMetricTruncated is the first metric that reads a weight, so the loop stops before it.
        for (std::uint32_t m = 0; m < kMetricTruncated; ++m) {
            const Fixture f = makeFixture(code, m, 40 + m, 0);
            const double cost = f.type->observationCost[m](&f.camera, &f.observation, &f.point, f.record.params,
                                                           nullptr, 0);
            double error;
            EXPECT_EQ(f.type->observationCostAndError[m](&f.camera, &f.observation, &f.point, f.record.params, nullptr,
                                                         0, &error),
                      cost);
            double rows[3 * kRoom + 3];
            CameraPointRowSet sets[2] = {{rows, 0, 0}, {nullptr, 0, 0}};
            AdjustedPoint point = f.point;
            // point and pointFactor are left unset in the context, so a kernel that followed
            // either of them would fail here.
            PointEliminationContext context{};
            context.coordinates = point.coordinates;
            context.metricParams = f.record.params;
            context.rowSets = sets;
            double block[kRoom * kRoom] = {}, gradient[kRoom] = {}, v[9] = {}, g[3] = {};
            const double c1 = f.type->accumulateCameraPointBlocks[m](&f.camera, &f.observation, &context, 0, block,
                                                                     kRoom, gradient);
            // This call adds into the same block and gradient as the one before. The sums are not
            // read; the test is about the costs and the null pointers.
            const double c2 = f.type->accumulateCameraBlock[m](&f.camera, &f.observation, point.coordinates, &context,
                                                               nullptr, 0, block, kRoom, gradient);
            const double c3 = f.type->accumulatePointBlock[4 * m + 3](&f.camera, &f.observation, 0, &context, v, g);
            double r[2], j[8];
            f.type->observationJacobian[m](&f.camera, &f.observation, point.coordinates, f.record.params, nullptr,
                                           nullptr, 0, r, j);
            EXPECT_EQ(c1, c2) << std::hex << code << std::dec << " m" << m;
            EXPECT_EQ(c1, c3) << std::hex << code << std::dec << " m" << m;
            // No tolerance: the returned cost must be the sum of the two squares exactly as
            // written here.
            EXPECT_EQ(c1, r[0] * r[0] + r[1] * r[1]) << std::hex << code << std::dec << " m" << m;
        }
    }
}

// The export kernels of the principal-point and full-K models on exact
// worked cases:
// R = I, t = 0, zero distortion, aspect 1, skew 0, so every lens gives the
// pinhole with principal point. The Huber case with a threshold square p0
// that is not p3 squared shows the cost and the reweighting reading
// different parameters.
TEST(LensKernels, ExportMatchesWorkedValuesOfThePrincipalPointModels)
{
    // Intrinsics and scale, the homogeneous point, the observation, the metric with its
    // parameters, weight and factor, then the expected residual and the row-major 2 x 4 Jacobian.
    struct Case {
        double f, cx, cy, scale;
        double point[4];
        float obs[2];
        std::uint32_t metric;
        float params[4];
        float weight, factor;
        double residual[2];
        double jacobian[8];
    };
    // The exported residual is scaled so that its square is the metric's cost. An image error of 3
    // costs 3 under the Euclidean metric, hence r3. Under Geman-McClure with p2 = 1/9 it costs 9 /
    // (1 + 1) = 4.5, the square of 3 / r2. The Huber case with p0 = 3 and an error of 2 costs 2 *
    // 2 * 2 - 3 = 5, hence r5.
    const double r5 = std::sqrt(5.0), r3 = std::sqrt(3.0), r2 = std::sqrt(2.0);
    // In the first case (1, 2, 4) projects to 8 * 1/4 + 1 = 3 and 8 * 2/4 + 2 = 6, which is the
    // observation, so the residual is 0. The derivatives are 3 * 8/4 = 6 over X and -3 * 8 * 1/16
    // = -1.5 over Z; the W column is 0 because the translation is. In the last case weight and
    // factor shrink the scale to 3 * 0.5 * 0.25 = 0.375, which turns an error of 2 into 0.75.
    const Case cases[] = {
        {8, 1, 2, 3, {1, 2, 4, 1}, {3, 6}, kMetricSquared, {}, 1, 1, {0, 0}, {6, 0, -1.5, 0, 0, 6, -3, 0}},
        {8, 1, 2, 3, {1, 2, 4, 1}, {3, 6}, kMetricEuclidean, {}, 1, 1, {0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {8, 1, 2, 1, {1, 2, 4, 1}, {1, 6}, kMetricHuber, {4, 0, 0, 2}, 1, 1, {2, 0}, {2, 0, -0.5, 0, 0, 2, -1, 0}},
        {8,
         1,
         2,
         1,
         {1, 2, 4, 1},
         {1, 6},
         kMetricHuber,
         {3, 0, 0, 2},
         1,
         1,
         {r5, 0},
         {4 / r5, 0, -1 / r5, 0, 0, r5, -r5 / 2, 0}},
        {8,
         1,
         2,
         1,
         {1, 2, 4, 1},
         {0, 6},
         kMetricEuclidean,
         {},
         1,
         1,
         {r3, 0},
         {1 / r3, 0, -1 / (4 * r3), 0, 0, 2 / r3, -1 / r3, 0}},
        {8,
         1,
         2,
         1,
         {1, 2, 4, 1},
         {0, 6},
         kMetricGemanMcClure,
         {0, 0, 1.0f / 9.0f, 0},
         1,
         1,
         {3 / r2, 0},
         {1 / r2, 0, -1 / (4 * r2), 0, 0, r2, -1 / r2, 0}},
        {8, 1, 2, 3, {1, 2, 4, 1}, {1, 6}, kMetricTruncated, {}, 0, 1, {0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
        {8,
         1,
         2,
         3,
         {1, 2, 4, 1},
         {1, 6},
         kMetricScaledTruncated,
         {},
         0.5f,
         0.25f,
         {0.75, 0},
         {0.75, 0, -0.1875, 0, 0, 0.75, -0.375, 0}},
    };
    // The focal-only models are left out, as the cases give a principal point that is not 0.
    for (CameraModelCode code :
         {0x100u, 0x101u, 0x102u, 0x103u, 0x104u, 0x105u, 0x400u, 0x401u, 0x402u, 0x403u, 0x404u, 0x405u}) {
        const CameraModelType* type = getCameraModelType(code);
        for (const Case& c : cases) {
            AdjustedCamera camera{};
            camera.rotation = Matrix3{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
            camera.intrinsics = CameraIntrinsics{c.f, c.cx, c.cy, 1, 0, 0, 0, 0, 0, 0, 0};
            camera.residualScale = c.scale;
            camera.modelType = type;
            ImageObservation o{};
            o.x = c.obs[0];
            o.y = c.obs[1];
            // Many expected entries are 0, so the outputs start poisoned: an entry the kernel
            // failed to write could otherwise pass.
            double r[2] = {kPoison, kPoison}, j[8];
            std::fill(std::begin(j), std::end(j), kPoison);
            ASSERT_EQ(
                type->observationJacobian[c.metric](&camera, &o, c.point, c.params, &c.weight, &c.factor, 7, r, j), 2);
            const double tol = c.metric == kMetricGemanMcClure ? 1e-7 : 1e-12; // p2 = 1/9 as a float
            for (int i = 0; i < 2; ++i)
                EXPECT_NEAR(r[i], c.residual[i], tol) << std::hex << code << std::dec << " m" << c.metric;
            for (int i = 0; i < 8; ++i)
                EXPECT_NEAR(j[i], c.jacobian[i], tol) << std::hex << code << std::dec << " m" << c.metric << " " << i;
            // The cost kernels read the Huber threshold as p3 alone: s = 4 is
            // on it, while the reweighting compares with p0 = 3.
            if (c.metric == kMetricHuber && c.params[0] == 3.0f) {
                AdjustedPoint p{1.0f, 0.0f, {c.point[0], c.point[1], c.point[2], c.point[3]}};
                EXPECT_EQ(type->observationCost[c.metric](&camera, &o, &p, c.params, nullptr, 0), 4.0);
                EXPECT_NEAR(r[0] * r[0] + r[1] * r[1], 5.0, 1e-12);
            }
        }
    }
    // A depth of exactly 0 under 0x100 takes the factor 1.
    AdjustedCamera camera{};
    camera.rotation = Matrix3{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    camera.intrinsics = CameraIntrinsics{10, 1, 2, 1, 0, 0, 0, 0, 0, 0, 0};
    camera.residualScale = 1.0;
    camera.modelType = getCameraModelType(0x100);
    // The observation is (0, 0) and the scale 1, so the residual below is the projection itself.
    const ImageObservation o{};
    const double point[4] = {2, 3, 0, 1};
    double r[2], j[8];
    // Parameters, weight and factor may be null here, as the squared metric reads none of them.
    camera.modelType->observationJacobian[kMetricSquared](&camera, &o, point, nullptr, nullptr, nullptr, 0, r, j);
    // With 1 in place of the reciprocal depth the projection is 10 * 2 + 1 = 21 and 10 * 3 + 2 =
    // 32. The Z column follows the same rule: -10 * 2 = -20 and -10 * 3 = -30.
    const double expected[8] = {10, 0, -20, 0, 0, 10, -30, 0};
    EXPECT_EQ(r[0], 21.0);
    EXPECT_EQ(r[1], 32.0);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(j[i], expected[i]) << i;
    AdjustedPoint p{1.0f, 0.0f, {2, 3, 0, 1}};
    EXPECT_EQ(camera.modelType->observationCost[kMetricSquared](&camera, &o, &p, nullptr, nullptr, 0),
              21.0 * 21.0 + 32.0 * 32.0);
    // So does the division lens with lambda = 0, whose denominator is then
    // 2 Z = 0: (2 f X + cx, 2 f Y + cy).
    camera.modelType = getCameraModelType(0x101);
    // The doubled factor gives 20 * 2 + 1 = 41 and 20 * 3 + 2 = 62; the principal point is not
    // doubled.
    camera.modelType->observationJacobian[kMetricSquared](&camera, &o, point, nullptr, nullptr, nullptr, 0, r, j);
    EXPECT_EQ(r[0], 41.0);
    EXPECT_EQ(r[1], 62.0);
    EXPECT_EQ(camera.modelType->observationCost[kMetricSquared](&camera, &o, &p, nullptr, nullptr, 0),
              41.0 * 41.0 + 62.0 * 62.0);
}

// The three-coefficient Brown projection of 0x102's kernels and the
// four-coefficient projector of 0x103's cost kernels agree with k4 = 0, also
// behind the camera, and so do the two models' costs.
TEST(LensKernels, BrownLensesAgreeWithoutTheFourthCoefficient)
{
    std::mt19937_64 rng(33);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < 500; ++i) {
        // k4, p1 and p2 are 0, which is what makes the three projections comparable.
        const CameraIntrinsics k{
            1.0 + 0.3 * u(rng), 0.05 * u(rng), 0.05 * u(rng), 1, 0, 0.3 * u(rng), 0.1 * u(rng), 0.03 * u(rng), 0, 0, 0};
        // One sample in seven, beginning with the first, lies behind the camera. The depth is at
        // least 0.5 in size, so the zero-depth rule stays out of play.
        const double z = (i % 7 == 0 ? -1.0 : 1.0) * (0.5 + 3.0 * std::fabs(u(rng)));
        // x and y scale with z, so the image ratios stay within 1 and the radial polynomial stays
        // moderate at small depths.
        const double q[3] = {u(rng) * z, u(rng) * z, z};
        double a[2], b[2], c[2];
        BrownFocalCentreLens::projectPoint(k, q, a);
        projectBrown4Centre(k, q, b);
        projectBrown3Centre(k, q, c);
        for (int j = 0; j < 2; ++j) {
            // Several ways of evaluating one polynomial may round differently, so the results are
            // compared to rounding and not to the bit.
            EXPECT_NEAR(a[j], b[j], 1e-13 * (1 + std::fabs(b[j]))) << i;
            EXPECT_NEAR(a[j], c[j], 1e-13 * (1 + std::fabs(c[j]))) << i;
        }
        AdjustedCamera camera{};
        camera.rotation = Matrix3{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
        camera.intrinsics = k;
        camera.residualScale = 1000.0;
        ImageObservation o{};
        // An offset of 0.01 an axis is about 10 at the scale of 1000, which puts the cost near
        // 200. The purely relative tolerance on the costs needs such a value well away from 0.
        o.x = static_cast<float>(b[0] + 0.01);
        o.y = static_cast<float>(b[1] - 0.01);
        // W = 1 and the identity pose make the camera point equal to q again.
        AdjustedPoint p{1.0f, 0.0f, {q[0], q[1], q[2], 1.0}};
        const double cost3 = getCameraModelType(0x102)->observationCost[kMetricSquared](&camera, &o, &p, nullptr,
                                                                                        nullptr, 0);
        const double cost4 = getCameraModelType(0x103)->observationCost[kMetricSquared](&camera, &o, &p, nullptr,
                                                                                        nullptr, 0);
        EXPECT_NEAR(cost3, cost4, 1e-9 * cost4) << i;
    }
}

// Every output of every group of one camera, point and observation under
// one metric, in a fixed order, for comparisons between lenses.
std::vector<double> kernelOutputs(const Fixture& f, std::uint32_t m, const double point[4])
{
    // The order matters: the test at zero k4 reads the first three and the last ten entries by
    // position. After the costs come the joint kernel, the camera kernel, the four point forms and
    // the export. With n camera columns the length is n (n + 1) + 5 n + 80, so 152 for six; lenses
    // with different column counts give vectors of different length.
    std::vector<double> out;
    // A copy, since the point is replaced by the caller's.
    Fixture g = f;
    std::memcpy(g.point.coordinates, point, sizeof(g.point.coordinates));
    double error = -1.0;
    out.push_back(g.type->observationCost[m](&g.camera, &g.observation, &g.point, g.record.params, &g.factor, 0));
    out.push_back(
        g.type->observationCostAndError[m](&g.camera, &g.observation, &g.point, g.record.params, &g.factor, 0, &error));
    out.push_back(error);
    std::uint32_t offsets[8];
    const std::uint64_t stride = std::max<std::uint64_t>(1, (listedParameters(g.camera, offsets) + 1) & ~1u);
    Linearised l;
    linearise(g, m, 2, stride, l);
    out.push_back(l.cost);
    out.push_back(l.n);
    // Cells inside the upper triangle of the n columns enter the vector; poisoned cells and
    // padding from the even stride stay out.
    for (std::uint32_t j = 0; j < l.n; ++j) {
        out.push_back(l.gradient[j]);
        for (std::uint32_t k = j; k < l.n; ++k)
            out.push_back(l.block[j * stride + k]);
        for (int a = 0; a < 3; ++a)
            out.push_back(l.rows[3 * j + a]);
    }
    out.insert(out.end(), std::begin(l.pointBlock), std::end(l.pointBlock));
    out.insert(out.end(), std::begin(l.pointGradient), std::end(l.pointGradient));
    AdjustedPoint p = g.point;
    PointEliminationContext context{};
    context.coordinates = p.coordinates;
    context.metricParams = g.record.params;
    context.point = &p;
    context.pointFactor = &g.factor;
    // Fresh zeroed buffers, so that the camera kernel's sums stand alone and can be compared like
    // the joint kernel's.
    double block[kRoom * kRoom] = {}, gradient[kRoom] = {}, v[9] = {}, w[3] = {};
    out.push_back(g.type->accumulateCameraBlock[m](&g.camera, &g.observation, p.coordinates, &context, &g.factor, 0,
                                                   block, stride, gradient));
    for (std::uint32_t j = 0; j < l.n; ++j) {
        out.push_back(gradient[j]);
        for (std::uint32_t k = j; k < l.n; ++k)
            out.push_back(block[j * stride + k]);
    }
    for (std::uint32_t form = 0; form < kPointFormCount; ++form) {
        // The four forms share these buffers, so they are cleared to keep one form's sums out of
        // the next.
        std::fill(std::begin(v), std::end(v), 0.0);
        std::fill(std::begin(w), std::end(w), 0.0);
        out.push_back(g.type->accumulatePointBlock[4 * m + form](&g.camera, &g.observation, 0, &context, v, w));
        out.insert(out.end(), std::begin(v), std::end(v));
        out.insert(out.end(), std::begin(w), std::end(w));
    }
    // The export goes last: its two residuals and eight derivatives are the ten entries read from
    // the end.
    double r[2], j[8];
    g.type->observationJacobian[m](&g.camera, &g.observation, p.coordinates, g.record.params, &g.point.pointWeight,
                                   &g.factor, 0, r, j);
    out.insert(out.end(), std::begin(r), std::end(r));
    out.insert(out.end(), std::begin(j), std::end(j));
    return out;
}

// Coefficients, intrinsic values and flags a lens does not read change no
// output of any kernel, to the bit.
TEST(LensKernels, ValuesALensDoesNotReadChangeNothing)
{
    struct Case {
        CameraModelCode code;
        // A plain function pointer is enough, as the lambdas in the table capture nothing.
        void (*change)(Fixture&);
        const char* what;
    };
    // A case changes either a number or a flag. Holding aspect and skew under 0x104 must not shift
    // a column, for the lens has none for them; a change in the vector's length would fail the
    // comparison just as a changed value would.
    const Case cases[] = {
        {0x104, [](Fixture& f) { f.camera.intrinsics.k4 = 0.3; }, "k4"},
        {0x402, [](Fixture& f) { f.camera.intrinsics.k4 = 0.3; }, "k4"},
        {0x404, [](Fixture& f) { f.camera.intrinsics.k4 = 0.3; }, "k4"},
        {0x402, [](Fixture& f) { f.camera.intrinsics.p1 = 0.02, f.camera.intrinsics.p2 = -0.03; }, "p1, p2"},
        {0x403, [](Fixture& f) { f.camera.intrinsics.p1 = 0.02, f.camera.intrinsics.p2 = -0.03; }, "p1, p2"},
        {0x104, [](Fixture& f) { f.camera.intrinsics.aspect = 1.3, f.camera.intrinsics.skew = 0.2; }, "aspect, skew"},
        {0x105, [](Fixture& f) { f.camera.intrinsics.aspect = 1.3, f.camera.intrinsics.skew = 0.2; }, "aspect, skew"},
        {0x104, [](Fixture& f) { f.camera.fixFlags |= kFixAspect | kFixSkew; }, "flags 0x30"},
        {0x105, [](Fixture& f) { f.camera.fixFlags |= kFixAspect | kFixSkew; }, "flags 0x30"},
        {0x400, [](Fixture& f) { f.camera.fixFlags |= kFixDistortion; }, "flag 0x100"},
        {0x400, [](Fixture& f) { f.camera.intrinsics.k1 = 0.2, f.camera.intrinsics.p1 = 0.01; }, "k1, p1"},
    };
    std::uint64_t seed = 900;
    for (const Case& c : cases)
        for (std::uint32_t m = 0; m < kMetricCount; ++m) {
            // The change comes after the observation was made, so both sides measure the same one.
            // Projecting again after the change could hide a lens that reads the value.
            const Fixture f = makeFixture(c.code, m, ++seed, 0);
            Fixture changed = f;
            c.change(changed);
            // Vector equality compares the doubles without tolerance, so a difference in the last
            // digit fails. A NaN fails as well, being unequal to itself.
            EXPECT_EQ(kernelOutputs(f, m, f.point.coordinates), kernelOutputs(changed, m, f.point.coordinates))
                << std::hex << c.code << std::dec << " " << c.what << " m" << m;
        }
}

// With k4 = 0 the four-coefficient lenses give the results of their
// three-coefficient lenses: every kernel, with the distortion held so the
// columns are the same, and the costs and export with it free.
TEST(LensKernels, FourthCoefficientLensesAgreeWithThreeAtZeroK4)
{
    // The three-coefficient code stands first, its four-coefficient partner second.
    const CameraModelCode pairs[3][2] = {{0x104, 0x105}, {0x402, 0x403}, {0x404, 0x405}};
    std::uint64_t seed = 1200;
    for (const auto& pair : pairs)
        for (std::uint32_t flags : {kFixDistortion, 0u})
            for (std::uint32_t m = 0; m < kMetricCount; ++m) {
                // One fixture is made for the four-coefficient lens and then copied, so both
                // lenses see the same camera, point and observation. The observation was projected
                // with the drawn k4, before k4 is cleared; that changes the error alike for both.
                Fixture three = makeFixture(pair[1], m, ++seed, flags);
                three.camera.intrinsics.k4 = 0.0;
                Fixture four = three;
                // type supplies the kernels and camera.modelType the parameter list, so the two
                // change together.
                three.type = three.camera.modelType = getCameraModelType(pair[0]);
                four.type = four.camera.modelType = getCameraModelType(pair[1]);
                const std::vector<double> a = kernelOutputs(three, m, three.point.coordinates);
                const std::vector<double> b = kernelOutputs(four, m, four.point.coordinates);
                // With the distortion held neither lens has a coefficient column, and the vectors
                // line up entry by entry. With it free, the fourth coefficient adds a column and
                // shifts everything between the first costs and the export.
                if (flags == kFixDistortion) {
                    ASSERT_EQ(a.size(), b.size());
                    for (std::size_t i = 0; i < a.size(); ++i)
                        EXPECT_NEAR(a[i], b[i], 1e-9 * (1.0 + std::fabs(b[i])))
                            << std::hex << pair[0] << std::dec << " m" << m << " output " << i;
                } else {
                    // The costs, the plain error and the exported residual and
                    // Jacobian (the first three and the last ten outputs).
                    for (std::size_t i = 0; i < 3; ++i)
                        EXPECT_NEAR(a[i], b[i], 1e-9 * (1.0 + std::fabs(b[i])))
                            << std::hex << pair[0] << std::dec << " m" << m;
                    // Counted back from the end, since the vectors differ in length.
                    for (std::size_t i = 1; i <= 10; ++i)
                        EXPECT_NEAR(a[a.size() - i], b[b.size() - i], 1e-9 * (1.0 + std::fabs(b[b.size() - i])))
                            << std::hex << pair[0] << std::dec << " m" << m;
                }
            }
}

// The cost kernels' projectors and the lens models of the block and export
// kernels are one formula: the same plain error in front of the camera,
// behind it and at infinity; and a point behind the camera costs what its
// reflection through the camera centre costs.
TEST(LensKernels, CostProjectorsAgreeWithTheLensModelsOnEitherSide)
{
    std::mt19937_64 rng(77);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (CameraModelCode code : {0x104u, 0x105u, 0x400u, 0x402u, 0x403u, 0x404u, 0x405u}) {
        for (int i = 0; i < 300; ++i) {
            // The fixture supplies the pose, the point and the scale; intrinsics and observation
            // are replaced by draws of their own.
            Fixture f = makeFixture(code, kMetricSquared, 3000 + i, 0);
            CameraIntrinsics& k = f.camera.intrinsics;
            k.aspect = 1.0 + 0.1 * u(rng);
            k.skew = 0.05 * u(rng);
            k.cx = 0.05 * u(rng);
            k.cy = 0.05 * u(rng);
            if (cameraModelDistortion(code) != kDistortionNone) {
                k.k1 = 0.3 * u(rng), k.k2 = 0.1 * u(rng), k.k3 = 0.03 * u(rng), k.k4 = 0.01 * u(rng);
                k.p1 = 0.01 * u(rng), k.p2 = 0.01 * u(rng);
            }
            double p[4];
            std::memcpy(p, f.point.coordinates, sizeof(p));
            // Negating the four homogeneous coordinates leaves the point in space where it is, but
            // negates the camera point R X + t W, its depth included.
            if (i % 3 == 1)
                for (double& v : p)
                    v = -v; // the camera point reflected through the centre
            // Both conditions meet at i = 7, 22 and so on, so negated directions occur too.
            if (i % 5 == 2)
                p[3] = 0.0; // a direction
            // Not tied to the projection, so the errors can be large; the tolerances below grow
            // with them.
            f.observation.x = static_cast<float>(0.3 * u(rng));
            f.observation.y = static_cast<float>(0.3 * u(rng));
            std::memcpy(f.point.coordinates, p, sizeof(p));
            double error = -1.0, r[2], j[8];
            f.type->observationCostAndError[kMetricSquared](&f.camera, &f.observation, &f.point, nullptr, nullptr, 0,
                                                            &error);
            f.type->observationJacobian[kMetricSquared](&f.camera, &f.observation, p, nullptr, nullptr, nullptr, 0, r,
                                                        j);
            EXPECT_NEAR(error, r[0] * r[0] + r[1] * r[1], 1e-9 * (1.0 + error))
                << std::hex << code << std::dec << " " << i;
            if (i % 3 == 1) {
                // Undoes the negation, which brings the point back to the front. Its cost has to
                // match the error found behind the camera.
                for (double& v : f.point.coordinates)
                    v = -v;
                const double front = f.type->observationCost[kMetricSquared](&f.camera, &f.observation, &f.point,
                                                                             nullptr, nullptr, 0);
                EXPECT_NEAR(front, error, 1e-9 * (1.0 + error)) << std::hex << code << std::dec << " " << i;
            }
        }
    }
}

// At depth 0 the factor 1 stands in for the reciprocal of the homogeneous
// denominator: of the radial polynomial only the top term survives, the
// tangential part vanishes and the full-K forms lose their principal point.
TEST(LensKernels, ZeroDepthBrownPointKeepsTheTopRadialTerm)
{
    // The values are chosen for short arithmetic: with x = 0.5 and y = 1 the squared radius is
    // 1.25.
    const double f = 2.0, cx = 0.1, cy = -0.2, aspect = 1.5, skew = 0.3;
    const double k3 = 0.125, k4 = 0.0625, x = 0.5, y = 1.0, rho = x * x + y * y;
    struct Case {
        CameraModelCode code;
        double u, v;
    };
    // a3 = 0.125 * 1.25^3 = 0.24414 and a4 = 0.0625 * 1.25^4 = 0.15259. In the homogeneous form
    // the lower terms carry a power of the depth and drop out at 0; the top term carries none.
    const double a3 = k3 * rho * rho * rho, a4 = k4 * rho * rho * rho * rho;
    // For 0x102 this gives u = 2 * 0.5 * 0.24414 + 0.1 = 0.34414 and v = 2 * 1 * 0.24414 - 0.2 =
    // 0.28828. The undistorted 0x400 has no polynomial: u = 1 + 0.3 * 1 = 1.3 and v = 2 * 1.5 * 1
    // = 3, without the principal point.
    const Case cases[] = {
        {0x102, f * x * a3 + cx, f * y * a3 + cy},
        {0x103, f * x * a4 + cx, f * y * a4 + cy},
        {0x104, f * x * a3 + cx, f * y * a3 + cy},
        {0x105, f * x * a4 + cx, f * y * a4 + cy},
        {0x400, f * x + skew * y, f * aspect * y},
        {0x402, f * x * a3 + skew * y * a3, f * aspect * y * a3},
        {0x403, f * x * a4 + skew * y * a4, f * aspect * y * a4},
        {0x404, f * x * a3 + skew * y * a3, f * aspect * y * a3},
        {0x405, f * x * a4 + skew * y * a4, f * aspect * y * a4},
    };
    for (const Case& c : cases) {
        for (std::uint32_t m = 0; m < kMetricCount; ++m) {
            // The fixture is kept for its metric parameters, weight and factor; pose, intrinsics,
            // scale, point and observation are overwritten.
            Fixture fx = makeFixture(c.code, m, 17, 0);
            fx.camera.rotation = Matrix3{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
            fx.camera.translation = {0, 0, 0};
            // k1, k2, p1 and p2 are not 0, so a term of theirs that failed to vanish at depth 0
            // would show in the result.
            fx.camera.intrinsics = CameraIntrinsics{f, cx, cy, aspect, skew, 0.5, 0.25, k3, k4, 0.01, 0.02};
            // Scale 1 and an observation at the origin make the residual the projection itself.
            fx.camera.residualScale = 1.0;
            const double p[4] = {x, y, 0.0, 1.0};
            std::memcpy(fx.point.coordinates, p, sizeof(p));
            fx.observation.x = 0.0f;
            fx.observation.y = 0.0f;
            double r[2], j[8];
            // The values are checked under the squared metric in each round; the loop's own metric
            // matters for the finiteness check at the end.
            fx.type->observationJacobian[kMetricSquared](&fx.camera, &fx.observation, p, nullptr, nullptr, nullptr, 0,
                                                         r, j);
            EXPECT_NEAR(r[0], c.u, 1e-12) << std::hex << c.code;
            EXPECT_NEAR(r[1], c.v, 1e-12) << std::hex << c.code;
            const double cost = fx.type->observationCost[kMetricSquared](&fx.camera, &fx.observation, &fx.point,
                                                                         nullptr, nullptr, 0);
            EXPECT_NEAR(cost, c.u * c.u + c.v * c.v, 1e-12) << std::hex << c.code;
            // Every group stays finite there under every metric.
            for (double v : kernelOutputs(fx, m, p))
                EXPECT_TRUE(std::isfinite(v)) << std::hex << c.code << std::dec << " m" << m;
        }
    }
}

#ifndef NDEBUG
// Compiled in builds with assertions alone, since NDEBUG removes the assert that has to stop the
// call.
TEST(LensKernelsDeathTest, TruncatedMetricsAssertTheirWeightAndFactor)
{
    for (CameraModelCode code :
         {0x001u, 0x100u, 0x101u, 0x102u, 0x103u, 0x104u, 0x105u, 0x400u, 0x401u, 0x402u, 0x403u, 0x404u, 0x405u}) {
        const Fixture f = makeFixture(code, kMetricScaledTruncated, 3, 0);
        // EXPECT_DEATH runs its statement in a child process, so these buffers are not filled in
        // the test's own process.
        double r[2], j[8];
        EXPECT_DEATH(f.type->observationJacobian[kMetricTruncated](&f.camera, &f.observation, f.point.coordinates,
                                                                   f.record.params, nullptr, nullptr, 0, r, j),
                     "")
            << std::hex << code;
        // The weight is given here, so the null factor alone has to stop the call.
        EXPECT_DEATH(f.type->observationJacobian[kMetricScaledTruncated](&f.camera, &f.observation, f.point.coordinates,
                                                                         f.record.params, &f.point.pointWeight, nullptr,
                                                                         0, r, j),
                     "")
            << std::hex << code;
        // The cost kernel receives the weight inside the point, which leaves the factor as the
        // missing input to be tested.
        EXPECT_DEATH(f.type->observationCost[kMetricScaledTruncated](&f.camera, &f.observation, &f.point,
                                                                     f.record.params, nullptr, 0),
                     "")
            << std::hex << code;
    }
}
#endif

} // namespace
} // namespace vm
