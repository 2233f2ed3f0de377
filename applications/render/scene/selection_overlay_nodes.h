// The selection overlays: nodes that show the selected or hovered elements
// of a model part beside the part itself. An overlay keeps no geometry of
// its own; it refers to its source part and to a mask source of the
// selection code (mask_filters.h) and produces the filtered elements on
// request, each carrying the overlay's mode as its fourth member so that
// the renderer can tell selection from hover.
//
// - The streamed mesh overlay answers like a mesh part (`IMeshGeometry`,
//   shading mode 3, no texture) and builds its buffers on a loader thread
//   of its own; the requester hears `onDataReady` or `onDataFailed` from
//   that thread. Without a loader thread requests are served on the
//   caller's thread.
// - The point overlay answers like a point set (`getPoints` only) and
//   filters its source's points on the caller's thread when first read
//   after a change; a failed computation is tried again at the next read.
//
// Both follow their source's world transform, report display flag 0x8 and
// are never hit by picks. Their kinds are those of their sources, so the
// renderer draws them with the same paths.
#pragma once

#include "applications/render/scene/point_set_node.h"
#include "applications/render/scene/scene_interfaces.h"

#include <cstdint>

namespace vm {

struct IOverlayBinding : IUnknown {
    static constexpr IID IID_ = makeGuid("EBF4DD53-3BAF-4C9D-A948-87B1AEF0A3B3");
    // The source part as a node, with a reference.
    virtual HRESULT getSourceNode(ISceneNode** out) = 0;
    // A different object drops what was produced and notifies a geometry
    // change; the current one changes nothing.
    virtual HRESULT setMaskSource(IUnknown* maskSource) = 0;
    // E_FAIL when there is none.
    virtual HRESULT getMaskSource(IUnknown** out) = 0;
};

// Produced vertices and points: 16 bytes {x, y, z, mode}.
inline constexpr std::uint32_t kOverlayElementBytes = 16;
inline constexpr std::uint32_t kOverlayShadingMode = 3;

// E_INVALIDARG without source or name; the source must be a node. A loader
// thread that cannot be started is not an error.
HRESULT createStreamedGeometryNode(IOverlayBinding** out, const char16_t* name, std::uint32_t mode,
                                   IMeshGeometry* source, IUnknown* maskSource);
HRESULT createPointOverlayNode(IOverlayBinding** out, const char16_t* name, std::uint32_t mode, IScenePointSet* source,
                               IUnknown* maskSource);

} // namespace vm
