// The parts of a model as the frame renderer holds them: one loadable item
// per part that brings its mesh, vertex colours and the normals the chosen
// layers and shading need into memory, kept within a byte budget by a
// residency manager.
#pragma once

#include "applications/core/geometry/mesh_adjacency.h"
#include "applications/core/pools/residency_manager.h"
#include "applications/document/modelstore/reconstruction_container.h"

#include <cstdint>
#include <vector>

namespace vm {

// The renderer's options: the layers' clear value, the enable bytes of the
// shaded (A), textured (B), vertex-coloured (C) and shaded points (D)
// layers, the shading mode (0 smooth, 1 flat, 2 flat with edges), the frame
// size and rate and the random part colours.
struct AnimationOptions {
    std::uint32_t clearValue;
    std::uint8_t shaded;
    std::uint8_t textured;
    std::uint8_t vertexColoured;
    std::uint8_t points;
    std::uint32_t shading;
    std::uint32_t width;
    std::uint32_t height;
    float frameRate;
    std::uint8_t randomColours;
};
static_assert(sizeof(AnimationOptions) == 28);

// What a loaded part holds; valid between acquiring and releasing it.
struct LoadedPart {
    Holder<IPartMesh> mesh;
    Holder<IPartVertexColours> colours;
    // Null when the part has no texture map or its map names no page.
    Holder<IPartTextureMap> textures;
    const Vector4f* positions = nullptr;
    std::uint32_t vertexCount = 0;
    const MeshTriangle* triangles = nullptr;
    std::uint32_t triangleCount = 0;
    const Vector4f* vertexColours = nullptr;
    std::uint32_t colourCount = 0;
    std::vector<Vector4f> vertexNormals;
    std::vector<float> triangleNormals;
    std::vector<float> edgeNormals;
    std::vector<VertexPair> edges;
};

struct IPartMeshLoader : IUnknown {
    static constexpr IID IID_ = makeGuid("29F64A5F-AFB4-48DF-AF94-82F8CC3B01C5");
    virtual const LoadedPart* GetData() = 0;
};

// The byte estimate of a part under the options, from its record.
std::uint64_t estimatePartBytes(const ModelPartInfo& info, const AnimationOptions& options);

// A loader of one part (answers IPartMeshLoader and IResidentItem).
HRESULT createPartMeshLoader(IPartMeshLoader** out, const AnimationOptions& options, IModelObject* part);

struct RasterPartStore {
    Holder<IResidencyManager> residency;
    std::uint64_t totalEstimate = 0;
};

HRESULT buildRasterPartStore(RasterPartStore& store, std::uint64_t budget, const AnimationOptions& options,
                             IReconstruction* model);
// Pins part `index`, loads it when needed and hands out its data; the
// caller releases it through the residency manager.
HRESULT acquireRasterPart(RasterPartStore& store, std::uint32_t index, const LoadedPart** out);

} // namespace vm
