// The textured OBJ meshes of `vmprobe split-model`: `v`, `vt` and `f`
// lines, every face corner either with a `vt` index or without one.
#pragma once

#include "applications/core/geometry/mesh_adjacency.h"
#include "applications/document/modelstore/model_store_types.h"
#include "applications/document/modelstore/part_texture_map.h"

#include <cstddef>
#include <string>
#include <vector>

namespace vmprobe {

inline constexpr std::size_t kMaxTexturedObjElements = 1u << 22;

struct TexturedObj {
    std::vector<vm::Float4> positions;
    std::vector<vm::TextureUv> uvs; // empty when the faces name none
    std::vector<vm::MeshTriangle> triangles;
    std::vector<vm::MeshTriangle> uvTriangles; // per triangle its vt indices
};

// Corners a, a/t or a/t/n (1-based, below the lines read so far),
// polygons as fans; `vt` values in [0, 1]; other lines skipped.
// E_INVALIDARG for a malformed or out-of-range line (its number in
// *badLine), faces that mix corners with and without `vt`, more than
// kMaxTexturedObjElements of anything, or no face.
HRESULT parseTexturedObj(const std::string& text, TexturedObj& obj, std::size_t* badLine);

} // namespace vmprobe
