/*
 * Builds the symmetric system whose solution makes the gradient of the quadric vanish and solves
 * it by elimination, refusing matrices whose pivots are too small compared with the original
 * diagonal.
 */
#include "applications/numerics/quadric_minimum.h"

#include <cmath>
#include <utility>

namespace vm {

bool solveLinear3x3(double x[3], double m[12])
{
    auto at = [m](int row, int col) -> double& { return m[4 * row + col]; };
    const double threshold = 0.001 *
                             std::fmax(std::fabs(at(0, 0)), std::fmax(std::fabs(at(1, 1)), std::fabs(at(2, 2))));
    for (int k = 0; k < 2; ++k) {
        int pivot = k;
        for (int i = k + 1; i < 3; ++i)
            if (std::fabs(at(i, k)) > std::fabs(at(pivot, k)))
                pivot = i;
        // The negated comparison also rejects a NaN pivot. The separate zero test matters when the
        // whole diagonal is 0, since the threshold is then 0 too.
        if (!(std::fabs(at(pivot, k)) >= threshold) || at(pivot, k) == 0.0)
            return false;
        if (pivot != k)
            for (int c = 0; c < 4; ++c)
                std::swap(at(k, c), at(pivot, c));
        for (int i = k + 1; i < 3; ++i) {
            const double f = at(i, k) / at(k, k);
            for (int c = k; c < 4; ++c)
                at(i, c) -= f * at(k, c);
            at(i, k) = 0.0;
        }
    }
    if (!(std::fabs(at(2, 2)) >= threshold) || at(2, 2) == 0.0)
        return false;
    x[2] = at(2, 3) / at(2, 2);
    x[1] = (at(1, 3) - at(1, 2) * x[2]) / at(1, 1);
    x[0] = (at(0, 3) - at(0, 1) * x[1] - at(0, 2) * x[2]) / at(0, 0);
    return true;
}

bool solveQuadricMinimum(const double q[10], float out[4])
{
    // The gradient is 2 A p + b, hence the factor -0.5 in the last column. q[9] shifts the value
    // of the form but not the place of its minimum, so it is not read.
    double m[12] = {q[0], q[1], q[2], -0.5 * q[6], q[1], q[3], q[4], -0.5 * q[7], q[2], q[4], q[5], -0.5 * q[8]};
    double x[3] = {0.0, 0.0, 0.0};
    if (!solveLinear3x3(x, m))
        return false;
    out[0] = static_cast<float>(x[0]);
    out[1] = static_cast<float>(x[1]);
    out[2] = static_cast<float>(x[2]);
    out[3] = 1.0f;
    return true;
}

} // namespace vm
