// The depth-sample stage of a model calculation: gathers the depth results
// that the depth-map stage left in the disk cache into one depth-sample
// object (loaded from the cache when a calculation with equal keys made it
// before, else built and cached under code 4097), then derives the region
// and visibility bounds of the calculation from the region box in the
// object's frame.
//
// A stored depth result that cannot be read is deleted with its depth map
// before the stage fails, so that the next calculation computes that image
// again instead of failing on it for good. A stored depth-sample object
// that cannot be read over this calculation's results is deleted and built
// again.
//
// Threads: runs on the calculation's thread; the tree builder uses its own
// OpenMP team.
#pragma once

#include "applications/core/containers/interface_array.h"
#include "applications/mvs/records/calculation_context.h"
#include "applications/mvs/samples/depth_sample_object.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kDepthSampleStageCode = 0x2015;
// No depth result and no laser scan to mesh from.
inline constexpr HRESULT kNoDepthDataResult = static_cast<HRESULT>(0x85000005);

// The stage under progress code 0x2015 with `weight`: the entries of the
// camera set, last first, whose image takes part (usage byte 0 of its camera
// record) and whose depth result is stored, go to buildDepthSamples. Its
// duration goes to the statistics record. E_UNEXPECTED without a camera
// set; E_ABORT when a cancel is pending at the end. `built` (optional) tells
// whether the object was built rather than loaded.
HRESULT runDepthSampleStage(CalculationContext& context, float weight, bool* built = nullptr);

// Loads the entries' depth results, sets their scales from the camera
// table, and loads or builds the depth-sample object into the context with
// the region and visibility bounds. kNoDepthDataResult when nothing is
// there to mesh; E_NOTIMPL when the cameras include laser-scan inputs.
HRESULT buildDepthSamples(CalculationContext& context, const std::uint64_t* entries, std::uint64_t count,
                          bool* built = nullptr);

// Appends the depth result of every entry still stored, in order. A result
// that cannot be read is deleted with its depth map and ends the load with
// its failure.
HRESULT loadCachedDepthResults(CalculationContext& context, const std::uint64_t* entries, std::uint64_t count,
                               InterfaceArray<IDepthResult>& results);

} // namespace vm
