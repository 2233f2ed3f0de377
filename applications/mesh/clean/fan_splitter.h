// Splitting vertices whose triangles form several fans (two cones touching
// at their tips, two sheets meeting at one corner): each fan beyond the
// first moves to a copy of the vertex appended after the existing ones.
// Works on plain arrays; the clean builds the new mesh from them.
//
// Not synchronised: each call owns its arrays.
#pragma once

#include "applications/core/geometry/mesh_triangle.h"
#include "applications/document/modelstore/model_store_types.h"
#include "platform/hresult.h"

#include <cstdint>
#include <vector>

namespace vm {

// The copies a split made: copy k is vertex (initial count + k) and came
// from `source[k]`, an initial vertex.
struct FanSplit {
    std::uint32_t initialCount = 0;
    std::vector<std::uint32_t> source;
};

// Passes over the vertices first .. first + count - 1 (the same range each
// pass) split every vertex whose triangles form more than one fan (joined
// through shared edges) until a pass splits nothing, at most 100 passes;
// E_FAIL when the hundredth still split. A vertex outside the range is
// never split. *nothingSplit tells whether no copy was made. E_INVALIDARG
// for a range or a corner outside the vertices; E_OUTOFMEMORY.
HRESULT splitMultiFanVertices(std::uint32_t first, std::uint32_t count, std::vector<Float4>& vertices,
                              std::vector<MeshTriangle>& triangles, FanSplit& split, bool* nothingSplit);

} // namespace vm
