// Decoding of whole images and thumbnails for the loader (kinds 0, 1 and 5,
// and any kind above 5): the first frame of a file as 32-bit BGRA, or a
// thumbnail of at most 160 x 120 pixels.
#pragma once

#include "applications/app/context/image_loader_interfaces.h"
#include "applications/ui/views2d/tile_pyramid.h"

#include <cstdint>

namespace vm {

// What loading a file gave besides its image.
struct ImageFileLoad {
    bool scaled = false; // a thumbnail had to be scaled (set also when scaling failed)
};

// Loads `name` as `kind` (1: thumbnail, else the whole image). A name
// beginning with "*" is kLoaderInvalidName. The thumbnail's making is timed
// with `clock` (null: the steady clock); one that took longer than a second
// is saved to the disk cache when evicted. The file's errors are the result.
// The same over an opened first frame; `startTicks` is when the load
// began on `clock`'s scale.
HRESULT decodeLoaderImage(IWICBitmapSource* frame, std::uint32_t kind, TileBuildClock* clock, std::uint64_t startTicks,
                          ILoaderImage** out, ImageFileLoad* report);
HRESULT loadImageFile(const char16_t* name, std::uint32_t kind, TileBuildClock* clock, ILoaderImage** out,
                      ImageFileLoad* report);

} // namespace vm
