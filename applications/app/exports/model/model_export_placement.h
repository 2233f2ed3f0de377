// Where a model export takes a model from before the export frame: the
// similarity that carries the model's vertices into its component's
// frame (the component's similarity after the inverse of the model's own,
// identity when the model was made under the component's present
// placement), and the ground plane of the scene that the project frame
// applies.
#pragma once

#include "applications/core/math/matrix.h"
#include "applications/core/math/similarity_transform.h"
#include "platform/unknown.h"

#include <cstdint>

namespace vm {

struct IRenderScene;

// The component flag that asks for the ground plane's rows at unit length.
inline constexpr std::uint32_t kGroundPlaneUnitRowsFlag = 0x80000;

// The scene node whose transform is the reconstruction's ground plane.
inline constexpr char16_t kGroundPlaneNode[] = u"reconstruction";

// S_c o S_m^-1 of the component's and the model's similarity (13 values:
// rotation row by row, translation, scale). E_INVALIDARG for a zero or
// non-finite scale.
HRESULT modelToComponentSimilarity(const SimilarityTransform& component, const double model[13],
                                   SimilarityTransform& out);

// The ground plane from the scene node's single-precision transform (row
// vectors, row by row): transposed into a column-vector matrix (in single
// precision, then widened); with
// `unitRows` the first three elements of each of the first three rows are
// scaled to unit length (a zero row stays zero, a row whose squared length
// is infinite becomes not-a-number), the fourth element left as it is.
Matrix4 groundPlaneFromNode(const float node[16], bool unitRows);

// The ground plane of the scene for a component with `componentFlags`:
// the node's transform with the component's display scale `sceneScale`
// (which the window puts on the node's axis rows) taken off again, so that
// the export does not depend on how the scene was last shown; a scale of
// 0 or not finite is left on. Identity without a scene or without the
// node; a failing read is returned with `out` left at the identity.
HRESULT exportGroundPlane(IRenderScene* scene, std::uint32_t componentFlags, float sceneScale, Matrix4& out);

} // namespace vm
