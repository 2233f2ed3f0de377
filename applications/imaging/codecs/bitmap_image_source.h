// A bitmap source seen as the program's image source: what hands a decoded,
// scaled or converted frame, or an ortho layer's bitmap, to code that speaks
// IImageSource (the texturing inputs, the model exchange library). The
// adapter only translates requests: inclusive rectangles become CopyPixels
// ones, and a zero buffer size (the caller vouching for room) becomes the
// size the rows need at 4 bytes a pixel.
#pragma once

#include "applications/core/image/image_source.h"
#include "applications/imaging/codecs/wic_interfaces.h"

#include <cstdint>

namespace vm {

// `source` is retained; width, height and pixelType are what the image
// source reports and the rectangle a null request copies. E_POINTER for a
// null `out` or `source`.
HRESULT createBitmapImageSource(IImageSource** out, IWICBitmapSource* source, std::uint32_t width, std::uint32_t height,
                                std::uint32_t pixelType);

} // namespace vm
