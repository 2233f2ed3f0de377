// SampleCollector: turns the raw depth samples of a calculation (photo depth
// maps and laser scans behind the depth-sample object's leaves) into fused,
// filtered points, each with the cameras that observed it. The sample-set
// path and the cell-grid path prepare a collector, let it collect, and then
// turn the accepted points of its accumulators into their own arrays.
//
// A collection runs five progress stages: the leaves (extract, fuse within
// the leaf, emit fused points), the global merge (smallest first), the
// representatives (merged observations, position, acceptance when enough
// cameras see the point), and, when the filtering radius over the
// decimation exceeds 1, the level index and the support filter that accepts
// pending points seen around them by enough distinct cameras.
//
// Threads: the leaf stage, the representative stage and the support filter
// run on the team the calling thread was handed when the collection began
// (team()), at most one thread per accumulator; each thread writes only
// its own accumulator. The result does not depend on the team's size
// or its timing: a leaf's fused points come from its own samples, wherever
// a worker collects them, and every later stage takes the leaves in the
// order of the selected list (not the scheduler's order, which follows the
// timing and the images the table holds). The representative stage splits
// that sequence of fused points into one contiguous run per accumulator;
// the support filter decides in parallel and appends the points it accepts,
// in pending order, to the last accumulator, so the accumulators' accepted
// lists joined in index order are the same sequence for every team. The
// level index and the support filter compute rounding toward negative
// infinity (on the calling thread and in every worker, restored
// afterwards); all other stages run at nearest, which the parallel ones set
// in every worker (a pool worker keeps the mode it was started under).
#pragma once

#include "applications/core/containers/chunked_array.h"
#include "applications/core/containers/growable_array.h"
#include "applications/core/tasks/parallel.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/mvs/fusion/collector_setup.h"
#include "applications/mvs/fusion/leaf_load_scheduler.h"
#include "applications/mvs/fusion/level_key_hash.h"
#include "applications/mvs/fusion/position_hash.h"
#include "applications/mvs/fusion/sample_set.h"
#include "applications/mvs/records/calculation_records.h"
#include "applications/mvs/samples/depth_sample_object.h"
#include "applications/mvs/samples/resident_image_table.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace vm {

inline constexpr std::uint32_t kCollectLeavesStage = 0x1031;
inline constexpr std::uint32_t kMergeFusedStage = 0x1032;
inline constexpr std::uint32_t kRepresentativesStage = 0x1033;
inline constexpr std::uint32_t kLevelIndexStage = 0x1034;
inline constexpr std::uint32_t kSupportFilterStage = 0x1035;
inline constexpr std::uint32_t kFillSampleSetStage = 0x1036;

struct PointObservation {
    Vector4f mean; // mean position and mean raw size
    PointObservation* next;
    float confidenceSum;
    float meanFactor;
    std::uint32_t camera;
    std::uint32_t multiplicity;
};

struct FusedPoint {
    Vector4f p; // position and size
    PointObservation* observations;
    FusedPoint* levelLink;
    FusedPoint* link; // bucket, attached-list or accepted-list link
    FusedPoint* attached; // points merged into this representative
    float rawSize; // M
    std::uint32_t flags; // kAbsorbed, kAccepted
};

inline constexpr std::uint32_t kAbsorbed = 1;
inline constexpr std::uint32_t kAccepted = 2;

struct LeafSample {
    Vector4f p; // position and size s
    LeafSample* previous; // the representative chain, newest first
    LeafSample* link; // bucket or attached-list link
    LeafSample* attached; // samples merged into this representative
    float rawSize; // M
    float factor; // a
    float confidence; // c
    std::uint32_t camera;
};

struct CameraScratch {
    Vector4f sum;
    CameraScratch* link;
    std::uint32_t stamp;
    std::uint32_t count;
    std::uint32_t camera;
    float confidenceSum;
    float factorSum;
};

struct CameraCount {
    std::uint32_t observations;
    std::uint32_t running;
};

struct CellCount {
    std::uint32_t count;
    float smallest;
};

struct BucketList {
    FusedPoint* head;
    FusedPoint* tail;
};

inline constexpr std::uint64_t kCollectorPage = 65536;

// One per thread of the collection.
struct CollectorAccumulator {
    ChunkedArray<LeafSample, kCollectorPage> leafSamples;
    ChunkedArray<FusedPoint, kCollectorPage> fused;
    ChunkedArray<PointObservation, kCollectorPage> observations;
    GrowableArray<CameraScratch> scratch;
    GrowableArray<LeafSample*> leafBuckets;
    GrowableArray<CameraCount> cameraCounts;
    GrowableArray<FusedPoint*> pending;
    PositionHash hash;
    GrowableArray<std::uint8_t> readBuffer;
    GrowableArray<CellCount> cellCounts;
    PointObservation* spare = nullptr;
    FusedPoint* acceptedHead = nullptr;
    FusedPoint* acceptedTail = nullptr;
    std::uint32_t acceptedCount = 0;
    std::uint32_t firstOutput = 0;
    float leafLowest = 0;
    float leafFactor = 0;
    std::uint32_t leafLastBucket = 0;
    Vector4f boundsMin{1e38f, 1e38f, 1e38f, 1e38f};
    Vector4f boundsMax{-1e38f, -1e38f, -1e38f, -1e38f};
    std::uint32_t stamp = 1;

    HRESULT newObservation(PointObservation** out);
};

using RepresentativeFunction = Vector4f (*)(const FusedPoint& point);

// The mean position of the observations weighted by n / (1 + c + c^2 / 2),
// c = 10 (mean raw size / M - 0.9999); one observation gives its mean.
Vector4f weightedRepresentative(const FusedPoint& point);
// The mean position of the observation with the smallest mean raw size (the
// first on ties).
Vector4f smallestRepresentative(const FusedPoint& point);

class SampleCollector {
public:
    SampleCollector();
    ~SampleCollector();
    SampleCollector(const SampleCollector&) = delete;
    SampleCollector& operator=(const SampleCollector&) = delete;

    // Copies the parameters, chooses the size and representative functions,
    // reads the camera count and keeps the anchor (copied when given).
    void prepare(const MvsGeometryParams& params, IDepthSampleSource* depthSamples, ILeafDataTable* residentImages,
                 const GridAnchor* anchor, IProgressReportCallback* progress);

    // The sample-set path: the box (fixed) or everything; weight base 1.
    // S_OK at once when no leaf is selected.
    HRESULT collectSamplesInBox(const Vector4f* boxMin, const Vector4f* boxMax);

    // Leaves of the tree that overlap the box (touching is not enough), in
    // tree order, appended to `out`.
    static HRESULT selectLeavesInBox(IDepthSampleSource* samples, const Vector4f& boxMin, const Vector4f& boxMax,
                                     GrowableArray<std::uint32_t>& out);

    // The stage sequence over the selected leaves (the cell-grid path sets
    // the box, the fixed flag, the weight base, the mask and the leaves).
    HRESULT runSampleCollection(ILeafLoadScheduler* scheduler);

    // The accepted points as a sample set: points, radii, one list of pairs
    // per observing camera, bounds and grid (stage 0x1036).
    HRESULT fillSampleSet(SampleSetData& out);

    // --- set by the cell-grid path before runSampleCollection ---
    Vector4f boxMin{};
    Vector4f boxMax{};
    bool boxFixed = false;
    float weightBase = 1.0f;
    const std::uint8_t* mask = nullptr; // one byte per block, or none
    std::uint64_t maskLength = 0;
    GrowableArray<std::uint32_t> selectedLeaves;

    // --- results ---
    std::uint32_t accumulatorCount() const { return accumulatorCount_; }
    CollectorAccumulator& accumulator(std::uint32_t i) { return accumulators_[i]; }
    // Total accepted points over the accumulators.
    std::uint64_t acceptedCount() const;
    // Summed over the accumulators: the accepted observations of a camera.
    std::uint64_t cameraObservationCount(std::uint32_t camera) const;
    // The accepted points in accumulator and list order; stops at a failure.
    template <class F>
    HRESULT forEachAccepted(F f) const
    {
        for (std::uint32_t a = 0; a < accumulatorCount_; ++a) {
            for (const FusedPoint* p = accumulators_[a].acceptedHead; p; p = p->link) {
                const HRESULT hr = f(*p);
                if (FAILED(hr))
                    return hr;
            }
        }
        return S_OK;
    }
    // The team the collection runs on: the one the calling thread was
    // handed when the collection began, one thread per accumulator.
    ParallelTeam team() const { return team_; }
    std::uint32_t cameraCount() const { return cameraCount_; }
    const CollectorGrid& grid() const { return grid_; }
    const CollectorBounds& bounds() const { return bounds_; }
    float minimalSampleDistance() const { return params_.minimalSampleDistance; }
    float occupancyFactor() const { return params_.occupancyFactor; }
    bool hasAnchor() const { return hasAnchor_; }
    const GridAnchor& anchor() const { return anchor_; }
    IDepthSampleSource* depthSamples() const { return samples_; }
    IProgressReportCallback* progress() const { return progress_; }
    float finestCell() const { return bounds_.finestCell; }

    // Frees the accumulators (the caller does so once its arrays are filled).
    void freeAccumulators();

private:
    HRESULT initAccumulators();
    HRESULT collectLeaves(ILeafLoadScheduler* scheduler);
    HRESULT collectLeaf(CollectorAccumulator& acc, ILeafLoadScheduler* scheduler, std::uint32_t leaf);
    HRESULT extractDepthMapSamples(CollectorAccumulator& acc, IUnknown* data, const DepthSampleBlock& block,
                                   std::uint32_t camera, const DepthSampleLeaf& leaf);
    HRESULT extractScanSamples(CollectorAccumulator& acc, IUnknown* data, const DepthSampleBlock& block,
                               std::uint32_t camera);
    HRESULT addLeafSample(CollectorAccumulator& acc, const Vector4f& p, float rawSize, float confidence, float factor,
                          std::uint32_t camera);
    HRESULT emitFusedPoints(CollectorAccumulator& acc, LeafSample* chain);
    HRESULT mergeFusedPoints();
    HRESULT resolveRepresentatives();
    HRESULT buildLevelIndex();
    HRESULT filterBySupport();
    void markIfSupported(CollectorAccumulator& acc, FusedPoint* p, float strength, float minimal,
                         const Vector4f& origin, const Vector4f& extent);
    void accept(CollectorAccumulator& acc, FusedPoint* point);
    std::uint32_t levelOf(float rawSize) const;
    float levelCell(std::uint32_t level) const;
    HRESULT runStage(std::uint32_t code, float weight, HRESULT (SampleCollector::*stage)());
    void setSampleSetFrame(SampleSetData& out, std::uint64_t acceptedPoints);
    HRESULT sizeSampleSet(SampleSetData& out, std::uint64_t acceptedPoints);
    void writeSampleSet(SampleSetData& out);
    HRESULT report(std::uint32_t done, std::uint32_t total);
    FusedPoint* fusedAt(std::uint64_t run, std::uint64_t offset);

    // Where a selected leaf's fused points lie: the accumulator whose worker
    // collected the leaf and the run of that accumulator's fused points.
    struct LeafRun {
        std::uint32_t accumulator;
        std::uint64_t first;
        std::uint64_t count;
    };

    MvsGeometryParams params_{};
    SampleSizeFunction sizeFunction_{};
    RepresentativeFunction representative_ = weightedRepresentative;
    float decimation_ = 1.0f;
    float mergeRatio_ = 2.0f;
    float supportRadius_ = 3.0f; // R
    GridAnchor anchor_{};
    bool hasAnchor_ = false;
    IDepthSampleSource* samples_ = nullptr;
    ILeafDataTable* table_ = nullptr;
    IProgressReportCallback* progress_ = nullptr;
    std::uint32_t cameraCount_ = 0;
    CollectorBounds bounds_{};
    CollectorGrid grid_{};
    ScaleBuckets buckets_{};
    ParallelTeam team_ = ParallelTeam::one();
    std::unique_ptr<CollectorAccumulator[]> accumulators_;
    std::uint32_t accumulatorCount_ = 0;
    std::atomic<std::uint64_t> pointCount_{0}; // N
    LevelKeyHash levelIndex_;
    std::uint32_t leafTotal_ = 0;
    GrowableArray<LeafRun> leafRuns_; // by place in the selected list
    GrowableArray<std::uint64_t> runStart_; // the runs' first points in that order; the total last
};

// A sample set collected over the whole model or a box (stage weight base
// 1): part index 0x80000000, bounds of the samples, grid from the
// occupancy factor. E_POINTER for a null output; E_INVALIDARG for a null
// object or table; the collector's failures.
HRESULT createSampleSet(ISampleSet** out, const Vector4f* boxMin, const Vector4f* boxMax,
                        const MvsGeometryParams& params, IDepthSampleSource* depthSamples,
                        ILeafDataTable* residentImages, IProgressReportCallback* progress);

} // namespace vm
