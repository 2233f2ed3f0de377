// The pivot tool through which a placed pivot ("reconstruction\Pivot")
// answers the selection pivot manager's box and frame questions
// (pivot_manager.h): whatever the selection, a question with the pivot bit
// (SelectionFrameType::PivotBit) gets a frame whose origin is the pivot
// node's world position and an empty box there. Other questions answer
// E_NOTIMPL, so that the tools behind it take them.
//
// User-interface thread only, as every scene read.
#pragma once

#include "applications/render/scene/scene_interfaces.h"
#include "applications/render/tools/pivot_manager.h"
#include "applications/render/tools/selection_frame_source.h"

#include <cstdint>

namespace vm {

// Frame kinds (the low 16 bits of a query value) the pivot node answers.
namespace PivotFrameKind {
inline constexpr std::uint32_t WorldAxes = 0;
inline constexpr std::uint32_t WorldAxesToo = 1;
inline constexpr std::uint32_t NodeFrame = 2;
inline constexpr std::uint32_t CameraAxes = 3;
inline constexpr std::uint32_t FacingAxes = 4;
} // namespace PivotFrameKind

struct IPivotNodeSource : IUnknown {
    static constexpr IID IID_ = makeGuid("083F67E1-42D9-4B2E-A7A4-4B9C4B7BD918");
    // Both corners (0, 0, 0, 0) in the frame that computeFrame gives.
    virtual HRESULT computeBounds(IUnknown* target, std::uint32_t query, IUnknown* camera, BoundsInFrame* out) = 0;
    // By kind: world axes (0 and 1), the node's whole world transform (2),
    // the rotation rows of the camera node's world transform (3) or of the
    // frame facing the camera's pick plane (4); any other kind leaves `out`
    // as it was and answers S_OK. E_NOTIMPL without the pivot bit.
    virtual HRESULT computeFrame(IUnknown* target, std::uint32_t query, IUnknown* camera, float out[16]) = 0;
    virtual HRESULT onAdded() = 0;
    virtual HRESULT onRemoved() = 0;
    // The pivot node with a reference; E_POINTER for a null out, E_FAIL
    // when there is none.
    virtual HRESULT getNode(ISceneNode** out) = 0;
};

// Keeps a reference to `node`. The source also answers IPivotTool, whose
// computeBounds and computeFrame take the handler list as the target and
// give the same answers, so that it can be added to a pivot manager;
// IPivotQueries with the same answers, its getHandlers giving the source
// itself; and ITransformHandlerList as an empty list (getHandler
// E_NOTIMPL). E_POINTER for a null out, E_INVALIDARG without a node.
HRESULT createPivotNodeSource(IPivotNodeSource** out, ISceneNode* node);

} // namespace vm
