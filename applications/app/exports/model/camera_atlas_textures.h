// The camera images of a textured model export: one tile per camera packed
// into pages of the model's texture side that follow the model's own
// textures, and the texture coordinates of the frusta on them.
#pragma once

#include "applications/app/exports/model/camera_frustum.h"
#include "applications/app/exports/model/model_texture_stream.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vm {

// The tiles of the cameras in list order: tileWidth x tileHeight BGRA
// pixels each; a camera without a tile (an empty or wrongly sized entry, or
// none) stays blank.
struct CameraAtlasTiles {
    std::uint32_t tileWidth = 0;
    std::uint32_t tileHeight = 0;
    std::vector<std::vector<std::uint8_t>> tiles;
};

// The atlas of `cameraCount` cameras on pages of `side` after `firstTexture`
// textures: the pages (each its own image, zeroed before its tiles go in),
// and the frusta's coordinates (16 per camera) with their triangle records
// (12 per camera, texture firstTexture + j / tiles per page). E_INVALIDARG
// for a tile that does not fit the page.
struct CameraAtlas {
    std::vector<Holder<IRasterImage>> pages;
    std::vector<float> coordinates;
    std::vector<std::int32_t> records;
};
HRESULT buildCameraAtlas(std::uint32_t side, std::uint32_t firstTexture, std::uint32_t cameraCount,
                         const CameraAtlasTiles& tiles, CameraAtlas& out);

// The image file as a tile of width x height BGRA pixels (scaled, the
// aspect not kept).
HRESULT loadCameraTile(const char16_t* path, std::uint32_t width, std::uint32_t height, std::vector<std::uint8_t>& out);

} // namespace vm
