// The GPU resources of models: meshes, whose vertex and index data a loader
// hands over when it has them (perhaps later and on its own thread), and
// the textures textured meshes find by identifier.
//
// Loader threads only ever leave data behind: a mesh or texture keeps the
// objects it was handed, moves the renderer's change counter so that the
// views draw again, and makes its GL buffers or texture at its next draw,
// on the thread of the GL context.
#pragma once

#include "applications/render/renderer_interfaces.h"

#include <cstdint>

namespace vm::render_gl {

// How a mesh is drawn (its node's shading mode).
namespace MeshShading {
// Flat-lit positions.
inline constexpr std::uint32_t Lit = 1;
// Positions with texture coordinates at offset 12; drawn lit when the mesh
// names no texture.
inline constexpr std::uint32_t Textured = 2;
// Positions with a red-first colour at offset 12.
inline constexpr std::uint32_t VertexColour = 3;
} // namespace MeshShading

// The pick id of the id pass for a mesh whose node has no part index.
inline constexpr std::uint32_t kNoPickId = 0xFFFFFFFFu;

// What texture resources hand meshes: one GL texture of the renderer's
// context, alive while it is held.
struct IGpuTexture : IUnknown {
    static constexpr IID IID_ = makeGuid("5B0F3B0E-7C1D-4E57-9A0B-2C6E8D41F3A7");
    virtual std::uint32_t getTextureName() = 0;
    virtual std::uint32_t getWidth() = 0;
    virtual std::uint32_t getHeight() = 0;
};

// The 16 key bytes of a texture identifier, as meshes and textures compare
// them.
void textureKeyOf(const GUID& id, std::uint8_t key[kTextureKeyBytes]);

// The factories of the kind table: `kindInterface` answers IMeshGeometry or
// ITextureResource. E_INVALIDARG for a missing context or geometry,
// E_NOINTERFACE for an object of another kind.
HRESULT createMeshResource(IRenderContext* context, IUnknown* kindInterface, IGpuResource** out);
HRESULT createTextureResource(IRenderContext* context, IUnknown* kindInterface, IGpuResource** out);

} // namespace vm::render_gl
