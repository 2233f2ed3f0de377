// Three self-contained image operations on the GPU for the colouring:
// repeated smoothing of a four-channel float image, downscaling of a batch
// of 8-bit images by an integer factor through a three-stream pipeline, and
// a per-pixel correlation map of two 8-bit images.
//
// 8-bit images are raster images of 32-bit pixels (channel 0 in the low
// byte), rows without padding; the caller creates the outputs with the sizes
// it wants. Each call allocates its device workspace (a layered uchar4
// surface array bound to Stor12, an input buffer, two for the downscaling,
// and an output buffer), its
// page-locked buffers and its streams, and releases them before it returns,
// also after a failure.
//
// Threads: a call selects its device (smoothing works on the current one)
// and runs on the caller's thread. Stor12 is per device: two operations must
// not run on one device at once, nor beside a depth-map stage on it.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/image/image_source.h"
#include "platform/cuda/cuda_types.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

struct GpuImageList {
    std::uint32_t count;
    IRasterImage** images;
};

struct IGpuImageProcessing : IUnknown {
    static constexpr IID IID_ = makeGuid("00643A68-02AF-47F5-A2E4-DC829E602BDF");

    // Smooths `image` (width x height float4 pixels) in place `iterations`
    // times with the 3 x 3 binomial filter; the outermost rows and columns
    // keep their values.
    virtual HRESULT smoothFloatImage(std::int32_t iterations, std::int32_t width, std::int32_t height,
                                     cuda::Float4* image) = 0;
    // Output i = input i downscaled by `factor` (a clipped 21-tap window
    // about (factor x, factor y), normalised by the weights used). The
    // lists must have the same count; no output may be larger than the
    // largest input (E_INVALIDARG).
    virtual HRESULT downscaleImages(std::int32_t device, std::int32_t factor, const GpuImageList* inputs,
                                    const GpuImageList* outputs) = 0;
    // Four bytes per pixel over an 11 x 11 adaptive-weight window: 10 (1 -
    // ncc) clamped to 0..10 (10 without variance), then the two luma
    // variances and the covariance, each truncated to its low 8 bits
    // (negative values 0). All three images of one size, else E_INVALIDARG.
    virtual HRESULT compareImages(std::int32_t device, IRasterImage* a, IRasterImage* b, IRasterImage* out) = 0;
};

// A new object with one reference; resets the texture state of every usable
// device first (its failure is answered and no object made).
HRESULT createGpuImageProcessing(IGpuImageProcessing** out);

// The 21 weights of the downscaling window, centre at index 10.
inline constexpr float kDownscaleWeights[21] = {0.044f,  0.045f,  0.046f,  0.0469f, 0.0476f, 0.0483f, 0.0488f,
                                                0.0493f, 0.0496f, 0.0497f, 0.0498f, 0.0497f, 0.0496f, 0.0493f,
                                                0.0488f, 0.0483f, 0.0476f, 0.0469f, 0.046f,  0.045f,  0.044f};

// A float statistic to its byte: negative values (and NaN) 0, otherwise the
// low 8 bits of the truncated value.
std::uint8_t statisticByte(float value);

} // namespace vm
