// The depth of a measurement in a laser-scan view: a plane fitted to the
// scan points that project within five pixels of it, intersected with the
// pixel's ray. The small symmetric eigen-solver behind the fit lives here.
#pragma once

#include "applications/core/math/matrix.h"

#include <cstdint>

namespace vm {

// Eigenvalues of a symmetric 3 x 3 matrix, ordered by decreasing magnitude,
// in closed trigonometric form on the matrix divided by its trace. False
// (values untouched) when the trace is not finite and positive, which is
// the case for the covariance of coincident points.
bool symmetricEigenvalues3(const Matrix3& c, double values[3]);

// Unit eigenvectors of `c` for `values` (rows of the result, in the order
// of the values): the coordinate axes when the largest and smallest squared
// eigenvalues differ by less than 1e-10 of the largest; else the null
// vectors of c - lambda I for the largest and the smallest, and their cross
// product.
Matrix3 symmetricEigenvectors3(const Matrix3& c, const double values[3]);

// Moments of the scan points near one measurement: the points are
// (X/s, Y/s, Z) of scan points (X, Y, Z) whose projection (X/Z, Y/Z) lies
// within five pixels of the measurement at pixel (u, v).
struct ScanPointMoments {
    double count = 0;
    double sum[3] = {0, 0, 0};
    double products[6] = {0, 0, 0, 0, 0, 0}; // xx, xy, xz, yy, yz, zz

    // Adds a scan point (X, Y, Z in view pixels times depth) when it lies
    // within five pixels of (u, v); `s` is the view size in pixels.
    void addNear(const float point[4], double u, double v, double s);
};

// The depth along the optical axis of the ray through (u, v) where it meets
// the plane of the moments' points; 0 when there are fewer than three
// points, they do not form a plane (smallest eigenvalue not below 0.1 of
// the largest), the ray runs along the plane, or the depth is not finite
// and positive.
double planeDepthAlongRay(const ScanPointMoments& moments, double u, double v, double s);

// The inclusive cell range of a scan grid around (u, v), 5 pixels each way,
// clamped to the grid. False when the cell sizes are not finite and positive
// or the grid is empty.
struct ScanCellRange {
    std::int64_t firstColumn, lastColumn, firstRow, lastRow;
};
bool scanCellsAround(double u, double v, double cellWidth, double cellHeight, std::uint32_t columns,
                     std::uint32_t rows, ScanCellRange* out);

} // namespace vm
