// The stall rule of the adjuster's damped loop: after each trial the cost
// test and the decrease test decide whether the trial stalled, and the loop
// ends after `patience` stalled trials in a row. A rejected trial leaves
// the cameras where they were and has no decrease of its own to judge: it
// continues a stall under way (the step after a too small decrease failed
// as well) but does not start one (after real progress a failed step is
// the damping catching up, and a run of those ends at the damping cap).
// The cost test applies to every trial, since the cost it reads is the one
// of the last linearisation.
#pragma once

#include "applications/bundle/solver/solver_params.h"

#include <cstdint>

namespace vm {

// Updates the stall `streak` and the stop `reason` after one trial whose
// last linearisation had `cost`; `decrease` (the fall of the cost) is read
// only for an accepted trial. True when the loop ends.
inline bool dampedTrialEndsRun(const LevenbergMarquardtParams& lm, double cost, bool accepted, double decrease,
                               std::uint32_t& streak, std::uint32_t& reason)
{
    if (lm.costThreshold > cost) {
        reason = kStopSmallCost;
        return ++streak >= lm.patience;
    }
    const bool stalled = accepted ? lm.decreaseThreshold > decrease : streak >= 1;
    if (stalled) {
        reason = kStopSmallDecrease;
        return ++streak >= lm.patience;
    }
    streak = 0;
    return false;
}

} // namespace vm
