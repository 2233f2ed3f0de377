#include "applications/alignment/growth/component_merge.h"

#include "applications/alignment/engine/sfm_engine.h"
#include "applications/alignment/growth/growth_cycle.h"
#include "applications/alignment/seeds/seed_pairs.h"

#include <mutex>

namespace vm {

HRESULT mergeComponents(SfmEngine& engine, std::uint32_t thread, GrowthThreadState& growth, GrowthWorkItem& item)
{
    (void)thread;
    (void)growth;
    std::lock_guard<CriticalSection> guard(engine.mainLock);
    VM_RETURN_IF_FAILED(pendInBothComponents(engine, item.pairs.size(), item.pairs.data()));
    item.mainPair->flags &= ~kPairQueued;
    engine.retirePairReference(item.mainPair);
    return S_OK;
}

} // namespace vm
