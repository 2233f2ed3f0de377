// Between the undistorted bitmap source and its users: the source chosen by
// a small format code, the camera matrix of an undistorted image without
// any pixels, and the writer that streams a source into an image file a
// strip of rows at a time.
#pragma once

#include "applications/imaging/camera/undistorted_bitmap_source.h"
#include "applications/imaging/codecs/wic_interfaces.h"

#include <cstdint>

namespace vm {

// Output format codes of createUndistortedSource: the program's pixel types
// that have an undistorted source.
inline constexpr std::uint32_t kUndistortedBgra8 = 0;     // 32bppBGRA
inline constexpr std::uint32_t kUndistortedRgbaFloat = 2; // 128bppRGBAFloat
inline constexpr std::uint32_t kUndistortedRgba16 = 6;    // 64bppRGBA
inline constexpr std::uint32_t kUndistortedRgb16 = 7;     // 48bppRGB
inline constexpr std::uint32_t kUndistortedRgbaHalf = 9;  // 64bppRGBAHalf

// Rows rendered per strip by the writer and by named images.
inline constexpr std::uint32_t kUndistortedStripRows = 32;

// The factory of the format code called with every other argument as
// given, and its result; any other code gives E_INVALIDARG and no object.
HRESULT createUndistortedSource(std::uint32_t formatCode, IWICBitmapSource* source, CameraModelCode code,
                                const CameraIntrinsics* intrinsics, std::int32_t fitMode, std::int32_t resolutionMode,
                                std::int32_t principalMode, IUndistortedBitmapSource** out,
                                const std::uint32_t* sourceSize);

// The window matrix (nine doubles, row-major) of the undistorted image of
// `outputWidth` x `outputHeight` that a camera with a sourceWidth x
// sourceHeight image gives with the inner fit, the fit-to-source
// resolution and the principal point kept where it is. The factory's or the
// geometry's failure is returned and `matrix` is then not written.
HRESULT computeUndistortedCameraMatrix(CameraModelCode code, const CameraIntrinsics& intrinsics,
                                       std::uint32_t sourceWidth, std::uint32_t sourceHeight,
                                       std::uint32_t outputWidth, std::uint32_t outputHeight, double* matrix);

// Writes the source's output image to `path` in the container `container`
// with pixel format `filePixelFormat`, resampling 32 rows at a time into one
// strip buffer. The frame must accept the format unchanged (E_INVALIDARG
// otherwise); the source's format must equal it, or be 32bppBGRA written as
// 24bppBGR or 64bppRGBAHalf written as 48bppRGBHalf (the fourth channel is
// dropped in place), else E_NOTIMPL. A format without a size entry
// (48bppRGB) gives E_NOTIMPL; a strip buffer that cannot be allocated
// E_OUTOFMEMORY. `fill` is one pixel in the source's format written where
// the source has no data (null: zeros). The file is written under a
// temporary name and moved over `path` only when everything succeeded: a
// failure leaves an existing file as it was and no temporary file behind.
HRESULT writeImageInStrips(IUndistortedBitmapSource* source, const char16_t* path, const GUID& container,
                           const GUID& filePixelFormat, const void* fill);

// The same into an encoder the caller made and initialised (a stream
// encoder, say): one new frame, written and committed, then the encoder
// committed. After a failure nothing is committed.
HRESULT writeImageStripsToEncoder(IUndistortedBitmapSource* source, IWICBitmapEncoder* encoder,
                                  const GUID& filePixelFormat, const void* fill);

} // namespace vm
