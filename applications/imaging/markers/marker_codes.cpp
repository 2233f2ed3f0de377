/*
 * Generates the numeric codes of ring-shaped markers and draws them as 8-bit grey pictures. A
 * single-ring code starts as 4 * id + 1, gets even parity and is kept only if no rotation of its
 * bits is smaller, so a printed ring reads the same from any starting sector. The renderer works
 * in two steps: configuring validates the input and stores the geometry, then draw() fills the
 * picture from that stored state.
 */
#include "applications/imaging/markers/marker_codes.h"

#include <cmath>
#include <cstring>

namespace vm {

namespace {

struct TypeRow {
    const char16_t* label;
    std::uint32_t bits;
    std::uint32_t maxCount;
    std::uint32_t rings;
};

// Indexed by the type value, so the row order is part of the interface; check knownType() before
// indexing.
constexpr TypeRow kTypes[4] = {
    {u"1x12", 12, 123, 1},
    {u"1x16", 16, 1673, 1},
    {u"1x20", 20, 22752, 1},
    {u"2x12", 12, 512, 2},
};

bool knownType(std::int32_t type) { return type >= 0 && type <= 3; }

} // namespace

const char16_t* markerTypeLabel(std::int32_t type) { return knownType(type) ? kTypes[type].label : nullptr; }

// An unknown type still writes 0 to the output, whereas markerMaxCount leaves its output
// untouched.
HRESULT markerCodeBits(std::int32_t type, std::uint32_t* bits)
{
    if (!bits)
        return E_POINTER;
    *bits = knownType(type) ? kTypes[type].bits : 0;
    return knownType(type) ? S_OK : E_NOTIMPL;
}

HRESULT markerMaxCount(std::int32_t type, std::uint32_t* count)
{
    if (!count)
        return E_POINTER;
    if (!knownType(type))
        return E_NOTIMPL;
    *count = kTypes[type].maxCount;
    return S_OK;
}

// For 12 bits and type 0 the ids run from 2^4 + 1 = 17 to 2^9 - 1 = 511. The limits on bits keep
// both shift counts from wrapping below zero, and bad bits take precedence over a bad type in the
// result.
HRESULT markerIdRange(std::uint32_t bits, std::int32_t type, std::uint32_t* first, std::uint32_t* last)
{
    if (!first || !last)
        return E_POINTER;
    if (type > 3 || bits < 4 || bits > 31)
        return bits < 4 || bits > 31 ? E_INVALIDARG : E_NOTIMPL;
    *first = type < 3 ? (1u << (bits / 2 - 2)) + 1 : 0;
    *last = (1u << (bits - 3)) - 1;
    return S_OK;
}

// These equal the first ids markerIdRange computes for 12, 16 and 20 bits, so the two must change
// together.
std::uint32_t markerSmallestCode(std::int32_t type)
{
    switch (type) {
    case 0:
        return 17;
    case 1:
        return 65;
    case 2:
        return 257;
    default:
        return 0;
    }
}

std::uint32_t codeParity(std::uint32_t word) { return std::uint32_t(__builtin_popcount(word)) & 1u; }

// Tries each rotation within the given width; word must have no bits above it. For 4 bits, 1001
// rotates to 0011, 0110 and 1100, so the result is 3.
std::uint32_t minimalRotation(std::uint32_t word, std::uint32_t bits)
{
    // Shifting a 32-bit value by 32 is undefined, hence the separate full mask.
    const std::uint32_t mask = bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1;
    std::uint32_t best = word;
    for (std::uint32_t i = 1; i < bits; ++i) {
        const std::uint32_t r = (word >> (bits - i)) | ((word << i) & mask);
        if (r < best)
            best = r;
    }
    return best;
}

// Works in place on a 4 * id + 1 value. A rejected code becomes 0xFFFFFFFF while the call still
// returns S_OK, so callers must test the value.
HRESULT completeMarkerCode(std::uint32_t bits, std::uint32_t* code, std::int32_t type)
{
    if (!code)
        return E_POINTER;
    if (!knownType(type))
        return E_NOTIMPL;
    if (type == kMarker2x12)
        return S_OK;
    // The value ends in binary 01, so adding 2 sets one more bit without a carry and makes the
    // parity even: id 17 gives 69 (three bits set), then 71 (four).
    if (codeParity(*code))
        *code += 2;
    // Id 32 gives 129, whose 12-bit rotation 33 is smaller, so it is rejected.
    if (minimalRotation(*code, bits) != *code)
        *code = 0xFFFFFFFFu;
    return S_OK;
}

HRESULT listMarkerCodes(std::int32_t type, std::uint32_t count, std::uint32_t* out)
{
    if (!knownType(type))
        return E_NOTIMPL;
    if (count > kTypes[type].maxCount)
        return E_INVALIDARG;
    if (count && !out)
        return E_POINTER;
    if (type == kMarker2x12) {
        // Two-ring codes skip parity and rotation: 1, 5, 9, up to 2045 for the 512th.
        for (std::uint32_t i = 0; i < count; ++i)
            out[i] = 4 * i + 1;
        return S_OK;
    }
    const std::uint32_t bits = kTypes[type].bits;
    std::uint32_t first = 0, last = 0;
    (void)markerIdRange(bits, type, &first, &last);
    std::uint32_t n = 0;
    // Rejected ids take no slot, so the output is dense and ascending. If the ids run out first,
    // the slots filled so far remain written.
    for (std::uint32_t id = first; n < count && id <= last; ++id) {
        std::uint32_t code = 4 * id + 1;
        (void)completeMarkerCode(bits, &code, type);
        if (code != 0xFFFFFFFFu)
            out[n++] = code;
    }
    return n == count ? S_OK : E_UNEXPECTED;
}

HRESULT MarkerRenderer::configureWith(std::int32_t type, std::uint32_t size, std::uint32_t code, bool defaultSize)
{
    if (!knownType(type))
        return E_INVALIDARG;
    const std::uint32_t rings = kTypes[type].rings;
    const std::uint32_t bits = kTypes[type].bits;
    if (code > (1u << bits) - 1)
        return E_INVALIDARG;
    std::uint32_t r2 = 1;
    if (defaultSize) {
        size = 2 * rings + 4;
    } else {
        // Below the smallest size the radius is 0 and the target a single
        // ring of nothing; above 46341 a row no longer fits 32 bits.
        if (size < 2 * rings + 4 || size > 46000)
            return E_INVALIDARG;
        // Leaves a margin around the outermost ring: size 100 with one ring gives r = 94 / 6 = 15,
        // and the code ring ends at 3 r = 45 of the 50 available.
        const std::uint32_t r = (size - 6) / (2 * rings + 4);
        r2 = r * r;
    }
    const HRESULT hr = picture_.setSize(std::uint64_t(size) * size);
    if (FAILED(hr))
        return hr;
    // Stored only after the checks and the allocation have succeeded, so a failed call keeps the
    // previous settings.
    type_ = type;
    rings_ = rings;
    bits_ = bits;
    code_ = code;
    size_ = size;
    radiusSquared_ = r2;
    centre_ = size / 2;
    // The pixels no longer match the settings until draw() runs.
    current_ = false;
    return S_OK;
}

HRESULT MarkerRenderer::configure(std::int32_t type, std::uint32_t code) { return configureWith(type, 0, code, true); }

HRESULT MarkerRenderer::configure(std::int32_t type, std::uint32_t size, std::uint32_t code)
{
    return configureWith(type, size, code, false);
}

// Sector 0 starts at the positive x axis and reads bit 0. atan2 gives negative angles for the
// lower half, which continue from bits / 2: with 12 bits, -10 degrees gives 6 + floor(170 / 30) =
// 11.
std::uint32_t MarkerRenderer::bitAtAngle(float angle) const
{
    const float step = 6.2831855f / float(bits_);
    std::int32_t sector;
    if (angle >= 0.0f)
        sector = std::int32_t(std::floor(angle / step));
    else
        sector = std::int32_t(bits_ / 2) + std::int32_t(std::floor((angle + 3.1415927f) / step));
    return (code_ >> (std::uint32_t(sector) & 31u)) & 1u;
}

void MarkerRenderer::draw()
{
    const float a = float(radiusSquared_);
    const float half = float(size_ / 2);
    const float orientationEnd = 6.2831855f / 12.0f;
    for (std::uint32_t row = 0; row < size_; ++row) {
        // Rows count downwards, so y is flipped to make angles run counter-clockwise.
        const float y = half - float(row);
        std::uint8_t* line = picture_.data() + std::size_t(row) * size_;
        for (std::uint32_t col = 0; col < size_; ++col) {
            const float x = float(col) - half;
            // Squared distances avoid a root per pixel: radii r, 2r, 3r and 4r become a, 4a, 9a
            // and 16a. The tests below must go from the inside out, as each relies on the smaller
            // circles being excluded.
            const float d = x * x + y * y;
            std::uint8_t v = 255;
            if (rings_ == 1 && d <= a / 150.0f)
                v = 255;
            else if (d <= a)
                v = 0;
            else if (d <= 4.0f * a)
                v = 255;
            else if (d <= 9.0f * a)
                v = bitAtAngle(std::atan2(y, x)) ? 0 : 255;
            else if (rings_ == 2 && d <= 16.0f * a) {
                // The outer ring is black except for a white gap from 0 to 30 degrees, which gives
                // the target a fixed orientation.
                const float angle = std::atan2(y, x);
                v = angle > 0.0f && angle < orientationEnd ? 255 : 0;
            }
            line[col] = v;
        }
    }
    current_ = true;
}

// out must hold size * size bytes, with no padding between rows. The renderer stays configured for
// this marker afterwards.
HRESULT MarkerRenderer::drawMarker(std::int32_t type, std::uint32_t size, std::uint32_t code, std::uint8_t* out)
{
    if (!out)
        return E_POINTER;
    const HRESULT hr = configure(type, size, code);
    if (FAILED(hr))
        return hr;
    draw();
    std::memcpy(out, picture_.data(), std::size_t(size) * size);
    return S_OK;
}

HRESULT createMarkerRenderer(IMarkerRenderer** out) { return createObject<IMarkerRenderer, MarkerRenderer>(out); }

} // namespace vm
