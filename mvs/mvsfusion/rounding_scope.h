// Round toward negative infinity with every floating-point exception masked
// for the life of the scope; the caller's whole floating-point state comes
// back on every exit. Code that computes under it is built with
// -frounding-math, and converts explicitly (std::floor), since casts
// truncate in any mode.
#pragma once

#include <cfenv>

namespace vm {

class RoundDownScope {
public:
    RoundDownScope()
    {
        std::feholdexcept(&saved_);
        std::fesetround(FE_DOWNWARD);
    }
    ~RoundDownScope() { std::fesetenv(&saved_); }
    RoundDownScope(const RoundDownScope&) = delete;
    RoundDownScope& operator=(const RoundDownScope&) = delete;

private:
    std::fenv_t saved_;
};

} // namespace vm
