/*
 * Checks that the two- and three-row accumulators add J^T J to the upper triangle of a 3x3 block
 * and subtract J^T r from a gradient, by recomputing both with plain loops over random rows.
 */
#include "applications/bundle/cameramodels/normal_equation_helpers.h"

#include <gtest/gtest.h>

#include <random>

namespace vm {
namespace {

TEST(NormalEquationHelpers, AddTheUpperTriangleAndSubtractTheGradient)
{
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    for (int rows : {2, 3}) {
        double j[9], r[3];
        for (double& v : j)
            v = u(rng);
        for (double& v : r)
            v = u(rng);
        // Start from values that must be kept: 1 on the upper triangle, a
        // sentinel below it.
        double v[9] = {1, 1, 1, -9, 1, 1, -9, -9, 1}, g[3] = {0.5, 0.5, 0.5};
        if (rows == 2)
            accumulatePointRows2(j, r, v, g);
        else
            accumulatePointRows3(j, r, v, g);
        // Starting from nonzero values tells adding from overwriting. Entries below the diagonal
        // are compared exactly, since any write there, even a correct symmetric one, breaks the
        // contract.
        for (int a = 0; a < 3; ++a) {
            for (int b = 0; b < 3; ++b) {
                double jtj = 0.0;
                for (int k = 0; k < rows; ++k)
                    jtj += j[3 * k + a] * j[3 * k + b];
                if (b >= a)
                    EXPECT_NEAR(v[3 * a + b], 1.0 + jtj, 1e-14);
                else
                    EXPECT_EQ(v[3 * a + b], -9.0);
            }
            double jtr = 0.0;
            for (int k = 0; k < rows; ++k)
                jtr += j[3 * k + a] * r[k];
            EXPECT_NEAR(g[a], 0.5 - jtr, 1e-14);
        }
    }
}

} // namespace
} // namespace vm
