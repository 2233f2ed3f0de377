// Reading one detector candidate: the target's zones are sampled through the
// candidate's projective map (target units: centre disc to 2, quiet ring to
// 4, code ring to 6, "2x12" orientation ring to 8), the centre must be dark
// and the quiet ring bright, and the code ring is read twice with two
// sampling phases into a canonical code word that goes to the detection
// sink. One decoder serves one thread: it keeps its bins in the object.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/math/matrix.h"

#include <cstdint>

namespace vm {

// 0x8A000002: a stage of the marker chain runs without its next stage.
inline constexpr HRESULT kMarkerStageMissing = makeHresult(0x8A000002u);

struct MarkerCandidate {
    std::int32_t level = 0; // pyramid level L of the patch
    std::int32_t left = 0, top = 0, right = 0, bottom = 0; // patch, level-L pixels, right and bottom exclusive
    Matrix3 toTarget{}; // level-L pixel position (centres on whole numbers) to target units
};

struct MarkerDetection {
    const MarkerCandidate* candidate;
    std::int32_t code;
};

struct IMarkerDetectionSink : IUnknown {
    static constexpr IID IID_ = makeGuid("5B0F1E7A-3C1D-4E0B-9F6C-2A8E4D7C1B93");
    virtual HRESULT onMarkerDetected(const MarkerDetection& detection) = 0;
};

// What the detector hands each candidate to: the decoder or a forwarder.
// The patch is (right - left) x (bottom - top) bytes, rows packed.
struct IMarkerCandidateSink : IUnknown {
    static constexpr IID IID_ = makeGuid("0C6A4B2E-7D19-4F55-8E3A-61B2C9D04F18");
    virtual HRESULT decodeMarker(const MarkerCandidate& candidate, const std::uint8_t* patch) = 0;
};

struct IMarkerDecoder : IMarkerCandidateSink {
    static constexpr IID IID_ = makeGuid("9011CF29-138D-4CE4-977E-252978011A73");
    // Holds one reference on the sink; null clears it.
    virtual void setDetectionSink(IMarkerDetectionSink* sink) = 0;
};

// Types 0 to 3; others E_NOTIMPL.
HRESULT createMarkerDecoder(std::int32_t type, IMarkerDecoder** out);

// The decoder's arctangent: a seventh-order polynomial, its own constants.
double markerArcTangent(double y, double x);

} // namespace vm
