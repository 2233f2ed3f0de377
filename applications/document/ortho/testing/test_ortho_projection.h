// A small real projection for tests of the code around projections: 4 x 4
// pixels in one tile of one block, pixel size 0.25, the identity local frame
// and similarity, with its colour layer (layers >= 1) and depth layer
// (layers >= 2) entries written to the cache (which may be null without
// layers).
#pragma once

#include "applications/document/ortho/ortho_projection.h"

namespace vm::testing {

inline constexpr std::uint32_t kTestOrthoSize = 4;

inline HRESULT makeTestOrthoProjection(const GUID& id, const GUID& sourceModel, int layers, IFileDiskCache* cache,
                                       IOrthoProjection** out)
{
    OrthoProjectionRecord record;
    OrthoProjectionHeader& h = record.header;
    h.tileWidth = h.tileHeight = kTestOrthoSize;
    h.tilesAcross = h.tilesDown = 1;
    h.projectionId = id;
    h.sourceModelId = sourceModel;
    h.rotation = Matrix3::identity();
    h.similarity = SimilarityTransform::identity();
    const Vector3 rows[3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}};
    buildOrthoFrame({0, 0, 0}, rows, kTestOrthoSize, kTestOrthoSize, 0.25, 0.25, h.frame);
    h.frame.width = h.frame.height = kTestOrthoSize;
    h.frame.depth = 1;
    h.colourLayer = layers >= 1;
    h.depthLayer = layers >= 2;
    if (layers >= 1) {
        return buildOrthoProjectionFromBlocks(
            record, kTestOrthoSize, kTestOrthoSize,
            [](std::uint32_t kind, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t hh,
               void* pixels) -> HRESULT {
                auto* words = static_cast<std::uint32_t*>(pixels);
                for (std::uint32_t j = 0; j < hh; ++j)
                    for (std::uint32_t i = 0; i < w; ++i)
                        words[i + j * kTestOrthoSize] = (kind << 24) | ((y + j) << 8) | (x + i);
                return S_OK;
            },
            cache, out);
    }
    OrthoTileRecord tile;
    tile.header.frame = h.frame;
    Holder<IOrthoTile> made;
    VM_RETURN_IF_FAILED(createOrthoTileFromLayers(tile, nullptr, nullptr, nullptr, cache, made.put()));
    IOrthoTile* tiles[1] = {made.get()};
    return assembleOrthoProjection(record, tiles, cache, out);
}

} // namespace vm::testing
