// The arrays of a part mesh as the block and cut operations read them,
// from a plain part mesh or a tagged one (whose tags are the per-triangle
// source indices), checked before use: the vertex and triangle ranges fit
// the slots, every triangle corner is a vertex slot, every camera list lies
// within the index list and names vertex slots.
#pragma once

#include "applications/mesh/structures/mesh_description.h"

namespace vm {

// E_POINTER for a null mesh, E_NOINTERFACE for an object that is neither
// kind of part mesh, E_INVALIDARG for arrays that do not agree with their
// layouts, E_UNEXPECTED for a tag count other than the triangle total; the
// mesh's own failure codes unchanged.
HRESULT readPartMeshArrays(IUnknown* mesh, MeshDescription& out);

// The mesh's origin (three doubles), or null for an object that is no part mesh.
const double* partMeshOrigin(IUnknown* mesh);

} // namespace vm
