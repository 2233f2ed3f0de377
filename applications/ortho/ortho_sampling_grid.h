// The sampling grid of an ortho projection: the three linked numbers that
// steer sampling a projection into points (the distance between samples in
// world units, the number of points and the raw size of the result, 36
// bytes a point) converted into one another for one frame, and the pixel
// spacing and offsets of the sample lattice for a distance.
//
// Lengths are measured between the outer pixel centres: Lx from pixel
// (0.5, 0.5) to (W - 0.5, 0.5), Ly to (0.5, H - 0.5), at depth 0.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/math/matrix.h"
#include "applications/document/ortho/ortho_sampler.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kSamplingBytesPerPoint = 36;
// The most points a sampling may have, so that the raw size stays below 2^31.
inline constexpr std::uint32_t kMaxSamplingPoints = 59652323;
// The single-precision square root of 59652324: the minimum distance is the
// longer frame length divided by it.
inline constexpr double kSamplingMinimumDivisor = 7723.4917;

// The sample lattice of one distance, in pixels: the spacing a, the first
// sample's column and row, and the real sample counts (W - 1) / a and
// (H - 1) / a.
struct SamplingSpacing {
    double spacing = 0;
    double offsetX = 0;
    double offsetY = 0;
    double countX = 0;
    double countY = 0;
};

struct ISamplingGrid : IUnknown {
    static constexpr IID IID_ = makeGuid("694BB867-93BE-434F-8179-8CD15A3BBC72");
    // E_INVALIDARG for a distance that is not finite and positive or a frame
    // without extent.
    virtual HRESULT computeSamplingSpacing(double distance, SamplingSpacing* out) = 0;
    // Keeps max(distance, minimum distance) and the point count and raw size
    // of that lattice; answers the raw size.
    virtual std::uint32_t setSamplingDistance(double distance) = 0;
    virtual double GetDistance() = 0;
    // Keeps min(count, kMaxSamplingPoints) fitted to the frame's proportions
    // and the distance of that fit. E_INVALIDARG for a count below 1 or a
    // frame without extent, the grid unchanged.
    virtual HRESULT setSamplingPointsCount(std::uint32_t count) = 0;
    virtual std::uint32_t GetPointsCount() = 0;
    // setSamplingPointsCount(bytes / 36).
    virtual HRESULT setSamplingRawSize(std::uint32_t bytes) = 0;
    virtual std::uint32_t GetRawSize() = 0;
    // Takes the frame size and the sampler's pixel-to-world matrix; a
    // failure leaves the grid as it was.
    virtual HRESULT initSamplingGrid(IOrthoSampler* sampler, std::uint32_t width, std::uint32_t height) = 0;
    // Pixel to world for the column (x, y, depth, 1), divided by the fourth
    // component.
    virtual HRESULT GetPixelToWorld(Matrix4* out) = 0;
    virtual double GetMinimumDistance() = 0;
};

// An empty grid (frame 0 x 0, distance 1).
HRESULT createSamplingGrid(ISamplingGrid** out);
// A grid over the projection's frame.
HRESULT createSamplingGridFromProjection(IOrthoProjection* projection, ISamplingGrid** out);

// The world point of pixel position (x, y, depth) through a column-vector
// pixel-to-world matrix.
Vector3 samplingPixelToWorld(const Matrix4& columnMatrix, double x, double y, double depth);

} // namespace vm
