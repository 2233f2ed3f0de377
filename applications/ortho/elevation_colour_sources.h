// Colour-coded elevation: two small colouring objects that turn the values
// of an ortho projection's depth layer into 32-bit colours through the
// 256-entry jet palette. The altitude source first turns a depth into a
// world altitude through the projection's pixel-to-world matrix; the depth
// source colours the depth itself.
//
// Palette: the jet ramp (byte 0 red, byte 1 green, byte 2 blue) with alpha
// 255 on every entry, then the first and last entries replaced by
// transparent white 0x00FFFFFF, which marks missing data and values at or
// beyond the range's ends. The index of a value v in [low, high] is
// trunc((1 - (v - low) / (high - low)) x 255): high takes entry 0, low 255.
// A NaN takes entry 0.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/math/matrix.h"

#include <cstdint>

namespace vm {

// Depths at or below this are pixels without data.
inline constexpr double kNoDepthLimit = -3.4028233462973677e30;
// The smallest span of a range: a narrower one is widened by this.
inline constexpr double kMinimumColourSpan = 1.1920928955078125e-7;

struct IElevationColourSource : IUnknown {
    static constexpr IID IID_ = makeGuid("9C9C0510-BF06-450C-8105-C0766C91EBB3");
    // The colour of one value; the altitude source reads the pixel column
    // x and row y, the depth source ignores them.
    virtual std::uint32_t colourValue(double x, double y, float value) = 0;
    // Colours a block of width x height values whose first one is pixel
    // (a, b) of pyramid level `level` (pixel step 2^level); strides in
    // bytes.
    virtual HRESULT colourBlock(std::uint32_t a, std::uint32_t b, std::uint32_t level, std::uint32_t width,
                                std::uint32_t height, std::uint32_t inStride, std::uint32_t outStride, const float* in,
                                std::uint32_t* out) = 0;
    // Always 0xFFFFFFFF.
    virtual std::uint32_t reservedValue() = 0;
};

struct IColourRange : IUnknown {
    static constexpr IID IID_ = makeGuid("996D9468-B6F9-4E7F-9089-AF19690D481C");
    // The raw ramp (before alpha and the transparent ends), 256 entries.
    virtual const std::uint32_t* rawRamp() = 0;
    virtual HRESULT getRange(double* low, double* high) = 0;
    // low the smaller, high the larger; a span below 2^-23 raises high by
    // 2^-23 (in the source's own precision).
    virtual HRESULT setRange(double a, double b) = 0;
};

// `matrix` maps (pixel column, row, depth, 1) as a row vector to world
// coordinates; its third and fourth columns give the altitude.
HRESULT createAltitudeColourSource(const Matrix4& matrix, double low, double high, IElevationColourSource** out);
HRESULT createDepthColourSource(float low, float high, IElevationColourSource** out);

} // namespace vm
