// UndistortedBitmapSource: an image taken through a real lens presented as
// the image a distortion-free pinhole camera would have taken of the same
// scene. Given a decoded image (or only its size), a camera-model code and
// the camera's intrinsics, it computes the window on the ray plane (x/z, y/z
// of rays in camera coordinates) that the output covers, the output size and
// pixel size, and the window matrix: the intrinsic matrix K of the
// distortion-free camera in output pixels. On request it resamples output
// rows through the lens model from a ring of source rows that reads each
// source row once while the requests move down the image.
//
// One object serves one lens variant (fourteen, chosen by the model code)
// and one output pixel format (five, chosen by the factory); both are fixed
// at creation. The output format is also the working format: the source is
// converted into it once, and the ring holds its rows in that format.
//
// Threads: AddRef and Release are atomic; everything else is used by one
// thread at a time. CopyRows runs its arithmetic rounding toward negative
// infinity and restores the caller's rounding mode before it returns.
//
// A bad state shows through the size: when the window or the sizes the
// geometry arrives at are not finite and positive (degenerate intrinsics, a
// scale or size of 0, a budget that rounds the size to nothing), the object
// reports an output of 0 x 0 and GetWindowMatrix and CopyRows answer
// E_INVALIDARG until a setter makes the geometry sound again.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/imaging/codecs/wic_interfaces.h"
#include "applications/imaging/lens/camera_intrinsics.h"

#include <cstdint>

namespace vm {

struct IUndistortedBitmapSource : IUnknown {
    static constexpr IID IID_ = makeGuid("7DFFCD25-5B46-443D-8199-28269DC02577");

    // The output (and working) pixel format.
    virtual GUID GetPixelFormat() = 0;

    // Each setter stores its value and recomputes window, output size and
    // pixel size at once. They answer nothing: a state they make unusable
    // shows as an output of 0 x 0.
    // Output size relative to the source size (resolution modes 0 and 2).
    virtual void SetScale(double scale) = 0;
    // Factor on the image rectangle whose border defines the window.
    virtual void SetCutOut(double cutOut) = 0;
    // Pixel budget: a larger output shrinks both sides by one factor.
    virtual void SetMaxPixels(std::uint32_t maxPixels) = 0;
    // An explicit output size; switches to resolution mode 1.
    virtual void SetOutputSize(std::uint32_t width, std::uint32_t height) = 0;

    // E_POINTER when either pointer is null.
    virtual HRESULT GetSize(std::uint32_t* width, std::uint32_t* height) = 0;
    // Nine doubles, row-major, mapping a ray (x, y, 1) to output pixel
    // coordinates. E_INVALIDARG for a null pointer or a bad state.
    virtual HRESULT GetWindowMatrix(double* matrix) = 0;

    // Resamples output rows first .. first + count - 1 into `buffer`, rows
    // one after another (outputWidth x bytes per pixel each, no gap);
    // `back` is one output pixel, written wherever the source has no data.
    // Rows past the output height continue the same sampling grid. For the
    // float format the buffer and the back value must be 16-byte aligned.
    // E_INVALIDARG for a null or misaligned buffer or back value or a bad
    // state; E_UNEXPECTED for an object made without a source bitmap;
    // failures of the format conversion and of reading source rows end the
    // copy at once (rows already written stay written) and are returned.
    virtual HRESULT CopyRows(std::uint32_t first, std::uint32_t count, std::uint8_t* buffer,
                             const std::uint8_t* back) = 0;
};

// Fit modes: which window on the ray plane the output covers.
enum UndistortFitMode : std::int32_t {
    kUndistortFitFrame = 0, // the image rectangle taken directly as ray bounds (any unlisted value too)
    kUndistortFitOuter = 1, // every source pixel visible, empty corners
    kUndistortFitInner = 2, // no empty area
    kUndistortFitMean = 3, // the mean of outer and inner
};

// Resolution modes: how the output size is found.
enum UndistortResolutionMode : std::int32_t {
    kUndistortScaledSource = 0, // source size times the scale (any unlisted value too)
    kUndistortExplicitSize = 1, // the size given to SetOutputSize
    kUndistortFitToSource = 2, // the window scaled to fit the source size times the scale
};

// Principal modes: 0 makes the window symmetric about the principal point
// (which then falls on the output centre); any other value keeps the window
// as found. Either way the window is widened along one axis so that output
// pixels are square.

// The factories, one per output pixel format. `source` may be null for a
// geometry-only object, which then needs `sourceSize` (width, height);
// with a source, a given size is used instead of asking the source. A
// resolution mode of 1 is stored as 0 (only SetOutputSize selects it).
// E_UNEXPECTED for a model code outside the fourteen variants (before
// anything is allocated), E_INVALIDARG for a null intrinsics pointer, no
// source and no size, or a zero width or height, E_POINTER for a null out
// pointer, E_OUTOFMEMORY when allocating fails; failures of the source's
// GetSize and of the format conversion are returned unchanged. A failed
// creation leaves nothing behind.
using UndistortedSourceFactory = HRESULT (*)(IWICBitmapSource* source, CameraModelCode code,
                                             const CameraIntrinsics* intrinsics, std::int32_t fitMode,
                                             std::int32_t resolutionMode, std::int32_t principalMode,
                                             IUndistortedBitmapSource** out, const std::uint32_t* sourceSize);

// 32bppBGRA, 4 bytes per pixel.
HRESULT createUndistortedSourceBGRA8(IWICBitmapSource* source, CameraModelCode code, const CameraIntrinsics* intrinsics,
                                     std::int32_t fitMode, std::int32_t resolutionMode, std::int32_t principalMode,
                                     IUndistortedBitmapSource** out, const std::uint32_t* sourceSize = nullptr);
// 48bppRGB, 6 bytes per pixel.
HRESULT createUndistortedSourceRGB16(IWICBitmapSource* source, CameraModelCode code, const CameraIntrinsics* intrinsics,
                                     std::int32_t fitMode, std::int32_t resolutionMode, std::int32_t principalMode,
                                     IUndistortedBitmapSource** out, const std::uint32_t* sourceSize = nullptr);
// 64bppRGBA, 8 bytes per pixel.
HRESULT createUndistortedSourceRGBA16(IWICBitmapSource* source, CameraModelCode code,
                                      const CameraIntrinsics* intrinsics, std::int32_t fitMode,
                                      std::int32_t resolutionMode, std::int32_t principalMode,
                                      IUndistortedBitmapSource** out, const std::uint32_t* sourceSize = nullptr);
// 128bppRGBAFloat, 16 bytes per pixel (16-byte aligned buffers).
HRESULT createUndistortedSourceRGBAFloat(IWICBitmapSource* source, CameraModelCode code,
                                         const CameraIntrinsics* intrinsics, std::int32_t fitMode,
                                         std::int32_t resolutionMode, std::int32_t principalMode,
                                         IUndistortedBitmapSource** out, const std::uint32_t* sourceSize = nullptr);
// 64bppRGBAHalf, 8 bytes per pixel.
HRESULT createUndistortedSourceRGBAHalf(IWICBitmapSource* source, CameraModelCode code,
                                        const CameraIntrinsics* intrinsics, std::int32_t fitMode,
                                        std::int32_t resolutionMode, std::int32_t principalMode,
                                        IUndistortedBitmapSource** out, const std::uint32_t* sourceSize = nullptr);

// Half-float patterns as the undistortion widens and narrows them: plain bit
// formulas that re-bias the exponent by 112 with no special cases, so that
// narrowing inverts widening exactly (a half zero widens to +-2^-15 and
// comes back as zero). Narrowing truncates the mantissa to 10 bits; values
// smaller in magnitude than 2^-15, which the formula cannot express, become
// a zero of their sign.
inline std::uint32_t widenHalfBits(std::uint16_t h)
{
    const std::uint32_t v = h;
    return ((v & 0x8000u) << 16) | (((v & 0x7C00u) + 0x1C000u) << 13) | ((v & 0x03FFu) << 13);
}

inline std::uint16_t narrowHalfBits(std::uint32_t b)
{
    if ((b & 0x7FFFFFFFu) < 0x38000000u) // below 2^-15
        return static_cast<std::uint16_t>((b >> 16) & 0x8000u);
    return static_cast<std::uint16_t>(((((b & 0xFF800000u) - 0x07800001u) >> 13) & 0x7C00u) | ((b >> 13) & 0x03FFu) |
                                      ((b >> 16) & 0x8000u));
}

} // namespace vm
