// The renderer's interfaces: the renderer itself, the drawing interface
// that render targets and GPU resources use, a GPU resource with its
// drawable, the optional interfaces a resource may answer (light,
// highlight region, texture source and sink) and the overlay geometry the
// 3-D tools hand the renderer.
//
// Nothing here names GL: the device and the immediate context are opaque
// outside the GL corner (platform/gl and render/gl), so the application
// context can hold a renderer without linking a graphics library.
//
// Matrices are 16 row-major floats used with row vectors (p' = p x M), as
// in the render scene. Colour words are 0xAARRGGBB.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/render/scene/scene_interfaces.h"

#include <cstdint>

namespace vm {
namespace gl {
class Device;
class DeviceContext;
} // namespace gl

struct IRenderContext;

// What a render target keeps for the camera it draws with; the view
// constants are set from it.
struct RenderViewBlock {
    float cameraToWorld[16];
    float viewProjection[16];
    float pixelFrame[16];
    float projection[16];
    std::uint32_t width;
    std::uint32_t height;
};
static_assert(sizeof(RenderViewBlock) == 264);

// Passes of a frame.
namespace RenderPass {
inline constexpr std::uint32_t Opaque = 0;
inline constexpr std::uint32_t Transparent = 1;
inline constexpr std::uint32_t Overlay = 2;
inline constexpr std::uint32_t ObjectId = 255;
} // namespace RenderPass

// Layer flags a node carries and a drawable passes to the draw constants.
namespace LayerFlags {
inline constexpr std::uint32_t Hidden = 0x2;
inline constexpr std::uint32_t Highlighted = 0x4;
inline constexpr std::uint32_t Transparent = 0x8;
} // namespace LayerFlags

// Mode flags read by the binders that take a cull argument.
namespace RenderModeFlags {
inline constexpr std::uint32_t ClipBox = 0x1;
inline constexpr std::uint32_t ObjectId = 0x2;
} // namespace RenderModeFlags

// Cull arguments of the binders that take one; any other value culls
// back faces.
namespace CullArgument {
inline constexpr int None = 0;
inline constexpr int Front = 1;
inline constexpr int Back = 2;
} // namespace CullArgument

// The surface a frame is drawn into, as drawables see it.
struct IRenderTarget : IUnknown {
    static constexpr IID IID_ = makeGuid("F42D04E7-D594-433F-84FD-7270D92C140F");
    // The view block of the camera the target draws with; never null.
    virtual const RenderViewBlock* getViewBlock() = 0;
    // The view's host object (no reference), which keys what a drawable
    // builds for one view only; null for targets of no view.
    virtual IUnknown* getWindowHost() = 0;
    // The camera node the target draws with, with a reference; E_POINTER
    // for a null out, E_FAIL without a camera.
    virtual HRESULT getCamera(IUnknown** out) = 0;
};

// The drawing side of a GPU resource; the renderer keeps registered
// drawables in an array and tells each its index there.
struct IDrawable : IUnknown {
    static constexpr IID IID_ = makeGuid("F8282BDE-CA4D-468D-BD58-FAA8E30E8F91");
    virtual void setIndex(std::uint32_t index) = 0;
    virtual std::uint32_t getIndex() = 0;
    virtual HRESULT draw(std::uint32_t pass, IRenderContext* context, IRenderTarget* target) = 0;
    // The view mask copied from the node, compared with a target's mask.
    virtual std::uint32_t getMask() = 0;
};

// The GPU mirror of one scene node.
struct IGpuResource : IUnknown {
    static constexpr IID IID_ = makeGuid("7B7A9C53-CB14-4C83-9B63-D3AC2E29E07D");
    // Folds the node's change bits into the resource's dirty state.
    virtual HRESULT update(IRenderContext* context, ISceneNode* node, std::uint32_t flags) = 0;
    // Unregisters the resource's drawable; the node is leaving the scene.
    virtual HRESULT detach(IRenderContext* context, ISceneNode* node) = 0;
};

// A directional light among the drawables.
struct IDirectionalLight : IUnknown {
    static constexpr IID IID_ = makeGuid("A627D538-F820-4205-807D-3ADEC848CBA1");
    virtual std::uint32_t getLightKind() = 0;
    // The first light: direction (4 floats), then colour (red, green,
    // blue, alpha); null when the light has none.
    virtual const float* getLightRecord() = 0;
};

// What a highlight region hands the highlight constants.
struct HighlightRecord {
    float radius;
    std::uint32_t colour;
    // 0 draws a ring, any other value a falloff.
    std::uint32_t function;
};
static_assert(sizeof(HighlightRecord) == 12);

struct IHighlightRegion : IUnknown {
    static constexpr IID IID_ = makeGuid("6993B819-79F3-46F0-B64A-01B10CF4F062");
    // Null when the region has nothing to show.
    virtual const HighlightRecord* getRecord() = 0;
    virtual HRESULT getCentre(float centre[4]) = 0;
};

// Texture keys are 16 bytes.
inline constexpr std::uint32_t kTextureKeyBytes = 16;

// A resource that hands out textures by key.
struct ITextureProvider : IUnknown {
    static constexpr IID IID_ = makeGuid("91AB9A02-2268-442E-89B1-47BC8AA362BC");
    virtual HRESULT getTexture(IRenderContext* context, const std::uint8_t* key, IUnknown** out) = 0;
};

// A drawable that takes textures delivered by key (a null texture drops it).
struct ITextureConsumer : IUnknown {
    static constexpr IID IID_ = makeGuid("019882D4-C6BD-4C5F-996B-49C3B1A16369");
    virtual HRESULT receiveTexture(IUnknown* texture, const std::uint8_t* key) = 0;
};

// One triangle of an overlay: three indices into the positions, the entry
// of the value array that mixes its second colour (kNoOverlayValue for
// none) and three colour words.
struct OverlayTriangle {
    std::uint32_t corners[3];
    std::uint32_t valueIndex;
    std::uint32_t colourA;
    std::uint32_t colourB;
    std::uint32_t colourC;
};
static_assert(sizeof(OverlayTriangle) == 28);
inline constexpr std::uint32_t kNoOverlayValue = 0xFFFFFFFFu;

// What an overlay shows in one view. The pointers stay valid until the
// overlay changes again, which it tells by a new version.
struct OverlayMesh {
    // Four floats a position: x, y, z and the weight its colours are
    // scaled by.
    const float* positions = nullptr;
    std::uint32_t positionCount = 0;
    const OverlayTriangle* triangles = nullptr;
    std::uint32_t triangleCount = 0;
    // Null when the triangles keep their first colour.
    const float* values = nullptr;
    std::uint32_t valueCount = 0;
    // 16 floats; null for the identity.
    const float* world = nullptr;
    std::int32_t version = 0;
};

// The handle triangles of a 3-D tool's overlay, coloured per view: the
// renderer draws them opaque where they are seen and faintly through what
// hides them, and mixes each triangle's two colours fully in the view the
// overlay has selected. Views are keyed by their window host.
struct IOverlayGeometry : IUnknown {
    static constexpr IID IID_ = makeGuid("AD84B3F4-918C-44E6-BF24-206EADE7487E");
    // Anything but S_OK: the view shows no triangles for now.
    virtual HRESULT getOverlayMesh(IUnknown* viewKey, OverlayMesh* out) = 0;
    virtual HRESULT getOverlayWorld(IUnknown* viewKey, float world[16]) = 0;
    // The window host of the view that shows the overlay selected; null for
    // none.
    virtual IUnknown* getSelectedViewKey() = 0;
};

// The drawing interface of the renderer, for render targets and resources.
struct IRenderContext : IUnknown {
    static constexpr IID IID_ = makeGuid("52362515-5910-42AB-80B5-23BCDF84915D");
    virtual HRESULT deliverTexture(IUnknown* texture, const std::uint8_t* key) = 0;
    virtual HRESULT registerDrawable(IDrawable* drawable) = 0;
    virtual HRESULT unregisterDrawable(IDrawable* drawable) = 0;
    virtual HRESULT setViewConstants(const RenderViewBlock* view) = 0;
    virtual HRESULT drawPass(IRenderTarget* target, std::uint32_t pass, INodeFilter* filter) = 0;
    virtual HRESULT drawScenePasses(IUnknown* camera, IRenderTarget* target, std::uint32_t targetMask) = 0;
    virtual float getViewParameter(std::uint32_t index) = 0;
    virtual HRESULT setDrawConstantsBlack(const float world[16], float transparency, std::uint32_t layerFlags) = 0;
    // clipBox: 16 floats, or null for all zeros.
    virtual HRESULT setDrawConstants(const float world[16], float transparency, std::uint32_t layerFlags,
                                     std::uint32_t tint, std::uint32_t backface, const float* clipBox) = 0;
    virtual HRESULT setDrawConstantsBlend(const float world[16], float transparency, float blend) = 0;
    virtual HRESULT setLightsFrom(IDirectionalLight* source) = 0;
    virtual HRESULT setLights(std::uint32_t kind, const float matrix[16]) = 0;
    virtual HRESULT setHighlightRegion(IHighlightRegion* region) = 0;
    // The pipeline binders; `cull` as in CullArgument.
    virtual void bindColorAlpha() = 0;
    virtual void bindColor(int cull) = 0;
    virtual void bindColorHighlight(int cull) = 0;
    virtual void bindColorTransparent(int cull) = 0;
    virtual void bindTwoColor() = 0;
    virtual void bindTwoColorHidden() = 0;
    virtual void bindLabel() = 0;
    virtual void bindLabelHidden() = 0;
    virtual void bindGrid() = 0;
    virtual void bindColorOpaque() = 0;
    virtual void bindTextureAlpha() = 0;
    virtual void bindGlyph() = 0;
    virtual void bindTextured(int cull) = 0;
    virtual void bindTexturedHighlight(int cull) = 0;
    virtual void bindNormalLit(int cull) = 0;
    virtual void bindLit(int cull) = 0;
    virtual void bindLitHighlight(int cull) = 0;
    // Stores the mode flags and answers the previous ones.
    virtual std::uint32_t setModeFlags(std::uint32_t flags) = 0;
    virtual bool isHighlightActive() = 0;
    virtual std::uint32_t getChangeCounter() = 0;
    virtual HRESULT findTexture(const std::uint8_t* key, IUnknown** out) = 0;
    // The members, without a reference.
    virtual gl::Device* getDevice() = 0;
    virtual gl::DeviceContext* getContext() = 0;
    virtual IRenderScene* getScene() = 0;
    // The per-context GL state the renderer relies on, made on the context
    // current now: a target made on a view's own context, which shares the
    // renderer's objects, asks for it once.
    virtual void prepareCurrentContext() {}
};

// The renderer: the GPU mirror of the render scene.
struct IRenderer : IUnknown {
    static constexpr IID IID_ = makeGuid("FF92CD62-867C-4502-80D0-30EC6C101E1D");
    virtual HRESULT createGpuResourceForGeometry(ISceneNode* node) = 0;
    virtual HRESULT updateGpuResource(ISceneNode* node, std::uint32_t flags) = 0;
    virtual HRESULT releaseGpuResource(ISceneNode* node) = 0;
    virtual HRESULT markChanged() = 0;
    virtual HRESULT setViewParameter(std::uint32_t index, float value) = 0;
    virtual HRESULT getViewParameter(std::uint32_t index, float* out) = 0;
    virtual HRESULT shutdown() = 0;
    // A glyph atlas of the font's first 256 codes on the renderer's GL
    // device; `font` wraps a glyph rasteriser (render/gl's
    // IGlyphRasteriserSource). E_NOTIMPL for a renderer without a GL
    // device, E_INVALIDARG for anything else than a rasteriser.
    virtual HRESULT createGlyphAtlas(IUnknown* font, IUnknown** out) = 0;
    virtual HRESULT lock() = 0;
    virtual HRESULT unlock() = 0;
};

} // namespace vm
