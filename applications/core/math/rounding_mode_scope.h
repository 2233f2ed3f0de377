// RoundingModeScope: for the lifetime of the object the calling thread
// rounds in the given mode (FE_TONEAREST, FE_DOWNWARD, ...); the thread's
// previous mode is put back when the object goes out of scope. Only the
// mode changes: exception masks and flags stay as they are (RoundDownScope
// in round_down_scope.h also holds those).
//
// Sources whose arithmetic depends on the mode are built with
// -frounding-math, so the compiler neither folds nor moves their operations
// across the change.
#pragma once

#include <cfenv>

namespace vm {

class RoundingModeScope {
public:
    explicit RoundingModeScope(int mode) : saved_(std::fegetround())
    {
        if (saved_ != mode)
            std::fesetround(mode);
    }
    ~RoundingModeScope()
    {
        if (std::fegetround() != saved_)
            std::fesetround(saved_);
    }
    RoundingModeScope(const RoundingModeScope&) = delete;
    RoundingModeScope& operator=(const RoundingModeScope&) = delete;

private:
    int saved_;
};

} // namespace vm
