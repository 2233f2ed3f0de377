#include "applications/alignment/absolute/template_elimination.h"

#include "applications/core/math/matrix.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace vm {
namespace {

constexpr double kTolerance = 1e-17;

// A dense template with full-width bounds.
struct Dense {
    int rows, cols;
    std::vector<double> a;
    std::vector<int> bounds;
    Dense(int r, int c, std::vector<double> values) : rows(r), cols(c), a(std::move(values))
    {
        for (int i = 0; i < r; ++i)
            bounds.push_back(0);
        bounds.push_back(kRowBoundSentinel);
        for (int i = 0; i < r; ++i)
            bounds.push_back(c - 1);
        bounds.push_back(kRowBoundSentinel);
    }
    double at(int r, int c) const { return a[r * cols + c]; }
};

TEST(TemplateElimination, FullyReducedRowsMatchTheInverseOfTheLeadingBlock)
{
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int trial = 0; trial < 20; ++trial) {
        std::vector<double> values(15);
        for (double& v : values)
            v = u(rng);
        Dense t(3, 5, values);
        const int reduce[3] = {0, 1, 2};
        int pivots[3];
        ASSERT_EQ(eliminateTemplate(t.a.data(), 3, 5, t.bounds.data(), reduce, 3, kTolerance, pivots), 3);
        EXPECT_EQ(pivots[0], 0);
        EXPECT_EQ(pivots[1], 1);
        EXPECT_EQ(pivots[2], 2);
        // [I | A^-1 B] for the original [A | B].
        Matrix3 a, inverse;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                a(r, c) = values[r * 5 + c];
        invertMatrix3(a, inverse);
        for (int r = 0; r < 3; ++r)
            for (int c = 3; c < 5; ++c) {
                double want = 0.0;
                for (int k = 0; k < 3; ++k)
                    want += inverse(r, k) * values[k * 5 + c];
                EXPECT_NEAR(t.at(r, c), want, 1e-9) << trial;
            }
        // Non-pivot entries of the pivot columns are cleared.
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                if (r != c)
                    EXPECT_EQ(t.at(r, c), 0.0);
            }
        }
    }
}

TEST(TemplateElimination, PivotChoiceAndTolerances)
{
    struct Case {
        const char* what;
        int rows, cols;
        std::vector<double> values;
        std::vector<int> reduce;
        std::vector<int> wantPivots;
        std::vector<double> want; // the reduced template, pivot entries included as left
    };
    const Case cases[] = {
        // Equal magnitudes: the upper row stays the pivot, no exchange.
        {"tie keeps the upper row", 2, 3, {2, 4, 2, -2, 0, 6}, {}, {0, 1}, {2, 2, 1, 0, 4, 2}},
        // The larger lower entry is moved up.
        {"larger lower entry pivots", 2, 2, {1, 3, -4, 8}, {}, {0, 1}, {-4, -2, 0, 5}},
        // Candidates all below the tolerance: the column stays free and the
        // same row pivots on the next column.
        {"tiny column stays free", 2, 3, {5e-18, 2, 4, 1e-18, 0, 3}, {}, {1, 2}, {5e-18, 2, 2, 1e-18, 0, 3}},
        // A candidate whose entry is not above the tolerance is not touched.
        {"tiny candidate left alone", 2, 2, {1, 2, 1e-18, 3}, {}, {0, 1}, {1, 2, 1e-18, 3}},
        // A listed row above the pivot row is cleared even for a tiny entry.
        {"listed row cleared without tolerance", 2, 3, {1, 1e-18, 0, 0, 1, 1}, {0}, {0, 1}, {1, 0, -1e-18, 0, 1, 1}},
        // An unlisted row above keeps its entry.
        {"unlisted row above kept", 2, 3, {1, 2, 0, 0, 1, 1}, {}, {0, 1}, {1, 2, 0, 0, 1, 1}},
    };
    for (const Case& c : cases) {
        Dense t(c.rows, c.cols, c.values);
        std::vector<int> pivots(c.rows);
        eliminateTemplate(t.a.data(), c.rows, c.cols, t.bounds.data(), c.reduce.data(), int(c.reduce.size()),
                          kTolerance, pivots.data());
        EXPECT_EQ(pivots, c.wantPivots) << c.what;
        for (int r = 0; r < c.rows; ++r)
            for (int k = 0; k < c.cols; ++k) {
                if (k == c.wantPivots[r])
                    continue; // a pivot entry is not read afterwards
                EXPECT_DOUBLE_EQ(t.at(r, k), c.want[r * c.cols + k]) << c.what << " at " << r << "," << k;
            }
    }
}

TEST(TemplateElimination, ExchangeCarriesTheBoundsAndFillInWidensTheLastColumn)
{
    // Row 0 spans column 0 only; row 1 spans columns 0..3 and pivots.
    std::vector<double> a = {1, 0, 0, 0, 2, 0, 0, 5};
    int bounds[] = {0, 0, kRowBoundSentinel, 0, 3, kRowBoundSentinel};
    int pivots[2];
    eliminateTemplate(a.data(), 2, 4, bounds, nullptr, 0, kTolerance, pivots);
    EXPECT_EQ(pivots[0], 0);
    EXPECT_EQ(bounds[3], 3); // the pivot row brought its last column up
    EXPECT_EQ(bounds[4], 3); // fill-in widened the other row from 0 to 3
    EXPECT_DOUBLE_EQ(a[3], 2.5);
    EXPECT_DOUBLE_EQ(a[7], -2.5);
    EXPECT_EQ(a[4], 0.0);
}

TEST(TemplateElimination, RowsWhoseFirstColumnLiesAheadAreNotCandidates)
{
    // Row 1 starts at column 1: it may not pivot column 0 however large
    // its entry there (the bounds say it is zero, so it is never read).
    std::vector<double> a = {1, 1, 9, 1};
    int bounds[] = {0, 1, kRowBoundSentinel, 1, 1, kRowBoundSentinel};
    int pivots[2];
    EXPECT_EQ(eliminateTemplate(a.data(), 2, 2, bounds, nullptr, 0, kTolerance, pivots), 2);
    EXPECT_EQ(pivots[0], 0);
    EXPECT_EQ(a[0], 1.0);
    EXPECT_EQ(a[2], 9.0);
    EXPECT_EQ(pivots[1], 1);
}

} // namespace
} // namespace vm
