// Camera ray votes on a part's tetrahedralisation: every camera casts a ray
// from its centre to each of its samples. A ray adds its weight (times
// 4096, as a 64-bit fixed-point value) to every face it crosses between
// the sample and the camera (free space, in the direction away from the
// camera), to the source weight of the tetrahedron holding the camera or
// where the ray leaves the hull (outside), and to the sink weight of the
// tetrahedron a few sample sizes behind the sample (inside).
//
// Beside the rays, one thread per camera projects the camera's samples into
// its image, triangulates them in 2-D and keeps the centroids of the short
// triangles in the tetrahedralisation's imageTriangleCentroids, which the
// facet weights of the cut read.
//
// Runs in the part pipeline's round-down mode on every thread (the votes
// open a RoundDownScope in each worker): every float-to-integer conversion
// is an explicit floor or trunc. Weights are added with relaxed atomic
// 64-bit additions, so the result does not depend on thread timing; vertex
// tetrahedron references and locator cells are relaxed atomic 32-bit hints.
#pragma once

#include "applications/core/containers/growable_array.h"
#include "applications/core/math/matrix.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/mvs/fusion/sample_set.h"
#include "applications/mvs/fusion/sample_size_function.h"
#include "applications/mvs/records/calculation_records.h"
#include "applications/mvs/samples/depth_sample_object.h"
#include "applications/mvs/surface/graph_cut.h"
#include "applications/mvs/surface/sweep_triangulator.h"
#include "applications/mvs/tetra/part_geometry_context.h"
#include "applications/mvs/tetra/part_tetrahedralization.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

// A camera's cell of samples: its box, how many samples and where they
// start in the loaded arrays.
struct RayVoteCell {
    Vector4f min;
    Vector4f max;
    std::uint32_t count;
    std::uint32_t first;
    std::uint32_t reserved[2];
};
static_assert(sizeof(RayVoteCell) == 48);

// (key of x/z, key of y/z, projected index, sample index).
struct RayVoteSortRecord {
    std::uint32_t keyX;
    std::uint32_t keyY;
    std::uint32_t projected;
    std::uint32_t sample;
};
static_assert(sizeof(RayVoteSortRecord) == 16);

// The per-camera arrays, grown to the largest camera seen and reused.
struct RayVoteScratch {
    GrowableArray<Vector4f> positions; // x, y, z, size
    GrowableArray<float> weights;
    GrowableArray<RayVoteCell> cells;
    GrowableArray<RayVoteSortRecord> sort[2];
    GrowableArray<Vector4f> projected; // x/z, y/z, size, size / z
    GrowableArray<SweepPoint> points;
};

struct RayVoteContext {
    Vector4f outerMin{}, outerMax{}; // B0: the tetrahedralisation's box
    Vector4f shrunkMin{}, shrunkMax{}; // B0 shrunk by C / 64
    Vector4f innerMin{}, innerMax{}; // B1: the working box
    float locatorScale = 0.0f;       // locator cells per unit length
    std::uint32_t locatorDims[3] = {0, 0, 0}; // highest cell coordinate per axis
    std::uint64_t locatorStride[3] = {1, 1, 1};
    Vector4f gridOrigin{}, cellSize{};
    float halfCell = 0.0f;
    Vector4f innerCentre{}, innerHalf{};
    PartTetrahedralization* tetra = nullptr; // borrowed
    PartGeometryContext* part = nullptr;     // borrowed
    RayVoteScratch scratch;
    SweepTriangulator triangulator;
    ISampleSet* samples = nullptr;              // borrowed
    IDepthSampleSource* depthSamples = nullptr; // borrowed
    IProgressReportCallback* progress = nullptr; // borrowed, may be null
    float params[16] = {};                      // the geometry parameters from the detail mode on
    SampleSizeFunction sampleSize;
    float minimalSampleDistance = 0.0f;
    float behindDistance = 4.0f; // k_b, in sample sizes
    float edgeFactor2D = 2.0f / 3.0f;
    float edgeFactor3D = 5.0f / 3.0f;
    std::uint64_t capacityHint = 0;
};

// Fills the context for one part: boxes from the tetrahedralisation (B0 its
// reach box, B1 its working box), the locator grid, the grid (O, C), the
// borrowed objects and the parameters. E_POINTER for a null sample source
// or depth-sample object.
HRESULT buildRayVoteContext(RayVoteContext& context, const GraphCutConstants& constants,
                            const MvsGeometryParams& params, IDepthSampleSource* depthSamples, ISampleSet* samples,
                            PartTetrahedralization& tetra, PartGeometryContext& part, const Vector4f& gridOrigin,
                            const Vector4f& cellSize, IProgressReportCallback* progress);

// The stage: every camera's rays and image triangles. 0; the first failing
// code of the depth-sample object, the sample source, the progress sink, an
// allocation or the triangulation. Weights already added stay.
HRESULT castCameraRayVotes(RayVoteContext& context, const GraphCutConstants& constants,
                           const MvsGeometryParams& params, IDepthSampleSource* depthSamples);

// The cameras with samples whose frustum meets B1 (visible), and those that
// do not but have a non-empty observation list in the part (hidden), each
// in ascending order.
HRESULT classifyCamerasByFrustum(RayVoteContext& context, GrowableArray<std::uint32_t>& visible,
                                 GrowableArray<std::uint32_t>& hidden);

// Projects the camera's n loaded samples (scratch arrays) into its image,
// triangulates them and inserts the centroids of the short triangles into
// the tetrahedralisation's imageTriangleCentroids. 1 when fewer than 10
// samples project (or n is 0), 0 when done, E_OUTOFMEMORY.
HRESULT collectImageTriangles(RayVoteContext& context, const DepthSampleCamera& camera, std::uint32_t n,
                              std::uint32_t cellCount);

// Stable radix sorts of n records by keyX, respectively keyY: three passes
// on bits 0-10, 11-21 and 22-31; the result lands in `second`, `first` is
// used as scratch.
void radixSortKeyX(RayVoteSortRecord* first, RayVoteSortRecord* second, std::uint32_t n);
void radixSortKeyY(RayVoteSortRecord* first, RayVoteSortRecord* second, std::uint32_t n);

// The sort key of a float: ascending keys are ascending values.
inline std::uint32_t floatSortKey(float value)
{
    std::uint32_t bits;
    __builtin_memcpy(&bits, &value, sizeof bits);
    return (bits & 0x80000000u) ? ~bits : (bits | 0x80000000u);
}

// One ray from camera centre X to sample P (w = its size) with weight w.
void castSampleRay(RayVoteContext& context, const Vector4f& X, const Vector4f& P, float weight);
// One ray from X to the vertex at exactly P.
void castObservationRay(RayVoteContext& context, const Vector4f& X, const Vector4f& P, float weight);

// The tetrahedron holding `point`, walked to from `start` across the face
// with the most negative orientation; at most as many steps as there are
// tetrahedra. False when the walk ran out of steps (no vote is cast then).
bool locateTetrahedron(const PartTetrahedralization& tetra, std::uint32_t start, const Vector4f& point,
                       std::uint32_t* out);

} // namespace vm
