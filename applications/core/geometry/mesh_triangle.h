// The triangle of an indexed mesh: three vertex indices. The mesh code and
// the stored part meshes share this one record.
#pragma once

#include <cstdint>

namespace vm {

// Corners 0, 1, 2; the winding 0 -> 1 -> 2 gives the face orientation.
struct MeshTriangle {
    std::uint32_t v[3];
};
static_assert(sizeof(MeshTriangle) == 12);

} // namespace vm
