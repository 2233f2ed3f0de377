/*
 * Turns a finished depth map into diagnostic records for a progress sink: colour images, tie point
 * distances and a triangle mesh. The report functions return S_OK without a sink before building
 * anything. Otherwise they fill local holders or arrays, point a stack record at them and return
 * the sink's answer, so what the record points to is only borrowed for that call. Distances and
 * mesh share one measure, the footprint of a pixel at a given depth, taken from the camera's
 * projection and focal length.
 */
#include "applications/mvs/depthmaps/depth_map_diagnostics.h"

#include "applications/core/math/colour_ramp.h"
#include "applications/core/math/heap_sort.h"
#include "applications/imaging/image/raster_image.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace vm {

namespace {

// The largest finite float. It is what minimum, mean and median hold when no tie point qualifies,
// a case that still succeeds.
constexpr float kNoDistance = 3.4028235e38f;

// The member order matters: applyColumns fills the four floats by index, starting at x.
struct Point4 {
    float x, y, z, w;
};

// q = x C0 + y C1 + z C2 + C3 over the four columns of a block matrix.
Point4 applyColumns(const float* columns, float x, float y, float z)
{
    Point4 q;
    float* out = &q.x;
    for (int r = 0; r < 4; ++r)
        out[r] = x * columns[r] + y * columns[4 + r] + z * columns[8 + r] + columns[12 + r];
    return q;
}

// The world point of window pixel (u, v) at depth d.
Point4 unproject(const MvsCamera& camera, float u, float v, float d)
{
    // Multiplying the pixel by its depth undoes the division by w that projecting makes, so the
    // matrix can be applied to (u d, v d, d) directly.
    Point4 p = applyColumns(camera.derived.backProjection, u * d, v * d, d);
    // A w of 1 needs no division and a w of 0 allows none; the point is then returned undivided.
    if (p.w != 0.0f && p.w != 1.0f) {
        p.x /= p.w;
        p.y /= p.w;
        p.z /= p.w;
    }
    return p;
}

// Depth divided by this value is the width one pixel covers at that depth: at depth 10 with a
// focal length of 2000 it is 0.005.
float focalOf(const MvsCamera& camera) { return camera.derived.intrinsic[0]; }

} // namespace

HRESULT makeDepthSimImages(const DepthSample* samples, std::uint32_t width, std::uint32_t height,
                           IRasterImage** depth, IRasterImage** cost, IRasterImage** texture,
                           IRasterImage** support, IRasterImage** spread)
{
    if (!samples || !depth || !cost || !texture || !support || !spread)
        return E_POINTER;
    const std::uint64_t n = std::uint64_t{width} * height;
    GrowableArray<float> valid;
    // Both bounds start at 0 and see every sample, empty ones included: depths -1, 4 and 9 give
    // the range -1 to 9. Only the percentiles below leave out empty and high-cost samples.
    float low = 0.0f;
    float high = 0.0f;
    for (std::uint64_t i = 0; i < n; ++i) {
        if (samples[i].depth > 0.0f && samples[i].costCode < 128)
            VM_RETURN_IF_FAILED(valid.push(samples[i].depth));
        low = std::fmin(low, samples[i].depth);
        high = std::fmax(high, samples[i].depth);
    }
    // With 250 valid depths the bounds are the sorted entries 12 and 237, so a few outliers can't
    // stretch the colour range.
    if (valid.size() > 100) {
        heapSortFloats(valid.data(), valid.size());
        low = valid[static_cast<std::uint64_t>(0.05 * static_cast<double>(valid.size()))];
        high = valid[static_cast<std::uint64_t>(0.95 * static_cast<double>(valid.size()))];
    }
    IRasterImage** images[5] = {depth, cost, texture, support, spread};
    std::uint32_t* planes[5];
    for (int k = 0; k < 5; ++k) {
        // On a failure here the images made so far stay in the caller's pointers, and the caller
        // still owns them.
        VM_RETURN_IF_FAILED(makeRgba8Image(images[k], width, height));
        planes[k] = static_cast<std::uint32_t*>((*images[k])->getPixels());
    }
    // One index serves samples and pixels alike, which relies on image rows being packed without
    // padding.
    for (std::uint64_t i = 0; i < n; ++i) {
        const DepthSample& s = samples[i];
        planes[0][i] = valueToColour(s.depth, low, high);
        planes[1][i] = valueToColour(s.costCode, 0.0f, 255.0f);
        planes[2][i] = s.textureCode < 50 ? valueToColour(s.textureCode, 0.0f, 50.0f) : 0xFFFFFFFFu;
        // Support code 16, a ratio of 1, falls in the middle of its range; spread code 6, also a
        // ratio of 1, is the top of its own.
        planes[3][i] = valueToColour(s.supportCode, 0.0f, 32.0f);
        planes[4][i] = valueToColour(s.spreadCode, 0.0f, 6.0f);
    }
    return S_OK;
}

void heapSortByThird(TiePointDistance* items, std::uint64_t count)
{
    heapSortBy(items, count, [](const TiePointDistance& a, const TiePointDistance& b) {
        return a.distance > b.distance;
    });
}

HRESULT reportDepthSimImages(std::uint64_t itemIndex, const DepthSample* samples, std::uint32_t width,
                             std::uint32_t height, IProgressReportCallback* progress)
{
    if (!progress)
        return S_OK;
    Holder<IRasterImage> images[5];
    VM_RETURN_IF_FAILED(makeDepthSimImages(samples, width, height, images[0].put(), images[1].put(),
                                           images[2].put(), images[3].put(), images[4].put()));
    Holder<IString> name;
    VM_RETURN_IF_FAILED(createStaticString(name.put(), kDepthSimResultName));
    DepthSimIntermediate record{};
    record.itemIndex = itemIndex;
    record.name = name.get();
    record.depth = images[0].get();
    record.cost = images[1].get();
    record.texture = images[2].get();
    // Assigned by name because the record stores spread before support, the reverse of the image
    // order.
    record.support = images[3].get();
    record.spread = images[4].get();
    return progress->ReportIntermediateResult(kDepthSimImagesResult, &record);
}

HRESULT collectTiePointDistances(const MvsCamera& camera, IPointCameraLists* tiePoints, const DepthSample* samples,
                                 GrowableArray<TiePointDistance>& items, float* minimum, float* mean, float* median)
{
    if (!tiePoints || !samples)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(items.setSize(0));
    const TiePoint* points = nullptr;
    std::uint32_t pointCount = 0;
    const std::uint32_t* indices = nullptr;
    std::uint64_t indexCount = 0;
    const TiePointObservations* records = nullptr;
    std::uint32_t recordCount = 0;
    VM_RETURN_IF_FAILED(tiePoints->GetPoints(&points, &pointCount));
    VM_RETURN_IF_FAILED(tiePoints->GetIndices(&indices, &indexCount));
    VM_RETURN_IF_FAILED(tiePoints->GetCameraRecords(&records, &recordCount));
    const TiePointObservations* record = nullptr;
    for (std::uint32_t r = 0; r < recordCount; ++r)
        if (records[r].imageIndex == static_cast<std::uint32_t>(camera.imageIndex))
            record = &records[r];
    if (!record)
        return E_FAIL;
    // Checks the whole index range once, so the loop tests only the values it reads from it.
    if (std::uint64_t{record->first} + record->count > indexCount)
        return E_FAIL;
    const auto width = static_cast<float>(camera.windowWidth);
    const auto height = static_cast<float>(camera.windowHeight);
    const float focal = focalOf(camera);
    *minimum = kNoDistance;
    double sum = 0.0;
    for (std::uint32_t k = 0; k < record->count; ++k) {
        const std::uint32_t index = indices[record->first + k];
        // Failing here leaves the items gathered so far in the array and mean and median unset, so
        // the outputs count only on success.
        if (index >= pointCount)
            return E_FAIL;
        const TiePoint& t = points[index];
        const Point4 q = applyColumns(camera.derived.projection, t.x, t.y, t.z);
        if (q.w == 0.0f)
            continue;
        const float u = q.x / q.w;
        const float v = q.y / q.w;
        const float z = q.z / q.w;
        // Stated as the inside test and negated, so NaN is skipped too. The strict bounds keep the
        // truncated pixel within the window: u = 12.7 reads column 12.
        if (!(u > 0.0f && u < width && v > 0.0f && v < height))
            continue;
        const auto px = static_cast<std::uint32_t>(u);
        const auto py = static_cast<std::uint32_t>(v);
        const float d = samples[std::uint64_t{py} * camera.windowWidth + px].depth;
        if (!(d > 0.0f))
            continue;
        // Uses the tie point's own sub-pixel position, not the pixel centre, so p lies on the same
        // viewing ray and the distance measures the depth difference along it.
        Point4 p = applyColumns(camera.derived.backProjection, u * d, v * d, z * d);
        if (p.w != 0.0f) {
            p.x /= p.w;
            p.y /= p.w;
            p.z /= p.w;
        }
        const float dx = t.x - p.x, dy = t.y - p.y, dz = t.z - p.z;
        const float depthOfP = applyColumns(camera.derived.projection, p.x, p.y, p.z).w;
        // World distance over the pixel footprint at the surface: 0.02 off at depth 10 with focal
        // length 2000 is 0.02 / 0.005 = 4 pixels.
        const float distance = std::sqrt(dx * dx + dy * dy + dz * dz) / (depthOfP / focal);
        if (distance < kTiePointDistanceLimit) {
            VM_RETURN_IF_FAILED(
                items.push(TiePointDistance{static_cast<float>(px), static_cast<float>(py), distance, 0.0f}));
            *minimum = std::fmin(*minimum, distance);
            sum += distance;
        }
    }
    if (items.size()) {
        *mean = static_cast<float>(sum / static_cast<double>(items.size()));
        // The median needs this order, and the caller gets the items in it. For an even count the
        // upper middle is taken: of 4 items, the third.
        heapSortByThird(items.data(), items.size());
        *median = items[items.size() / 2].distance;
    } else {
        *mean = kNoDistance;
        *median = kNoDistance;
    }
    return S_OK;
}

HRESULT reportTiePointDistances(const MvsCamera& depthCamera, std::uint32_t itemIndex, IPointCameraLists* tiePoints,
                                const DepthSample* samples, IProgressReportCallback* progress)
{
    if (!progress)
        return S_OK;
    GrowableArray<TiePointDistance> items;
    TiePointDistances record{};
    VM_RETURN_IF_FAILED(
        collectTiePointDistances(depthCamera, tiePoints, samples, items, &record.minimum, &record.mean,
                                 &record.median));
    Holder<IString> name;
    VM_RETURN_IF_FAILED(createStaticString(name.put(), kTiePointDistancesName));
    record.name = name.get();
    record.itemIndex = itemIndex;
    // Size serves as both capacity and count; the data still belongs to the local array.
    record.items = {items.size(), items.size(), items.data()};
    record.limit = kTiePointDistanceLimit;
    record.width = static_cast<std::uint32_t>(depthCamera.windowWidth);
    return progress->ReportIntermediateResult(kTiePointDistancesResult, &record);
}

HRESULT buildDepthMapMesh(const MvsCamera& camera, const DepthSample* samples, GrowableArray<MeshVertex>& vertices,
                          GrowableArray<MeshTriangle>& triangles)
{
    if (!samples)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(vertices.setSize(0));
    VM_RETURN_IF_FAILED(triangles.setSize(0));
    const std::int64_t w = camera.windowWidth;
    const std::int64_t h = camera.windowHeight;
    // Without a single 2 x 2 cell the mesh is empty, which counts as success.
    if (w < 2 || h < 2)
        return S_OK;
    const float focal = focalOf(camera);
    auto depthAt = [&](std::int64_t x, std::int64_t y) { return samples[y * w + x].depth; };
    // Which triangles of cell (x, y) exist: bit 0 A-D-B, bit 1 A-C-D.
    auto cellTriangles = [&](std::int64_t x, std::int64_t y) {
        const float a = depthAt(x, y), b = depthAt(x + 1, y), c = depthAt(x, y + 1), d = depthAt(x + 1, y + 1);
        // Corner a belongs to both triangles, so without its depth the cell has none.
        if (!(a > 0.0f))
            return 0;
        const Point4 p = unproject(camera, static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f, a);
        // The depth tolerance at corner a. At depth 10 with focal length 2000 it is 20 x 0.005 =
        // 0.1, so a neighbour at 10.08 joins and one at 10.12 does not. The others are compared
        // with a alone: b at 9.92 and d at 10.08 both pass though they differ by 0.16.
        const float t = kMeshFootprints * applyColumns(camera.derived.projection, p.x, p.y, p.z).w / focal;
        int bits = 0;
        if (b > 0.0f && d > 0.0f && std::fabs(a - b) < t && std::fabs(a - d) < t)
            bits |= 1;
        if (c > 0.0f && d > 0.0f && std::fabs(a - c) < t && std::fabs(a - d) < t)
            bits |= 2;
        return bits;
    };
    GrowableArray<std::uint32_t> vertexOf; // per pixel: index + 1, 0 unmarked
    VM_RETURN_IF_FAILED(vertexOf.setSize(static_cast<std::uint64_t>(w * h)));
    std::memset(vertexOf.data(), 0, vertexOf.size() * sizeof(std::uint32_t));
    for (std::int64_t y = 0; y + 1 < h; ++y)
        for (std::int64_t x = 0; x + 1 < w; ++x) {
            // This pass only marks the corners in use, so pixels outside every triangle get no
            // vertex.
            const int bits = cellTriangles(x, y);
            if (bits & 1)
                vertexOf[y * w + x] = vertexOf[y * w + x + 1] = vertexOf[(y + 1) * w + x + 1] = 1;
            if (bits & 2)
                vertexOf[y * w + x] = vertexOf[(y + 1) * w + x] = vertexOf[(y + 1) * w + x + 1] = 1;
        }
    for (std::int64_t y = 0; y < h; ++y)
        for (std::int64_t x = 0; x < w; ++x) {
            if (!vertexOf[y * w + x])
                continue;
            const Point4 p = unproject(camera, static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f,
                                       depthAt(x, y));
            VM_RETURN_IF_FAILED(vertices.push(MeshVertex{p.x, p.y, p.z}));
            // The size after the push is the new index plus one, so the first vertex stores 1 and
            // 0 keeps meaning unmarked.
            vertexOf[y * w + x] = static_cast<std::uint32_t>(vertices.size());
        }
    for (std::int64_t y = 0; y + 1 < h; ++y)
        for (std::int64_t x = 0; x + 1 < w; ++x) {
            // Must give the same bits as the marking pass; that is what guarantees a vertex for
            // each corner used below.
            const int bits = cellTriangles(x, y);
            // An unmarked corner wraps to 0xFFFFFFFF here, but the bits keep it out of the
            // triangles.
            const std::uint32_t a = vertexOf[y * w + x] - 1, b = vertexOf[y * w + x + 1] - 1,
                                c = vertexOf[(y + 1) * w + x] - 1, d = vertexOf[(y + 1) * w + x + 1] - 1;
            // Both triangles share the diagonal a-d and run the same way round, so they face the
            // same side; a changed index order in one would flip it.
            if (bits & 1)
                VM_RETURN_IF_FAILED(triangles.push(MeshTriangle{a, d, b}));
            if (bits & 2)
                VM_RETURN_IF_FAILED(triangles.push(MeshTriangle{d, a, c}));
        }
    return S_OK;
}

HRESULT reportDepthMapMesh(const MvsCamera& depthCamera, std::uint32_t itemIndex, const DepthSample* samples,
                           IProgressReportCallback* progress)
{
    if (!progress)
        return S_OK;
    GrowableArray<MeshVertex> vertices;
    GrowableArray<MeshTriangle> triangles;
    // A mesh whose build fails is not emitted: the failure is the result.
    VM_RETURN_IF_FAILED(buildDepthMapMesh(depthCamera, samples, vertices, triangles));
    Holder<IString> name;
    // The same name as the image record carries, so the result code is what tells the two apart.
    VM_RETURN_IF_FAILED(createStaticString(name.put(), kDepthSimResultName));
    DepthMapMesh record{name.get(), itemIndex, {vertices.size(), vertices.size(), vertices.data()},
                        {triangles.size(), triangles.size(), triangles.data()}};
    return progress->ReportIntermediateResult(kDepthMapMeshResult, &record);
}

} // namespace vm
