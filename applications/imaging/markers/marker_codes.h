// Coded targets: the four marker types, their code words and which words are
// valid, the ordered code lists that sheets print, and the drawing of one
// target into a square 8-bit grey image.
//
// A target is drawn about its centre in units of the centre radius R: a
// black disc of radius R (with a small white dot in its middle for the
// single-ring types), a white quiet ring to 2R, the code ring to 3R with one
// sector per code bit (black for a one, sector k starting at angle k 2pi/n,
// counter-clockwise from +x with y up), and for "2x12" a black orientation
// ring to 4R whose sector 0 of twelve is white.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/containers/growable_array.h"

#include <cstdint>

namespace vm {

enum MarkerType : std::int32_t {
    kMarker1x12 = 0,
    kMarker1x16 = 1,
    kMarker1x20 = 2,
    kMarker2x12 = 3,
};

// "1x12", "1x16", "1x20", "2x12"; null for other types.
const char16_t* markerTypeLabel(std::int32_t type);

// 12, 16, 20 or 12; other types give bits 0 and E_NOTIMPL.
HRESULT markerCodeBits(std::int32_t type, std::uint32_t* bits);
// The most codes one sheet run prints: 123, 1673, 22752, 512.
HRESULT markerMaxCount(std::int32_t type, std::uint32_t* count);
// Identifiers 2^(bits/2 - 2) + 1 (0 for "2x12") to 2^(bits - 3) - 1.
HRESULT markerIdRange(std::uint32_t bits, std::int32_t type, std::uint32_t* first, std::uint32_t* last);
// The smallest word the decoder accepts (17, 65, 257); 0 for "2x12".
std::uint32_t markerSmallestCode(std::int32_t type);

// Number of one bits modulo 2.
std::uint32_t codeParity(std::uint32_t word);
// The smallest of the left rotations of a `bits`-bit word.
std::uint32_t minimalRotation(std::uint32_t word, std::uint32_t bits);
// Single-ring types: adds the parity bit and keeps the word when it is its
// own minimal rotation, otherwise sets it to all ones. "2x12" leaves it.
HRESULT completeMarkerCode(std::uint32_t bits, std::uint32_t* code, std::int32_t type);
// The first `count` codes of the type in increasing order; a count above
// markerMaxCount gives E_INVALIDARG and writes nothing.
HRESULT listMarkerCodes(std::int32_t type, std::uint32_t count, std::uint32_t* out);

struct IMarkerRenderer : IUnknown {
    static constexpr IID IID_ = makeGuid("243D337F-FDE6-4C9B-BDC5-C0C3313D7E4A");
    // Draws the target of `code` into size x size bytes, rows top to
    // bottom, 0 black and 255 white.
    virtual HRESULT drawMarker(std::int32_t type, std::uint32_t size, std::uint32_t code, std::uint8_t* out) = 0;
};

class MarkerRenderer final : public ComObject<MarkerRenderer, IMarkerRenderer> {
public:
    HRESULT drawMarker(std::int32_t type, std::uint32_t size, std::uint32_t code, std::uint8_t* out) override;

    // Type and code at the smallest size (2 rings + 4 pixels, R = 1).
    HRESULT configure(std::int32_t type, std::uint32_t code);
    HRESULT configure(std::int32_t type, std::uint32_t size, std::uint32_t code);
    // Draws into the renderer's own picture.
    void draw();
    // The code bit under the angle (radians, counter-clockwise from +x).
    std::uint32_t bitAtAngle(float angle) const;
    void markStale() { current_ = false; }

    const std::uint8_t* picture() const { return picture_.data(); }
    std::uint32_t size() const { return size_; }
    std::uint32_t radiusSquared() const { return radiusSquared_; }
    bool current() const { return current_; }

private:
    HRESULT configureWith(std::int32_t type, std::uint32_t size, std::uint32_t code, bool defaultSize);

    std::uint32_t size_ = 0;
    std::uint32_t radiusSquared_ = 0;
    std::uint32_t rings_ = 1;
    std::uint32_t centre_ = 0;
    std::uint32_t code_ = 0;
    std::uint32_t bits_ = 12;
    std::int32_t type_ = 0;
    GrowableArray<std::uint8_t> picture_;
    bool current_ = false;
};

HRESULT createMarkerRenderer(IMarkerRenderer** out);

} // namespace vm
