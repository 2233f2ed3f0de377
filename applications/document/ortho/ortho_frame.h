// The frame of an orthographic projection and the math around it: the
// world-to-pixel matrix with its inverse, the world lengths and directions
// of the pixel axes, the frames of tiles and render blocks, the
// pixel-to-export matrices, the frame builder and the frames of the older
// stored records.
//
// Matrices are 4 x 4 doubles stored row by row and applied to row vectors
// (x, y, z, 1) from the right, followed by the division by the fourth
// component. Pixel i of the frame covers the positions [i, i + 1); position
// (0, 0) is the frame's top-left corner.
#pragma once

#include "applications/core/math/matrix.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

// World to pixel: x the column, y the row of the whole frame, z the depth
// along the projection axis. `depth` is the extent of the projected volume
// along that axis in world units. Stored as it lies in memory.
struct OrthoFrame {
    Matrix4 matrix;
    std::uint32_t width;
    std::uint32_t height;
    double depth;
};
static_assert(sizeof(OrthoFrame) == 144);

// The frame description of the older stored records; all floats, centre
// relative to the record's offset.
struct OrthoOldFrame {
    float centre[3];
    float unused0;
    float rows[3][4]; // three rotation rows, the fourth float of each unread
    float width;
    float height;
    float nearLimit;
    float farLimit;
    float pixelSizeX;
    float pixelSizeY;
    float unused1[2];
};
static_assert(sizeof(OrthoOldFrame) == 96);

// A frame with the inverse of its matrix (pixel to world).
struct OrthoFrameMath {
    Matrix4 inverse;
    OrthoFrame frame;
};

// Axis indices of the frame: 0 the pixel column axis (extent width), 1 the
// row axis (extent height), 2 the depth axis (extent depth).
inline constexpr int kOrthoAxisColumn = 0;
inline constexpr int kOrthoAxisRow = 1;
inline constexpr int kOrthoAxisDepth = 2;

// Copies the frame and inverts its matrix; a singular matrix leaves the
// inverse as the inversion left it.
void setFrameMath(OrthoFrameMath& math, const OrthoFrame& frame);
// The frame moved by the pixel translation (-(a c), -(b d), 0), size and
// depth unchanged: with (column, row, tile width, tile height) the frame of
// a tile whose top-left pixel becomes the origin.
void shiftedFrameMath(const OrthoFrameMath& math, double a, double b, double c, double d, OrthoFrameMath& out);
// The world distance between the images of pixel-space (0, 0, 0) and the
// point at the axis' extent.
double frameAxisLength(const OrthoFrameMath& math, int axis);
// That difference normalised, as floats (w = 0).
Vector4f frameAxisDirection(const OrthoFrameMath& math, int axis);
// n = (0, 1, 0) x v, or (0, 0, 1) x v when every component of the first is
// below 1e-7 in magnitude; n normalised (zero stays zero); m = v x n.
void perpendicularAxes(const Vector4f& v, Vector4f& n, Vector4f& m);
// inverse x T(t) x B^-1 with B's rows (a, 0), (b, 0), (c, 0), (0, 0, 0, 1):
// a pixel row vector times the result is its world point moved by t in the
// basis (a, b, c).
void frameExportMatrix(const OrthoFrameMath& math, const Vector4f& a, const Vector4f& b, const Vector4f& c,
                       const Vector3& t, Matrix4& out);
// The axes of the pixels (column, negated row, depth), of the projection
// direction (perpendicularAxes of the depth axis) and of the world.
void pixelAxesExportMatrix(const OrthoFrameMath& math, const Vector3& t, Matrix4& out);
void projectionAxesExportMatrix(const OrthoFrameMath& math, const Vector3& t, Matrix4& out);
void worldAxesExportMatrix(const OrthoFrameMath& math, const Vector3& t, Matrix4& out);
Vector3 frameMathPixelToWorld(const OrthoFrameMath& math, const Vector3& p);
Vector3 frameMathWorldToPixel(const OrthoFrameMath& math, const Vector3& p);
// The row vector (p, 1) times m, divided by the fourth component.
Vector3 transformRowPoint(const Matrix4& m, const Vector3& p);

// The world-to-pixel matrix of a frame centred on `centre` whose pixel x
// axis, pixel y axis (downwards in the image) and depth axis point along
// the three rotation rows: the centre falls on pixel (width / 2, height / 2).
// Only the matrix is written.
void buildOrthoFrame(const Vector3& centre, const Vector3 rows[3], std::uint32_t width, std::uint32_t height,
                     double pixelSizeX, double pixelSizeY, OrthoFrame& out);
// The frame of an older record: the centre plus the offset, widths
// truncated, pixel sizes scaled so that the whole pixels still span the old
// extent, depth = far - near. E_INVALIDARG for a width or height below 1,
// beyond 32 bits or not finite.
HRESULT orthoFrameFromOldFrame(const OrthoOldFrame& old, const double offset[3], OrthoFrame& out);

} // namespace vm
