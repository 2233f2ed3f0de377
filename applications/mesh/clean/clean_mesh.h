// The clean of one part mesh (or of a group's working mesh): the vertices
// of a range whose triangles form several fans are split (one copy per
// extra fan), and the mesh is rebuilt with the copies after the owned
// vertices and fresh keys for every owned vertex. Also the removal of
// isolated triangles, which a clean leaves where a split cut a lone
// triangle free.
//
// Not synchronised: each call reads its own mesh.
#pragma once

#include "applications/document/modelstore/part_mesh.h"
#include "applications/document/modelstore/part_vertex_colours.h"
#include "applications/document/modelstore/tagged_part_mesh.h"

#include <cstdint>
#include <vector>

namespace vm {

struct CleanedMesh {
    Holder<IPartMesh> mesh;
    // Null when the input had no colours.
    Holder<IPartVertexColours> colours;
    // Per new vertex its old vertex (a copy's: the vertex it was split from).
    std::vector<std::uint32_t> sourceVertex;
    bool nothingSplit = true;
};

// Splits the non-manifold vertices among first .. first + count - 1. The
// new layout: the P owned vertices, then the c copies (copy k at P + k),
// then the shared and extra vertices in their old order (old x at x + c).
// Owned vertex i gets key (space, i), copy k (space, P + k), each keeping
// its source's carried value; shared and extra vertices keep theirs.
// Triangles keep their order and ranges; each camera list names every
// copy right after the vertex it came from. E_INVALIDARG for a mesh whose
// ranges are not owned, shared, extra in this order, for a list or colour
// count that does not fit; the splitter's failures; nothing is handed out
// on a failure.
HRESULT cleanMesh(std::uint32_t first, std::uint32_t count, std::uint32_t space, IPartMesh* mesh,
                  IPartVertexColours* colours, CleanedMesh& out);

// A triangle is isolated when each of its corners is used by no other own
// triangle and at least two of them are owned vertices. Without such a
// triangle *outMesh stays null; otherwise it is the mesh without them
// (vertices no kept triangle uses dropped) tagged with each kept
// triangle's old index, and *outColours (when colours are given) follows
// its vertices.
HRESULT removeIsolatedTriangles(IPartMesh* mesh, IPartVertexColours* colours, ITaggedPartMesh** outMesh,
                                IPartVertexColours** outColours);

} // namespace vm
