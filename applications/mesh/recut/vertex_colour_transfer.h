// The vertex colours of a mesh cut out of a coloured source: a vertex the
// cut kept keeps its own colour, and a vertex the cut made takes the colour
// interpolated from its source face's corners with the cut's weights
// (s, t): c0 + s (c1 - c0) + t (c2 - c0). So a re-cut part has no vertex
// left at the fresh buffer's zero along its box.
#pragma once

#include "applications/core/containers/counted_buffer.h"
#include "applications/core/geometry/mesh_triangle.h"
#include "applications/document/modelstore/model_store_types.h"
#include "applications/mesh/blocks/box_crop_cut.h"

#include <cstdint>
#include <vector>

namespace vm {

struct IPartVertexColours;

// One colour per origin into `out`. E_INVALIDARG for an origin whose source
// vertex has no colour, or whose face is not a source triangle or has a
// corner without a colour (nothing is written then); E_OUTOFMEMORY.
HRESULT transferVertexColours(const Float4* sourceColours, std::uint32_t colourCount,
                              const MeshTriangle* sourceTriangles, std::uint32_t triangleCount,
                              const CutVertexOrigin* origins, std::uint32_t originCount, std::vector<Float4>& out);

// The same from a source mesh (any part mesh the block operations read) and
// its colours into a new colour object. E_POINTER for a null source, colour
// object or out; the readers' failure codes unchanged.
HRESULT transferVertexColours(IUnknown* sourceMesh, IPartVertexColours* sourceColours,
                              const CountedBuffer<CutVertexOrigin>& origins, IPartVertexColours** out);

} // namespace vm
