// BoxDownsampler: reduces an RGBA image (8 bits per channel) by an integer
// factor while the image streams through it one row at a time; each output
// pixel is the mean of a factor x factor cell (narrower and lower cells at
// the right and bottom edges). It answers bilinear samples of the reduced
// image at normalised coordinates. The feature detector owns two: one with
// the detection factor, whose output becomes the detector's grey input, and
// one with factor 16, from which it samples feature colours.
//
// Owns its row buffer, column sums and output (16-byte aligned); reusable,
// every Init starts a new image. One thread at a time; no locks.
#pragma once

#include "applications/core/base/object_model.h"

#include <cstdint>

namespace vm {

struct IBoxDownsampler : IUnknown {
    static constexpr IID IID_ = makeGuid("464D77C5-17B6-4E5F-BA11-90D9ACE72119");
    // Starts an image of width x height input pixels reduced by `factor`:
    // output (W + F - 1) / F x (H + F - 1) / F pixels, rows OW + 3 pixels
    // apart. E_INVALIDARG for a zero factor; E_OUTOFMEMORY leaves the object
    // unusable until an Init succeeds.
    virtual HRESULT Init(std::uint32_t width, std::uint32_t height, std::uint32_t factor) = 0;
    // The buffer for the next input row (4 bytes per pixel, room for the
    // width rounded up to four pixels) and the width. E_POINTER for a null
    // out pointer, E_UNEXPECTED before a successful Init.
    virtual HRESULT GetRowBuffer(std::uint8_t** row, std::uint32_t* width) = 0;
    // Adds the row in the buffer; writes an output row when a band of
    // `factor` rows (or the last, shorter band) is complete. E_FAIL when
    // every row of the image was pushed already (nothing changes).
    virtual HRESULT PushRow() = 0;
    // The reduced image at (u, v), 0 … 1 across it, interpolated with
    // 8-bit weights; channel 0 in the lowest byte. Meant for the finished
    // image; an output narrower or lower than two pixels repeats its edge,
    // and an empty or unusable one gives 0.
    virtual std::uint32_t SampleBilinear(float u, float v) = 0;
    // Row stride in bytes and the output pixels. E_POINTER for a null out
    // pointer, E_UNEXPECTED before a successful Init.
    virtual HRESULT GetOutput(std::uint32_t* strideBytes, const std::uint32_t** pixels) = 0;
};

HRESULT createBoxDownsampler(IBoxDownsampler** out);

namespace detail {

// The sampler over finished output pixels (`stride` in pixels); built with
// the rounding-mode switch it needs, which it restores before returning.
std::uint32_t sampleBoxOutput(const std::uint32_t* pixels, std::uint32_t stride, std::uint32_t width,
                              std::uint32_t height, float u, float v);

} // namespace detail

} // namespace vm
