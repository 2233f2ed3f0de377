// The rough depth image of one view made from the sparse reconstruction: the
// tie points seen in the image are projected into it, triangulated in the
// image plane, and each triangle is drawn with its inverse depth
// interpolated linearly, so depths are perspective-correct across it.
// Pixels no usable triangle covers hold 0.
//
// Threads: every call works on its own buffers; a tie-point source is
// read-only once made and may be shared by all threads.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/containers/counted_buffer.h"
#include "applications/core/image/image_source.h"
#include "applications/core/math/pinhole_camera.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/numerics/planar_triangulation.h"
#include "applications/mvs/depthmaps/mvs_camera.h"
#include "applications/mvs/depthmaps/point_visibility_lists.h"

#include <cstdint>

namespace vm {

// In-memory point camera lists over copies of the given arrays; `tracks`
// holds one entry per point. E_INVALIDARG when a record, point index or track reaches
// outside its array; null arrays are allowed with a count of 0.
struct TiePointArrays {
    const TiePoint* points = nullptr;
    std::uint32_t pointCount = 0;
    const std::uint32_t* indices = nullptr;
    std::uint64_t indexCount = 0;
    const TiePointObservations* records = nullptr;
    std::uint32_t recordCount = 0;
    const TiePointTrack* tracks = nullptr;
    const std::uint32_t* trackImages = nullptr;
    std::uint64_t trackImageCount = 0;
};
HRESULT createTiePointSource(IPointCameraLists** out, const TiePointArrays& arrays);

// A vertex of the image-plane triangulation: its position in window pixels,
// its depth and the caller's index at byte 32. The link fields belong to the
// triangulator while it runs.
struct DepthVertex {
    float u;
    float v;
    float depth;
    float unused;
    void* binLink;
    void* frontLink;
    std::int32_t index;
    std::uint8_t padding[12];
};
static_assert(sizeof(DepthVertex) == 48);
static_assert(offsetof(DepthVertex, index) == 32);

// The kept tie points of the view's image as vertices, in order, with
// indices from 0: depth > 0, 0 < u < window width, 0 < v < window height
// (strict) and a track of at least `minTrackLength` images; depth at least
// 1e-8. E_INVALIDARG for a null source; the source's failures unchanged;
// E_FAIL when its arrays refer outside themselves.
HRESULT collectTiePointVertices(const MvsCamera& view, std::uint32_t minTrackLength, IPointCameraLists* tiePoints,
                                CountedBuffer<DepthVertex>& vertices);

// Draws one triangle into `depth` (width x height, row-major). Each corner is
// (x, y, inverse depth) with the pixel centres at integer positions: rows
// ceil(max(top, 0)) up to ceil(min(bottom, height)) - 1, on each row the
// pixels ceil(left) <= x < ceil(right) with both sides clamped to [0, width].
void rasteriseDepthTriangle(float* depth, std::int32_t width, std::int32_t height, const float corners[3][3]);

// Clears `depth` to 0 and draws every triangle whose corners are real
// vertices (index not -1) and whose edges are all at most `maxEdge` long,
// the corners at (u - 0.5, v - 0.5, 1 / depth).
void drawDepthTriangles(float* depth, std::int32_t width, std::int32_t height, const DepthVertex* const* triangles,
                        std::uint64_t triangleCount, float maxEdge);

// Fills `planar` with one zeroed planar vertex per depth vertex: (u, v) as
// the position, depth as the first carried value, the array index as index.
HRESULT planarFromDepthVertices(const DepthVertex* vertices, std::uint64_t count,
                                CountedBuffer<PlanarVertex>& planar);

// Triangulates the vertices in the image plane and draws the triangles into
// `depth` as drawDepthTriangles does. Fewer than three vertices, or input
// without area, give a buffer of zeros. The vertices are left as they were.
HRESULT interpolateTiePointDepth(const DepthVertex* vertices, std::uint64_t count, float* depth, std::int32_t width,
                                 std::int32_t height, float maxEdge);

// The tie-point depth image of image `image`: `output` (a raster image of
// ours) becomes width x height single floats, 0 where no triangle with
// edges of at most half the larger side covers the pixel. `camera` is the
// whole image's pinhole camera. A given sink is told ReportProgress(1, 1)
// at the end; its failure is answered. E_INVALIDARG for a null output or
// source or a size that is not positive; failures of the source, the
// triangulation and the allocations unchanged.
HRESULT renderTiePointDepth(IRasterImage* output, std::uint32_t image, std::int32_t width, std::int32_t height,
                            const PinholeCamera& camera, std::uint32_t minTrackLength, IPointCameraLists* tiePoints,
                            IProgressReportCallback* progress);

} // namespace vm
