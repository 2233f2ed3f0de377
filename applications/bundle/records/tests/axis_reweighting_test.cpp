/*
 * Checks the kernels that weight a 3-component residual per axis, in two ways. The first test
 * feeds each kernel and its matrix to one helper that compares the matrix with finite differences
 * of the kernel's own output, so no second formula is needed. The second test pins exact values at
 * thresholds and at zero, where a difference quotient would straddle two branches.
 */
#include "applications/bundle/records/axis_reweighting.h"

#include "applications/bundle/records/bundle_records.h"
#include "applications/bundle/records/robust_reweighting.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vm {
namespace {

using Reweight = void (*)(const double*, const double*, const float*, double*, double*);

// M[i][j] against the central difference of r'_j along r_i.
void expectTransposedDerivative(Reweight f, const double r[3], const double w[3], const float p[4], double tolerance)
{
    // The matrix comes from the unshifted residual. Row i belongs to input r_i and column j to
    // output r'_j, the transpose of the layout used by the single-weight kernels.
    double out[3], m[9];
    f(r, w, p, out, m);
    for (int i = 0; i < 3; ++i) {
        const double h = 1e-6;
        double rp[3] = {r[0], r[1], r[2]}, rm[3] = {r[0], r[1], r[2]};
        rp[i] += h;
        rm[i] -= h;
        double op[3], om[3], scratch[9];
        f(rp, w, p, op, scratch);
        f(rm, w, p, om, scratch);
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(m[3 * i + j], (op[j] - om[j]) / (2 * h), tolerance) << i << "," << j;
    }
}

// The Euclidean kernel takes no parameters, so this adapter drops them to fit the Reweight pointer
// type; that is why the caller can pass nullptr.
void euclidean(const double* r, const double* w, const float*, double* out, double* m)
{
    reweightAxisResidual3Euclidean(r, w, out, m);
}

TEST(AxisReweighting, MatricesAreTheTransposedDerivatives)
{
    ConstraintRecord cauchy{}, huber{}, gm{};
    ASSERT_EQ(setupRobustLoss(kMetricCauchy, 0.5f, &cauchy), S_OK);
    ASSERT_EQ(setupRobustLoss(kMetricHuber, 0.5f, &huber), S_OK);
    ASSERT_EQ(setupRobustLoss(kMetricGemanMcClure, 0.5f, &gm), S_OK);
    const double r[3] = {0.3, -0.7, 0.2};
    const double uneven[3] = {2.0, 0.5, 3.0}, even[3] = {1.5, 1.5, 1.5};
    // The Cauchy matrix is exact when p2 p3 = 1 (single-precision parameters).
    expectTransposedDerivative(reweightAxisResidual3Cauchy, r, uneven, cauchy.params, 1e-5);
    expectTransposedDerivative(reweightAxisResidual3GemanMcClure, r, uneven, gm.params, 1e-6);
    expectTransposedDerivative(reweightAxisResidual3Huber, r, even, huber.params, 1e-6);
    const double ones[3] = {1, 1, 1};
    expectTransposedDerivative(euclidean, r, ones, nullptr, 1e-6);
    // Below the thresholds the residual is only weighted.
    const double tiny[3] = {1e-3, 0.0, -2e-3};
    double out[3], m[9];
    // In the plain band r' is w r per axis: 3.0 * -2e-3 = -6e-3, and the matrix is the diagonal of
    // the weights.
    reweightAxisResidual3Huber(tiny, uneven, huber.params, out, m);
    EXPECT_EQ(out[2], -6e-3);
    EXPECT_EQ(m[8], 3.0);
    EXPECT_EQ(m[1], 0.0);
}

TEST(AxisReweighting, ThresholdsAndZeroResiduals)
{
    // Euclidean: r' = r / sqrt|r| with unit weights, all zero at r = 0.
    const double r[3] = {3, 0, 4}, zero[3] = {0, 0, 0}, ones[3] = {1, 1, 1};
    double out[3], m[9];
    reweightAxisResidual3Euclidean(r, ones, out, m);
    // Here |r| = 5, and differentiating r_0 / sqrt|r| gives (1 - r_0^2 / (2 |r|^2)) / sqrt|r|.
    EXPECT_NEAR(out[0], 3 / std::sqrt(5.0), 1e-15);
    EXPECT_NEAR(m[0], (1 - 0.5 * 9 / 25.0) / std::sqrt(5.0), 1e-15);
    reweightAxisResidual3Euclidean(zero, ones, out, m);
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(m[i], 0.0);
    EXPECT_EQ(out[0], 0.0);
    // Weight 5 on length 5 gives a cost of 25, which already equals |r|^2, so the residual comes
    // back unchanged.
    scaleResidual3Euclidean(r, 5.0, out);
    EXPECT_NEAR(out[0], 3.0, 1e-15);
    EXPECT_NEAR(out[2], 4.0, 1e-15);
    scaleResidual3Euclidean(zero, 5.0, out);
    EXPECT_EQ(out[1], 0.0);
    // Huber switches strictly above p0, Cauchy from 0.001 inclusive.
    const float p[4] = {25.0f, 0.0f, 4.0f, 0.25f};
    scaleResidual3Huber(r, 1.0, p, out); // f = 25 = p0
    EXPECT_EQ(out[0], 3.0);
    const float huber[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    scaleResidual3Huber(r, 2.0, huber, out); // |e| = 10: v = sqrt((20 - 1) / 100)
    EXPECT_NEAR(out[0], 6.0 * std::sqrt(0.19), 1e-12);
    // The squared error 0.01 lies above the band, so the logarithm applies: 4 ln(1.0025) is about
    // 0.009988, slightly less than 0.01.
    const double edge[3] = {0.1, 0, 0};
    scaleResidual3Cauchy(edge, 1.0, p, out);
    EXPECT_NEAR(out[0] * out[0], 4.0 * std::log(1.0 + 0.25 * 0.01), 1e-15);
    const double below[3] = {std::sqrt(0.000999), 0, 0};
    scaleResidual3Cauchy(below, 1.0, p, out);
    EXPECT_EQ(out[0], below[0]);
}

} // namespace
} // namespace vm
