/*
 * Computes the geometry that ties a scan's points, its panorama and its six cube faces together.
 * sortScanIntoFaces sets up faces and panorama, then sends each point through scanPanoramaPixel,
 * chooseScanFace and addFacePoint, which overwrites the point with its face coordinates.
 * addPanoramaFeature runs afterwards in the other direction, from a panorama position back to a
 * direction in space, and needs the ranges and matrices the sort left behind. Both paths use
 * chooseScanFace and the same face matrix, so the points and features of a face share one
 * coordinate system.
 */
#include "libraries/laserscan/scan_faces.h"

#include "applications/core/base/out_of_memory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>

namespace vm::laserscan {

namespace {

// Rows of Tᵢ; F = Tᵢ transposed.
constexpr double kFaceTables[kScanFaceCount][9] = {
    {0, 0, 1, -1, 0, 0, 0, -1, 0},  {1, 0, 0, 0, 0, 1, 0, -1, 0}, {0, 0, -1, 1, 0, 0, 0, -1, 0},
    {-1, 0, 0, 0, 0, -1, 0, -1, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1},  {-1, 0, 0, 0, 1, 0, 0, 0, -1},
};

// Product a·b of 3 × 3 matrices stored row by row. `out` must be a different array from both
// inputs, since it is written while they are still being read.
void multiply(const double a[9], const double b[9], double out[9])
{
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            out[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
    }
}

// trunc(value) clamped to [0, last]; NaN gives 0.
std::uint32_t clampedIndex(double value, std::uint32_t last)
{
    // Written as a negated comparison so that NaN takes this branch as well as zero and negative
    // values.
    if (!(value > 0))
        return 0;
    // Catches large values and infinity before the cast, which is undefined for a value the
    // integer cannot hold.
    if (value >= static_cast<double>(last))
        return last;
    return static_cast<std::uint32_t>(value);
}

} // namespace

std::uint32_t scanFaceSize(float pixelsPerRadianX)
{
    // A face spans 90 degrees, π/2 radians, at the panorama's density. For 1002 pixels per radian
    // this is 1573.9, cut to 1573 and then to the even 1572; for 3000 it is 4712, limited to 4096.
    const double size = std::trunc(std::numbers::pi / 2.0 * static_cast<double>(pixelsPerRadianX));
    if (!(size >= kMinScanFaceSize))
        return 0;
    const auto limited = size >= kMaxScanFaceSize ? kMaxScanFaceSize : static_cast<std::uint32_t>(size);
    return limited & ~1u;
}

// The component with the largest magnitude picks the axis and its sign the face: 0 is +x, 1 is +y,
// 2 is −x, 3 is −y, 4 is +z and 5 is −z. The rows of kFaceTables follow the same order, so a
// change to one needs the other. For (1, −3, 3) y and z tie, z wins and the face is 4.
std::uint32_t chooseScanFace(double dx, double dy, double dz)
{
    const double ax = std::fabs(dx);
    const double ay = std::fabs(dy);
    const double az = std::fabs(dz);
    if (ax >= ay) {
        if (ax >= az)
            return dx > 0 ? 0 : 2;
        return dz > 0 ? 4 : 5;
    }
    if (ay > az)
        return dy > 0 ? 1 : 3;
    return dz > 0 ? 4 : 5;
}

// The third row of each result is the face's own axis, so the third camera coordinate of a
// direction is its depth along that axis, positive for the directions chooseScanFace assigns to
// the face.
void scanFaceRotation(std::uint32_t face, double rotation[9])
{
    const double* t = kFaceTables[face % kScanFaceCount];
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            rotation[r * 3 + c] = t[c * 3 + r];
    }
}

HRESULT initScanFace(ScanFace& face, float pixelsPerRadianX, const float scanRotation[9], std::uint32_t faceIndex)
{
    const std::uint32_t size = scanFaceSize(pixelsPerRadianX);
    if (size == 0 || faceIndex >= kScanFaceCount)
        return E_INVALIDARG;
    face.faceIndex = faceIndex;
    face.size = size;
    // Cells are about 256 pixels wide, but there are at least 4 per side: size 1570 gives 6 cells
    // of 261.67 pixels, size 8 gives 4 cells of 2 pixels.
    face.cellsPerSide = std::max(size / 256, 4u);
    face.cellSize = static_cast<float>(size) / static_cast<float>(face.cellsPerSide);
    face.radiansPerPixel = 1.0f / pixelsPerRadianX;
    scanFaceRotation(faceIndex, face.rotation);
    const double half = size / 2.0;
    // Maps the camera slopes X/Z and Y/Z from −1..1 to pixels 0..size. With size 1570 a slope of
    // 0.5 lands at 785 × 0.5 + 785 = 1177.5.
    const double k[9] = {half, 0, half, 0, half, half, 0, 0, 1};
    multiply(k, face.rotation, face.kf);
    double r[9];
    for (int row = 0; row < 3; ++row) {
        // Turns the column-by-column input into the row-by-row layout multiply expects.
        for (int c = 0; c < 3; ++c)
            r[row * 3 + c] = scanRotation[c * 3 + row];
    }
    // The matrix takes scanner-frame coordinates straight to face coordinates. It holds no
    // translation, as the scanner is the centre of the cube.
    multiply(face.kf, r, face.m);
    face.pointCount = 0;
    return answerOutOfMemory([&] {
        face.colour.assign(std::size_t{size} * size, 0);
        face.cells.assign(std::size_t{face.cellsPerSide} * face.cellsPerSide, ScanFaceCell{});
        return S_OK;
    });
}

std::uint32_t scanFacePixel(const ScanFace& face, double x, double y, double w)
{
    const std::uint32_t column = clampedIndex(x / w, face.size - 1);
    const std::uint32_t row = clampedIndex(y / w, face.size - 1);
    return column + face.size * row;
}

std::uint32_t scanFaceCell(const ScanFace& face, double x, double y, double w)
{
    // Dividing by w gives the pixel position and by cellSize the cell: pixel 1177.5 with cells of
    // 261.67 is 4.5, so column 4.
    const double extent = w * face.cellSize;
    const std::uint32_t column = clampedIndex(x / extent, face.cellsPerSide - 1);
    const std::uint32_t row = clampedIndex(y / extent, face.cellsPerSide - 1);
    return column + face.cellsPerSide * row;
}

// Call it once per point: the coordinates are replaced in place, and a second call would project
// them again.
void addFacePoint(ScanFace& face, ScanPoint& point, std::uint32_t index)
{
    const double p[3] = {point.x, point.y, point.z};
    const double* m = face.m;
    const double x = m[0] * p[0] + m[1] * p[1] + m[2] * p[2];
    const double y = m[3] * p[0] + m[4] * p[1] + m[5] * p[2];
    const double w = m[6] * p[0] + m[7] * p[1] + m[8] * p[2];
    point.x = static_cast<float>(x);
    point.y = static_cast<float>(y);
    point.z = static_cast<float>(w);
    // When several points fall on one pixel, the last one added gives the colour.
    face.colour[scanFacePixel(face, x, y, w)] = std::uint32_t{point.intensity} << 24 | std::uint32_t{point.red} << 16 |
                                                std::uint32_t{point.green} << 8 | point.blue;
    ScanFaceCell& cell = face.cells[scanFaceCell(face, x, y, w)];
    const float depth = point.z;
    if (cell.count == 0) {
        cell.minDepth = depth;
        cell.maxDepth = depth;
    } else {
        cell.minDepth = std::min(cell.minDepth, depth);
        cell.maxDepth = std::max(cell.maxDepth, depth);
    }
    // Puts the point at the front of the cell's chain. The first point of a cell gets link 0,
    // which is also a valid index, so the end of a chain is known only from count. Adding points 5
    // and 9 to an empty cell gives head 9, link 5 in point 9, link 0 in point 5 and count 2.
    point.link = cell.head;
    cell.head = index;
    ++cell.count;
    ++face.pointCount;
}

// Needs a width and height of at least 1 and positive densities. Column 0 lies at azimuthMax and
// row 0 at elevationMax, so indices grow as the angles fall.
std::uint32_t scanPanoramaPixel(const ScanDescription& d, double x, double y, double z)
{
    const double span = (d.width - 1.0) / d.pixelsPerRadianX;
    const double centre = d.azimuthMax - span / 2;
    double a = std::atan2(y, x);
    const double e = std::atan2(z, std::sqrt(x * x + y * y));
    // atan2 answers within −π..π, while the scan's range may reach past that, so the azimuth is
    // moved by one turn towards the panorama's centre. With azimuthMax 3.5, 1001 columns and
    // density 1000 the centre is 3.0; an azimuth of −3.0 becomes 3.283 and falls in column 216.
    if (a < centre - std::numbers::pi)
        a += 2 * std::numbers::pi;
    else if (a > centre + std::numbers::pi)
        a -= 2 * std::numbers::pi;
    const double rowSpan = (d.height - 1.0) / d.pixelsPerRadianY;
    const double column = std::clamp(d.azimuthMax - a, 0.0, span) * d.pixelsPerRadianX;
    const double row = std::clamp(d.elevationMax - e, 0.0, rowSpan) * d.pixelsPerRadianY;
    return clampedIndex(row, d.height - 1) * d.width + clampedIndex(column, d.width - 1);
}

HRESULT sortScanIntoFaces(const ScanDescription& description, std::vector<ScanPoint>& points, ScanPanorama& panorama,
                          ScanFace (&faces)[kScanFaceCount])
{
    // The negated comparisons also refuse a NaN density. The point count is limited because cells
    // and links hold 32-bit indices.
    if (description.width == 0 || description.height == 0 || !(description.pixelsPerRadianX > 0) ||
        !(description.pixelsPerRadianY > 0) || points.size() > 0xFFFFFFFFu)
        return E_INVALIDARG;
    for (std::uint32_t i = 0; i < kScanFaceCount; ++i)
        VM_RETURN_IF_FAILED(initScanFace(faces[i], description.pixelsPerRadianX, description.rotation, i));
    panorama.width = description.width;
    panorama.height = description.height;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        const std::size_t pixels = std::size_t{description.width} * description.height;
        panorama.colour.assign(pixels, 0);
        panorama.range.assign(pixels, 0.0f);
        return S_OK;
    }));
    const float* r = description.rotation; // column by column
    for (std::size_t j = 0; j < points.size(); ++j) {
        ScanPoint& p = points[j];
        const double x = p.x;
        const double y = p.y;
        const double z = p.z;
        // The panorama entries must be computed before addFacePoint below replaces the point's
        // coordinates.
        const std::uint32_t pixel = scanPanoramaPixel(description, x, y, z);
        panorama.colour[pixel] = 0xFF000000u | std::uint32_t{p.red} << 16 | std::uint32_t{p.green} << 8 |
                                 std::uint32_t{p.blue};
        // Stored together with the colour, so both come from the same point. A range left at 0
        // marks a pixel no point has reached, and addPanoramaFeature relies on that.
        panorama.range[pixel] = static_cast<float>(std::sqrt(x * x + y * y + z * z));
        // Rotates the point into project axes. Its length does not matter, since chooseScanFace
        // only compares components.
        const double dx = r[0] * x + r[3] * y + r[6] * z;
        const double dy = r[1] * x + r[4] * y + r[7] * z;
        const double dz = r[2] * x + r[5] * y + r[8] * z;
        addFacePoint(faces[chooseScanFace(dx, dy, dz)], p, static_cast<std::uint32_t>(j));
    }
    return S_OK;
}

bool addPanoramaFeature(const ScanDescription& description, const ScanPanorama& panorama,
                        ScanFace (&faces)[kScanFaceCount], const PanoramaKeypoint& keypoint)
{
    double x = keypoint.x;
    const double y = keypoint.y;
    // Brings a keypoint from the repeated columns back to the row start: with width 6284, x = 6300
    // becomes 16.
    if (x >= panorama.width)
        x -= panorama.width;
    if (!(x >= 0 && x < panorama.width && y >= 0 && y < panorama.height))
        return false;
    const std::size_t pixel = static_cast<std::size_t>(y) * panorama.width + static_cast<std::size_t>(x);
    if (pixel >= panorama.range.size())
        return false;
    const float range = panorama.range[pixel];
    if (!(range > 0))
        return false;
    // Inverts the mapping of scanPanoramaPixel. The angles use the keypoint's fractional position,
    // while range and colour come from the pixel that contains it.
    const double e = description.elevationMax - y / description.pixelsPerRadianY;
    const double a = description.azimuthMax - x / description.pixelsPerRadianX;
    const double dir[3] = {std::cos(a) * std::cos(e), std::sin(a) * std::cos(e), std::sin(e)};
    const float* r = description.rotation; // column by column
    const double d[3] = {r[0] * dir[0] + r[3] * dir[1] + r[6] * dir[2], r[1] * dir[0] + r[4] * dir[1] + r[7] * dir[2],
                         r[2] * dir[0] + r[5] * dir[1] + r[8] * dir[2]};
    const std::uint32_t index = chooseScanFace(d[0], d[1], d[2]);
    ScanFace& face = faces[index];
    // Faces 0 and 2 look along x, 1 and 3 along y, 4 and 5 along z.
    const int axis = index == 0 || index == 2 ? 0 : (index == 1 || index == 3 ? 1 : 2);
    const double* m = face.m;
    const double fx = m[0] * dir[0] + m[1] * dir[1] + m[2] * dir[2];
    const double fy = m[3] * dir[0] + m[4] * dir[1] + m[5] * dir[2];
    const double fw = m[6] * dir[0] + m[7] * dir[1] + m[8] * dir[2];
    if (!(fw > 0) || face.size == 0)
        return false;
    // Zeroed first, so a descriptor shorter than 48 bytes, or none, leaves the remaining bytes 0.
    ScanFaceFeature feature{};
    if (keypoint.descriptor)
        std::memcpy(feature.descriptor, keypoint.descriptor, std::min<std::uint32_t>(keypoint.descriptorLength, 48));
    // fx / fw is the pixel position, so the stored value runs from −0.5 to 0.5 with 0 at the face
    // centre: 1177.5 / 1570 − 0.5 = 0.25.
    feature.x = static_cast<float>(fx / fw / face.size - 0.5);
    feature.y = static_cast<float>(fy / fw / face.size - 0.5);
    // Range is the distance along the ray; the direction's share on the face axis turns it into
    // depth, the same measure as a face point's z. A range of 10 at 45 degrees off the axis gives
    // about 7.07.
    feature.depth = static_cast<float>(range * std::fabs(d[axis]));
    feature.scale = keypoint.scale;
    feature.orientation = keypoint.orientation;
    feature.response = keypoint.response;
    const std::uint32_t colour = panorama.colour[pixel];
    feature.colour[0] = static_cast<std::uint8_t>(colour >> 16);
    feature.colour[1] = static_cast<std::uint8_t>(colour >> 8);
    feature.colour[2] = static_cast<std::uint8_t>(colour);
    feature.colour[3] = 255;
    return answerOnOutOfMemory(false, [&] {
        // Grows in steps of 65536 features, about 5 MB at 76 bytes each. If memory runs out, the
        // feature is not added and the answer is false.
        if (face.features.size() == face.features.capacity())
            face.features.reserve(face.features.size() + 65536);
        face.features.push_back(feature);
        return true;
    });
}

} // namespace vm::laserscan
