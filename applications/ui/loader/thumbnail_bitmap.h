// The loader's scaled thumbnail: at most 160 x 120 BGRA pixels, which
// writes itself into the disk cache as a JPEG when it is evicted, but only
// when it was slow to make (a save quality above 0).
#pragma once

#include "applications/app/context/image_loader_interfaces.h"

#include <cstdint>

namespace vm {

// The box a scaled thumbnail fits into.
inline constexpr std::uint32_t kThumbnailWidth = 160;
inline constexpr std::uint32_t kThumbnailHeight = 120;
// The save quality of a thumbnail that took longer than a second to make.
inline constexpr std::int32_t kSlowThumbnailQuality = 60;

// The size of the scaled thumbnail of a width x height image: a wider than
// high image gets width 160, any other height 120, the other side in
// proportion (integer division, at least 1). False for an empty size.
bool thumbnailSize(std::uint32_t width, std::uint32_t height, std::uint32_t* outWidth, std::uint32_t* outHeight);

// A thumbnail of width x height zeroed pixels and save quality 0.
// E_POINTER for a null out; E_OUTOFMEMORY when the pixels cannot be had.
HRESULT createThumbnailBitmap(ILoaderImage** out, std::uint32_t width, std::uint32_t height);
// Sets the JPEG quality (percent) its persist writes with; 0 or less
// writes nothing. E_INVALIDARG for an image that is not a thumbnail.
HRESULT setThumbnailSaveQuality(ILoaderImage* thumbnail, std::int32_t quality);

} // namespace vm
