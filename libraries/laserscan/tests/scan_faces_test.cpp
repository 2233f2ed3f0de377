/*
 * Checks how scan points are sorted into six square images, one for each axis direction, and how
 * features found in the panorama are carried over to them. Small tests fix the image sizes, the
 * choice of face and the index limits. The large one builds a room whose wall points are known,
 * runs sortScanIntoFaces and projects every result back to where it came from. Sorting rewrites
 * the points in place and chains them by index, so the test keeps the original positions
 * separately.
 */
#include "libraries/laserscan/scan_faces.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <set>
#include <vector>

namespace {

using namespace vm::laserscan;

TEST(ScanFaces, FaceSizesAndCells)
{
    // A face covers 90°, so its size is the density times π / 2, cut to an even number. For 5.1
    // that is 8.01, giving 8; for 5.0 it is 7.85, cut to 7 and so below the minimum of 8.
    struct Case {
        float pixelsPerRadian;
        std::uint32_t size;
    } cases[] = {
        {100.0f, 156}, // trunc(157.08) rounded down to even
        {1.0e9f, 4096}, // limited
        {std::numeric_limits<float>::infinity(), 4096},
        {5.1f, 8},
        {5.0f, 0}, // 7 pixels: below one cell per side
        {0.0f, 0},
        {-3.0f, 0},
        {std::nanf(""), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(scanFaceSize(c.pixelsPerRadian), c.size) << c.pixelsPerRadian;

    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    ScanFace face;
    // 4 × π / 2 = 6.28 is too small for a face, and initialising reports that as an invalid
    // argument instead of leaving an empty image.
    EXPECT_EQ(initScanFace(face, 4.0f, identity, 0), E_INVALIDARG);
    ASSERT_EQ(initScanFace(face, 2000.0f, identity, 0), S_OK);
    EXPECT_EQ(face.size, 3140u);
    EXPECT_EQ(face.cellsPerSide, 12u);
    EXPECT_EQ(face.cells.size(), 144u);
    // The same face is initialised again at a smaller size, so the checks also show that nothing
    // remains of the larger one. Four cells over 156 pixels are 39 pixels each.
    ASSERT_EQ(initScanFace(face, 100.0f, identity, 3), S_OK);
    EXPECT_EQ(face.cellsPerSide, 4u);
    EXPECT_FLOAT_EQ(face.cellSize, 39.0f);
    EXPECT_EQ(face.colour.size(), 156u * 156u);
}

TEST(ScanFaces, TiesGoToXThenZ)
{
    // The largest absolute component decides. On equal size x wins over both others and z wins
    // over y, so {0, 1, 1} goes to face 4 and {1, 1, 1} to face 0. A fixed order is needed for
    // points on an edge to land on one face only.
    struct Case {
        double d[3];
        std::uint32_t face;
    } cases[] = {
        {{1, 0, 0}, 0},   {{0, 1, 0}, 1}, {{-1, 0, 0}, 2},    {{0, -1, 0}, 3}, {{0, 0, 1}, 4},
        {{0, 0, -1}, 5},  {{1, 1, 0}, 0}, {{1, 0, 1}, 0},     {{-1, 1, 1}, 2}, {{0, 1, 1}, 4},
        {{0, -1, -1}, 5}, {{1, 1, 1}, 0}, {{0.5, 1, 0.2}, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chooseScanFace(c.d[0], c.d[1], c.d[2]), c.face) << c.d[0] << " " << c.d[1] << " " << c.d[2];
    // Each face looks along its axis: the axis maps to the image centre.
    const double axes[6][3] = {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (std::uint32_t f = 0; f < 6; ++f) {
        double rotation[9];
        scanFaceRotation(f, rotation);
        const double* d = axes[f];
        // The third row of the rotation is the viewing direction, so the axis itself gets depth 1
        // and no sideways offset.
        EXPECT_DOUBLE_EQ(rotation[6] * d[0] + rotation[7] * d[1] + rotation[8] * d[2], 1.0) << f;
        EXPECT_DOUBLE_EQ(rotation[0] * d[0] + rotation[1] * d[1] + rotation[2] * d[2], 0.0) << f;
    }
}

TEST(ScanFaces, IndicesOfPointsWithoutADirectionStayInTheArrays)
{
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    ScanFace face;
    ASSERT_EQ(initScanFace(face, 100.0f, identity, 0), S_OK);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Coordinates are homogeneous: the pixel is the first two divided by the third. The samples
    // therefore include a zero divisor, negative results and values no integer can hold. With
    // {156, 156, 1} the pixel is 156, one past the last valid index of 155.
    const double samples[][3] = {
        {0, 0, 0}, {1, 1, 0}, {-5, 3, 1}, {inf, 1, 1}, {nan, nan, nan}, {1e30, -1e30, 1e-30}, {156, 156, 1}};
    ScanDescription d;
    d.width = 100;
    d.height = 50;
    d.pixelsPerRadianX = 20;
    d.pixelsPerRadianY = 20;
    d.azimuthMax = 2.0f;
    d.elevationMax = 1.0f;
    for (const auto& s : samples) {
        EXPECT_LT(scanFacePixel(face, s[0], s[1], s[2]), face.colour.size());
        EXPECT_LT(scanFaceCell(face, s[0], s[1], s[2]), face.cells.size());
        EXPECT_LT(scanPanoramaPixel(d, s[0], s[1], s[2]), 100u * 50u);
    }
    ScanPoint origin{0, 0, 0, 1, 2, 3, 4, 0};
    // Adding a point at the origin counts it like any other, so leaving out points without a
    // direction is up to the caller.
    addFacePoint(face, origin, 7);
    EXPECT_EQ(face.pointCount, 1u);
}

// A box room [−3, 4] × [−2.5, 3] × [0, 3] seen from (0.4, −0.3, 1.4) with a
// yaw of 30.3°: every face point maps back onto a wall, lies in the face of
// its dominant direction, and the cells chain exactly the face's points.
TEST(ScanFaces, BoxRoomPointsMapBackOntoTheWalls)
{
    const double yaw = 30.3 * std::numbers::pi / 180;
    const double c = std::cos(yaw);
    const double s = std::sin(yaw);
    ScanDescription d;
    const float rotation[9] = {float(c), float(s), 0, float(-s), float(c), 0, 0, 0, 1}; // column by column
    std::copy(rotation, rotation + 9, d.rotation);
    const double t[3] = {0.4, -0.3, 1.4};
    std::copy(t, t + 3, d.translation);
    const double low[3] = {-3, -2.5, 0};
    const double high[3] = {4, 3, 3};
    std::vector<ScanPoint> points;
    std::vector<std::array<double, 3>> world;
    const std::uint32_t columns = 360;
    const std::uint32_t rows = 120;
    for (std::uint32_t i = 0; i < columns; ++i) {
        for (std::uint32_t j = 0; j < rows; ++j) {
            // Samples sit in the middle of their one-degree columns, starting half a degree below
            // π, so none falls on the seam at ±π.
            const double a = std::numbers::pi - (i + 0.5) * 2 * std::numbers::pi / columns;
            const double e = 1.2 - j * 2.4 / (rows - 1);
            const double dir[3] = {std::cos(a) * std::cos(e), std::sin(a) * std::cos(e), std::sin(e)};
            // World direction R·dir; the room hit along it.
            const double wd[3] = {c * dir[0] - s * dir[1], s * dir[0] + c * dir[1], dir[2]};
            // The scanner stands inside the room, so the nearest wall along the ray is the
            // smallest distance over the three axes. Looking along +x that is (4 − 0.4) / 1 = 3.6.
            // Components near zero never reach their walls and would divide by almost nothing.
            double hit = 1e9;
            for (int k = 0; k < 3; ++k) {
                if (wd[k] > 1e-12)
                    hit = std::min(hit, (high[k] - t[k]) / wd[k]);
                else if (wd[k] < -1e-12)
                    hit = std::min(hit, (low[k] - t[k]) / wd[k]);
            }
            // Stored in the scanner's own frame, while world keeps the same hit in room
            // coordinates for the later comparison. The constant 9 keeps the colour bytes from all
            // being 0, which would look like a pixel without a point.
            points.push_back({float(dir[0] * hit), float(dir[1] * hit), float(dir[2] * hit), std::uint8_t(i),
                              std::uint8_t(j), 9, std::uint8_t(i + j), 0});
            world.push_back({t[0] + wd[0] * hit, t[1] + wd[1] * hit, t[2] + wd[2] * hit});
        }
    }
    d.width = 360;
    d.height = 122; // two rows below the samples: none at the clamped edge
    d.pixelsPerRadianX = float((d.width - 1) / (2 * std::numbers::pi * (columns - 1) / columns));
    d.pixelsPerRadianY = float((rows - 1) / 2.4);
    // Samples a quarter pixel inside their panorama pixels.
    d.azimuthMax = float(std::numbers::pi - 0.25 * 2 * std::numbers::pi / columns);
    d.elevationMax = 1.2f + 0.25f / d.pixelsPerRadianY;
    d.pointCount = static_cast<std::uint32_t>(points.size());

    ScanPanorama panorama;
    ScanFace faces[kScanFaceCount];
    ASSERT_EQ(sortScanIntoFaces(d, points, panorama, faces), S_OK);
    std::uint32_t total = 0;
    // Collects every index met in the chains. Together with the total at the end it proves that
    // each point is in exactly one cell of one face.
    std::set<std::uint32_t> seen;
    for (const ScanFace& face : faces) {
        total += face.pointCount;
        std::uint32_t cellTotal = 0;
        for (const ScanFaceCell& cell : face.cells) {
            cellTotal += cell.count;
            // The chain is followed by count, starting at head and moving through the link field
            // of the points, which sorting has filled in.
            std::uint32_t j = cell.head;
            for (std::uint32_t n = 0; n < cell.count; ++n) {
                ASSERT_TRUE(seen.insert(j).second) << "point " << j << " chained twice";
                const ScanPoint& p = points[j];
                // Fᵀ·K⁻¹·(U, V, W) + t.
                const double half = face.size / 2.0;
                const double cam[3] = {(p.x - half * p.z) / half, (p.y - half * p.z) / half, p.z};
                double w[3];
                for (int k = 0; k < 3; ++k)
                    w[k] = face.rotation[k] * cam[0] + face.rotation[3 + k] * cam[1] + face.rotation[6 + k] * cam[2] +
                           t[k];
                for (int k = 0; k < 3; ++k)
                    ASSERT_NEAR(w[k], world[j][k], 2e-3) << "point " << j << " face " << face.faceIndex;
                EXPECT_GE(p.z, cell.minDepth);
                EXPECT_LE(p.z, cell.maxDepth);
                ASSERT_EQ(chooseScanFace(world[j][0] - t[0], world[j][1] - t[1], world[j][2] - t[2]), face.faceIndex);
                ASSERT_NE(face.colour[scanFacePixel(face, p.x, p.y, p.z)], 0u);
                j = p.link;
            }
        }
        EXPECT_EQ(cellTotal, face.pointCount);
    }
    EXPECT_EQ(total, points.size());
    // Every panorama pixel of this full grid got its own point.
    std::uint32_t empty = 0;
    // The panorama is as wide as the grid, so the first 360 × 120 entries are exactly the sampled
    // rows. The two spare rows below have no range and are left out.
    for (std::size_t k = 0; k < std::size_t{columns} * rows; ++k)
        empty += panorama.range[k] <= 0;
    EXPECT_EQ(empty, 0u);

    // Keypoints: on a sampled pixel, in the extra columns past the seam,
    // outside the panorama and on a pixel without range.
    const std::uint8_t descriptor[64] = {7, 8, 9};
    PanoramaKeypoint keypoint;
    keypoint.descriptor = descriptor;
    keypoint.descriptorLength = 64;
    keypoint.scale = 2.5f;
    keypoint.x = 100.3f;
    keypoint.y = 40.6f;
    ASSERT_TRUE(addPanoramaFeature(d, panorama, faces, keypoint));
    // One full turn further right is the same direction, so the feature must be accepted and
    // wrapped back to column 100 to find its range.
    keypoint.x = 100.3f + 360;
    ASSERT_TRUE(addPanoramaFeature(d, panorama, faces, keypoint));
    std::size_t features = 0;
    for (const ScanFace& face : faces) {
        for (const ScanFaceFeature& f : face.features) {
            ++features;
            // Feature positions are fractions of the face size measured from its centre, so they
            // do not depend on the resolution.
            EXPECT_GE(f.x, -0.5f);
            EXPECT_LT(f.x, 0.5f);
            EXPECT_GE(f.y, -0.5f);
            EXPECT_LT(f.y, 0.5f);
            EXPECT_GT(f.depth, 0.5f);
            EXPECT_LT(f.depth, 7.0f);
            // Reads the third descriptor byte to show that the contents came along and not just
            // the length.
            EXPECT_EQ(f.descriptor[2], 9);
            EXPECT_FLOAT_EQ(f.scale, 2.5f);
        }
    }
    EXPECT_EQ(features, 2u);
    // Each value lies outside the 122 rows or is not a number. The column is a valid one, so the
    // row alone causes the refusal.
    for (const float bad : {-1.0f, 1.0e9f, std::nanf(""), 130.0f}) {
        keypoint.x = 5.0f;
        keypoint.y = bad;
        EXPECT_FALSE(addPanoramaFeature(d, panorama, faces, keypoint)) << bad;
    }
    keypoint.y = 121.0f; // the empty rows below the samples
    EXPECT_FALSE(addPanoramaFeature(d, panorama, faces, keypoint));
}

} // namespace
