// Walking a camera's pair list: the next pair of a camera and the other
// camera of a pair.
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

} // namespace vm
