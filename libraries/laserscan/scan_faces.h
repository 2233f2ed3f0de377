// The geometry of the scan conversion: a scan's points projected into its
// equirectangular panorama (colour and range) and sorted into the six faces
// of a cube around the scanner, each a pinhole view looking along one axis
// with its colour image and a grid of cells whose points are chained
// through their link fields. A face point's x, y, z become (u·w, v·w, w):
// the face pixel position times the depth w along the face axis; the
// project position is Fᵀ·K⁻¹·(u·w, v·w, w) + the scanner position.
#pragma once

#include "applications/core/base/object_model.h"
#include "libraries/laserscan/scan_records.h"
#include "platform/hresult.h"

#include <cstdint>
#include <vector>

namespace vm::laserscan {

inline constexpr std::uint32_t kMaxScanFaceSize = 4096;
// A smaller face cannot hold one cell per side: such a scan is skipped.
inline constexpr std::uint32_t kMinScanFaceSize = 8;
inline constexpr std::uint32_t kScanFaceCount = 6;

// trunc(π/2 × pixelsPerRadianX) limited to 4096 and rounded down to even;
// 0 when below kMinScanFaceSize (also for a non-finite density).
std::uint32_t scanFaceSize(float pixelsPerRadianX);

// The face of a direction in project axes: x before y and z, z before y
// on ties.
std::uint32_t chooseScanFace(double dx, double dy, double dz);

// Face i's rotation F (project axes to camera axes, row by row).
void scanFaceRotation(std::uint32_t face, double rotation[9]);

struct ScanFaceCell {
    float minDepth = 0;
    float maxDepth = 0;
    std::uint32_t count = 0;
    std::uint32_t head = 0;
};

// A feature mapped into a face, as the scan point file stores it.
struct ScanFaceFeature {
    std::uint8_t descriptor[48];
    float x; // x / size − 0.5
    float y; // y / size − 0.5
    float depth;
    float scale;
    float orientation;
    float response;
    std::uint8_t colour[4]; // red, green, blue, 255
};
static_assert(sizeof(ScanFaceFeature) == 76);

struct ScanFace {
    std::uint32_t faceIndex = 0;
    std::uint32_t size = 0;
    std::uint32_t cellsPerSide = 0;
    float cellSize = 0;
    float radiansPerPixel = 0;
    double rotation[9] = {}; // F, row by row
    double kf[9] = {}; // K·F
    double m[9] = {}; // K·F·R
    // intensity << 24 | red << 16 | green << 8 | blue, zero without a point.
    std::vector<std::uint32_t> colour;
    std::vector<ScanFaceCell> cells; // row by row
    std::uint32_t pointCount = 0;
    std::vector<ScanFaceFeature> features;
};

// Sizes and resets a face. E_INVALIDARG for a face below kMinScanFaceSize,
// E_OUTOFMEMORY. `scanRotation` is R column by column.
HRESULT initScanFace(ScanFace& face, float pixelsPerRadianX, const float scanRotation[9], std::uint32_t faceIndex);

// Face pixel and cell of a point's face coordinates (X, Y, W), each index
// clamped into its array (a point without depth lands in a border cell
// instead of outside the arrays).
std::uint32_t scanFacePixel(const ScanFace& face, double x, double y, double w);
std::uint32_t scanFaceCell(const ScanFace& face, double x, double y, double w);

// Turns the point's coordinates into face coordinates and adds it to its
// pixel and cell; `index` is the point's position in the scan's array.
void addFacePoint(ScanFace& face, ScanPoint& point, std::uint32_t index);

struct ScanPanorama {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint32_t> colour; // bytes blue, green, red, 255
    std::vector<float> range;
};

// The panorama pixel of a scanner-frame point, row and column clamped into
// the panorama (any input, NaN included, gives a valid index).
std::uint32_t scanPanoramaPixel(const ScanDescription& description, double x, double y, double z);

// Fills the panorama and the six faces from the points (scanner frame; they
// hold face coordinates afterwards). E_INVALIDARG when the faces would be
// below kMinScanFaceSize or the panorama is empty, E_OUTOFMEMORY.
HRESULT sortScanIntoFaces(const ScanDescription& description, std::vector<ScanPoint>& points, ScanPanorama& panorama,
                          ScanFace (&faces)[kScanFaceCount]);

// A keypoint the detector found on the panorama (positions in panorama
// pixels; x may lie in the extra columns pushed past a closed circle).
struct PanoramaKeypoint {
    float x = 0;
    float y = 0;
    float scale = 0;
    float orientation = 0;
    float response = 0;
    const std::uint8_t* descriptor = nullptr;
    std::uint32_t descriptorLength = 0; // at most 48 bytes are kept
};

// Maps a keypoint into the face its direction falls in and appends it to
// that face's features. False (nothing added) for a position outside the
// panorama or on a pixel without range.
bool addPanoramaFeature(const ScanDescription& description, const ScanPanorama& panorama,
                        ScanFace (&faces)[kScanFaceCount], const PanoramaKeypoint& keypoint);

} // namespace vm::laserscan
