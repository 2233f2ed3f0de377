// Measures of a model stored as parts and of a reconstruction's tie points,
// each one pass over the data that leaves it as it was: the bounding box,
// the mean edge length, the surface area without border triangles and
// over-long triangles, and the typical depth at which the cameras see their
// points (the 3-D view's default scale).
//
// Run on the calling thread; the models are only read.
#pragma once

#include "applications/core/geometry/mesh_triangle.h"
#include "applications/core/math/matrix.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/document/modelstore/model_object.h"
#include "applications/document/modelstore/reconstruction_container.h"

#include <cstdint>

namespace vm {

// The union of the parts' geometry boxes, from min (+FLT_MAX, ...) and max
// (-FLT_MAX, ...); fourth components 1. Written on failure too, as far as
// the parts were read. E_INVALIDARG without model or box; the first failure
// of the part list.
HRESULT computeModelBounds(IReconstruction* model, PartBox* out);

// Sum over the triangles of |a - c| + |a - b| + |c - b| (float lengths,
// summed in double): every edge counted once per triangle.
double triangleEdgeLengthSum(const Float4* positions, const MeshTriangle* triangles, std::uint64_t triangleCount);

// Half the sum, over the triangles whose mask byte is 0 (null mask: all),
// of the largest component of |(b - a) x (c - a)|: each triangle projected
// onto the coordinate plane it faces most.
double projectedArea(const Float4* positions, const MeshTriangle* triangles, std::uint64_t triangleCount,
                     const std::uint8_t* mask);

// Total edge length / 3 x triangle count over every part, 0 without
// triangles. A failure (part, mesh, progress sink) stops the loop and is
// returned; the result is still formed from what was summed. The sink gets
// (parts done, part count) after each part.
HRESULT meanEdgeLength(IReconstruction* model, IProgressReportCallback* progress, double* out);

// The projected area of every part in the model's frame, without border
// triangles (all three corners outside the model box shrunk by 0.001 of its
// size on every side, and all three with a negative link word) and without
// triangles with an edge longer than `edgeLimit`, both judged in the
// model's turned frame on a turned copy of each part's geometry: the model
// is never changed, not even for a while.
HRESULT measureSurfaceArea(float edgeLimit, IReconstruction* model, IProgressReportCallback* progress, double* out);

// One camera of the typical depth: a point's depth is the fourth component
// of worldToView (row-major, column vectors) times (X, Y, Z, 1), divided by
// depthScale.
struct DepthCamera {
    Matrix4 worldToView;
    double depthScale = 1.0;
};

// The points a camera sees: indices[first .. first + count) into the points.
struct CameraPointList {
    std::uint32_t camera;
    std::uint32_t first;
    std::uint32_t count;
};

struct DepthPointLists {
    const Float4* points = nullptr;
    std::uint32_t pointCount = 0;
    const std::uint32_t* indices = nullptr;
    std::uint64_t indexCount = 0;
    const CameraPointList* lists = nullptr;
    std::uint32_t listCount = 0;
};

// Per camera list the k-th smallest depth of its points, k = floor(n / 4)
// of the n points kept (with a region box only those strictly inside it);
// the result is the mean of these weighted by n. S_FALSE and 0 when no
// camera keeps a point. E_INVALIDARG without cameras, observations or out,
// and for a list, point index or camera index out of range.
HRESULT estimateTypicalDepth(const DepthCamera* cameras, std::uint32_t cameraCount, const DepthPointLists* observations,
                             const ReconstructionRegionBox* region, float* out);

} // namespace vm
