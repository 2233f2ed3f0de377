/*
 * Turns the tie points that one image observes into a depth image. renderTiePointDepth sets up the
 * camera, collectTiePointVertices projects and filters the image's points,
 * interpolateTiePointDepth triangulates them in the image plane, and the resulting triangles are
 * drawn row by row. Depth is carried as its inverse while it is interpolated, and a pixel that no
 * triangle covers stays 0. TiePointSource stands apart from that path: it validates plain arrays
 * and serves them through the interface the collector reads.
 */
#include "applications/mvs/depthmaps/tie_point_depth.h"

#include "applications/imaging/image/raster_image.h"
#include "applications/numerics/planar_triangulation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vm {

namespace {

class TiePointSource final : public ComObject<TiePointSource, IPointCameraLists> {
public:
    // The checks all run before the first assign, so bad input leaves the members untouched. A
    // null pointer is accepted only with a zero count, and tracks must have one entry for each
    // point.
    HRESULT init(const TiePointArrays& a)
    {
        if ((!a.points && a.pointCount) || (!a.indices && a.indexCount) || (!a.records && a.recordCount) ||
            (!a.tracks && a.pointCount) || (!a.trackImages && a.trackImageCount))
            return E_INVALIDARG;
        // The sum is formed in 64 bits: first 4294967295 with count 2 compares as 4294967297
        // instead of wrapping to 1. A range may end exactly at indexCount.
        for (std::uint32_t r = 0; r < a.recordCount; ++r)
            if (std::uint64_t{a.records[r].first} + a.records[r].count > a.indexCount)
                return E_INVALIDARG;
        for (std::uint64_t i = 0; i < a.indexCount; ++i)
            if (a.indices[i] >= a.pointCount)
                return E_INVALIDARG;
        for (std::uint32_t p = 0; p < a.pointCount; ++p)
            if (std::uint64_t{a.tracks[p].first} + a.tracks[p].count > a.trackImageCount)
                return E_INVALIDARG;
        VM_RETURN_IF_FAILED(lists_.points.assign(a.points, a.pointCount));
        VM_RETURN_IF_FAILED(lists_.indices.assign(a.indices, a.indexCount));
        VM_RETURN_IF_FAILED(lists_.records.assign(a.records, a.recordCount));
        VM_RETURN_IF_FAILED(arrays_.entries.assign(a.tracks, a.pointCount));
        VM_RETURN_IF_FAILED(arrays_.cameras.assign(a.trackImages, a.trackImageCount));
        return S_OK;
    }

    HRESULT GetPoints(const TiePoint** points, std::uint32_t* count) override
    {
        return lists_.getPoints(points, count);
    }
    HRESULT GetIndices(const std::uint32_t** indices, std::uint64_t* count) override
    {
        return lists_.getIndices(indices, count);
    }
    HRESULT GetCameraRecords(const TiePointObservations** records, std::uint32_t* count) override
    {
        return lists_.getCameraRecords(records, count);
    }
    HRESULT GetReserved() override { return E_NOTIMPL; }
    const PointCameraArrays* GetPointCameras() override { return &arrays_; }

private:
    PointListArrays lists_;
    PointCameraArrays arrays_;
};

struct Projected {
    float u, v, depth;
};

// q = x C0 + y C1 + z C2 + w C3 with the projection's columns; component 3
// is the depth.
Projected project(const MvsCamera& view, const TiePoint& p)
{
    const float* c = view.derived.projection;
    float q[4];
    for (int i = 0; i < 4; ++i)
        q[i] = p.x * c[i] + p.y * c[4 + i] + p.z * c[8 + i] + p.w * c[12 + i];
    return {q[0] / q[3], q[1] / q[3], q[3]};
}

struct EdgePoint {
    float x;
    float inverse;
};

// The edge from a to b at row y (a[1] < b[1]).
EdgePoint onEdge(const float* a, const float* b, float y)
{
    // The edge must rise in y, since equal rows would divide by zero. From (0, 0) with inverse 0.5
    // to (10, 4) with inverse 0.1, row 1 gives t = 0.25, x = 2.5 and inverse 0.4.
    const float t = (y - a[1]) / (b[1] - a[1]);
    return {a[0] + t * (b[0] - a[0]), a[2] + t * (b[2] - a[2])};
}

} // namespace

HRESULT createTiePointSource(IPointCameraLists** out, const TiePointArrays& arrays)
{
    return createObject<IPointCameraLists, TiePointSource>(out, arrays);
}

// Yields one vertex for each observation of this image that passes the filter. Ranges are checked
// here too, since the interface may be backed by something other than TiePointSource.
HRESULT collectTiePointVertices(const MvsCamera& view, std::uint32_t minTrackLength, IPointCameraLists* tiePoints,
                                CountedBuffer<DepthVertex>& vertices)
{
    if (!tiePoints)
        return E_INVALIDARG;
    const TiePoint* points = nullptr;
    std::uint32_t pointCount = 0;
    const std::uint32_t* indices = nullptr;
    std::uint64_t indexCount = 0;
    const TiePointObservations* records = nullptr;
    std::uint32_t recordCount = 0;
    VM_RETURN_IF_FAILED(tiePoints->GetCameraRecords(&records, &recordCount));
    VM_RETURN_IF_FAILED(tiePoints->GetPoints(&points, &pointCount));
    VM_RETURN_IF_FAILED(tiePoints->GetIndices(&indices, &indexCount));
    const PointCameraArrays* arrays = tiePoints->GetPointCameras();
    if (!arrays || arrays->entries.size() < pointCount)
        return E_FAIL;
    const TiePointTrack* tracks = arrays->entries.data();

    const auto width = static_cast<float>(view.windowWidth);
    const auto height = static_cast<float>(view.windowHeight);
    auto kept = [&](std::uint32_t index, Projected* out) {
        const TiePoint& point = points[index];
        if (tracks[index].count < minTrackLength)
            return false;
        const Projected p = project(view, point);
        // The borders themselves are excluded. Written as a negated conjunction, the test also
        // drops NaN, for which these comparisons are false.
        if (!(p.depth > 0.0f && p.u > 0.0f && p.u < width && p.v > 0.0f && p.v < height))
            return false;
        *out = p;
        return true;
    };
    // Two passes over the view's records: count, then fill.
    std::uint64_t count = 0;
    // Both passes apply the same filter to the same data, so the second writes exactly the entries
    // the first one counted.
    for (int pass = 0; pass < 2; ++pass) {
        std::uint64_t n = 0;
        for (std::uint32_t r = 0; r < recordCount; ++r) {
            const TiePointObservations& record = records[r];
            if (record.imageIndex != static_cast<std::uint32_t>(view.imageIndex))
                continue;
            if (std::uint64_t{record.first} + record.count > indexCount)
                return E_FAIL;
            for (std::uint32_t k = 0; k < record.count; ++k) {
                const std::uint32_t index = indices[record.first + k];
                if (index >= pointCount)
                    return E_FAIL;
                Projected p{};
                if (!kept(index, &p))
                    continue;
                if (pass == 1) {
                    DepthVertex& vertex = vertices[n];
                    std::memset(&vertex, 0, sizeof vertex);
                    vertex.u = p.u;
                    vertex.v = p.v;
                    vertex.depth = std::max(p.depth, 1e-8f);
                    // The index is the position in the output, not the tie point's: if the second
                    // of three points is dropped, the others get 0 and 1.
                    vertex.index = static_cast<std::int32_t>(n);
                }
                ++n;
            }
        }
        if (pass == 0) {
            count = n;
            if (count > 0x7FFFFFFFu)
                return E_INVALIDARG;
            VM_RETURN_IF_FAILED(vertices.reallocate(count));
        }
    }
    return S_OK;
}

// Each corner is x, y and inverse depth, with whole numbers at pixel centres. Covered pixels are
// overwritten without comparing depths, so where triangles overlap the last one drawn wins.
void rasteriseDepthTriangle(float* depth, std::int32_t width, std::int32_t height, const float corners[3][3])
{
    const float* c[3] = {corners[0], corners[1], corners[2]};
    std::sort(c, c + 3, [](const float* a, const float* b) { return a[1] < b[1]; });
    const float* top = c[0];
    const float* mid = c[1];
    const float* bottom = c[2];
    if (!(bottom[1] > top[1]))
        return;
    const auto w = static_cast<float>(width);
    const auto h = static_cast<float>(height);
    // Rows start at or after the top corner and end strictly before the bottom one: y from 1.2 to
    // 4.0 covers rows 2 and 3.
    const auto firstRow = static_cast<std::int64_t>(std::ceil(std::max(top[1], 0.0f)));
    const auto endRow = static_cast<std::int64_t>(std::ceil(std::min(bottom[1], h)));
    for (std::int64_t row = firstRow; row < endRow; ++row) {
        const auto y = static_cast<float>(row);
        EdgePoint a = onEdge(top, bottom, y);
        // a follows the long edge, b the upper or the lower short edge. Edges of zero height never
        // reach onEdge: with a flat top no row lies before mid, and a flat bottom falls back to
        // mid itself.
        EdgePoint b = (y < mid[1]) ? onEdge(top, mid, y) : (bottom[1] > mid[1] ? onEdge(mid, bottom, y)
                                                                              : EdgePoint{mid[0], mid[2]});
        if (a.x > b.x)
            std::swap(a, b);
        // The same half-open rule applies across: x from 2.3 to 5.0 covers pixels 3 and 4, so
        // triangles on either side of a shared edge do not both draw its pixels.
        const auto x0 = static_cast<std::int64_t>(std::ceil(std::clamp(a.x, 0.0f, w)));
        const auto x1 = static_cast<std::int64_t>(std::ceil(std::clamp(b.x, 0.0f, w)));
        const float span = b.x - a.x;
        float* line = depth + row * static_cast<std::int64_t>(width);
        for (std::int64_t x = x0; x < x1; ++x) {
            // t is measured from the unclipped edge, so cutting the span at the image border does
            // not shift the depths.
            const float t = span > 0.0f ? (static_cast<float>(x) - a.x) / span : 0.0f;
            // Inverse depth, not depth, varies linearly across the image of a flat triangle.
            // Halfway between depths 2 and 4 the result is 1 / 0.375 = 2.67, not 3.
            line[x] = 1.0f / (a.inverse + t * (b.inverse - a.inverse));
        }
    }
}

void drawDepthTriangles(float* depth, std::int32_t width, std::int32_t height, const DepthVertex* const* triangles,
                        std::uint64_t triangleCount, float maxEdge)
{
    std::fill(depth, depth + static_cast<std::int64_t>(width) * height, 0.0f);
    for (std::uint64_t t = 0; t < triangleCount; ++t) {
        const DepthVertex* const* corner = triangles + 3 * t;
        if (corner[0]->index == -1 || corner[1]->index == -1 || corner[2]->index == -1)
            continue;
        bool shortEdges = true;
        for (int e = 0; e < 3; ++e) {
            const DepthVertex& p = *corner[e];
            const DepthVertex& q = *corner[(e + 1) % 3];
            // One edge longer than maxEdge drops the whole triangle, which keeps depth from being
            // stretched over wide gaps between points.
            shortEdges = shortEdges && std::hypot(p.u - q.u, p.v - q.v) <= maxEdge;
        }
        if (!shortEdges)
            continue;
        float corners[3][3];
        for (int k = 0; k < 3; ++k) {
            // Moves pixel centres from half to whole numbers: u = 10.5 becomes 10, the centre of
            // column 10.
            corners[k][0] = corner[k]->u - 0.5f;
            corners[k][1] = corner[k]->v - 0.5f;
            corners[k][2] = 1.0f / corner[k]->depth;
        }
        rasteriseDepthTriangle(depth, width, height, corners);
    }
}

HRESULT planarFromDepthVertices(const DepthVertex* vertices, std::uint64_t count,
                                CountedBuffer<PlanarVertex>& planar)
{
    VM_RETURN_IF_FAILED(planar.reallocate(count));
    for (std::uint64_t i = 0; i < count; ++i) {
        std::memset(&planar[i], 0, sizeof(PlanarVertex));
        planar[i].x = vertices[i].u;
        planar[i].y = vertices[i].v;
        planar[i].carried[0] = vertices[i].depth;
        // The position in the array replaces any index the vertex had, so the way back is a plain
        // lookup. The caller must keep count within the signed 32-bit range.
        planar[i].index = static_cast<std::int32_t>(i);
    }
    return S_OK;
}

HRESULT interpolateTiePointDepth(const DepthVertex* vertices, std::uint64_t count, float* depth, std::int32_t width,
                                 std::int32_t height, float maxEdge)
{
    std::fill(depth, depth + static_cast<std::int64_t>(width) * height, 0.0f);
    // Fewer than three vertices never make a triangle; the triangulator is
    // not asked (the array may be empty).
    if (count < 3)
        return S_OK;
    if (count > 0x7FFFFFFFu)
        return E_INVALIDARG;
    CountedBuffer<PlanarVertex> planar;
    VM_RETURN_IF_FAILED(planarFromDepthVertices(vertices, count, planar));
    Holder<ITriangulator2D> triangulator;
    VM_RETURN_IF_FAILED(createTriangulator2D(triangulator.put()));
    const HRESULT hr = triangulator->triangulate(planar.data(), static_cast<std::uint32_t>(count), nullptr, 0);
    if (FAILED(hr))
        return hr;
    if (hr == S_FALSE)
        return S_OK;
    const std::uint32_t triangleCount = triangulator->getTriangleCount();
    CountedBuffer<const PlanarVertex*> corners;
    VM_RETURN_IF_FAILED(corners.reallocate(3 * std::uint64_t{triangleCount}));
    VM_RETURN_IF_FAILED(triangulator->getTriangles(corners.data(), triangleCount));
    // Back from the triangulator's records to the caller's vertices by index.
    static const DepthVertex artificial = [] {
        DepthVertex v{};
        v.index = -1;
        return v;
    }();
    CountedBuffer<const DepthVertex*> triangles;
    VM_RETURN_IF_FAILED(triangles.reallocate(corners.size()));
    for (std::uint64_t k = 0; k < corners.size(); ++k) {
        const std::int32_t index = corners[k]->index;
        // Negative indices mark vertices the triangulator added. They all map to one shared record
        // whose index is -1, which drawDepthTriangles skips.
        triangles[k] = index < 0 ? &artificial : &vertices[index];
    }
    drawDepthTriangles(depth, width, height, triangles.data(), triangleCount, maxEdge);
    return S_OK;
}

HRESULT renderTiePointDepth(IRasterImage* output, std::uint32_t image, std::int32_t width, std::int32_t height,
                            const PinholeCamera& camera, std::uint32_t minTrackLength, IPointCameraLists* tiePoints,
                            IProgressReportCallback* progress)
{
    if (!output || !tiePoints || width <= 0 || height <= 0)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(
        allocGrayFloatPixels(output, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)));
    CameraDescription source;
    std::memset(&source, 0, sizeof source);
    // This depends on CameraDescription beginning with the layout of PinholeCamera. Width and
    // height are set afterwards, so the copy cannot overwrite them.
    std::memcpy(&source, &camera, sizeof camera);
    source.width = static_cast<std::uint32_t>(width);
    source.height = static_cast<std::uint32_t>(height);
    MvsCamera view;
    std::memset(&view, 0, sizeof view);
    VM_RETURN_IF_FAILED(setupDepthCamera(&view, image, source, ImageSelectionRecord{1, 1, 0, 1.0f, 1.0f, 1}, 1));

    CountedBuffer<DepthVertex> vertices;
    VM_RETURN_IF_FAILED(collectTiePointVertices(view, minTrackLength, tiePoints, vertices));
    CountedBuffer<float> depth;
    VM_RETURN_IF_FAILED(depth.reallocate(static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height)));
    const float maxEdge = 0.5f * static_cast<float>(std::max(width, height));
    VM_RETURN_IF_FAILED(interpolateTiePointDepth(vertices.data(), vertices.size(), depth.data(), width, height, maxEdge));
    // Reported before the pixels are written, so a failing callback returns with no depth copied
    // to the output.
    if (progress)
        VM_RETURN_IF_FAILED(progress->ReportProgress(1, 1));
    // Needs the output's rows to follow one another without padding, since the whole image is
    // copied as one block.
    std::memcpy(output->getPixels(), depth.data(), depth.size() * sizeof(float));
    return S_OK;
}

} // namespace vm
