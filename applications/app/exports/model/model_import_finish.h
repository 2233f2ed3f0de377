// What an import does with a mesh once read: the vertex colours (those of
// the file, or shaded from the vertex normals under the component's
// lights when it has none) and the split of a model too large for one
// part into parts of a bounded triangle count, and the check for
// non-manifold edges that a warning follows.
#pragma once

#include "applications/document/modelstore/part_mesh.h"
#include "applications/document/modelstore/part_vertex_colours.h"
#include "applications/document/modelstore/reconstruction_container.h"

#include <cstdint>

namespace vm {

struct ColouringParams;

// The shading of a mesh without colours: ambient, four light directions
// and four light colours (0 ... 255 a channel).
struct ImportShading {
    Float4 ambient;
    Float4 directions[4];
    Float4 colours[4];
};

// Ambient (20, 20, 20) and one light along +z of (200, 200, 200).
ImportShading defaultImportShading();

// The lights of a colouring settings record.
ImportShading importShadingFrom(const ColouringParams& colouring);

// The settings key of the largest triangle count of one imported part.
inline constexpr char16_t kImportMaxTrianglesKey[] = u"MvsImportMaxTrianglesPerPart";

// Colours for the mesh's vertices: `colours` (blue, green, red per vertex,
// alpha 255) when given, else shaded from the unit vertex normals of the
// mesh's triangles with `shading` (a vertex of no triangle gets the
// ambient). The colours take the mesh's origin.
HRESULT createImportedVertexColours(IPartMesh* mesh, const float* colours, const ImportShading& shading,
                                    IPartVertexColours** out);

// The notification of an imported model with non-manifold edges.
inline constexpr std::uint32_t kNonManifoldImportTitle = 7162;
inline constexpr std::uint32_t kNonManifoldImportText = 7167;

// The topology check of an imported model: `nonManifoldEdges` says whether
// any part (or the joined model) has non-manifold edges. The check's
// failures come back unchanged.
HRESULT importedModelHasNonManifoldEdges(IReconstruction* model, bool* nonManifoldEdges);

// The model as it stands (S_FALSE, one more reference) when its triangles
// do not exceed `triangleCap`, else a new model over it whose parts hold
// at most `triangleCap` triangles each. E_INVALIDARG for a zero cap or a
// model without a header.
HRESULT repartitionModel(std::uint32_t triangleCap, IReconstruction* model, IReconstruction** out);

} // namespace vm
