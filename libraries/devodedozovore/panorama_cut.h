// The panorama cutter's arithmetic: the size rules of the nine panorama
// layouts, the mapping of a view pixel to its source position, and the
// kernels that fill one cube view by nearest or bilinear sampling.
//
// Everything is single precision in a fixed order of operations and
// truncates toward zero; the sampled pixels are exact functions of the
// source, so the constants below are the single-precision values the
// results are defined with (1/pi and 1/(2 pi) one unit below the nearest
// values of the true reciprocals).
#pragma once

#include <cstdint>

namespace vm::panorama {

// Layouts of a 360-degree panorama.
enum ProjectionType360 : std::uint32_t {
    kCubicCrossHorizontal = 0,
    kCubicCrossVertical = 1,
    kCubicTHorizontal = 2,
    kCubicTVertical = 3,
    kCubicStripHorizontal = 4,
    kCubicStripVertical = 5,
    kCubic3x2 = 6,
    kEquirectangular = 7,
    kCylindrical = 8,
};
inline constexpr std::uint32_t kProjectionTypeCount = 9;

enum PixelInterpolationMode : std::uint32_t { kNearest = 0, kBilinear = 1 };

// Pixel layouts of sources and views: 0 BGRA bytes, 1 RGBA bytes, 2 four
// floats RGBA, 3 one grey byte, 4 one grey float.
inline constexpr std::int32_t kPixelTypeCount = 5;
std::uint32_t bytesPerPixelOfCode(std::int32_t code);

// Views: 0 top, 1 bottom, 2 front, 3 back, 4 left, 5 right.
inline constexpr std::uint32_t kViewCount = 6;

// The canvas size that brings a source to the layout's aspect; never
// shrinks, and a zero side comes back unchanged.
void normalizeSourceSize(std::uint32_t type, std::uint32_t width, std::uint32_t height, std::uint32_t* widthOut,
                         std::uint32_t* heightOut);

// Side of the square views cut from a width x height source (0 when the
// source is too small for the layout).
std::uint32_t faceSizeOf(std::uint32_t type, std::uint32_t width, std::uint32_t height);

// View rows are padded to a multiple of 4 pixels.
constexpr std::uint32_t paddedWidthOf(std::uint32_t faceWidth) { return (faceWidth + 3u) & ~3u; }

// Normalised source position of four adjacent view pixels of one row: s
// holds their horizontal and t their common vertical pixel parameter.
// Set up once per view, then evaluated per block of four pixels.
class ViewMapping {
public:
    ViewMapping(std::uint32_t type, std::uint32_t view);
    void map(const float s[4], float t, float x[4], float y[4]) const;

private:
    enum class Kind { Cell, Sphere, Cylinder };
    Kind kind_ = Kind::Cell;
    // Cell layouts: X = P * cellWidth + cellLeft, Y = Q * cellHeight + cellTop
    // with P, Q the parameters after the cell's turn.
    float cellLeft_ = 0, cellTop_ = 0, cellWidth_ = 1, cellHeight_ = 1;
    float columnFactor_ = 1, rowFactor_ = 1, columnAddend_ = 0, rowAddend_ = 0;
    bool swapped_ = false;
    // Spherical layouts: which axis (0 x, 1 y, 2 z) receives u, v and the
    // half-unit constant, and their signs.
    float uScale_ = 1, vScale_ = 1, constant_ = 0.5f;
    int axisOfU_ = 1, axisOfV_ = 0, axisOfConstant_ = 2;
};

// Four-lane arc tangents of the spherical layouts (polynomial
// approximations, single precision).
float vectorArcTan(float x);
float vectorArcTan2(float y, float x);

// Fills one view of faceWidth x faceHeight pixels (rows of
// paddedWidthOf(faceWidth) pixels, every padded pixel written) from a
// packed srcWidth x srcHeight source of the pixel code. Checks nothing:
// the code is 0 to 4, the view 0 to 5, the type 0 to 8 and the buffer big
// enough. Sample offsets are formed in 64 bits and clamped to the source.
void cutView(std::uint32_t type, std::uint32_t mode, std::int32_t code, std::uint32_t srcWidth, std::uint32_t srcHeight,
             const void* source, std::uint32_t faceWidth, std::uint32_t faceHeight, void* view,
             std::uint32_t viewIndex);

} // namespace vm::panorama
