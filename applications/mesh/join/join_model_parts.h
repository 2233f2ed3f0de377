// Joining every part of a model into a new model of one part: each part's
// owned and shared vertices and own triangles, the seam vertices shared by
// neighbouring parts merged into one, the boundary lists merged, and the
// vertex colours when every part has them.
//
// The joined mesh is sized from the model's totals; a part whose mesh holds
// more triangles than the totals leave room for, or whose colours are fewer
// than its vertices, gives E_UNEXPECTED.
#pragma once

#include "applications/mesh/join/group_vertex_index.h"

namespace vm {

// Both out pointers are required (E_POINTER). On failure nothing is handed
// out.
HRESULT joinModelParts(IReconstruction* model, IReconstruction** joined, GroupVertexIndex** index);

} // namespace vm
