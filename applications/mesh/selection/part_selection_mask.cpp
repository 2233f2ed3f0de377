/*
 * Works out which vertices and triangles of one part a selection holds, going to the mesh as late
 * as it can. initPartSelectionMask has to run first: it copies a stored row, or lets a spatial
 * selection try the part's box and then its points, and finally counts the bytes to set the
 * summary flags. getTriangleMask builds on those bytes and derives the triangles once.
 * triangleSelectionVertexFlags goes the other way, from a triangle row to vertex flags, and uses
 * no mask.
 */
#include "applications/mesh/selection/part_selection_mask.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/math/matrix.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/mesh/processor/model_processor.h"
#include "applications/mesh/structures/mesh_description.h"

#include <cmath>
#include <cstring>
#include <new>

namespace vm {

namespace {

// Faces belong to the box, since the comparisons are inclusive. A minimum above the maximum on an
// axis is accepted and selects no point.
class AxisBoxSelection final : public ComObject<AxisBoxSelection, ISpatialSelection, ISpatialBoxTest> {
public:
    HRESULT init(const double min[3], const double max[3])
    {
        if (!min || !max)
            return E_INVALIDARG;
        for (int i = 0; i < 3; ++i) {
            min_[i] = min[i];
            max_[i] = max[i];
        }
        return S_OK;
    }

    HRESULT SelectPoints(const double origin[3], std::uint32_t, const PointLayout& layout, std::uint32_t count,
                         std::uint32_t, const void* points, std::uint8_t* flags) override
    {
        if (!origin || (count && (!points || !flags)))
            return E_POINTER;
        const auto* bytes = static_cast<const std::uint8_t*>(points);
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint8_t* p = bytes + std::size_t{i} * layout.stride;
            float c[3];
            std::memcpy(&c[0], p + layout.x, 4);
            std::memcpy(&c[1], p + layout.y, 4);
            std::memcpy(&c[2], p + layout.z, 4);
            bool inside = true;
            for (int k = 0; k < 3; ++k) {
                // Added in double because a large origin would swallow the offset in float: near
                // 1000000 floats are 0.0625 apart, so an offset of 0.01 would vanish. A NaN
                // coordinate fails both comparisons and counts as outside.
                const double w = origin[k] + double(c[k]);
                inside = inside && w >= min_[k] && w <= max_[k];
            }
            flags[i] = inside ? 1 : 0;
        }
        return S_OK;
    }

    // Compares axis bounds, so a true may be a near miss. A square of half side 1 turned by 45
    // degrees has bounds reaching 1.414 on x and y, which overlap a selection starting at (1.2,
    // 1.2), although the square itself ends at x + y = 1.414.
    bool BoxTouches(const OrientedBox& box) override
    {
        double lo[3], hi[3];
        bounds(box, lo, hi);
        for (int k = 0; k < 3; ++k)
            if (hi[k] < min_[k] || lo[k] > max_[k])
                return false;
        return true;
    }

    bool BoxInside(const OrientedBox& box) override
    {
        double lo[3], hi[3];
        bounds(box, lo, hi);
        for (int k = 0; k < 3; ++k)
            if (lo[k] < min_[k] || hi[k] > max_[k])
                return false;
        return true;
    }

private:
    // The axis bounds of the box's eight corners.
    static void bounds(const OrientedBox& box, double lo[3], double hi[3])
    {
        const double c[3] = {box.centre.x, box.centre.y, box.centre.z};
        for (int k = 0; k < 3; ++k) {
            // The farthest corner on an axis takes each half-extent vector with the sign that
            // helps, hence the sum of absolute components. Components 3, -2 and 0 give a reach of
            // 5, so a centre at 10 spans 5 to 15.
            double reach = 0;
            for (const Float4& a : box.axes) {
                const double v = k == 0 ? a.x : k == 1 ? a.y : a.z;
                reach += v < 0 ? -v : v;
            }
            lo[k] = c[k] - reach;
            hi[k] = c[k] + reach;
        }
    }

    double min_[3] = {};
    double max_[3] = {};
};

// Also settles the triangles, so getTriangleMask later answers without reading the mesh.
void fillMasks(PartSelectionMask& mask, std::uint8_t value)
{
    mask.vertices.assign(mask.vertexCount, value);
    mask.triangles.assign(mask.triangleCount, value);
    mask.trianglesReady = true;
}

HRESULT releasePart(PartSelectionMask& mask)
{
    if (mask.processor->residency->GetPinCount(mask.part) != 1)
        return kPartReleaseNotPinned;
    return unpinPart(*mask.processor, mask.part);
}

// Pins the part and keeps its mesh.
HRESULT readPartMesh(PartSelectionMask& mask)
{
    HRESULT hr = S_OK;
    {
        // The block drops the object reference before the pin is released; mask.mesh holds its own
        // reference and is read after that.
        Holder<IModelObject> object;
        hr = pinPart(*mask.processor, mask.part, object.put());
        mask.loaded = mask.loaded || SUCCEEDED(hr);
        if (SUCCEEDED(hr))
            hr = object->loadMesh(mask.mesh.put());
        if (SUCCEEDED(hr) && !mask.mesh)
            hr = E_FAIL;
    }
    const HRESULT released = releasePart(mask);
    return FAILED(released) ? released : hr;
}

} // namespace

void testPartBox(PartSelectionMask& mask, ISpatialSelection* spatial, const ModelPartInfo& record)
{
    mask.allSelected = false;
    mask.noneSelected = false;
    Holder<ISpatialBoxTest> boxes;
    if (!spatial || !mask.processor ||
        FAILED(spatial->QueryInterface(iidOf<ISpatialBoxTest>(), reinterpret_cast<void**>(boxes.put()))))
        return;
    double rotation[9];
    mask.processor->source->getRegionRotation(rotation);
    const OrientedBox box = partOrientedBox(rotation, record);
    mask.allSelected = boxes->BoxInside(box);
    // The two flags exclude each other. A true from BoxTouches that was only a near miss costs a
    // point test, not a wrong mask.
    mask.noneSelected = !mask.allSelected && !boxes->BoxTouches(box);
}

HRESULT spatialSelectionVertexMask(PartSelectionMask& mask, ISpatialSelection* spatial, const ModelPartInfo& record)
{
    if (!spatial || !mask.processor)
        return E_INVALIDARG;
    testPartBox(mask, spatial, record);
    if (mask.noneSelected || mask.allSelected) {
        fillMasks(mask, mask.allSelected ? 1 : 0);
        return S_OK;
    }
    VM_RETURN_IF_FAILED(readPartMesh(mask));
    MeshDescription d;
    VM_RETURN_IF_FAILED(getMeshDescription(mask.mesh.get(), d));
    // The mask and the mesh may disagree on the count; the smaller one bounds both buffers, and
    // vertices past it keep the 0 they were initialised with.
    const std::uint32_t n = std::min(mask.vertexCount, d.vertexTotal);
    const PointLayout layout{16, 0, 4, 8};
    return spatial->SelectPoints(mask.mesh->getOrigin(), mask.part, layout, n, 0, d.positions, mask.vertices.data());
}

HRESULT createAxisBoxSelection(ISpatialSelection** out, const double min[3], const double max[3])
{
    return createObject<ISpatialSelection, AxisBoxSelection>(out, min, max);
}

OrientedBox partOrientedBox(const double r[9], const ModelPartInfo& record)
{
    const float lo[3] = {record.boundsMin.x, record.boundsMin.y, record.boundsMin.z};
    const float hi[3] = {record.boundsMax.x, record.boundsMax.y, record.boundsMax.z};
    OrientedBox box{};
    double centre[3] = {record.origin[0], record.origin[1], record.origin[2]};
    // Row i of r is the world direction of the part's axis i. Bounds of 2 to 6 on x, centred on 0
    // elsewhere, with row 0 = (0, 1, 0) and origin (10, 0, 0) give e = 2 and m = 4, so axis 0
    // becomes (0, 2, 0) and the centre (10, 4, 0).
    for (int i = 0; i < 3; ++i) {
        const double e = (double(hi[i]) - lo[i]) / 2;
        const double m = (double(hi[i]) + lo[i]) / 2;
        box.axes[i] = Float4{float(e * r[3 * i]), float(e * r[3 * i + 1]), float(e * r[3 * i + 2]), 0};
        for (int k = 0; k < 3; ++k)
            centre[k] += m * r[3 * i + k];
    }
    box.centre = Float4{float(centre[0]), float(centre[1]), float(centre[2]), 1};
    return box;
}

HRESULT initPartSelectionMask(PartSelectionMask& mask, std::uint32_t part, ModelProcessor& processor,
                              IUnknown* selection)
{
    if (!selection)
        return E_INVALIDARG;
    mask.trianglesReady = false;
    mask.loaded = false;
    // Kept as a bare pointer and used again by getTriangleMask, so the processor must outlive the
    // mask's use.
    mask.processor = &processor;
    mask.selection.retain(selection);
    // A mask may be reused for another part; a mesh left over would be taken by getTriangleMask as
    // this part's.
    mask.mesh.reset();
    mask.part = part;
    const ModelPartInfo* record = partRecord(processor, part);
    if (!record)
        return E_FAIL;
    mask.vertexCount = record->vertexCount;
    mask.triangleCount = record->triangleCount;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        mask.vertices.assign(mask.vertexCount, 0);
        mask.triangles.assign(mask.triangleCount, 0);
        return S_OK;
    }));
    Holder<IVertexSelectionParts> rows;
    Holder<ISpatialSelection> spatial;
    if (SUCCEEDED(selection->QueryInterface(iidOf<IVertexSelectionParts>(), reinterpret_cast<void**>(rows.put())))) {
        const std::uint32_t length = std::min(mask.vertexCount, rows->rowLength(part));
        VM_RETURN_IF_FAILED(rows->getRow(part, length, mask.vertices.data()));
    } else if (SUCCEEDED(
                   selection->QueryInterface(iidOf<ISpatialSelection>(), reinterpret_cast<void**>(spatial.put())))) {
        VM_RETURN_IF_FAILED(spatialSelectionVertexMask(mask, spatial.get(), *record));
    } else {
        return E_INVALIDARG;
    }
    std::uint64_t selected = 0;
    for (std::uint8_t f : mask.vertices)
        selected += f == 1;
    // Counted anew for both kinds of selection, replacing what the box test set. A part without
    // vertices ends with both flags true.
    mask.allSelected = selected == mask.vertexCount;
    mask.noneSelected = selected == 0;
    if ((mask.allSelected || mask.noneSelected) && !mask.trianglesReady)
        mask.triangles.assign(mask.triangleCount, mask.allSelected ? 1 : 0), mask.trianglesReady = true;
    return S_OK;
}

HRESULT getTriangleMask(PartSelectionMask& mask, const std::uint8_t** out, std::uint32_t* count)
{
    if (!out || !count)
        return E_POINTER;
    if (!mask.trianglesReady) {
        if (!mask.mesh)
            VM_RETURN_IF_FAILED(readPartMesh(mask));
        MeshDescription d;
        VM_RETURN_IF_FAILED(getMeshDescription(mask.mesh.get(), d));
        const std::uint32_t known = std::min(mask.triangleCount, d.ownTriangles.count);
        for (std::uint32_t t = 0; t < known; ++t) {
            const std::uint32_t* c = d.triangles + 3 * std::size_t{d.ownTriangles.start + t};
            int selected = 0;
            // A corner at or past vertexCount counts as unselected. Corner flags 1, 1, 0 select
            // the triangle; 1, 0, 0 do not.
            for (int k = 0; k < 3; ++k)
                selected += c[k] < mask.vertexCount && mask.vertices[c[k]] == 1;
            mask.triangles[t] = selected >= 2 ? 1 : 0;
        }
        mask.trianglesReady = true;
    }
    *out = mask.triangles.data();
    *count = mask.triangleCount;
    return S_OK;
}

HRESULT triangleSelectionVertexFlags(std::uint32_t part, IPartMesh* mesh, ITriangleSelectionParts* selection,
                                     std::vector<std::uint8_t>& flags)
{
    if (!mesh || !selection)
        return E_INVALIDARG;
    MeshDescription d;
    VM_RETURN_IF_FAILED(getMeshDescription(mesh, d));
    return answerOutOfMemory([&] {
        std::vector<std::uint8_t> row(d.ownTriangles.count);
        VM_RETURN_IF_FAILED(selection->getRow(part, d.ownTriangles.count, row.data()));
        flags.assign(d.vertexTotal, 0);
        for (std::uint32_t t = 0; t < d.ownTriangles.count; ++t) {
            const std::uint32_t* c = d.triangles + 3 * std::size_t{d.ownTriangles.start + t};
            // A row byte other than 1 counts as unselected. A vertex shared by a selected and an
            // unselected triangle collects 1 | 2 = 3; one in no own triangle stays 0 here.
            const std::uint8_t bit = row[t] == 1 ? 1 : 2;
            for (int k = 0; k < 3; ++k)
                if (c[k] < d.vertexTotal)
                    flags[c[k]] |= bit;
        }
        // Summed in 64 bits: 0xFFFFFFF0 plus 0x20 would wrap to 0x10 in 32 bits and end the range
        // at once.
        const std::uint64_t extraEnd = std::uint64_t{d.extra.start} + d.extra.count;
        // Assigns rather than ors, after the triangles, so an extra vertex ends at 2 even if a
        // triangle gave it 1 or 3.
        for (std::uint64_t v = d.extra.start; v < extraEnd && v < d.vertexTotal; ++v)
            flags[v] = 2;
        return S_OK;
    });
}

} // namespace vm
