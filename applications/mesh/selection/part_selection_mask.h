// Which vertices and triangles of one part a selection holds, as byte
// masks: from a model selection's row, or from a spatial selection made in
// a 3-D view, which tests points and boxes against its selected region. A
// part whose box lies wholly inside or outside a spatial selection is not
// loaded; the triangle mask (at least two selected vertices) is derived
// only when asked for, from the mesh read for the vertex test.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/document/modelstore/model_object.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/mesh/selection/model_selection.h"

#include <cstdint>
#include <vector>

namespace vm {

struct ModelProcessor;

struct PointLayout {
    std::uint32_t stride;
    std::uint32_t x, y, z;
};

// Three axis vectors (half extents along the box's axes) and a centre.
struct OrientedBox {
    Float4 axes[3];
    Float4 centre;
};

// A selection of points in space; flags[i] = 1 for each point inside the
// selected region (points relative to `origin`).
struct ISpatialSelection : IUnknown {
    static constexpr IID IID_ = makeGuid("BCC13520-C3E8-4F1C-A084-76C19F77FB35");
    virtual HRESULT SelectPoints(const double origin[3], std::uint32_t part, const PointLayout& layout,
                                 std::uint32_t count, std::uint32_t reserved, const void* points,
                                 std::uint8_t* flags) = 0;
};

// The box tests of the same objects.
struct ISpatialBoxTest : IUnknown {
    static constexpr IID IID_ = makeGuid("211748D7-C456-44DC-AE51-95DCE8A71939");
    // True when the box touches the selected region (may answer true for a
    // box that only comes near it).
    virtual bool BoxTouches(const OrientedBox& box) = 0;
    virtual bool BoxInside(const OrientedBox& box) = 0;
};

// A spatial selection of the world's axis box [min, max] (both
// interfaces); points are tested at origin + point.
HRESULT createAxisBoxSelection(ISpatialSelection** out, const double min[3], const double max[3]);

// The part's geometry box turned into the world by the rotation (rows
// R0, R1, R2) about the part origin.
OrientedBox partOrientedBox(const double rotation[9], const ModelPartInfo& record);

struct PartSelectionMask {
    std::vector<std::uint8_t> vertices;
    std::vector<std::uint8_t> triangles;
    ModelProcessor* processor = nullptr;
    Holder<IUnknown> selection;
    Holder<IPartMesh> mesh;
    std::uint32_t vertexCount = 0;
    std::uint32_t triangleCount = 0;
    std::uint32_t part = 0;
    bool allSelected = false;
    bool noneSelected = false;
    bool trianglesReady = false;
    // The part was pinned to be read.
    bool loaded = false;
};

// E_INVALIDARG without a selection or for one that is neither a vertex
// selection nor a spatial selection.
HRESULT initPartSelectionMask(PartSelectionMask& mask, std::uint32_t part, ModelProcessor& processor,
                              IUnknown* selection);
HRESULT getTriangleMask(PartSelectionMask& mask, const std::uint8_t** out, std::uint32_t* count);

// The steps of the initialisation for a spatial selection (the mask's
// processor and sizes set): the part's oriented box tested against the
// selected region, which sets all selected or none selected when the
// selection has the box tests; then the vertex mask, from the two flags
// without reading the part, else by the point test of the pinned part's
// positions.
void testPartBox(PartSelectionMask& mask, ISpatialSelection* spatial, const ModelPartInfo& record);
HRESULT spatialSelectionVertexMask(PartSelectionMask& mask, ISpatialSelection* spatial, const ModelPartInfo& record);

// Per vertex of the mesh: bit 0 (value 1) when one of its own triangles is
// selected in the part's row of the triangle selection, bit 1 (value 2)
// when one is not; every vertex of the extra range is 2. A vertex with 3
// lies on the border of the selection. The row is read for the mesh's own
// triangle count (a shorter row fails with the selection's answer).
HRESULT triangleSelectionVertexFlags(std::uint32_t part, IPartMesh* mesh, ITriangleSelectionParts* selection,
                                     std::vector<std::uint8_t>& flags);

} // namespace vm
