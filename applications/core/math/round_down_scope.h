// RoundDownScope: for the lifetime of the object the calling thread rounds
// toward negative infinity with every floating-point exception masked; the
// thread's previous floating-point state (rounding mode, masks and flags) is
// put back when the object goes out of scope, on every path.
//
// The mode belongs to one thread. Code that runs a parallel region under the
// mode opens one scope on the opening thread and one inside the region on
// every worker (a parallel region's body, pool task), so each worker
// restores its own state before it returns to the team.
//
// Sources whose arithmetic depends on the mode are built with
// -frounding-math, so the compiler neither folds nor moves their operations
// across the mode change, and write every float-to-integer conversion out:
// `floorToInt32` below under round-down (a cast truncates in every mode),
// round-half-even where nearest is wanted. Conversions are range-checked,
// since an out-of-range conversion is undefined.
#pragma once

#include <cfenv>
#include <cmath>
#include <cstdint>

namespace vm {

class RoundDownScope {
public:
    RoundDownScope();
    ~RoundDownScope();
    RoundDownScope(const RoundDownScope&) = delete;
    RoundDownScope& operator=(const RoundDownScope&) = delete;

    // False when the platform refused the mode; the scope then changed
    // nothing and restores nothing.
    bool active() const { return active_; }

private:
    std::fenv_t saved_;
    bool active_ = false;
};

// floor(value) as an integer when it lies in [low, high]; false for NaN,
// infinities and values outside, leaving `out` alone.
inline bool floorToInt32(double value, std::int32_t low, std::int32_t high, std::int32_t* out)
{
    const double f = std::floor(value);
    if (!(f >= double(low) && f <= double(high)))
        return false;
    *out = static_cast<std::int32_t>(f);
    return true;
}

// The integer part (toward zero) of a non-negative value when it lies in
// [0, high]; false otherwise.
inline bool truncToUInt32(double value, std::uint32_t high, std::uint32_t* out)
{
    const double t = std::trunc(value);
    if (!(t >= 0.0 && t <= double(high)))
        return false;
    *out = static_cast<std::uint32_t>(t);
    return true;
}

} // namespace vm
