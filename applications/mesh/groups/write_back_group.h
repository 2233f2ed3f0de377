// Writing the result mesh of a part-group operation back into the group's
// parts: a triangle that came from a part (its source index in that part's
// range of working triangles) goes back to it, any other goes to the part
// whose region box holds its centroid. The model's turned frame, in which
// the region boxes are axis-aligned, is used only to assign triangles;
// every vertex is stored exactly as the operation left it, so vertices no
// operation touched, the fixed seam vertices among them, keep their bits.
// The seam vertices on the new borders are registered again and vertex
// colours follow their vertices. A part that receives nothing is stored
// as an empty mesh with its own origin.
#pragma once

#include "applications/document/modelstore/part_vertex_colours.h"
#include "applications/mesh/seams/seam_registry.h"

#include <cstdint>

namespace vm {

struct ModelProcessor;

struct GroupWriteBack {
    ModelProcessor* processor;
    SeamVertexRegistry* registry;
    std::uint32_t partCount;
    const std::uint32_t* parts;
    // Working triangles per part, in list order.
    const std::uint32_t* partTriangleCounts;
};

// E_FAIL without a source model or when the model's parts do not share one
// origin; the failures of the tree, the iterator, the registry and the
// part updates unchanged (parts already stored stay stored).
HRESULT writeBackPartGroup(const GroupWriteBack& job, IUnknown* resultMesh, IPartVertexColours* resultColours);

} // namespace vm
