// The camera order of a texture block: the block's candidate cameras (its
// atlas page's window records) sorted best first by their scores and cut
// to the number kept.
//
// Scores come in pairs (primary, fallback) per candidate. Each kind is
// divided by its largest value (at least 2^-23); the key is primary + 1
// for a positive primary score, else the fallback score, so cameras with a
// primary score come first. The heap sort decides ties. The block keeps
// min(candidates, max(positive primaries, 5), limit) cameras. While no
// scores are computed every key is 0 and a block keeps min(candidates, 5,
// limit) cameras in the heap sort's order.
//
// Threads: one block's page at a time, before the page is shared.
#pragma once

#include "applications/texturing/atlas/atlas_page.h"

#include <cstdint>

namespace vm {

struct CameraScorePair {
    double primary;
    double fallback;
};

// Divides the scores in place by their maxima; answers the number of
// positive primary scores.
std::uint32_t normalisePartScores(CameraScorePair* scores, std::uint32_t count);

// Reorders the page's window records (and `scores`, one pair a record, or
// null for all-zero scores) by key and truncates the records to the kept
// count, which `kept` (may be null) receives. E_POINTER for a null page,
// E_OUTOFMEMORY.
HRESULT orderBlockCameras(IAtlasPage* page, CameraScorePair* scores, std::uint32_t limit, std::uint32_t* kept);

} // namespace vm
