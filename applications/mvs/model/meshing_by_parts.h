// Meshing by parts, the meshing stage of a full calculation: the region cut
// into nodes (the region structure, cached under 4100 with the region key),
// a cell grid of depth samples for every node (the part sample store,
// cached under 4101 with the grid key), then one part job per part on a
// worker pool whose budget is a share of the physical memory, counted in
// estimated vertices. A part whose geometry fails is counted and left out;
// the region's box tree goes to the model at the end.
//
// Threads: called on the calculation's thread. The node preparations run
// side by side, each on its share of the calling thread's team, picking
// nodes under one lock; the first failure ends the ones not yet begun. The
// part jobs run on the pool and are all finished when meshByParts returns.
#pragma once

#include "applications/mvs/partition/part_sample_store.h"
#include "applications/mvs/partition/region_structure.h"
#include "applications/mvs/records/calculation_context.h"
#include "applications/mvs/samples/depth_sample_object.h"
#include "applications/mvs/samples/resident_image_table.h"

#include <cstdint>

namespace vm {

// Images kept loaded while the nodes are prepared.
inline constexpr std::uint32_t kNodeImageLimit = 50;

// The part pool's budget: physical memory / 2000 (estimated vertices).
std::uint64_t partPoolBudget(std::uint64_t physicalBytes);
// The part pool's workers: (OpenMP threads + 3) / 4, at least 1.
std::uint32_t partPoolThreads(int openMpThreads);
// Node preparation threads: the pool's thread count, but at most one per
// 1024 x V bytes of max(0.7 x physical memory, 8e9), and at least 1. A
// maximal vertex count of 0 counts as 1.
std::uint32_t nodePreparationThreads(int openMpThreads, std::uint64_t physicalBytes, std::uint32_t maxVertexCount);

// Hands out the depth map of a camera-set entry (the data key of the
// depth-sample object) from the calculation's depth-map store, for the
// resident image tables of the meshing stages. E_INVALIDARG without a store.
HRESULT createDepthMapLoader(IResidentImageLoader** out, IDepthResultStoreView* depthMaps);

// The calculation's depth-sample object; E_UNEXPECTED before there is one.
HRESULT depthSamplesOf(CalculationContext& context, IDepthSampleSource** out);

// The meshing bounds: with a region box, the box in the frame of the depth
// samples, written to `region` and handed out; without one, null.
HRESULT meshingBoundsOf(const CalculationContext& context, IDepthSampleSource* depthSamples, RegionInFrame* region,
                        const RegionInFrame** out);

// The stage (inside the 0x2030 phase): steps 0x2032 (region structure),
// 0x1030 (node cell grids) and 0x2031 (part meshing). failedPartCount is
// set to 0 and counts the parts whose geometry failed.
HRESULT meshByParts(CalculationContext& context, const RegionInFrame* meshingBounds, IReconstruction* reconstruction,
                    std::uint32_t* failedPartCount);

// Reads entry 4100 when it opens (a read failure is the result), otherwise
// builds the structure and stores it.
HRESULT buildRegionStructure(CalculationContext& context, IRegionStructure** out);

// Reads entry 4101; when nothing was read and the failure is not
// E_OUTOFMEMORY, prepares every node's cell grid and stores the index.
HRESULT buildPartSampleStore(CalculationContext& context, IRegionStructure* regions, IPartSampleStore** out);

} // namespace vm
