// ImageFileSource: an image file as an IImageSource of 8-bit BGRA pixels
// (pixel type 0), at its own size or scaled to a requested one, for the
// texturing, export and panel code. Frame 0 of the file is opened through
// ImagingHelper::openImageFrame (a ".lsp" file gives the scan's colour
// image); nothing is decoded up front and no pixels are cached: each
// copyPixels pulls its rows through the decoder, scaler and converter.
//
// Used by one thread at a time; the platform objects it holds are
// free-threaded.
#pragma once

#include "applications/core/image/image_source.h"

#include <cstdint>

namespace vm {

// E_POINTER for a null out, E_INVALIDARG for a null path; the decoder's
// failure otherwise (nothing is handed out).
HRESULT openImageAsBgra(IImageSource** out, const char16_t* path);
// The same, scaled (cubic) to width x height when that differs from the
// file's size.
HRESULT openImageAsBgraSized(IImageSource** out, const char16_t* path, std::uint32_t width, std::uint32_t height);

} // namespace vm
