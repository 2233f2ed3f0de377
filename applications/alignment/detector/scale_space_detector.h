// The scale-space feature detector: a caller streams a grey image through it
// row by row; it builds a Gaussian scale space of several octaves in ring
// buffers (never the whole image), finds difference-of-Gaussian extrema,
// refines the well-conditioned ones, gives each an orientation and a 48-byte
// descriptor and hands them to a keypoint sink before `pushRow` returns.
//
// One instance per thread; nothing is shared between instances. Memory per
// image is a few hundred rows of width-sized buffers, independent of the
// height, and nothing is allocated per row.
#pragma once

#include "applications/core/base/object_model.h"

#include <cstdint>

namespace vm {

// One keypoint as delivered: x and y in full-resolution pixels (pixel i
// covers i … i + 1), scale, response (twice the smaller Hessian eigenvalue
// magnitude), angle in radians, descriptor length in bytes (48).
struct KeypointRecord {
    float x;
    float y;
    float scale;
    float response;
    float angle;
    std::uint32_t descriptorLength;
};
static_assert(sizeof(KeypointRecord) == 24);

// Receives every keypoint. Never queried, so it carries no IID. The
// orientation patch is the 16 x 16 block the orientation was computed from
// (sinks may ignore it). The detector does not check the result.
struct IKeypointSink : IUnknown {
    virtual HRESULT addKeypoint(const KeypointRecord* record, const std::uint8_t* descriptor,
                                const std::int16_t* orientationPatch) = 0;
};

// Parameter ids of setDetectorParameter.
enum DetectorParameter : std::int32_t {
    kMinimumOctaveSide = 0,      // 0 … 16777215, default 160
    kMaximumOctaveCount = 1,     // 1 … 1024, default 6
    kSensitivityThousandths = 2, // 10000 … 10240000, default 200000 (200.0)
};

struct IScaleSpaceDetector : IUnknown {
    static constexpr IID IID_ = makeGuid("7068560F-A26F-4EF5-9777-BCEBC5A4A417");
    // E_INVALIDARG for an unknown id or a value outside its range.
    virtual HRESULT setDetectorParameter(std::int32_t id, std::int32_t value) = 0;
    // E_INVALIDARG for a zero side; E_OUTOFMEMORY (no image open) when the
    // buffers cannot be made or their size does not fit.
    virtual HRESULT beginImage(std::uint32_t width, std::uint32_t height) = 0;
    // The buffer for the next row (width floats); E_UNEXPECTED when no image
    // is open or every row was pushed.
    virtual HRESULT getRowBuffer(float** row, std::uint32_t* width) = 0;
    virtual HRESULT pushRow() = 0;
    // Drains the pipeline when every row was pushed; always closes the image.
    virtual HRESULT finishImage() = 0;
};

// Makes a detector holding one reference to `sink` (which may be null).
HRESULT createScaleSpaceDetector(IScaleSpaceDetector** out, IKeypointSink* sink);

} // namespace vm
