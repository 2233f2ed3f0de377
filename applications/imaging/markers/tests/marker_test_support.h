// Helpers of the marker tests: a detection sink that records what it gets,
// and a drawn target with the exact map from its pixels to target units.
#pragma once

#include "applications/imaging/markers/marker_codes.h"
#include "applications/imaging/markers/marker_decoder.h"

#include <cmath>
#include <vector>

namespace vm::testing {

class RecordingDetectionSink final : public ComObject<RecordingDetectionSink, IMarkerDetectionSink> {
public:
    HRESULT onMarkerDetected(const MarkerDetection& d) override
    {
        codes.push_back(d.code);
        candidates.push_back(*d.candidate);
        return answer;
    }
    std::vector<std::int32_t> codes;
    std::vector<MarkerCandidate> candidates;
    HRESULT answer = S_OK;
};

struct DrawnTarget {
    std::uint32_t size = 0;
    std::uint32_t radius = 0;
    std::vector<std::uint8_t> pixels;
};

inline DrawnTarget drawTarget(std::int32_t type, std::uint32_t size, std::uint32_t code)
{
    DrawnTarget t;
    t.size = size;
    t.radius = (size - 6) / (type == 3 ? 8 : 6);
    t.pixels.resize(std::size_t(size) * size);
    Holder<IMarkerRenderer> renderer;
    if (SUCCEEDED(createMarkerRenderer(renderer.put())))
        (void)renderer->drawMarker(type, size, code, t.pixels.data());
    return t;
}

// Pixel (column, row) of the whole drawing to target units (the centre
// disc reaching 2), rows running down, turned by `angle`.
inline MarkerCandidate wholeTargetCandidate(const DrawnTarget& t, double angle = 0.0)
{
    MarkerCandidate c;
    c.right = std::int32_t(t.size);
    c.bottom = std::int32_t(t.size);
    const double s = 2.0 / t.radius, h = double(t.size / 2);
    const double co = std::cos(angle), si = std::sin(angle);
    c.toTarget = Matrix3{{co * s, -si * s, -(co - si) * s * h, si * s, co * s, -(si + co) * s * h, 0, 0, 1}};
    return c;
}

} // namespace vm::testing
