// The object-id render target and the id picker built on it.
//
// The offscreen target mirrors a source target (its size, camera, scene and
// renderer) and draws only the object-id pass into a single-sample image of
// two 32-bit unsigned words a pixel (object id, primitive id) with a 32-bit
// float depth. The picker reads those images back once a frame and answers
// the object, the primitive and the world point under a pixel.
//
// GL objects are made and used on the thread of the GL context current at
// creation only.
#pragma once

#include "applications/render/renderer_interfaces.h"
#include "applications/render/scene/scene_interfaces.h"

#include <cstdint>

namespace vm::render_gl {

// The depth image of a target as read back: `out` takes the depth in
// [0, 1] of pixel (x, y), y counted from the top row.
struct IDepthReader : IUnknown {
    static constexpr IID IID_ = makeGuid("4E18714F-9909-4F84-B12E-0568A57DED5D");
    virtual HRESULT readDepth(std::uint32_t x, std::uint32_t y, float* out) = 0;
};

// The id image of a target as read back, y counted from the top row.
struct IIdReader : IUnknown {
    static constexpr IID IID_ = makeGuid("E28553E6-E789-48BC-8443-AE11594AB9AD");
    virtual HRESULT readIds(std::uint32_t x, std::uint32_t y, std::uint32_t* objectId, std::uint32_t* primitiveId) = 0;
};

struct IIdPicker : IUnknown {
    static constexpr IID IID_ = makeGuid("6088477D-8ECD-4652-AC78-E791EFA9F2AF");
    // Fills `hit` for the pixel (x, y) of the source, y counted from the top
    // row: the object id in hitItem and the triangle in hitItemKind (both
    // 0xFFFFFFFF off geometry), elementIndex 0xFFFFFFFF, no hitNode, the
    // ray of the pixel's corner, the distance along it in bestDepth and the
    // hit point there. Flags 0x2 | 0x4 only on geometry, where the distance
    // is the view depth under the pixel; off geometry the point lies on the
    // camera's pick plane; 0x11 either way. E_FAIL with no flags for a pixel
    // outside the source or a source without a camera.
    virtual HRESULT pick(std::int32_t x, std::int32_t y, PickRecord* hit) = 0;
    // Follows another target: the next pick mirrors it and draws again. The
    // same target changes nothing; E_INVALIDARG for null.
    virtual HRESULT setSource(IRenderTarget* source) = 0;
};

// The offscreen object-id target of `source`, which must be a window-style
// target (IWindowRenderTarget, else E_NOINTERFACE) with a size; `filter`
// (may be null) picks the nodes the id pass draws. E_INVALIDARG for a null
// source or an empty size. The target answers IWindowRenderTarget (resize
// counts both edges: (0, 0, 9, 4) is 10 x 5), IDepthReader and IIdReader;
// it draws only after invalidate, a resize, a new camera or a camera
// change, never for the renderer's change counter.
HRESULT createOffscreenRenderTarget(IRenderTarget* source, INodeFilter* filter, IRenderTarget** out);

// An id picker over an offscreen target of `source`.
HRESULT createIdPicker(IRenderTarget* source, INodeFilter* filter, IIdPicker** out);

// Bytes per pixel of a DXGI-style format code; 0 for codes not in the table.
std::uint32_t bytesPerPixel(std::int32_t formatCode);

} // namespace vm::render_gl
