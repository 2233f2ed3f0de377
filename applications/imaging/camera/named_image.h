// NamedImage: an undistorted bitmap source, already set to its output size,
// presented as an image source (IImageSource) that other code reads by
// rectangle. Nothing is rendered up front: every copyPixels resamples the
// rows it needs from the source in strips of 32, so the source and the
// decoded file behind it stay alive as long as the image does. The image
// carries a name (the image path, or "UNDEFINED") for the code that made it.
//
// Threads: AddRef and Release are atomic; reading follows the source, which
// is used by one thread at a time.
#pragma once

#include "applications/core/base/string_object.h"
#include "applications/core/image/image_source.h"
#include "applications/imaging/camera/undistorted_bitmap_source.h"

#include <cstdint>

namespace vm {

struct INamedImage : IUnknown {
    static constexpr IID IID_ = makeGuid("03F251B3-A65D-4048-8588-AE4CE1F99279");

    // Fills 21 doubles: the window matrix of the output image (nine,
    // row-major), then the 12 values at `pose`, copied unchanged. The
    // source's failure is returned and the pose is then not copied;
    // E_POINTER for a null pointer.
    virtual HRESULT GetCameraRecord(const double* pose, double* out) = 0;
    // Fills the image anew as creation does: a bad code or source leaves it
    // as it was; otherwise the new source is held and the old one released.
    virtual HRESULT Reinitialise(const char16_t* name, std::uint32_t formatCode,
                                 IUndistortedBitmapSource* source) = 0;
    // The name, "UNDEFINED" when none was given.
    virtual HRESULT GetName(IString** out) = 0;
};

// Format codes: 0 (four 8-bit channels, 4 bytes a pixel) and 2 (four float
// channels, 16 bytes a pixel), the pixel type getPixelType reports. Any
// other code, and a null source, give E_INVALIDARG before the source is
// touched; so does a source whose pixel format is not the code's (32bppBGRA,
// 128bppRGBAFloat), which would overrun the strips. A null `out`
// gives E_POINTER. On success `out` receives the image with one reference.
//
// copyPixels takes an inclusive rectangle inside the image (null: the whole
// image) and a stride of at least the rectangle's row; anything else is
// E_INVALIDARG, as is a non-zero buffer size below rows x stride (0 means
// the caller vouches for the room). A strip that cannot be allocated gives
// E_OUTOFMEMORY; the source's failure ends the copy (earlier rows stay).
HRESULT createNamedImage(IImageSource** out, const char16_t* name, std::uint32_t formatCode,
                         IUndistortedBitmapSource* source);
// The same with the arguments in the order (name, format, source, out).
HRESULT createNamedImageFrom(const char16_t* name, std::uint32_t formatCode, IUndistortedBitmapSource* source,
                             IImageSource** out);

} // namespace vm
