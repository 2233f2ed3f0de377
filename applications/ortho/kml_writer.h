// The KML document of an ortho tile pyramid: a "Document" with an optional
// folder of ground control placemarks and one nested "Folder" per tile,
// from the single tile of the coarsest level down to the up to four tiles
// under each tile at the next finer level. Each tile folder has a "Region"
// with level-of-detail limits (a viewer loads finer tiles only when they
// are large enough on screen) and a "GroundOverlay" that drapes the tile
// image over its latitude/longitude box. Texts go out as escaped UTF-8
// through the XML text writer, four spaces of indent per open element;
// numbers as "%.15g".
#pragma once

#include "applications/core/base/string_object.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

// A placemark: longitude and latitude in degrees, altitude in the
// projection's units.
struct KmlGroundControlPoint {
    double longitude;
    double latitude;
    double altitude;
    const char16_t* name;
};

// One tile of the pyramid as the document names and places it.
struct KmlTileRecord {
    StringHolder tileName; // the folder's name, "<base>_Tile_L<level>_<row>_<column>"
    StringHolder imageName; // the tile image's file name beside the document
    std::uint32_t width = 0; // pixels of the tile image
    std::uint32_t height = 0;
    std::uint32_t fullWidth = 0; // full-resolution pixels the tile covers
    std::uint32_t fullHeight = 0;
    double north = 0; // degrees, stored in this order
    double south = 0;
    double west = 0;
    double east = 0;
};

// A level's tiles, row by row; level 0 is the finest.
struct KmlLevel {
    std::uint32_t across = 0;
    std::uint32_t down = 0;
    KmlTileRecord* tiles = nullptr;
};

// The level-of-detail limits of a tile folder.
std::int32_t kmlMinLodPixels(std::uint32_t level, std::uint32_t levelCount, const KmlTileRecord& record);
std::int32_t kmlMaxLodPixels(std::uint32_t level);

// Writes the whole document; the first failure of an element is returned.
// E_INVALIDARG for no levels or a coarsest level that is not one tile.
HRESULT writeKmlDocument(IStream* stream, const char16_t* documentName, const KmlLevel* levels,
                         std::uint32_t levelCount, const KmlGroundControlPoint* gcps, std::uint32_t gcpCount);

} // namespace vm
