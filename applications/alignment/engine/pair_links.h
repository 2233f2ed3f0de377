// Walking a camera's pair list and taking and giving back the engine's pair
// link nodes (a freed node is reused before the pool grows).
#pragma once

#include "applications/alignment/engine/sfm_engine.h"

namespace vm {

inline SfmCameraPair* nextPairOf(const SfmCameraPair* pair, const SfmCamera* camera)
{
    return pair->links[pair->cameras[0] == camera ? 0 : 1].next;
}

inline SfmCamera* partnerOf(const SfmCameraPair* pair, const SfmCamera* camera)
{
    return pair->cameras[0] == camera ? pair->cameras[1] : pair->cameras[0];
}

inline HRESULT takeLinkNode(SfmEngine& engine, PairLinkNode** out)
{
    if (engine.schedule.freeLinkNodes) {
        *out = engine.schedule.freeLinkNodes;
        engine.schedule.freeLinkNodes = (*out)->next;
        return S_OK;
    }
    return engine.schedule.linkNodePool.takeNextSlot(out);
}

inline void giveBackLinkNode(SfmEngine& engine, PairLinkNode* node)
{
    node->pair = nullptr;
    node->next = engine.schedule.freeLinkNodes;
    engine.schedule.freeLinkNodes = node;
}

} // namespace vm
