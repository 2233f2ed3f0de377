// The calculation of an orthographic projection from a stored model: the
// tile grid sized from the machine's memory, the model's bounds and the
// render offset, the parts kept resident within a byte budget, the
// rendering of each tile block by block through the software rasteriser,
// and the tiles' colour and depth layers written to the disk cache.
//
// Rendering: a part is loaded only when its box is seen in a block of the
// tile, and drawn only into the blocks that see its box. Part vertices go
// p = s R (v + mesh origin) + t (the input's part similarity); a
// georeferenced input then takes g = R_l^T p + origin into the coordinate
// system and keeps g - offset as floats; pixels are those floats plus the
// offset times the block frame, in double. Depth is drawn as -z (nearest
// kept) and flipped after the last part, so a drawn pixel holds the frame
// depth coordinate z in [-depth / 2, depth / 2], an empty one -FLT_MAX and
// colour word 0. Colour words are BGRA with alpha 255.
//
// Each tile renders, encodes and stores only its own extent (the last
// column and row of tiles are narrower); its stored frame keeps the whole
// projection's width, height and depth.
#pragma once

#include "applications/core/containers/counted_buffer.h"
#include "applications/core/pools/part_element_set.h"
#include "applications/core/pools/residency_manager.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/document/ortho/ortho_projection.h"
#include "applications/document/ortho/ortho_view_frame.h"

#include <cstdint>

namespace vm {

// Progress stages: a tile (weight 1 / tile count), its rendering (0.6) and
// each of its two layers (0.2 each).
inline constexpr std::uint32_t kOrthoTileStage = 0x3203;
inline constexpr std::uint32_t kOrthoRenderStage = 0x3201;
inline constexpr std::uint32_t kOrthoLayerStage = 0x3202;

// Render blocks of a tile.
inline constexpr std::uint32_t kOrthoRenderBlockWidth = 2048;
inline constexpr std::uint32_t kOrthoRenderBlockHeight = 1024;

// The tile grid and part budget for a machine of `physical` bytes: at most
// 4,000,000,000 bytes q = P / 4 and budget 2q, above q = (P - 2e9) / 4 and
// budget 3q; the tile side s = trunc(sqrt(q / 12)) (at least 1), the tile
// width W / ceil(W / min(s, W + 1)) + 1, likewise the height.
struct OrthoTilePlan {
    std::uint64_t partBudget;
    std::uint32_t tileSide;
    std::uint32_t tileWidth;
    std::uint32_t tileHeight;
    std::uint32_t tilesAcross;
    std::uint32_t tilesDown;
};
OrthoTilePlan planOrthoTiles(std::uint64_t physical, std::uint32_t width, std::uint32_t height);

// The world box of the model's parts as the input places them (part boxes
// from the rotated frame into world axes, then the part similarity): 8
// floats, minimum then maximum, w = 1. E_INVALIDARG for a null model or one
// without parts.
HRESULT computeOrthoModelBounds(const OrthoCalculationInput& input, IReconstruction* model, float bounds[8]);

// The offset subtracted from coordinate-system points so that floats keep
// their precision: the bounds' centre (R_l^T c + origin) in the system,
// each coordinate rounded to a multiple of 1000 units (longitude and
// latitude to whole degrees in a geographic system). Zero without a system.
// E_FAIL when the system cannot express the centre.
HRESULT computeOrthoRenderOffset(const OrthoCalculationInput& input, const float bounds[8], ICoordinateSystem* system,
                                 double offset[3]);

// A loaded part: valid from acquiring it until it is released.
struct OrthoPartGeometry {
    Holder<IPartMesh> mesh;
    Holder<IPartVertexColours> colours;
    Holder<IPartTextureMap> textures; // only when drawn textured
    bool textured = false;
    const Vector4f* positions = nullptr;
    std::uint32_t vertexCount = 0;
    const MeshTriangle* triangles = nullptr;
    std::uint32_t triangleCount = 0;
    // The part's colours, or mid grey when it has none that fit its vertices.
    const Vector4f* vertexColours = nullptr;
    CountedBuffer<Vector4f> neutralColours;
};

// One part behind the residency manager (it also answers IResidentItem).
struct IOrthoPartSource : IUnknown {
    static constexpr IID IID_ = makeGuid("C42748B2-1F50-4A39-9822-C76FF37C8508");
    virtual const OrthoPartGeometry* geometry() = 0;
};

// Colouring mode 0 draws textured parts from their textures, any other
// value every part from its vertex colours.
inline constexpr std::uint32_t kOrthoColourTextured = 0;

// Bytes a loaded part costs: 16 a vertex slot, 12 a triangle slot, and its
// texture map's bytes (textured part, mode 0) or its vertex colours'.
std::uint64_t orthoPartCost(const ModelPartInfo& info, std::uint32_t colouringMode);

// A part item; it keeps a reference to the part.
HRESULT createOrthoPartItem(IModelObject* part, std::uint32_t colouringMode, IResidentItem** out);

// The model's parts within a budget and, in mode 0, its texture pages.
class OrthoPartResidency {
public:
    HRESULT init(IReconstruction* model, std::uint64_t budget, std::uint32_t colouringMode);
    // Pins part `index` and loads it when needed; pair a success with
    // release(index).
    HRESULT acquire(std::uint32_t index, const OrthoPartGeometry** out);
    HRESULT release(std::uint32_t index);
    IPartElementSet* pages() const { return pages_.get(); }
    IResidencyManager* manager() const { return manager_.get(); }
    std::uint64_t totalCost() const { return totalCost_; }

private:
    Holder<IResidencyManager> manager_;
    Holder<IPartElementSet> pages_;
    std::uint64_t totalCost_ = 0;
};

// The blocks of one tile: `width` x `height` pixels from the tile's
// top-left pixel in blocks of blockWidth x blockHeight, block (c, r) at
// c + r x blocksAcross.
struct OrthoTileTarget {
    OrthoFrameMath frame; // the tile frame
    double offset[3];
    ICoordinateSystem* system; // null when not georeferenced
    std::uint32_t width;
    std::uint32_t height;
    std::uint32_t blockWidth;
    std::uint32_t blockHeight;
    std::uint32_t blocksAcross;
    std::uint32_t blocksDown;
    // Every block's pixels, block after block.
    CountedBuffer<std::uint32_t> colourPixels;
    CountedBuffer<float> depthPixels;

    std::uint64_t blockCount() const { return std::uint64_t(blocksAcross) * blocksDown; }
    std::uint64_t blockPixels() const { return std::uint64_t(blockWidth) * blockHeight; }
    std::uint32_t* colours(std::uint64_t block) { return colourPixels.data() + block * blockPixels(); }
    float* depths(std::uint64_t block) { return depthPixels.data() + block * blockPixels(); }
};

// Sets up the target of tile (column, row) of a projection frame with the
// given tile size: its frame, extent and block grid, buffers allocated
// (colour 0, depth FLT_MAX). E_INVALIDARG for a tile outside the frame.
HRESULT setupOrthoTileTarget(const OrthoFrameMath& projection, std::uint32_t column, std::uint32_t row,
                             std::uint32_t tileWidth, std::uint32_t tileHeight, std::uint32_t blockWidth,
                             std::uint32_t blockHeight, OrthoTileTarget& out);

// Draws every part of the model into the target's blocks, then flips the
// depth signs. Progress hears (part x blocks + done + 1, parts x blocks);
// its failure (E_ABORT when cancelled) stops the drawing and leaves the
// depths unflipped.
HRESULT renderOrthoTile(OrthoTileTarget& target, const OrthoCalculationInput& input, IReconstruction* model,
                        OrthoPartResidency& residency, IProgressReportCallback* progress);

// The projection of the input's frame over the model, tile by tile, each
// tile's layers written to `cache` under the projection's id (physical
// memory from physicalMemoryBytes()). E_INVALIDARG for a frame below 16
// pixels either way or a model without parts; E_NOTIMPL for an altitude
// layer; E_ABORT when cancelled (nothing handed out).
HRESULT calculateOrthoProjection(const OrthoCalculationInput& input, IReconstruction* model, IFileDiskCache* cache,
                                 IProgressReportCallback* progress, IOrthoProjection** out);

} // namespace vm
