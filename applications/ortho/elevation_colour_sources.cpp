/*
 * Colours depths or altitudes through a 256-entry palette. Both sources share a base that holds
 * the palettes and the range and maps a value to an entry; the altitude source first projects
 * pixel position and depth through two matrix columns, while the depth source passes its value
 * straight on. init has to succeed before colours are asked for, as the palettes are all zero
 * until it builds them. A later change of range leaves them alone, since only the index depends on
 * it.
 */
#include "applications/ortho/elevation_colour_sources.h"

#include "applications/core/math/colour_ramp.h"

#include <cmath>
#include <cstring>

namespace vm {

namespace {

constexpr std::uint32_t kTransparentWhite = 0x00FFFFFFu;

struct Palettes {
    std::uint32_t raw[256];
    std::uint32_t display[256];

    HRESULT build()
    {
        std::uint8_t bytes[256 * 4];
        VM_RETURN_IF_FAILED(buildColorRamp(256, bytes));
        for (int i = 0; i < 256; ++i) {
            // The shifts put byte 0 in the low eight bits whatever the machine's byte order. Bytes
            // 10, 20, 30, 0 give 0x001E140A here and 0xFF1E140A in display.
            raw[i] = std::uint32_t(bytes[4 * i]) | std::uint32_t(bytes[4 * i + 1]) << 8 |
                     std::uint32_t(bytes[4 * i + 2]) << 16 | std::uint32_t(bytes[4 * i + 3]) << 24;
            display[i] = raw[i] | 0xFF000000u;
        }
        // Has to follow the loop, which would otherwise write the opaque colours over these two.
        display[0] = display[255] = kTransparentWhite;
        return S_OK;
    }
};

// Value is the precision in which the range is kept and compared: double for altitudes, float for
// depths.
template <class Derived, class Value>
class ColourSourceBase : public ComObject<Derived, IElevationColourSource, IColourRange> {
public:
    std::uint32_t reservedValue() override { return 0xFFFFFFFFu; }
    // Points into this object, so the pointer is valid only while the object lives.
    const std::uint32_t* rawRamp() override { return palettes_.raw; }
    HRESULT getRange(double* low, double* high) override
    {
        if (!low || !high)
            return E_POINTER;
        *low = double(low_);
        *high = double(high_);
        return S_OK;
    }
    HRESULT setRange(double a, double b) override
    {
        Value lo = Value(a < b ? a : b);
        Value hi = Value(a < b ? b : a);
        // Tested after the conversion, because two different doubles can become the same float.
        // Near 1000 a float step is 2^-14, so adding 2^-23 changes nothing and both ends stay
        // equal; entry copes with that.
        if (hi - lo < Value(kMinimumColourSpan))
            hi = Value(hi + Value(kMinimumColourSpan));
        low_ = lo;
        high_ = hi;
        return S_OK;
    }

protected:
    std::uint32_t entry(Value v) const
    {
        // Has to come first, as NaN would pass both clamps unchanged.
        if (std::isnan(v))
            return palettes_.display[0];
        if (v < low_)
            v = low_;
        if (v > high_)
            v = high_;
        // In the range [0, 100] the value 25 gives 0.75 x 255 = 191.25, so entry 191. Values less
        // than 1/255 of the span below high also truncate to 0 and come out transparent.
        const Value t = (Value(1) - (v - low_) / (high_ - low_)) * Value(255);
        // A float range too narrow to widen leaves 0 / 0 here: entry 0, as
        // for NaN (converting NaN to an integer is undefined).
        if (!(t > Value(0)))
            return palettes_.display[0];
        return palettes_.display[t >= Value(255) ? 255 : std::int32_t(t)];
    }

    Palettes palettes_{};
    Value low_ = 0;
    Value high_ = 1;
};

class AltitudeColourSource final : public ColourSourceBase<AltitudeColourSource, double> {
public:
    HRESULT init(const Matrix4& m, double low, double high)
    {
        for (int r = 0; r < 4; ++r) {
            numerator_[r] = m(r, 2);
            denominator_[r] = m(r, 3);
        }
        VM_RETURN_IF_FAILED(setRange(low, high));
        return palettes_.build();
    }

    std::uint32_t colourValue(double x, double y, float value) override
    {
        const double z = value;
        // The negated comparison catches NaN as well.
        if (!(z > kNoDepthLimit))
            return palettes_.display[0];
        // Row vector (x, y, z, 1) times the third column, divided by its product with the fourth.
        // A zero divisor gives an infinity, which entry clamps to an end of the range, or a NaN,
        // which takes entry 0.
        const double a = (x * numerator_[0] + y * numerator_[1] + z * numerator_[2] + numerator_[3]) /
                         (x * denominator_[0] + y * denominator_[1] + z * denominator_[2] + denominator_[3]);
        return entry(a);
    }

    HRESULT colourBlock(std::uint32_t a, std::uint32_t b, std::uint32_t level, std::uint32_t width,
                        std::uint32_t height, std::uint32_t inStride, std::uint32_t outStride, const float* in,
                        std::uint32_t* out) override
    {
        // Null buffers are accepted when the block is empty.
        if ((!in || !out) && width && height)
            return E_POINTER;
        if (level > 31)
            return E_INVALIDARG;
        const double step = std::ldexp(1.0, int(level));
        for (std::uint32_t i = 0; i < height; ++i) {
            // The 64-bit product keeps row offsets of 4 GiB and more from wrapping.
            const auto* row = reinterpret_cast<const float*>(reinterpret_cast<const std::uint8_t*>(in) +
                                                             std::uint64_t(i) * inStride);
            auto* target = reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(out) +
                                                            std::uint64_t(i) * outStride);
            // Adding in double keeps a large pixel index from wrapping. With a = 3 and level 2, j
            // = 1 lies at column (3 + 1) x 4 = 16.
            for (std::uint32_t j = 0; j < width; ++j)
                target[j] = colourValue((double(a) + j) * step, (double(b) + i) * step, row[j]);
        }
        return S_OK;
    }

private:
    double numerator_[4]{};
    double denominator_[4]{};
};

class DepthColourSource final : public ColourSourceBase<DepthColourSource, float> {
public:
    HRESULT init(float low, float high)
    {
        VM_RETURN_IF_FAILED(setRange(low, high));
        return palettes_.build();
    }

    // Makes no separate test for missing data: a depth below the range is clamped to low_ and
    // takes entry 255, which is transparent too.
    std::uint32_t colourValue(double, double, float value) override { return entry(value); }

    HRESULT colourBlock(std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t width, std::uint32_t height,
                        std::uint32_t inStride, std::uint32_t outStride, const float* in, std::uint32_t* out) override
    {
        if ((!in || !out) && width && height)
            return E_POINTER;
        for (std::uint32_t i = 0; i < height; ++i) {
            const auto* row = reinterpret_cast<const float*>(reinterpret_cast<const std::uint8_t*>(in) +
                                                             std::uint64_t(i) * inStride);
            auto* target = reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(out) +
                                                            std::uint64_t(i) * outStride);
            for (std::uint32_t j = 0; j < width; ++j)
                target[j] = entry(row[j]);
        }
        return S_OK;
    }
};

} // namespace

// A non-null out is cleared before createObject runs, so the caller's old pointer value cannot
// survive a failure. That old pointer is not released here.
HRESULT createAltitudeColourSource(const Matrix4& matrix, double low, double high, IElevationColourSource** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IElevationColourSource, AltitudeColourSource>(out, matrix, low, high);
}

HRESULT createDepthColourSource(float low, float high, IElevationColourSource** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IElevationColourSource, DepthColourSource>(out, low, high);
}

} // namespace vm
