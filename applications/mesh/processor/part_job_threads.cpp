#include "applications/mesh/processor/model_processor.h"

#include <algorithm>

namespace vm {

std::uint32_t partJobThreadCount() { return static_cast<std::uint32_t>(ParallelTeam::ofThisThread().size()); }

ParallelTeam partJobTeam(std::uint32_t jobs)
{
    // No more jobs run at once than there are workers or jobs: fewer jobs
    // than workers share the team among themselves.
    const std::uint32_t atOnce = std::max<std::uint32_t>(1, std::min(partJobThreadCount(), jobs));
    return ParallelTeam::ofThisThread().share(static_cast<int>(atOnce));
}

} // namespace vm
