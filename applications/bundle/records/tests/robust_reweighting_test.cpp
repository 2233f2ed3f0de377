/*
 * Checks the single-weight kernels, the parameter setup and the truncation weight against formulas
 * written out separately in definitionCost and in the case tables. Random residuals go through
 * setup, kernel and cost, and the kernel's matrix is compared with central differences of its
 * output. The remaining tests fix what random draws rarely hit: band edges, zero and not-a-number
 * residuals, and a zero third component.
 */
#include "applications/bundle/records/robust_reweighting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace vm {
namespace {

using Reweight2 = void (*)(const double[2], double, const float*, double[2], double[4]);
using Reweight3 = void (*)(const double[3], double, const float*, double[3], double[9]);

// Ties a metric number to its 2- and 3-component kernels, so one loop body can set up the record
// and test both sizes.
struct Metric {
    std::uint32_t metric;
    Reweight2 two;
    Reweight3 three;
};
const Metric kMetrics[] = {
    {kMetricEuclidean, reweightResidual2Euclidean, reweightResidual3Euclidean},
    {kMetricHuber, reweightResidual2Huber, reweightResidual3Huber},
    {kMetricCauchy, reweightResidual2Cauchy, reweightResidual3Cauchy},
    {kMetricGemanMcClure, reweightResidual2GemanMcClure, reweightResidual3GemanMcClure},
};

// The costs of a weighted squared norm s written from the metric
// definitions with the threshold t, with the stored parameters' rounding.
double definitionCost(std::uint32_t metric, float t, double s)
{
    // The square is rounded to float as in the stored record; a double square would differ by more
    // than the 1e-12 tolerance used below.
    const float t2 = t * t;
    switch (metric) {
    case kMetricEuclidean:
        return std::sqrt(s);
    case kMetricHuber:
        // The two branches meet at s = t^2, where 2 t * t - t^2 = t^2. Beyond it the cost grows
        // with sqrt(s): t = 0.5 and s = 1 give 1 - 0.25 = 0.75.
        return s <= t2 ? s : 2.0 * t * std::sqrt(s) - t2;
    case kMetricCauchy: {
        // The division by 3 happens in float and only then widens to double. The square and its
        // reciprocal are rounded separately, so their product need not be exactly 1.
        const double c = static_cast<double>(t / 3.0f) * 2.3849;
        const float c2 = static_cast<float>(c * c), ic2 = static_cast<float>(1.0 / (c * c));
        return c2 * std::log(1.0 + ic2 * s);
    }
    // Among the entries of kMetrics only Geman-McClure lands here. Its cost levels off towards
    // t^2: t = 0.5 and s = 0.25 give 0.25 / 2 = 0.125.
    default:
        return s / (static_cast<float>(1.0 / t2) * s + 1.0);
    }
}

TEST(RobustReweighting, SetupRoundsAsTheStoredFloats)
{
    const float t = 0.7f;
    ConstraintRecord r{};
    // Marks parameters that setup must leave alone: a sentinel in the expected column means the
    // entry still holds its old value.
    const float sentinel = -5.0f;
    struct Case {
        std::uint32_t metric;
        float p[4];
    };
    const double c = static_cast<double>(t / 3.0f) * 2.3849;
    // Expected values repeat the mixed float and double steps of the setup, because the comparison
    // below is exact. For t = 0.7 the truncated metrics hold about 0.735 and 0.49.
    const Case cases[] = {
        {0, {sentinel, sentinel, sentinel, sentinel}},
        {1, {sentinel, sentinel, sentinel, sentinel}},
        {2, {t * t, sentinel, sentinel, t}},
        {3, {sentinel, sentinel, static_cast<float>(c * c), static_cast<float>(1.0 / (c * c))}},
        {4, {sentinel, sentinel, static_cast<float>(1.0 / static_cast<double>(t * t)), sentinel}},
        {5, {1.5f * (t * t), sentinel, sentinel, t * t}},
        {6, {1.5f * (t * t), sentinel, sentinel, t * t}},
    };
    for (const Case& k : cases) {
        // Refilled for each case, with a metric number no case uses, so nothing left by the
        // previous case can satisfy a check.
        r = {99, {sentinel, sentinel, sentinel, sentinel}};
        ASSERT_EQ(setupRobustLoss(k.metric, t, &r), S_OK);
        EXPECT_EQ(r.metric, k.metric);
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(r.params[i], k.p[i]) << "metric " << k.metric << " p" << i;
    }
    // A refused metric must leave both the number and the parameters as they were.
    r = {3, {1, 2, 3, 4}};
    EXPECT_EQ(setupRobustLoss(7, t, &r), E_INVALIDARG);
    EXPECT_EQ(r.metric, 3u);
    EXPECT_EQ(r.params[0], 1.0f);
}

TEST(RobustReweighting, SquaredNormIsTheCostAndMIsTheExactDerivative)
{
    // The fixed seed repeats the same draws on each run with the same library, so a failure can be
    // reproduced.
    std::mt19937_64 rng(116);
    std::uniform_real_distribution<double> comp(-3.0, 3.0), weight(0.3, 3.0);
    std::uniform_real_distribution<float> threshold(0.2f, 2.0f);
    for (const Metric& m : kMetrics) {
        SCOPED_TRACE(m.metric);
        for (int i = 0; i < 300; ++i) {
            ConstraintRecord rec;
            const float t = threshold(rng);
            // For the Euclidean metric this leaves the parameters unset, which is fine because its
            // kernels do not read them.
            setupRobustLoss(m.metric, t, &rec);
            const double w = weight(rng);
            // Small residuals too, to land inside the Huber and Cauchy bands.
            const double scale = i % 3 == 0 ? 0.01 : 1.0;
            const double r3[3] = {scale * comp(rng), scale * comp(rng), scale * comp(rng)};
            double out2[2], m2[4], out3[3], m3[9];
            // The 2-component kernel gets the same array and uses its first two values, hence s2
            // leaves out the third.
            m.two(r3, w, rec.params, out2, m2);
            m.three(r3, w, rec.params, out3, m3);
            const double s2 = w * w * (r3[0] * r3[0] + r3[1] * r3[1]);
            const double s3 = s2 + w * w * r3[2] * r3[2];
            // Euclidean's cost is w |r|; the others take s. Inside its band
            // Cauchy keeps the plain residual, whose squared norm is s.
            auto band = [&](double s, double cost) { return m.metric == kMetricCauchy && s < 0.001 ? s : cost; };
            const double cost2 = m.metric == kMetricEuclidean ? w * std::sqrt(r3[0] * r3[0] + r3[1] * r3[1])
                                                                : band(s2, definitionCost(m.metric, t, s2));
            const double cost3 = m.metric == kMetricEuclidean
                                     ? w * std::sqrt(r3[0] * r3[0] + r3[1] * r3[1] + r3[2] * r3[2])
                                     : band(s3, definitionCost(m.metric, t, s3));
            // The tolerance is relative for costs above 1 and absolute below, so tiny costs do not
            // demand impossible precision.
            EXPECT_NEAR(out2[0] * out2[0] + out2[1] * out2[1], cost2, 1e-12 * std::fmax(1.0, cost2));
            EXPECT_NEAR(out3[0] * out3[0] + out3[1] * out3[1] + out3[2] * out3[2], cost3,
                        1e-12 * std::fmax(1.0, cost3));
            // No band is applied here: robustCost is expected to return the logarithm for Cauchy
            // even where the kernel keeps the plain residual.
            const double stored = m.metric == kMetricEuclidean ? std::sqrt(s2) : definitionCost(m.metric, t, s2);
            EXPECT_NEAR(robustCost(m.metric, rec.params, s2), stored, 1e-12 * std::fmax(1.0, stored));
            // Shifts one input at a time. Column j of M is the change of r' along r_j, so output k
            // is found at 3k + j.
            for (int j = 0; j < 3; ++j) {
                const double h = 1e-7;
                double lo[3] = {r3[0], r3[1], r3[2]}, hi[3] = {r3[0], r3[1], r3[2]};
                lo[j] -= h;
                hi[j] += h;
                double a[3], b[3], scratch[9];
                m.three(lo, w, rec.params, a, scratch);
                m.three(hi, w, rec.params, b, scratch);
                for (int k = 0; k < 3; ++k)
                    EXPECT_NEAR(m3[3 * k + j], (b[k] - a[k]) / (2 * h), 1e-6);
                // The 2-component kernel has no third input to shift. The 3-element buffers are
                // reused, with only their first two values read.
                if (j < 2) {
                    m.two(lo, w, rec.params, a, scratch);
                    m.two(hi, w, rec.params, b, scratch);
                    for (int k = 0; k < 2; ++k)
                        EXPECT_NEAR(m2[2 * k + j], (b[k] - a[k]) / (2 * h), 1e-6);
                }
            }
        }
    }
}

// Equality is exact, so both sizes must round alike when the third component adds nothing. Element
// (1,1) sits at index 4 in the 3 x 3 matrix and at 3 in the 2 x 2 one.
TEST(RobustReweighting, ThreeComponentsWithAZeroThirdAreTheTwoComponentResult)
{
    const double r[3] = {0.8, -0.4, 0.0};
    for (const Metric& m : kMetrics) {
        ConstraintRecord rec;
        setupRobustLoss(m.metric, 0.5f, &rec);
        double o2[2], m2[4], o3[3], m3[9];
        m.two(r, 1.7, rec.params, o2, m2);
        m.three(r, 1.7, rec.params, o3, m3);
        EXPECT_EQ(o3[0], o2[0]);
        EXPECT_EQ(o3[1], o2[1]);
        EXPECT_EQ(o3[2], 0.0);
        EXPECT_EQ(m3[0], m2[0]);
        EXPECT_EQ(m3[1], m2[1]);
        EXPECT_EQ(m3[4], m2[3]);
        EXPECT_EQ(m3[2], 0.0);
        EXPECT_EQ(m3[5], 0.0);
        EXPECT_EQ(m3[6], 0.0);
    }
}

TEST(RobustReweighting, BandsAndZeroResiduals)
{
    const double w = 2.0;
    // Any use of the parameters by the Euclidean kernel would turn its expected zeros into
    // not-a-number and fail the case.
    const float nanParam[4] = {NAN, NAN, NAN, NAN};
    struct Case {
        const char* what;
        Reweight2 routine;
        float threshold;
        // Used as an index into the local params array (0 Huber, 1 Cauchy, 2 Geman-McClure, 3
        // not-a-number), not as a metric number.
        std::uint32_t metric;
        double r[2];
        bool plain;  // r' = w r, M = w I
        bool zero;   // r' = 0, M = 0
    };
    ConstraintRecord huber, cauchy, gm;
    setupRobustLoss(kMetricHuber, 0.5f, &huber);
    setupRobustLoss(kMetricCauchy, 1.0f, &cauchy);
    setupRobustLoss(kMetricGemanMcClure, 1.0f, &gm);
    // Huber: s = w^2 r^2 exactly t^2 (0.25 in float): r = 0.25.
    const double atT = 0.25;
    // Dividing by w cancels the weight, so s is 0.000999 or 0.001. The case table nudges the
    // second one up so that rounding cannot drop it back into the band.
    const double cauchyIn = std::sqrt(0.000999) / w, cauchyOut = std::sqrt(0.001) / w;
    const Case cases[] = {
        {"huber at t^2", reweightResidual2Huber, 0, 0, {atT, 0.0}, true, false},
        {"huber above", reweightResidual2Huber, 0, 0, {atT * 1.01, 0.0}, false, false},
        {"cauchy below 0.001", reweightResidual2Cauchy, 0, 1, {cauchyIn, 0.0}, true, false},
        {"cauchy at 0.001", reweightResidual2Cauchy, 0, 1, {0.0, cauchyOut * 1.0000001}, false, false},
        {"geman-mcclure zero", reweightResidual2GemanMcClure, 0, 2, {0.0, 0.0}, true, false},
        {"euclidean zero", reweightResidual2Euclidean, 0, 3, {0.0, 0.0}, false, true},
    };
    const float* params[] = {huber.params, cauchy.params, gm.params, nanParam};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        double out[2], m[4];
        c.routine(c.r, w, params[c.metric], out, m);
        if (c.plain || c.zero) {
            const double k = c.zero ? 0.0 : w;
            EXPECT_EQ(out[0], k * c.r[0]);
            EXPECT_EQ(out[1], k * c.r[1]);
            EXPECT_EQ(m[0], k);
            EXPECT_EQ(m[3], k);
            EXPECT_EQ(m[1], 0.0);
            EXPECT_EQ(m[2], 0.0);
        } else {
            // One component is zero in these cases, so comparing the sums is enough to show that
            // the other was reweighted.
            EXPECT_NE(out[0] + out[1], w * (c.r[0] + c.r[1]));
        }
    }
    // Just above the Huber band the cost meets s.
    double out[2], m[4];
    // The gap between s and the Huber cost is (sqrt(s) - t)^2, here about 2.5e-19, so a jump at
    // the threshold would show.
    const double r[2] = {atT * (1 + 1e-9), 0.0};
    reweightResidual2Huber(r, w, huber.params, out, m);
    EXPECT_NEAR(out[0] * out[0], w * w * r[0] * r[0], 1e-8);
}

TEST(RobustReweighting, ANotANumberNormStaysInTheHuberAndCauchyBands)
{
    const double r[3] = {std::numeric_limits<double>::quiet_NaN(), 0.1, 0.2};
    ConstraintRecord huber, cauchy;
    setupRobustLoss(kMetricHuber, 0.5f, &huber);
    setupRobustLoss(kMetricCauchy, 0.5f, &cauchy);
    double out[3], m[9];
    for (Reweight3 f : {reweightResidual3Huber, reweightResidual3Cauchy}) {
        f(r, 3.0, f == reweightResidual3Huber ? huber.params : cauchy.params, out, m);
        EXPECT_TRUE(std::isnan(out[0]));
        EXPECT_EQ(out[1], 3.0 * 0.1);
        EXPECT_EQ(m[0], 3.0);
        EXPECT_EQ(m[4], 3.0);
        EXPECT_EQ(m[1], 0.0);
    }
}

TEST(RobustReweighting, TruncationWeight)
{
    ConstraintRecord rec;
    setupRobustLoss(kMetricTruncated, 0.5f, &rec);
    // The squared threshold, 0.25 here. The comparison is strict, so an error equal to it keeps
    // weight 1, while four times it gives sqrt(1/4) = 0.5.
    const float t2 = rec.params[3];
    struct Case {
        std::uint32_t metric;
        float worst;
        float weight;
    };
    const Case cases[] = {
        {5, t2, 1.0f}, {5, 4.0f * t2, 0.5f}, {6, 4.0f * t2, 0.5f}, {5, 0.0f, 1.0f}, {5, 100.0f * t2, 0.1f},
        {0, 4.0f * t2, -3.0f}, {2, 4.0f * t2, -3.0f}, {4, 4.0f * t2, -3.0f},
    };
    for (const Case& c : cases) {
        // The starting weight of -3 is one the update cannot produce, so it reveals whether a
        // metric wrote the field or left it alone.
        AdjustedPoint p{-3.0f, c.worst, {0, 0, 0, 1}};
        updateTruncationWeight[c.metric](rec.params, &p);
        EXPECT_FLOAT_EQ(p.pointWeight, c.weight) << c.metric << " " << c.worst;
        EXPECT_EQ(p.largestSquaredError, c.worst);
    }
}

} // namespace
} // namespace vm
