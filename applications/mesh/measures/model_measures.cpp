/*
 * Walks a model part by part and folds each part into a running box or sum; the typical depth does
 * the same over plain arrays of cameras and points. The mesh measures load each part through
 * readPartShape, which checks every triangle index once, so the loops after it index positions
 * without further tests. The surface area needs the model's box before its first part, because
 * border triangles are judged against it. When a part or the progress sink fails midway, the mesh
 * measures still write what they have gathered, while the typical depth leaves its output
 * untouched on an error.
 */
#include "applications/mesh/measures/model_measures.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/geometry/value_selection.h"
#include "applications/document/modelstore/part_mesh.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>
#include <vector>

namespace vm {

namespace {

float distance(const Float4& a, const Float4& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Compared with a squared limit, this spares the root and its rounding: edges of 3 and 4 give
// exactly 25 for the diagonal.
float squaredDistance(const Float4& a, const Float4& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return dx * dx + dy * dy + dz * dz;
}

// A missing sink counts as success. Other success codes are flattened to S_OK, so a sink's S_FALSE
// does not become the result of the measure.
HRESULT reportPart(IProgressReportCallback* progress, std::uint32_t done, std::uint32_t total)
{
    if (!progress)
        return S_OK;
    const HRESULT hr = progress->ReportProgress(done, total);
    return FAILED(hr) ? hr : S_OK;
}

// The part's shape: positions, link records and every triangle slot. A part
// without a mesh gives a null mesh and S_OK.
struct PartShape {
    // The pointers below are obtained from this mesh, so the holder has to live as long as they
    // are used.
    Holder<IPartMesh> mesh;
    Float4* positions = nullptr;
    VertexRecord* records = nullptr;
    std::uint32_t vertexCount = 0;
    MeshTriangle* triangles = nullptr;
    std::uint32_t triangleCount = 0;
};

// withRecords selects the fuller load, which a caller needs if it reads the link records. Once
// this returns S_OK, every corner of every triangle is a valid index into positions.
HRESULT readPartShape(IReconstruction* model, std::uint32_t part, bool withRecords, PartShape& shape)
{
    Holder<IModelObject> object;
    VM_RETURN_IF_FAILED(model->getModel(part, object.put()));
    if (!object)
        return E_FAIL;
    VM_RETURN_IF_FAILED(withRecords ? object->loadMesh(shape.mesh.put()) : object->loadMeshShape(shape.mesh.put()));
    if (!shape.mesh)
        return S_OK;
    VertexLayout vertices{};
    VM_RETURN_IF_FAILED(shape.mesh->getVertexArrays(&shape.positions, &shape.records, &vertices));
    TriangleLayout triangles{};
    VM_RETURN_IF_FAILED(shape.mesh->getTriangleArray(&shape.triangles, &triangles));
    // A null array counts as empty whatever the layout says. If positions are missing but
    // triangles are present, the index check below then rejects the first corner, since no index
    // is less than 0.
    shape.vertexCount = shape.positions ? vertices.words[0] : 0;
    shape.triangleCount = shape.triangles ? triangles.words[0] : 0;
    // measureSurfaceArea reads a record for a corner without testing the pointer, so vertices
    // without records must fail here.
    if (withRecords && shape.vertexCount && !shape.records)
        return E_FAIL;
    for (std::uint32_t t = 0; t < shape.triangleCount; ++t)
        for (const std::uint32_t v : shape.triangles[t].v)
            if (v >= shape.vertexCount)
                return E_INVALIDARG;
    return S_OK;
}

// One axis is enough to be outside, and a point exactly on a face is not outside.
bool outsideBox(const Float4& p, const Float4& lower, const Float4& upper)
{
    return p.x < lower.x || p.y < lower.y || p.z < lower.z || p.x > upper.x || p.y > upper.y || p.z > upper.z;
}

} // namespace

HRESULT computeModelBounds(IReconstruction* model, PartBox* out)
{
    if (!out)
        return E_INVALIDARG;
    // Starting inverted lets the first part replace every bound without a special case. The upper
    // start is -FLT_MAX because FLT_MIN is a small positive number and would hide boxes that lie
    // wholly below zero.
    PartBox box{{FLT_MAX, FLT_MAX, FLT_MAX, 1}, {-FLT_MAX, -FLT_MAX, -FLT_MAX, 1}};
    // A null model gives a count of 0, so the loop is skipped and the inverted box is still
    // written before E_INVALIDARG is returned.
    HRESULT hr = model ? S_OK : E_INVALIDARG;
    const std::uint32_t n = model ? model->getModelCount() : 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        Holder<IModelObject> object;
        hr = model->getModel(i, object.put());
        if (SUCCEEDED(hr) && !object)
            hr = E_FAIL;
        if (FAILED(hr))
            break;
        PartBox part{};
        object->getBounds(&part);
        box.min = Float4{std::min(box.min.x, part.min.x), std::min(box.min.y, part.min.y),
                         std::min(box.min.z, part.min.z), 1};
        box.max = Float4{std::max(box.max.x, part.max.x), std::max(box.max.y, part.max.y),
                         std::max(box.max.z, part.max.z), 1};
    }
    *out = box;
    return FAILED(hr) ? hr : S_OK;
}

// Takes the indices as already checked. Differences and roots are float, but each length is
// widened before it is added, so small edges are not lost in a long sum. A 3-4-5 triangle adds 12.
double triangleEdgeLengthSum(const Float4* positions, const MeshTriangle* triangles, std::uint64_t triangleCount)
{
    double sum = 0;
    for (std::uint64_t t = 0; t < triangleCount; ++t) {
        const Float4& a = positions[triangles[t].v[0]];
        const Float4& b = positions[triangles[t].v[1]];
        const Float4& c = positions[triangles[t].v[2]];
        sum += static_cast<double>(distance(a, c)) + static_cast<double>(distance(a, b)) +
               static_cast<double>(distance(c, b));
    }
    return sum;
}

double projectedArea(const Float4* positions, const MeshTriangle* triangles, std::uint64_t triangleCount,
                     const std::uint8_t* mask)
{
    double sum = 0;
    for (std::uint64_t t = 0; t < triangleCount; ++t) {
        if (mask && mask[t])
            continue;
        const Float4& a = positions[triangles[t].v[0]];
        const Float4& b = positions[triangles[t].v[1]];
        const Float4& c = positions[triangles[t].v[2]];
        const float ux = b.x - a.x, uy = b.y - a.y, uz = b.z - a.z;
        const float vx = c.x - a.x, vy = c.y - a.y, vz = c.z - a.z;
        const float nx = uy * vz - uz * vy, ny = uz * vx - ux * vz, nz = ux * vy - uy * vx;
        // Each component of the cross product is twice the area of the triangle's shadow on one
        // coordinate plane, and the halving is done once at the end. For (0,0,0), (3,0,0), (0,4,0)
        // the components are 0, 0 and 12, so the area is 6. The absolute values make the winding
        // irrelevant.
        sum += std::max({std::fabs(nx), std::fabs(ny), std::fabs(nz)});
    }
    return 0.5 * sum;
}

// Divides the total length by the total edge count, so a part weighs in by its triangles and not
// as one mean among others. Link records are not needed, hence the lighter load.
HRESULT meanEdgeLength(IReconstruction* model, IProgressReportCallback* progress, double* out)
{
    if (!model || !out)
        return E_INVALIDARG;
    double length = 0;
    std::uint64_t edges = 0;
    HRESULT hr = S_OK;
    const std::uint32_t n = model->getModelCount();
    for (std::uint32_t i = 0; i < n && SUCCEEDED(hr); ++i) {
        PartShape shape;
        hr = readPartShape(model, i, false, shape);
        // A part that fails to load adds neither length nor edges, and the sink is not told of it.
        if (FAILED(hr))
            break;
        length += triangleEdgeLengthSum(shape.positions, shape.triangles, shape.triangleCount);
        // The 64-bit factor keeps the product from wrapping for a part with more than about 1.4
        // billion triangles.
        edges += 3ull * shape.triangleCount;
        hr = reportPart(progress, i + 1, n);
    }
    *out = edges ? length / static_cast<double>(edges) : 0.0;
    return hr;
}

HRESULT measureSurfaceArea(float edgeLimit, IReconstruction* model, IProgressReportCallback* progress, double* out)
{
    if (!model || !out)
        return E_INVALIDARG;
    *out = 0;
    PartBox box{};
    VM_RETURN_IF_FAILED(computeModelBounds(model, &box));
    const Float4 size{box.max.x - box.min.x, box.max.y - box.min.y, box.max.z - box.min.z, 0};
    // For a model from 0 to 12 in x the inner box runs from 0.012 to 11.988, so vertices on the
    // rim fall outside it. Along an axis with no extent both limits coincide with the plane, and
    // points on that plane are not outside. Without parts these values are meaningless, but the
    // loop that reads them is not entered.
    const Float4 lower{box.min.x + 0.001f * size.x, box.min.y + 0.001f * size.y, box.min.z + 0.001f * size.z, 1};
    const Float4 upper{box.max.x - 0.001f * size.x, box.max.y - 0.001f * size.y, box.max.z - 0.001f * size.z, 1};
    double m[9];
    model->getRegionRotation(m);
    const float limit2 = edgeLimit * edgeLimit;

    double area = 0;
    HRESULT hr = S_OK;
    const std::uint32_t n = model->getModelCount();
    // Kept outside the loop so that later parts can reuse the memory.
    std::vector<Float4> turned;
    std::vector<std::uint8_t> mask;
    for (std::uint32_t i = 0; i < n && SUCCEEDED(hr); ++i) {
        PartShape shape;
        hr = readPartShape(model, i, true, shape);
        if (FAILED(hr))
            break;
        hr = answerOutOfMemory([&] {
            turned.resize(shape.vertexCount);
            // assign clears every byte; marks left from the previous part would otherwise drop
            // triangles of this one. resize is enough for the turned copy, as each element is
            // overwritten below.
            mask.assign(shape.triangleCount, 0);
            return S_OK;
        });
        if (FAILED(hr))
            break;
        // Positions are turned into a separate array because the area further down needs the
        // original ones. The products are formed in double and rounded once to float.
        for (std::uint32_t v = 0; v < shape.vertexCount; ++v) {
            const double x = shape.positions[v].x, y = shape.positions[v].y, z = shape.positions[v].z;
            turned[v] = Float4{static_cast<float>(m[0] * x + m[1] * y + m[2] * z),
                               static_cast<float>(m[3] * x + m[4] * y + m[5] * z),
                               static_cast<float>(m[6] * x + m[7] * y + m[8] * z), shape.positions[v].w};
        }
        for (std::uint32_t t = 0; t < shape.triangleCount; ++t) {
            const std::uint32_t* c = shape.triangles[t].v;
            // Holds until one corner fails either test, so a single inner corner or a single
            // non-negative link word keeps the triangle. The cast turns a set top bit into a
            // negative number.
            bool border = true;
            for (int k = 0; k < 3 && border; ++k)
                border = outsideBox(turned[c[k]], lower, upper) &&
                         static_cast<std::int32_t>(shape.records[c[k]].tag1) < 0;
            if (border) {
                mask[t] = 1;
                continue;
            }
            // An edge equal to the limit stays: with a limit of 5, a diagonal of squared length 25
            // is not greater than 25.
            if (squaredDistance(turned[c[0]], turned[c[1]]) > limit2 ||
                squaredDistance(turned[c[0]], turned[c[2]]) > limit2 ||
                squaredDistance(turned[c[1]], turned[c[2]]) > limit2)
                mask[t] = 1;
        }
        // The masks are made in the turned frame; the area is the model's own.
        area += projectedArea(shape.positions, shape.triangles, shape.triangleCount, mask.data());
        // The part's area is already in the sum when the sink is asked, so a sink that stops the
        // run still gets that part counted.
        hr = reportPart(progress, i + 1, n);
    }
    *out = area;
    return hr;
}

HRESULT estimateTypicalDepth(const DepthCamera* cameras, std::uint32_t cameraCount, const DepthPointLists* observations,
                             const ReconstructionRegionBox* region, float* out)
{
    if (!cameras || !observations || !out)
        return E_INVALIDARG;
    const DepthPointLists& o = *observations;
    if (o.listCount && !o.lists)
        return E_INVALIDARG;
    std::vector<float> depths;
    double weighted = 0;
    std::uint64_t total = 0;
    for (std::uint32_t r = 0; r < o.listCount; ++r) {
        const CameraPointList& list = o.lists[r];
        // Empty lists are passed over before the range checks, so their camera and offset do not
        // matter.
        if (list.count == 0)
            continue;
        // Testing first before subtracting keeps the difference from going below zero, and the
        // form avoids first + count, which can wrap in 32 bits: 0xFFFFFFFF + 2 would become 1.
        if (list.camera >= cameraCount || !o.indices || list.first > o.indexCount ||
            list.count > o.indexCount - list.first)
            return E_INVALIDARG;
        const Matrix4& w = cameras[list.camera].worldToView;
        const double scale = cameras[list.camera].depthScale;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            depths.clear();
            // Reserving for the whole list inside the guard means that the push_back calls below
            // do not allocate.
            depths.reserve(list.count);
            return S_OK;
        }));
        for (std::uint32_t k = 0; k < list.count; ++k) {
            const std::uint32_t index = o.indices[list.first + k];
            if (index >= o.pointCount || !o.points)
                return E_INVALIDARG;
            const Float4& p = o.points[index];
            if (region) {
                // The offset from the centre is projected on each axis row in turn and must lie
                // strictly within that half extent; the first axis that fails ends the test.
                const double d[3] = {p.x - region->centre[0], p.y - region->centre[1], p.z - region->centre[2]};
                bool inside = true;
                for (int a = 0; a < 3 && inside; ++a) {
                    const double c = region->axes[3 * a] * d[0] + region->axes[3 * a + 1] * d[1] +
                                     region->axes[3 * a + 2] * d[2];
                    inside = -region->halfExtents[a] < c && c < region->halfExtents[a];
                }
                if (!inside)
                    continue;
            }
            // The fourth row is applied with 1 in place of the point's own w.
            const double depth = w(3, 0) * p.x + w(3, 1) * p.y + w(3, 2) * p.z + w(3, 3);
            depths.push_back(static_cast<float>(depth / scale));
        }
        // A camera whose points all lie outside the region adds no weight, and the selection is
        // not called on an empty list.
        if (depths.empty())
            continue;
        const std::uint64_t n = depths.size();
        // The k-th smallest counted from 1; lists of fewer than four points
        // give their smallest depth.
        const std::uint64_t k = std::max<std::uint64_t>(n / 4, 1);
        // k counts from 1: of 8 depths it is the 2nd smallest, of 5 the 1st, and of 3 the maximum
        // raises 0 to 1.
        const float value = *selectNthFloat(k, depths.data(), n);
        weighted += static_cast<double>(n) * value;
        total += n;
    }
    if (total == 0) {
        *out = 0;
        // S_FALSE passes SUCCEEDED, so a caller that must tell no depth from a depth of 0 has to
        // compare the code itself.
        return S_FALSE;
    }
    *out = static_cast<float>(weighted / static_cast<double>(total));
    return S_OK;
}

} // namespace vm
