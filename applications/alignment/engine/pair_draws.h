// The random draws of work on one camera pair, keyed by what the work is:
// its step, the registration cycle it runs in and the two cameras' numbers.
// A pair's draws are then the same whatever position the pair has in the
// list a loop runs over (lists gathered from work items change with the
// team), and a pair worked on again in a later cycle draws afresh instead
// of repeating the samples that failed it.
#pragma once

#include "applications/alignment/engine/engine_records.h"
#include "platform/runtime_random.h"

#include <cstdint>

namespace vm {

enum class PairDrawStep : std::uint32_t {
    CandidateGeometry = 1,
    MatchFilter = 2,
    GeometryRefresh = 3,
    Growth = 4,
    Seed = 5,
};

inline std::uint32_t pairDrawSeed(PairDrawStep step, std::uint32_t cycle, const SfmCameraPair& pair)
{
    return runtimeRandKeyedSeed(static_cast<std::uint32_t>(step), cycle, pair.cameras[0]->cameraIndex,
                                pair.cameras[1]->cameraIndex);
}

} // namespace vm
