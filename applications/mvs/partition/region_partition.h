// The region partition: cuts the reconstruction region into parts small
// enough for one meshing job each, from an estimate of how many surface
// points each part of space will yield, without collecting samples. Every
// depth pixel only adds its weight to a region cell about 128 sample sizes
// wide (on a dyadic ladder of sizes); a cell's weight is the largest of its
// per-camera sums. The region is then cut along the box tree of the
// depth-sample object until every part is below the part point limit, and
// every part gets the blocks and image keys whose samples lie in it.
//
// Data objects come through the loader of the resident image table; a
// photo depth map answers IRasterGrid (one tile per piece), a laser scan
// ILaserScan (one point block per piece). Other kinds give E_NOTIMPL.
//
// Threads: the pieces of one image are sampled on a worker pool of the
// calling thread's team size; their samples reach the cells on the calling
// thread in the order the pieces were handed out, so the partition is the
// same for every team size and timing (a team of one included).
//
// Arithmetic from the grid set-up on rounds toward negative infinity (the
// caller's mode is restored; pool workers set and restore their own).
#pragma once

#include "applications/core/tasks/parallel.h"
#include "applications/imaging/scans/laser_scan_file.h"
#include "applications/imaging/scans/raster_grid.h"
#include "applications/mvs/fusion/sample_size_function.h"
#include "applications/mvs/partition/region_structure.h"
#include "applications/mvs/records/calculation_records.h"
#include "applications/mvs/samples/depth_sample_object.h"
#include "applications/mvs/samples/resident_image_table.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kRegionPartitionStage = 0x1010;
inline constexpr std::uint32_t kRegionSamplingStage = 0x1011;
inline constexpr std::uint32_t kRegionSplittingStage = 0x1012;

// Runs the partition over the leaves that meet the region box (two vectors,
// or null for all). Succeeds with no parts when no leaf lies in the bounds.
// E_INVALIDARG when the finest cell step is not positive; E_NOTIMPL for a
// data object of another kind; the loader's, the pool's and the sink's codes
// unchanged.
HRESULT buildRegionPartition(const Vector4f* regionBox, const MvsGeometryParams& params,
                             IDepthSampleSource* depthSamples, IResidentImageLoader* loader,
                             IProgressReportCallback* progress, RegionPartitionData& out);

// A region structure built by the partition. E_POINTER for a null out;
// E_INVALIDARG for a null depth-sample object or loader.
HRESULT createRegionStructure(IRegionStructure** out, const Vector4f* regionBox, const MvsGeometryParams& params,
                              IDepthSampleSource* depthSamples, IResidentImageLoader* loader,
                              IProgressReportCallback* progress);

// How depth pixels and scan points become samples (P, 128 x size) with a
// weight, for the partition and for the preview's vertex estimate.
struct DepthPieceSampling {
    SampleSizeFunction sizeFunction{};
    float decimation = 1;
    float minimalDistance = 0;
    float photoQuality = 1;
    float grouping = 0;
    float laserMinimalSize = 0;
    float laserMaximalDistance = 0;
    float laserMinimalIntensity = 0;
    // The size floor of a scan point: the laser minimal sampling distance
    // alone, instead of the larger of it and the minimal sample distance.
    bool scanFloorIsLaserMinimum = false;
    Vector4f boundsMin{}, boundsMax{};
    IDepthSampleSource* samples = nullptr;
};

// Receives a sample (x, y, z, 128 x size) inside the bounds and its weight.
using DepthSampleVisit = FunctionRef<HRESULT(const float (&)[4], float)>;

// The samples of one piece (tile) of a photo depth map of the camera, and of
// one point block of a laser scan. E_INVALIDARG for a piece outside the data;
// the data's and the visit's failures. Call under round-down.
HRESULT samplePhotoPiece(const DepthPieceSampling& sampling, IRasterGrid* raster, std::uint32_t camera,
                         std::uint32_t piece, DepthSampleVisit visit);
HRESULT sampleScanPiece(const DepthPieceSampling& sampling, ILaserScan* scan, std::uint32_t camera,
                        std::uint32_t piece, DepthSampleVisit visit);

// Pieces of the partition, open for tests (call under round-down).
//
// The weight of a depth pixel: (J / s)^2 with s its sample size; 0 (the
// pixel adds nothing) when s or the weight is not finite and positive.
float regionPixelWeight(float footprint, float size);
// The level of a cell of width q over the finest step L0: the highest set
// bit of floor(q / L0), 0 when that is 0; -1 when the quotient is not finite.
std::int32_t regionCellLevel(float q, float finestStep);
// The margin by which estimatePointsInBox grows a box of n points: 0 when
// the box has a side of 0 (or the cell width w is 0).
float regionEstimateMargin(const Vector4f& boxMin, const Vector4f& boxMax, std::uint32_t n, float occupancy,
                           float baseCell);

} // namespace vm
