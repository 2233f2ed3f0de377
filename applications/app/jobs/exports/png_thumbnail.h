// A raster image saved as a PNG file of 32-bit BGRA pixels, as the project
// thumbnails are. The file is written under a temporary name in the target's
// folder and moved over the target only once it is complete, so a failed
// write leaves an earlier file as it was.
//
// Threads: any thread; the image is read, not changed.
#pragma once

#include "applications/imaging/image/raster_image.h"

namespace vm {

// E_INVALIDARG for a null path or image; the first failure of the encoding,
// the write or the move otherwise.
HRESULT writePngThumbnail(const char16_t* path, IRasterImage* image);

} // namespace vm
