// The tiled image of a web map: a streamed image of kind 4 whose tiles come
// from the selected map tile provider through the loader, never from a file
// of its own. It knows its size, tile size and name ("*" and the provider's
// name) and holds no levels; decoding, encoding and assembling are not
// available. Immutable once made; any thread may read it.
#pragma once

#include "applications/ui/views2d/tiled_image.h"

#include <cstdint>

namespace vm {

// The zoom levels and tile sizes a map image accepts: 24 levels of 1024
// pixels keep the side within 32 bits, and a zoom of 0 would give a
// fractional size.
inline constexpr std::uint32_t kMapMinZoomLevels = 1;
inline constexpr std::uint32_t kMapMaxZoomLevels = 24;
inline constexpr std::uint32_t kMapMinTileResolution = 64;
inline constexpr std::uint32_t kMapMaxTileResolution = 1024;

// The map image of a provider: tile size `tileResolution`, width = height =
// tileResolution x 2^(zoomLevels - 1). E_INVALIDARG for zoom levels outside
// 1 to 24 or a tile resolution outside 64 to 1024; E_POINTER, E_OUTOFMEMORY.
HRESULT createMapTiledImage(ITiledImage** out, const char16_t* providerName, std::uint32_t zoomLevels,
                            std::uint32_t tileResolution);

} // namespace vm
