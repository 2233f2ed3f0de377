/*
 * Converts rows of pixels between formats by unpacking stored channels to floats, spreading them
 * into straight RGBA, gathering them in the target's order and packing them again. One constant
 * table describes the formats, and its channel roles drive the middle two steps, so a format made
 * of the existing kinds and roles needs just a new row there. convertRow chains the four steps in
 * caller-supplied scratch, and nothing is kept between calls. Layouts are compared by address, so
 * they are meant to come from findPixelLayout.
 */
#include "applications/imaging/codecs/pixel_layout.h"

#include <cmath>
#include <cstring>

namespace vm::imaging {

namespace {

// Columns are format, bytes per pixel, stored channels, kind, premultiplied, and roles in memory
// order. Bytes per pixel must equal channels times the size of the kind: 48bppRGB has 3 x 2 = 6.
// Padding counts as a channel. Spare role entries hold 0, which is also kRed, so loops must stop
// at channels.
constexpr PixelLayout kLayouts[] = {
    {GUID_WICPixelFormat8bppGray, 1, 1, ChannelKind::U8, false, {kGray, 0, 0, 0}},
    {GUID_WICPixelFormat16bppGray, 2, 1, ChannelKind::U16, false, {kGray, 0, 0, 0}},
    {GUID_WICPixelFormat16bppGrayHalf, 2, 1, ChannelKind::F16, false, {kGray, 0, 0, 0}},
    {GUID_WICPixelFormat32bppGrayFloat, 4, 1, ChannelKind::F32, false, {kGray, 0, 0, 0}},
    {GUID_WICPixelFormat24bppBGR, 3, 3, ChannelKind::U8, false, {kBlue, kGreen, kRed, 0}},
    {GUID_WICPixelFormat24bppRGB, 3, 3, ChannelKind::U8, false, {kRed, kGreen, kBlue, 0}},
    {GUID_WICPixelFormat32bppBGR, 4, 4, ChannelKind::U8, false, {kBlue, kGreen, kRed, kPadding}},
    {GUID_WICPixelFormat32bppBGRA, 4, 4, ChannelKind::U8, false, {kBlue, kGreen, kRed, kAlpha}},
    {GUID_WICPixelFormat32bppPBGRA, 4, 4, ChannelKind::U8, true, {kBlue, kGreen, kRed, kAlpha}},
    {GUID_WICPixelFormat32bppRGB, 4, 4, ChannelKind::U8, false, {kRed, kGreen, kBlue, kPadding}},
    {GUID_WICPixelFormat32bppRGBA, 4, 4, ChannelKind::U8, false, {kRed, kGreen, kBlue, kAlpha}},
    {GUID_WICPixelFormat32bppPRGBA, 4, 4, ChannelKind::U8, true, {kRed, kGreen, kBlue, kAlpha}},
    {GUID_WICPixelFormat48bppRGB, 6, 3, ChannelKind::U16, false, {kRed, kGreen, kBlue, 0}},
    {GUID_WICPixelFormat48bppBGR, 6, 3, ChannelKind::U16, false, {kBlue, kGreen, kRed, 0}},
    {GUID_WICPixelFormat64bppRGBA, 8, 4, ChannelKind::U16, false, {kRed, kGreen, kBlue, kAlpha}},
    {GUID_WICPixelFormat64bppBGRA, 8, 4, ChannelKind::U16, false, {kBlue, kGreen, kRed, kAlpha}},
    {GUID_WICPixelFormat48bppRGBHalf, 6, 3, ChannelKind::F16, false, {kRed, kGreen, kBlue, 0}},
    {GUID_WICPixelFormat64bppRGBAHalf, 8, 4, ChannelKind::F16, false, {kRed, kGreen, kBlue, kAlpha}},
    {GUID_WICPixelFormat96bppRGBFloat, 12, 3, ChannelKind::F32, false, {kRed, kGreen, kBlue, 0}},
    {GUID_WICPixelFormat128bppRGBFloat, 16, 4, ChannelKind::F32, false, {kRed, kGreen, kBlue, kPadding}},
    {GUID_WICPixelFormat128bppRGBAFloat, 16, 4, ChannelKind::F32, false, {kRed, kGreen, kBlue, kAlpha}},
};

// Gives a whole number in 0..255, so the integer cast in packChannels is in range. For example,
// 0.5 gives floor(127.5 + 0.5) = 128.
float toUnit8(float v)
{
    // Round to nearest, saturating: NaN becomes 0.
    if (!(v > 0.0f))
        return 0.0f;
    if (v >= 1.0f)
        return 255.0f;
    return std::floor(v * 255.0f + 0.5f);
}

float toUnit16(float v)
{
    // Written as a negated test so that NaN, which fails every comparison, lands here along with
    // zero and negatives.
    if (!(v > 0.0f))
        return 0.0f;
    if (v >= 1.0f)
        return 65535.0f;
    return std::floor(v * 65535.0f + 0.5f);
}

} // namespace

const PixelLayout* findPixelLayout(const GUID& format)
{
    // The result points into the constant table and stays valid for the whole run. Equal formats
    // give the same address, which convertRow relies on.
    for (const PixelLayout& layout : kLayouts)
        if (layout.format == format)
            return &layout;
    return nullptr;
}

std::uint32_t bytesPerPixelOf(const GUID& format)
{
    const PixelLayout* layout = findPixelLayout(format);
    return layout ? layout->bytesPerPixel : 0;
}

// Moves the exponent bias from 127 to 15 and cuts the mantissa from 23 bits to 10. For 1.0 the
// exponent 127 becomes e = 15, giving 15 << 10 = 0x3C00.
std::uint16_t floatToHalf(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    const std::uint32_t sign = (bits >> 16) & 0x8000u;
    const std::uint32_t exponent = (bits >> 23) & 0xFFu;
    std::uint32_t mantissa = bits & 0x7FFFFFu;
    if (exponent == 0xFF) // infinity stays infinity, NaN stays a quiet NaN
        return static_cast<std::uint16_t>(sign | 0x7C00u | (mantissa ? 0x200u : 0u));
    const int e = int(exponent) - 127 + 15;
    // Magnitudes from 65536 up become infinity here. Those from 65520 up to that point get there
    // through the rounding carry below, from 0x7BFF to 0x7C00.
    if (e >= 31)
        return static_cast<std::uint16_t>(sign | 0x7C00u);
    if (e <= 0) {
        // Subnormal half (or zero): shift the full mantissa into place.
        if (e < -10)
            return static_cast<std::uint16_t>(sign);
        // A subnormal half has no implied leading one, so it is made explicit before shifting. The
        // shift runs from 14 to 24: for 2^-24, e is -9, the shift is 23 and 0x800000 becomes 1.
        mantissa |= 0x800000u;
        const int shift = 14 - e;
        std::uint32_t half = mantissa >> shift;
        const std::uint32_t rest = mantissa & ((1u << shift) - 1u);
        const std::uint32_t halfway = 1u << (shift - 1);
        if (rest > halfway || (rest == halfway && (half & 1u)))
            ++half;
        return static_cast<std::uint16_t>(sign | half);
    }
    std::uint32_t half = (std::uint32_t(e) << 10) | (mantissa >> 13);
    // These are the 13 bits dropped. Exactly half, 0x1000, rounds up only when the kept value is
    // odd, so ties go to even.
    const std::uint32_t rest = mantissa & 0x1FFFu;
    if (rest > 0x1000u || (rest == 0x1000u && (half & 1u)))
        ++half; // a carry into the exponent is the correct rounding
    return static_cast<std::uint16_t>(sign | half);
}

float halfToFloat(std::uint16_t half)
{
    const std::uint32_t sign = std::uint32_t(half & 0x8000u) << 16;
    const std::uint32_t exponent = (half >> 10) & 0x1Fu;
    std::uint32_t mantissa = half & 0x3FFu;
    std::uint32_t bits;
    if (exponent == 0) {
        if (mantissa == 0) {
            bits = sign;
        } else {
            // Shifts a subnormal until its leading one reaches bit 10, counting the steps in e.
            // The smallest, mantissa 1, takes ten shifts and ends with e = 9, so the exponent is
            // 112 - 9 = 103, which is 2^-24.
            int e = -1;
            do {
                ++e;
                mantissa <<= 1;
            } while (!(mantissa & 0x400u));
            bits = sign | (std::uint32_t(127 - 15 - e) << 23) | ((mantissa & 0x3FFu) << 13);
        }
    } else if (exponent == 31) {
        // A zero mantissa stays infinity; a nonzero one stays NaN with its payload bits moved up.
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else {
        bits = sign | ((exponent - 15 + 127) << 23) | (mantissa << 13);
    }
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

void unpackChannels(const PixelLayout& layout, const std::uint8_t* row, std::uint32_t count, float* out)
{
    const std::size_t n = std::size_t(count) * layout.channels;
    switch (layout.kind) {
    case ChannelKind::U8:
        for (std::size_t i = 0; i < n; ++i)
            out[i] = float(row[i]) / 255.0f;
        break;
    case ChannelKind::U16:
        for (std::size_t i = 0; i < n; ++i) {
            std::uint16_t v;
            // Copied through memcpy because a row need not be aligned for 16-bit access. Values
            // are taken in the machine's byte order.
            std::memcpy(&v, row + 2 * i, 2);
            out[i] = float(v) / 65535.0f;
        }
        break;
    case ChannelKind::F16:
        for (std::size_t i = 0; i < n; ++i) {
            std::uint16_t v;
            std::memcpy(&v, row + 2 * i, 2);
            out[i] = halfToFloat(v);
        }
        break;
    case ChannelKind::F32:
        std::memcpy(out, row, n * 4);
        break;
    }
}

void packChannels(const PixelLayout& layout, const float* channels, std::uint32_t count, std::uint8_t* row)
{
    const std::size_t n = std::size_t(count) * layout.channels;
    switch (layout.kind) {
    case ChannelKind::U8:
        for (std::size_t i = 0; i < n; ++i)
            row[i] = static_cast<std::uint8_t>(toUnit8(channels[i]));
        break;
    case ChannelKind::U16:
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint16_t v = static_cast<std::uint16_t>(toUnit16(channels[i]));
            std::memcpy(row + 2 * i, &v, 2);
        }
        break;
    case ChannelKind::F16:
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint16_t v = floatToHalf(channels[i]);
            std::memcpy(row + 2 * i, &v, 2);
        }
        break;
    case ChannelKind::F32:
        // Float channels are not clamped, so values outside 0..1 and NaN pass through.
        std::memcpy(row, channels, n * 4);
        break;
    }
}

void channelsToRgba(const PixelLayout& layout, const float* channels, std::uint32_t count, float* rgba)
{
    for (std::uint32_t p = 0; p < count; ++p) {
        const float* in = channels + std::size_t(p) * layout.channels;
        float* out = rgba + std::size_t(p) * 4;
        // Defaults for channels the layout lacks: black, and opaque for formats without alpha.
        out[0] = out[1] = out[2] = 0.0f;
        out[3] = 1.0f;
        for (std::uint32_t c = 0; c < layout.channels; ++c) {
            const std::uint8_t role = layout.roles[c];
            // Grey and padding are sorted out first because their roles, 5 and 4, would index past
            // the four outputs. The other roles, 0 to 3, are the output positions themselves.
            if (role == kGray)
                out[0] = out[1] = out[2] = in[c];
            else if (role != kPadding)
                out[role] = in[c];
        }
        // Waits until the loop has stored alpha. Red 0.25 with alpha 0.5 becomes 0.5; at zero
        // alpha the colour is left undivided to avoid dividing by zero.
        if (layout.premultiplied && out[3] > 0.0f) {
            out[0] /= out[3];
            out[1] /= out[3];
            out[2] /= out[3];
        }
    }
}

void rgbaToChannels(const PixelLayout& layout, const float* rgba, std::uint32_t count, float* channels)
{
    for (std::uint32_t p = 0; p < count; ++p) {
        const float* in = rgba + std::size_t(p) * 4;
        float* out = channels + std::size_t(p) * layout.channels;
        const float scale = layout.premultiplied ? in[3] : 1.0f;
        for (std::uint32_t c = 0; c < layout.channels; ++c) {
            const std::uint8_t role = layout.roles[c];
            if (role == kGray)
                out[c] = in[0] * kGrayWeightRed + in[1] * kGrayWeightGreen + in[2] * kGrayWeightBlue;
            else if (role == kPadding)
                out[c] = 1.0f;
            else if (role == kAlpha)
                out[c] = in[3];
            else
                out[c] = in[role] * scale;
        }
    }
}

void convertRow(const PixelLayout& from, const std::uint8_t* source, const PixelLayout& to, std::uint8_t* target,
                std::uint32_t count, float* scratch)
{
    // The same table entry means the same bytes, so the row is copied without a trip through
    // floats. The two rows must not overlap.
    if (&from == &to) {
        std::memcpy(target, source, std::size_t(count) * from.bytesPerPixel);
        return;
    }
    float* channels = scratch;
    // Scratch is two halves of count x 4 floats, enough for the widest layout. With 100 pixels,
    // channels start at 0 and RGBA at 400.
    float* rgba = scratch + std::size_t(count) * 4;
    unpackChannels(from, source, count, channels);
    channelsToRgba(from, channels, count, rgba);
    // The channel half can be reused here because everything still needed is now in rgba.
    rgbaToChannels(to, rgba, count, channels);
    packChannels(to, channels, count, target);
}

} // namespace vm::imaging
