#include "applications/core/math/round_down_scope.h"

namespace vm {

RoundDownScope::RoundDownScope()
{
    // feholdexcept saves the whole state, clears the flags and masks every
    // exception; the mode is set on top of that.
    if (feholdexcept(&saved_) != 0)
        return;
    if (std::fesetround(FE_DOWNWARD) != 0) {
        std::fesetenv(&saved_);
        return;
    }
    active_ = true;
}

RoundDownScope::~RoundDownScope()
{
    if (active_)
        std::fesetenv(&saved_);
}

} // namespace vm
