// Ortho layer images: the depth and altitude layers of a projection as
// 32-bit BGRA bitmap sources coloured through the elevation palette, and any
// layer saved, scaled to fit a box, as a JPEG or PNG file.
#pragma once

#include "applications/document/ortho/ortho_projection.h"
#include "applications/imaging/codecs/wic_interfaces.h"
#include "applications/ortho/elevation_colour_sources.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kLayerImageColour = 0;
inline constexpr std::uint32_t kLayerImageDepth = 1;
inline constexpr std::uint32_t kLayerImageAltitude = 2;

// The longest side a saved layer image may have (the JPEG limit).
inline constexpr std::uint32_t kMaxLayerImageSide = 65500;

// A 32bppBGRA source over a 32-bit float source: CopyPixels asks the source
// for the rectangle's floats and colours exactly its h rows of w pixels in
// place, each with its image position (x + column, y + row). E_INVALIDARG
// for a null map or source, E_POINTER for a null out.
HRESULT createColorMappedSource(IElevationColourSource* map, IWICBitmapSource* source, IWICBitmapSource** out);

// The lowest and highest altitude of the pixel-to-world matrix over the
// eight corners x in {0, width}, y in {0, height}, depth in {low, high}.
void getOrthoAltitudeRange(const Matrix4& matrix, std::uint32_t width, std::uint32_t height, double depthLow,
                           double depthHigh, double* lowest, double* highest);

// Layer 1 (depth, range +-(D/2 + D/128) of the frame depth D) or 2
// (altitude, the corners' range widened by 2/256 of its span on each side)
// coloured; any other layer E_INVALIDARG.
HRESULT createOrthoLayerSource(IOrthoProjection* projection, std::uint32_t layer, IWICBitmapSource** out);
// The colour layer's bitmap source.
HRESULT createOrthoColourLayerSource(IOrthoProjection* projection, IWICBitmapSource** out);

// Saves layer 0 (colour), 1 (depth) or 2 (altitude) scaled by
// s = min(boxWidth / w, boxHeight / h) (linear), as JPEG for names ending in
// ".jpg" or ".jpeg" and PNG for ".png" (compared case-sensitively; any other
// name is E_INVALIDARG before a file is made). Output sides above 65,500 or
// below 1: E_INVALIDARG before anything is allocated. The file is written
// under a temporary name and moved over `path`.
HRESULT saveOrthoLayerImage(IOrthoProjection* projection, std::uint32_t layer, const char16_t* path,
                            std::uint32_t boxWidth, std::uint32_t boxHeight);

} // namespace vm
