// createCellGrid: the cell grid of one node of the reconstruction region.
// The leaves of the depth-sample object that hold any of the node's blocks
// are collected inside the node box (stage weight base 0.8), the accepted
// points are sorted into cells (stage 0x1036) and the sample pyramid is
// built (stage 0x1037).
#pragma once

#include "applications/mvs/fusion/cell_grid.h"
#include "applications/mvs/fusion/collector_setup.h"
#include "applications/mvs/records/calculation_records.h"
#include "applications/mvs/samples/depth_sample_object.h"
#include "applications/mvs/samples/resident_image_table.h"

#include <cstdint>

namespace vm {

class SampleCollector;

inline constexpr std::uint32_t kSamplePyramidStage = 0x1037;

// The node record the region structure fills (read only here).
struct CellGridNode {
    Vector4f boxMin{};
    Vector4f boxMax{};
    GridAnchor anchor{}; // the region's grid origin and base cell (lane 0)
    const std::uint32_t* images = nullptr;
    std::uint32_t imageCount = 0;
    const std::uint32_t* blocks = nullptr; // block indices of the depth-sample object
    std::uint32_t blockCount = 0;
    std::uint32_t index = 0;
};

// E_POINTER for a null output; E_INVALIDARG for a null object or table, a
// block index beyond the object's blocks, or grid counts beyond the
// allocatable range; E_OUTOFMEMORY; the collector's failures.
HRESULT createCellGrid(ICellGrid** out, const CellGridNode& node, const MvsGeometryParams& params,
                       IDepthSampleSource* depthSamples, ILeafDataTable* residentImages,
                       IProgressReportCallback* progress);

// The accepted points of a finished collection sorted into the node's cells,
// with their radii, observation pairs and image lists (the work of stage
// 0x1036; the pyramid is left empty). Within a cell the points keep the
// order of the accumulators and of each accumulator's accepted list,
// whatever the number of workers. E_INVALIDARG for counts beyond the
// grid's 32-bit indices or a base cell that is not finite and positive;
// E_OUTOFMEMORY.
HRESULT fillCellGrid(SampleCollector& collector, const CellGridNode& node, CellGridData& data);

} // namespace vm
