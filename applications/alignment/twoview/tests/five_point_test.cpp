// The five-point essential-matrix solver on exact synthetic correspondences,
// degenerate samples, and the companion-form reduction behind it.
#include "applications/alignment/twoview/five_point.h"
#include "applications/alignment/twoview/tests/two_view_scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>

namespace vm {
namespace {

using testing::distanceUpToScale;
using testing::makeScene;
using testing::SceneOptions;

double frobenius(const Matrix3& m)
{
    double s = 0;
    for (double v : m.m)
        s += v * v;
    return std::sqrt(s);
}

double epipolarValue(const Matrix3& e, const PointCorrespondence& c)
{
    const double a[3] = {c.x1, c.y1, c.w1};
    const double b[3] = {c.x2, c.y2, c.w2};
    double v = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            v += b[i] * e.m[i * 3 + j] * a[j];
    return v;
}

double determinant(const Matrix3& a)
{
    const double* m = a.m;
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// Largest entry of 2 E Eᵀ E - trace(E Eᵀ) E, written out directly.
double traceConstraint(const Matrix3& e)
{
    double eet[9] = {};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            for (int k = 0; k < 3; ++k)
                eet[i * 3 + j] += e.m[i * 3 + k] * e.m[j * 3 + k];
    const double trace = eet[0] + eet[4] + eet[8];
    double worst = 0;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double v = -trace * e.m[i * 3 + j];
            for (int k = 0; k < 3; ++k)
                v += 2 * eet[i * 3 + k] * e.m[k * 3 + j];
            worst = std::max(worst, std::fabs(v));
        }
    return worst;
}

// Every solution an essential matrix through the five points; returns the
// distance of the closest one to `truth`.
double checkSolutions(const Matrix3* solutions, std::uint32_t count, const PointCorrespondence* five,
                      const Matrix3& truth)
{
    double best = 2.0;
    for (std::uint32_t k = 0; k < count; ++k) {
        const Matrix3& e = solutions[k];
        const double n = frobenius(e);
        EXPECT_GT(n, 0.0);
        for (int p = 0; p < 5; ++p)
            EXPECT_LT(std::fabs(epipolarValue(e, five[p])) / n, 1e-5) << "solution " << k << " point " << p;
        best = std::min(best, distanceUpToScale(e, truth));
    }
    return best;
}

TEST(FivePoint, RecoversTheTrueEssentialMatrixAmongValidSolutions)
{
    SceneOptions options;
    options.lensA = {1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    options.lensB = options.lensA;
    options.count = 5;
    for (std::uint32_t seed = 1; seed <= 20; ++seed) {
        options.seed = seed;
        const auto scene = makeScene(options);
        Matrix3 solutions[10];
        const std::uint32_t count = solveFivePoint(scene.points.data(), solutions);
        ASSERT_GE(count, 1u) << "seed " << seed;
        ASSERT_LE(count, 10u);
        EXPECT_LT(checkSolutions(solutions, count, scene.points.data(), scene.essential), 1e-5) << "seed " << seed;
        for (std::uint32_t k = 0; k < count; ++k) {
            const double n = frobenius(solutions[k]);
            EXPECT_LT(std::fabs(determinant(solutions[k])) / (n * n * n), 1e-6) << "seed " << seed;
            EXPECT_LT(traceConstraint(solutions[k]) / (n * n * n), 1e-6) << "seed " << seed;
        }
    }
}

TEST(FivePoint, ScaledSolverFoldsTheFocalLengthsInAndOut)
{
    struct Case {
        double focalA, focalB;
    };
    const Case cases[] = {{1.0, 1.0}, {0.9, 1.3}, {1.2, 0.7}, {2.5, 2.5}};
    for (const Case& c : cases) {
        SceneOptions options;
        options.lensA = {c.focalA, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
        options.lensB = {c.focalB, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
        options.count = 5;
        CameraPairPrior prior{};
        prior.intrinsicsA = options.lensA;
        prior.intrinsicsB = options.lensB;
        for (std::uint32_t seed = 1; seed <= 5; ++seed) {
            options.seed = seed;
            const auto scene = makeScene(options);
            TwoViewEstimate records[10];
            std::memset(records, 0, sizeof records);
            const std::uint32_t count = solveFivePointScaled(prior, scene.points.data(), records);
            ASSERT_GE(count, 1u) << c.focalA << " " << c.focalB << " seed " << seed;
            Matrix3 models[10];
            for (std::uint32_t k = 0; k < count; ++k)
                models[k] = records[k].model;
            const Matrix3 truth = testing::trueFundamental(scene, options.lensA, options.lensB);
            EXPECT_LT(checkSolutions(models, count, scene.points.data(), truth), 1e-5)
                << c.focalA << " " << c.focalB << " seed " << seed;
            // Only the model of each record is written.
            for (std::uint32_t k = 0; k < 10; ++k)
                EXPECT_EQ(records[k].flagsA, 0);
            if (c.focalA == 1.0 && c.focalB == 1.0) {
                Matrix3 plain[10];
                ASSERT_EQ(solveFivePoint(scene.points.data(), plain), count);
                for (std::uint32_t k = 0; k < count; ++k)
                    EXPECT_EQ(std::memcmp(plain[k].m, models[k].m, sizeof plain[k].m), 0);
            }
        }
    }
}

TEST(FivePoint, DegenerateSamplesGiveNoSolutionAndNeverANonFiniteOne)
{
    SceneOptions options;
    options.lensA = {1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    options.lensB = options.lensA;
    options.count = 5;
    const auto scene = makeScene(options);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    struct Case {
        const char* name;
        void (*edit)(PointCorrespondence*, float, float);
    };
    const Case cases[] = {
        {"four identical", [](PointCorrespondence* p, float, float) { p[1] = p[2] = p[3] = p[0]; }},
        {"collinear in both images",
         [](PointCorrespondence* p, float, float) {
             for (int k = 0; k < 5; ++k)
                 p[k] = {0, 0.125f * k, 0.25f - 0.0625f * k, 1, -0.25f + 0.125f * k, 0.125f + 0.03125f * k, 1};
         }},
        {"all zero", [](PointCorrespondence* p, float, float) { std::memset(p, 0, 5 * sizeof *p); }},
        {"first point zero", [](PointCorrespondence* p, float, float) { p[0] = {}; }},
        {"NaN coordinate", [](PointCorrespondence* p, float n, float) { p[2].y1 = n; }},
        {"NaN in the first point", [](PointCorrespondence* p, float n, float) { p[0].x2 = n; }},
        {"infinite coordinate", [](PointCorrespondence* p, float, float i) { p[3].x2 = i; }},
        {"overflowing products", [](PointCorrespondence* p, float, float) { p[4].x1 = p[4].x2 = 3e38f; }},
    };
    for (const Case& c : cases) {
        PointCorrespondence sample[5];
        std::memcpy(sample, scene.points.data(), sizeof sample);
        c.edit(sample, nan, inf);
        Matrix3 solutions[10];
        const std::uint32_t count = solveFivePoint(sample, solutions);
        EXPECT_EQ(count, 0u) << c.name;
        for (std::uint32_t k = 0; k < count; ++k)
            for (double v : solutions[k].m)
                EXPECT_TRUE(std::isfinite(v)) << c.name;
    }
}

// A root far out on the real line (the Sturm isolation has no bounds) makes
// x³ overflow in the per-root system: that root gives no solution instead of
// a non-finite matrix, and a root of the true pose still gives its matrix.
TEST(FivePoint, ARootWhosePowersOverflowGivesNoSolution)
{
    SceneOptions options;
    options.lensA = {1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    options.lensB = options.lensA;
    options.count = 5;
    const auto scene = makeScene(options);
    detail::FivePointSystem system;
    ASSERT_TRUE(detail::prepareFivePointSystem(scene.points.data(), system));
    Matrix3 solutions[10];
    const std::uint32_t count = solveFivePoint(scene.points.data(), solutions);
    ASSERT_GT(count, 0u);

    // x of the true matrix in the unit basis: the coefficient of X once E
    // is scaled so that its W coefficient is 1.
    double best = 2.0;
    for (const double x : {1e120, -1e120, 1e300, std::numeric_limits<double>::infinity()}) {
        Matrix3 e{};
        EXPECT_FALSE(detail::fivePointSolutionAtRoot(system, x, e)) << x;
    }
    for (std::uint32_t k = 0; k < count; ++k) {
        double x = 0, w = 0;
        for (int i = 0; i < 9; ++i) {
            x += solutions[k].m[i] * system.basis[0][i];
            w += solutions[k].m[i] * system.basis[3][i];
        }
        Matrix3 e;
        ASSERT_TRUE(detail::fivePointSolutionAtRoot(system, x / w, e));
        best = std::min(best, distanceUpToScale(e, scene.essential));
    }
    EXPECT_LT(best, 1e-4);
}

// det(λI - M) by Gaussian elimination with partial pivoting.
double characteristicValue(const double m[100], double lambda)
{
    double a[100];
    for (int i = 0; i < 100; ++i)
        a[i] = (i % 11 == 0 ? lambda : 0.0) - m[i];
    double det = 1.0;
    for (int c = 0; c < 10; ++c) {
        int p = c;
        for (int r = c + 1; r < 10; ++r)
            if (std::fabs(a[r * 10 + c]) > std::fabs(a[p * 10 + c]))
                p = r;
        if (a[p * 10 + c] == 0.0)
            return 0.0;
        if (p != c) {
            for (int k = 0; k < 10; ++k)
                std::swap(a[p * 10 + k], a[c * 10 + k]);
            det = -det;
        }
        det *= a[c * 10 + c];
        for (int r = c + 1; r < 10; ++r) {
            const double f = a[r * 10 + c] / a[c * 10 + c];
            for (int k = c; k < 10; ++k)
                a[r * 10 + k] -= f * a[c * 10 + k];
        }
    }
    return det;
}

TEST(FivePoint, CompanionReductionGivesTheCharacteristicPolynomialOrRefuses)
{
    std::mt19937 random(7);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    // Columns 0 .. k-1 already unit vectors e1 .. ek: the reduction leaves
    // them, so column k reaches its step as shaped here.
    const auto companionStart = [](double* m, int k) {
        for (int c = 0; c < k; ++c)
            for (int r = 0; r < 10; ++r)
                m[r * 10 + c] = (r == c + 1) ? 1.0 : 0.0;
    };
    struct Case {
        const char* name;
        bool solvable;
        int column;         // first column not yet in companion form
        double belowPivot;  // value of column `column` from its subdiagonal down (NaN: keep random)
        double furtherDown; // value below that in row column + 3 (NaN: keep)
    };
    const double keep = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"dense", true, 0, keep, keep},
        // Zero subdiagonal entry with a usable entry further down: a row and
        // column exchange must bring it up.
        {"needs an exchange", true, 2, 0.0, 0.5},
        // The column is zero below the diagonal: the matrix splits.
        {"splits into blocks", false, 4, 0.0, 0.0},
        // Only entries far below the usable pivot size.
        {"tiny pivots only", false, 4, 1e-17, 1e-16},
    };
    for (const Case& c : cases) {
        double m[100];
        for (double& v : m)
            v = unit(random);
        companionStart(m, c.column);
        if (!std::isnan(c.belowPivot))
            for (int r = c.column + 1; r < 10; ++r)
                m[r * 10 + c.column] = c.belowPivot;
        if (!std::isnan(c.furtherDown))
            m[(c.column + 3) * 10 + c.column] = c.furtherDown;
        double work[100];
        std::memcpy(work, m, sizeof m);
        double p[11];
        ASSERT_EQ(detail::characteristicPolynomial10(work, p), c.solvable) << c.name;
        if (!c.solvable)
            continue;
        EXPECT_EQ(p[10], 1.0);
        for (double lambda : {-1.5, -0.3, 0.0, 0.7, 2.0}) {
            double value = 0;
            for (int j = 10; j >= 0; --j)
                value = value * lambda + p[j];
            const double expected = characteristicValue(m, lambda);
            EXPECT_NEAR(value, expected, 1e-9 * std::max(1.0, std::fabs(expected))) << c.name << " at " << lambda;
        }
    }
}

} // namespace
} // namespace vm
