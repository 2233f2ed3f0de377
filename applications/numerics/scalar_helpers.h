// Scalar helpers shared by the decompositions.
#pragma once

#include <cmath>

namespace vm::detail {

// sqrt(a^2 + b^2) without overflow: the larger magnitude is factored out.
inline double hypotenuse(double a, double b)
{
    const double absA = std::fabs(a);
    const double absB = std::fabs(b);
    if (absA > absB) {
        const double q = absB / absA;
        return absA * std::sqrt(1.0 + q * q);
    }
    if (absB == 0.0)
        return 0.0;
    const double q = absA / absB;
    return absB * std::sqrt(1.0 + q * q);
}

// |magnitude| with the sign of `sign`, a zero sign counting as positive.
inline double withSignOf(double magnitude, double sign)
{
    return sign >= 0.0 ? std::fabs(magnitude) : -std::fabs(magnitude);
}

} // namespace vm::detail
