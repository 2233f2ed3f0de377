// The two passes over stored depth maps that follow the per-image depth
// maps: the merge (output kind 0) replaces each reference depth by the
// uncertainty-weighted mean with what the neighbour maps give for it
// (depth_map_merging.h); the filter (output kind 1) removes the reference
// depths that too few neighbour maps confirm (depth_map_filtering.h).
//
// The driver reads the stored maps of the reference and of its neighbour
// items through a result source (the stage run's stored-result access),
// streams the neighbour maps to the device double-buffered on two streams
// (the upload of neighbour j + 1 on stream A beside the kernel of neighbour
// j on stream B), and writes the outcome into the reference's samples.
//
// A stored map whose size is not its item's window (a damaged or foreign
// entry) counts as missing: a missing reference leaves an empty map, a
// missing neighbour is skipped.
//
// Threads: one call per image, each on the device it is given; the texture
// references Kernel079 and Kernel080 of that device are bound during it.
#pragma once

#include "applications/core/containers/counted_buffer.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/imaging/scans/point_grid.h"
#include "applications/imaging/scans/raster_grid.h"
#include "applications/mvs/depthmaps/depth_kernel_records.h"
#include "applications/mvs/depthmaps/depth_map_filtering.h"
#include "applications/mvs/depthmaps/depth_map_pipeline.h"
#include "applications/mvs/depthmaps/depth_map_work_list.h"
#include "applications/mvs/depthmaps/depth_result_store.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

enum class NeighbourDepthPass : std::uint8_t {
    Merge = 0,  // output kind 0
    Filter = 1, // output kind 1
};

// What a pass hands back: the reference window's samples after the pass,
// and whether the pass produced them (an item without neighbours does not).
struct NeighbourPassResult {
    CountedBuffer<DepthSample> samples;
    bool produced = false;
    std::uint32_t neighboursUsed = 0; // neighbour maps found and uploaded
};

// The item's window, width x height of its WorkItem, filled with the empty
// sample, then with the stored result when the source has one of exactly
// that size.
HRESULT readStoredDepthSamples(IDepthMapWorkList* workList, std::uint32_t item, IDepthResultSource* source,
                               CountedBuffer<DepthSample>* samples);

// Loads the item's stored map into staging buffer `stagingIndex` (rows of
// the staging width, the rest of the buffer without depth), computes its
// depth range and queues the upload into map `mapIndex` on `stream`. S_FALSE
// when the source has no map for the item, or none of the item's window
// size; otherwise S_OK or the upload's failure.
HRESULT uploadNeighbourDepthMap(int stagingIndex, int mapIndex, std::uint32_t item, IDepthMapWorkList* workList,
                                const DeviceArray* maps, const MapStaging& staging, IDepthResultSource* source,
                                cuda::StreamHandle stream, cuda::Float2* range);

// Runs the pass for `item` on `device` against the neighbour items given
// (the item's stored-result neighbourhood without the item itself). An item
// without primary neighbours, or an empty list, answers S_OK with nothing
// produced and no device work. The leak check ends a pass that succeeded or
// was cancelled.
HRESULT runNeighbourDepthPass(NeighbourDepthPass pass, IDepthMapWorkList* workList, int device, std::uint32_t item,
                              const std::uint32_t* neighbourItems, std::uint32_t neighbourCount,
                              IDepthResultSource* source, IProgressReportCallback* progress,
                              NeighbourPassResult* result);

// The engine's entries: the pass of the kind named, reading the stored maps
// through the stage run's stored-result pipeline, and the two result
// objects of the depth-map stage (the raster grid of the item's window and
// its block grid) when the pass produced samples; both stay null otherwise
// (no primary neighbours, an empty neighbour list, or a failure). E_POINTER
// without the outputs, E_INVALIDARG without a work list or pipeline.
HRESULT runDepthMapMergePass(IDepthMapWorkList* workList, int device, std::uint32_t item,
                             const std::uint32_t* neighbourItems, std::uint32_t neighbourCount,
                             IStoredResultPipeline* pipeline, IProgressReportCallback* progress,
                             IRasterGrid** rasterGrid, IPointGrid** blockGrid);
HRESULT runDepthMapFilterPass(IDepthMapWorkList* workList, int device, std::uint32_t item,
                              const std::uint32_t* neighbourItems, std::uint32_t neighbourCount,
                              IStoredResultPipeline* pipeline, IProgressReportCallback* progress,
                              IRasterGrid** rasterGrid, IPointGrid** blockGrid);

// The result source over a stored-result pipeline's data access.
HRESULT createPipelineResultSource(IDepthResultSource** out, IStoredResultPipeline* pipeline);

} // namespace vm
