// The build of a node's sample pyramid from the accepted points of a sample
// collection: three levels of lattice centres at 1/64, 1/16 and 1/4 of the
// region's base cell, the points that snap to one centre merged (one
// observation per image, multiplicities summed; a merged image keeps the
// first record of its chain), each level with its positions, observation
// pairs and per-image lists.
//
// Computes rounding toward negative infinity on the calling thread and in
// every worker, and restores the caller's mode. The collector's points are
// changed in place (snapped positions, relinked observations) and are of no
// further use afterwards.
#pragma once

#include "applications/mvs/fusion/sample_collector.h"
#include "applications/mvs/fusion/sample_pyramid_file.h"

namespace vm {

// Reports progress 0, 1 and 2 of 3, one after each level. E_OUTOFMEMORY;
// E_INVALIDARG for a base cell that is not finite and positive or counts
// beyond the payload's 32-bit offsets; the progress sink's failures. The
// pyramid is left empty on failure.
HRESULT buildSamplePyramid(SampleCollector& collector, SamplePyramid& out);

} // namespace vm
