// Test and probe support: depth results of synthetic pinhole views, built
// the way the depth-map stage stores them (a block grid whose matrix holds
// the camera rows c0..c3 as its four rows of four floats).
#pragma once

#include "applications/core/math/matrix.h"
#include "applications/imaging/scans/point_grid.h"
#include "applications/mvs/samples/depth_result.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace vm::testing {

struct SyntheticView {
    // Camera to world rotation (rows), centre, focal length and principal
    // point in window pixels.
    double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    Vector3 centre{0.0, 0.0, 0.0};
    double focal = 100.0;
    double cx = 0.0;
    double cy = 0.0;
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t imageWidth = 0;
    std::int32_t imageHeight = 0;
    std::uint32_t piecesX = 0;
    std::uint32_t piecesY = 0;
    float pieceWidth = 0.0f;
    float pieceHeight = 0.0f;
    std::vector<DepthPiece> pieces; // row by row
    std::int32_t cameraIndex = 0;
    std::int32_t key = 0;
    float scale = 1.0f;
    float weight = 1.0f;
};

// The rows of a view relative to `origin`: a pixel (x, y) at depth d is
// (x c0 + y c1 + c2) d + c3.
inline Matrix4f syntheticRows(const SyntheticView& v, const Vector3& origin)
{
    const double ray[3][3] = {{1.0 / v.focal, 0.0, 0.0}, {0.0, 1.0 / v.focal, 0.0},
                              {-v.cx / v.focal, -v.cy / v.focal, 1.0}};
    Matrix4f m{};
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 3; ++i)
            m.m[4 * k + i] = float(v.rotation[3 * i] * ray[k][0] + v.rotation[3 * i + 1] * ray[k][1] +
                                   v.rotation[3 * i + 2] * ray[k][2]);
    m.m[12] = float(v.centre.x - origin.x);
    m.m[13] = float(v.centre.y - origin.y);
    m.m[14] = float(v.centre.z - origin.z);
    m.m[15] = 1.0f;
    return m;
}

inline PointGridDescription describe(const SyntheticView& v, std::vector<GridPoint>& points)
{
    PointGridDescription d;
    std::memset(&d, 0, sizeof d);
    d.matrix = syntheticRows(v, v.centre);
    d.origin = v.centre;
    d.sourceIndex = v.cameraIndex;
    d.sourceGroup = v.key;
    d.parameterA = v.scale;
    d.parameterB = v.weight;
    d.cellWidth = v.pieceWidth;
    d.cellHeight = v.pieceHeight;
    d.width = v.piecesX;
    d.height = v.piecesY;
    d.descriptor.values[4] = std::uint32_t(v.left);
    d.descriptor.values[5] = std::uint32_t(v.top);
    d.descriptor.values[6] = std::uint32_t(v.imageWidth);
    d.descriptor.values[7] = std::uint32_t(v.imageHeight);
    points.resize(v.pieces.size());
    for (std::size_t i = 0; i < v.pieces.size(); ++i) {
        points[i].x = v.pieces[i].minDepth;
        points[i].y = v.pieces[i].maxDepth;
        std::memcpy(&points[i].z, &v.pieces[i].count, 4);
    }
    d.points = points.data();
    return d;
}

inline HRESULT makePointGrid(const SyntheticView& v, IPointGrid** out)
{
    std::vector<GridPoint> points;
    const PointGridDescription d = describe(v, points);
    return createPointGrid(out, d);
}

inline HRESULT makeDepthResult(const SyntheticView& v, IDepthResult** out)
{
    Holder<IPointGrid> grid;
    VM_RETURN_IF_FAILED(makePointGrid(v, grid.put()));
    return createDepthResult(out, grid.get());
}

// A view of a w x h image cut into pieces of 64 pixels, looking along
// `rotation`'s third column from `centre`, every piece with `count` samples
// between depths `near` and `far`.
inline SyntheticView uniformView(std::int32_t w, std::int32_t h, const Vector3& centre, float nearDepth,
                                 float farDepth, std::uint32_t count, std::int32_t key)
{
    SyntheticView v;
    v.centre = centre;
    v.focal = 0.8 * w;
    v.cx = 0.5 * w;
    v.cy = 0.5 * h;
    v.imageWidth = w;
    v.imageHeight = h;
    v.piecesX = std::uint32_t((w + 63) / 64);
    v.piecesY = std::uint32_t((h + 63) / 64);
    v.pieceWidth = float(w) / float(v.piecesX);
    v.pieceHeight = float(h) / float(v.piecesY);
    v.pieces.assign(std::size_t(v.piecesX) * v.piecesY, DepthPiece{nearDepth, farDepth, count});
    v.cameraIndex = key;
    v.key = key;
    return v;
}

} // namespace vm::testing
