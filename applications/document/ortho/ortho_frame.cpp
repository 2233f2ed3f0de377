/*
 * Computes the matrices that relate world space, the pixels of an orthographic frame and export
 * coordinates. A frame starts as a world-to-pixel matrix, built from a centre and three rotation
 * rows or converted from an older record, and setFrameMath pairs it with its inverse. Axis
 * lengths, axis directions and export matrices are all derived from that inverse, so a changed
 * frame has to pass through setFrameMath again before they are used. The functions keep no state
 * between calls.
 */
#include "applications/document/ortho/ortho_frame.h"

#include <cmath>

namespace vm {

namespace {

// Maps the pixel origin and the far end of one axis back to world space and subtracts them, so the
// frame's position cancels out. With 200 columns of 0.5 world units the column difference is 100
// long.
Vector3 axisDifference(const OrthoFrameMath& math, int axis)
{
    Vector3 end{0, 0, 0};
    if (axis == kOrthoAxisColumn)
        end.x = math.frame.width;
    else if (axis == kOrthoAxisRow)
        end.y = math.frame.height;
    else
        end.z = math.frame.depth;
    const Vector3 a = transformRowPoint(math.inverse, Vector3{0, 0, 0});
    const Vector3 b = transformRowPoint(math.inverse, end);
    return {b.x - a.x, b.y - a.y, b.z - a.z};
}

} // namespace

Vector3 transformRowPoint(const Matrix4& m, const Vector3& p)
{
    const double x = p.x * m.m[0] + p.y * m.m[4] + p.z * m.m[8] + m.m[12];
    const double y = p.x * m.m[1] + p.y * m.m[5] + p.z * m.m[9] + m.m[13];
    const double z = p.x * m.m[2] + p.y * m.m[6] + p.z * m.m[10] + m.m[14];
    // For an affine matrix w is 1 and the division changes nothing; it matters only for a matrix
    // with a projective last column.
    const double w = p.x * m.m[3] + p.y * m.m[7] + p.z * m.m[11] + m.m[15];
    return {x / w, y / w, z / w};
}

void setFrameMath(OrthoFrameMath& math, const OrthoFrame& frame)
{
    math.frame = frame;
    math.inverse = Matrix4{};
    (void)invertMatrix4(frame.matrix, math.inverse);
}

void shiftedFrameMath(const OrthoFrameMath& math, double a, double b, double c, double d, OrthoFrameMath& out)
{
    // The shift is multiplied on the right, so it acts on pixel positions after the world-to-pixel
    // step. With a = 2 and c = 256, old column 512 becomes column 0 of the new frame.
    Matrix4 shift = Matrix4::identity();
    shift.m[12] = -(a * c);
    shift.m[13] = -(b * d);
    // The work is done on a local copy, so out may be the same object as math.
    OrthoFrame frame = math.frame;
    multiplyMatrix4(math.frame.matrix, shift, frame.matrix);
    setFrameMath(out, frame);
}

double frameAxisLength(const OrthoFrameMath& math, int axis)
{
    const Vector3 d = axisDifference(math, axis);
    return std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
}

Vector4f frameAxisDirection(const OrthoFrameMath& math, int axis)
{
    Vector3 d = axisDifference(math, axis);
    (void)normalize3(d);
    return {static_cast<float>(d.x), static_cast<float>(d.y), static_cast<float>(d.z), 0.0f};
}

void perpendicularAxes(const Vector4f& v, Vector4f& n, Vector4f& m)
{
    // The cross product vanishes when v lies along the y axis, which is why a second reference
    // axis is tried. For v = (0, 0, 1) the first attempt gives n = (1, 0, 0) and then m = (0, 1,
    // 0).
    n = cross3f(Vector4f{0, 1, 0, 0}, v);
    if (std::fabs(n.x) < 1e-7f && std::fabs(n.y) < 1e-7f && std::fabs(n.z) < 1e-7f)
        n = cross3f(Vector4f{0, 0, 1, 0}, v);
    n = normalize3f(n);
    n.w = 0;
    m = cross3f(v, n);
}

void frameExportMatrix(const OrthoFrameMath& math, const Vector4f& a, const Vector4f& b, const Vector4f& c,
                       const Vector3& t, Matrix4& out)
{
    Matrix4 translation = Matrix4::identity();
    translation.m[12] = t.x;
    translation.m[13] = t.y;
    translation.m[14] = t.z;
    // The basis vectors are rows, so coordinates times this matrix give a world vector, and its
    // inverse turns a world vector into coordinates along a, b and c.
    Matrix4 basis{};
    const Vector4f* rows[3] = {&a, &b, &c};
    for (int r = 0; r < 3; ++r) {
        basis(r, 0) = rows[r]->x;
        basis(r, 1) = rows[r]->y;
        basis(r, 2) = rows[r]->z;
    }
    basis(3, 3) = 1;
    Matrix4 basisInverse = Matrix4::identity();
    (void)invertMatrix4(basis, basisInverse);
    // The order matters: pixel to world first, then t added along the world axes, and the change
    // of basis last.
    Matrix4 moved{};
    multiplyMatrix4(math.inverse, translation, moved);
    multiplyMatrix4(moved, basisInverse, out);
}

void pixelAxesExportMatrix(const OrthoFrameMath& math, const Vector3& t, Matrix4& out)
{
    Vector4f down = frameAxisDirection(math, kOrthoAxisRow);
    // Pixel rows grow downwards in the image, so the row direction is negated to make the second
    // export axis point up.
    const Vector4f up{-down.x, -down.y, -down.z, 0};
    frameExportMatrix(math, frameAxisDirection(math, kOrthoAxisColumn), up, frameAxisDirection(math, kOrthoAxisDepth),
                      t, out);
}

void projectionAxesExportMatrix(const OrthoFrameMath& math, const Vector3& t, Matrix4& out)
{
    const Vector4f c = frameAxisDirection(math, kOrthoAxisDepth);
    Vector4f a{}, b{};
    perpendicularAxes(c, a, b);
    frameExportMatrix(math, a, b, c, t, out);
}

void worldAxesExportMatrix(const OrthoFrameMath& math, const Vector3& t, Matrix4& out)
{
    // The basis is the identity here, so the result is the pixel-to-world matrix followed by the
    // move by t.
    frameExportMatrix(math, Vector4f{1, 0, 0, 0}, Vector4f{0, 1, 0, 0}, Vector4f{0, 0, 1, 0}, t, out);
}

Vector3 frameMathPixelToWorld(const OrthoFrameMath& math, const Vector3& p)
{
    return transformRowPoint(math.inverse, p);
}

Vector3 frameMathWorldToPixel(const OrthoFrameMath& math, const Vector3& p)
{
    return transformRowPoint(math.frame.matrix, p);
}

void buildOrthoFrame(const Vector3& centre, const Vector3 rows[3], std::uint32_t width, std::uint32_t height,
                     double pixelSizeX, double pixelSizeY, OrthoFrame& out)
{
    // This matrix takes frame coordinates to world space; its inverse yields offsets from the
    // centre along the three rows.
    Matrix4 a{};
    for (int r = 0; r < 3; ++r) {
        a(r, 0) = rows[r].x;
        a(r, 1) = rows[r].y;
        a(r, 2) = rows[r].z;
    }
    a(3, 0) = centre.x;
    a(3, 1) = centre.y;
    a(3, 2) = centre.z;
    a(3, 3) = 1;
    Matrix4 inverse = Matrix4::identity();
    (void)invertMatrix4(a, inverse);
    // Scales offsets to pixels and then moves the centre to the middle of the image; depth stays
    // in world units and is 0 at the centre. With width 1000 and pixel size 0.5, a point 10 units
    // along the first unit row lands on column 10 / 0.5 + 500 = 520.
    Matrix4 s{};
    s(0, 0) = 1.0 / pixelSizeX;
    s(1, 1) = 1.0 / pixelSizeY;
    s(2, 2) = 1;
    s(3, 0) = width / 2.0;
    s(3, 1) = height / 2.0;
    s(3, 3) = 1;
    multiplyMatrix4(inverse, s, out.matrix);
}

HRESULT orthoFrameFromOldFrame(const OrthoOldFrame& old, const double offset[3], OrthoFrame& out)
{
    // The range is checked before the casts below, since converting an out-of-range float to an
    // integer is undefined; the lower bound also keeps the divisions by width and height away from
    // zero.
    const float sizes[2] = {old.width, old.height};
    for (float size : sizes) {
        if (!std::isfinite(size) || size < 1.0f || size >= 4294967296.0f)
            return E_INVALIDARG;
    }
    const Vector3 centre{old.centre[0] + offset[0], old.centre[1] + offset[1], old.centre[2] + offset[2]};
    Vector3 rows[3];
    for (int r = 0; r < 3; ++r)
        rows[r] = {old.rows[r][0], old.rows[r][1], old.rows[r][2]};
    const auto width = static_cast<std::uint32_t>(old.width);
    const auto height = static_cast<std::uint32_t>(old.height);
    // A width of 100.5 with pixel size 0.2 becomes 100 pixels of 0.201, which still span 20.1
    // units.
    const double pixelX = static_cast<double>(old.pixelSizeX) * old.width / width;
    const double pixelY = static_cast<double>(old.pixelSizeY) * old.height / height;
    // Assembled locally, so out is untouched when the sizes are rejected.
    OrthoFrame frame{};
    buildOrthoFrame(centre, rows, width, height, pixelX, pixelY, frame);
    frame.width = width;
    frame.height = height;
    frame.depth = static_cast<double>(old.farLimit) - static_cast<double>(old.nearLimit);
    out = frame;
    return S_OK;
}

} // namespace vm
