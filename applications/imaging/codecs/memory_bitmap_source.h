// A bitmap source over a caller's block of 32-bit pixels, for handing a
// buffer the program already holds (a tile pyramid's block of four tiles,
// a test's image) to code that reads bitmap sources: scalers, encoders,
// the ortho layers.
#pragma once

#include "applications/imaging/codecs/wic_interfaces.h"
#include "applications/imaging/codecs/wic_types.h"

#include <cstdint>

namespace vm {

// `pixels` is rows of width x 4 bytes, not copied: it stays the caller's
// and must outlive the source. E_UNEXPECTED for a format other than
// 32bppBGRA or 32bppGrayFloat; E_INVALIDARG for null pixels of a non-empty
// image; E_POINTER for a null out pointer. The source reports 96 dpi and
// has no palette. CopyPixels gives E_INVALIDARG for a rectangle that leaves
// the image, a stride below its row, a buffer that ends before the last
// row does ((height - 1) strides and one row) and a null buffer for a
// non-empty rectangle.
HRESULT createMemoryBitmapSource(IWICBitmapSource** out, std::uint32_t width, std::uint32_t height,
                                 const WICPixelFormatGUID& format, const void* pixels);

} // namespace vm
