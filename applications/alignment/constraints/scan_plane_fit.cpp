/*
 * Estimates a depth at a pixel from the scan points around it. scanCellsAround gives the grid
 * cells to search, ScanPointMoments::addNear accumulates the points that project close enough, and
 * planeDepthAlongRay turns the sums into a covariance, solves its eigenproblem and meets the
 * pixel's ray with the plane. The points and the ray are both divided by `s`, so one measurement
 * must use the same `s` for both. A depth of 0 means no result.
 */
#include "applications/alignment/constraints/scan_plane_fit.h"

#include "applications/core/math/vector3_products.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vm {

// Only the upper off-diagonal entries enter the spread while the determinant reads all nine, so
// `c` must really be symmetric.
bool symmetricEigenvalues3(const Matrix3& c, double values[3])
{
    const double trace = c.m[0] + c.m[4] + c.m[8];
    if (!(std::isfinite(trace) && trace > 0.0))
        return false;
    double a[9];
    for (int i = 0; i < 9; ++i)
        a[i] = c.m[i] / trace;
    const double offDiagonal = a[1] * a[1] + a[2] * a[2] + a[5] * a[5];
    // The trace is 1 after the division, so this is the mean eigenvalue.
    const double q = 1.0 / 3.0;
    double e[3];
    const double d0 = a[0] - q, d1 = a[4] - q, d2 = a[8] - q;
    const double p2 = d0 * d0 + d1 * d1 + d2 * d2 + 2.0 * offDiagonal;
    // No spread about the mean means three equal eigenvalues, and dividing by p below would be a
    // division by zero.
    if (p2 <= 0.0) {
        e[0] = e[1] = e[2] = q;
    } else {
        const double p = std::sqrt(p2 / 6.0);
        const double b[9] = {d0 / p, a[1] / p, a[2] / p, a[3] / p, d1 / p, a[5] / p, a[6] / p, a[7] / p, d2 / p};
        const double det = b[0] * (b[4] * b[8] - b[5] * b[7]) - b[1] * (b[3] * b[8] - b[5] * b[6]) +
                           b[2] * (b[3] * b[7] - b[4] * b[6]);
        // Rounding can push the value just past 1 or -1, where acos returns NaN.
        const double r = std::clamp(det / 2.0, -1.0, 1.0);
        const double phi = std::acos(r) / 3.0;
        // For diag(2, 1, 1) the scaled matrix is diag(1/2, 1/4, 1/4), p is 1/12 and phi is 0. That
        // gives 1/2, 1/4 and 1/4, and multiplying by the trace 4 restores 2, 1, 1.
        e[0] = q + 2.0 * p * std::cos(phi);
        e[2] = q + 2.0 * p * std::cos(phi + 2.0 * std::numbers::pi / 3.0);
        e[1] = 3.0 * q - e[0] - e[2];
    }
    for (double& x : e)
        x *= trace;
    std::sort(e, e + 3, [](double x, double y) { return std::fabs(x) > std::fabs(y); });
    values[0] = e[0];
    values[1] = e[1];
    values[2] = e[2];
    return true;
}

namespace {

double squaredLength(const Vector3& v) { return v.x * v.x + v.y * v.y + v.z * v.z; }

// The null vector of c - lambda I: the longest cross product of two of its
// rows, normalised; the first axis when every product vanishes.
Vector3 nullVectorOfShifted(const Matrix3& c, double lambda)
{
    const Vector3 r0{c.m[0] - lambda, c.m[1], c.m[2]};
    const Vector3 r1{c.m[3], c.m[4] - lambda, c.m[5]};
    const Vector3 r2{c.m[6], c.m[7], c.m[8] - lambda};
    // The null vector is perpendicular to every row, so the cross product of two independent rows
    // lies along it. Nearly parallel rows give a short, inaccurate product, hence the choice of
    // the longest.
    const Vector3 candidates[3] = {cross3(r0, r1), cross3(r0, r2), cross3(r1, r2)};
    Vector3 best = candidates[0];
    double bestLength = squaredLength(best);
    for (int i = 1; i < 3; ++i) {
        const double l = squaredLength(candidates[i]);
        if (l > bestLength) {
            best = candidates[i];
            bestLength = l;
        }
    }
    if (!(bestLength > 1e-300))
        return {1, 0, 0};
    const double inv = 1.0 / std::sqrt(bestLength);
    return {best.x * inv, best.y * inv, best.z * inv};
}

} // namespace

// `values` must be in the order symmetricEigenvalues3 leaves them, as only entries 0 and 2 are
// read.
Matrix3 symmetricEigenvectors3(const Matrix3& c, const double values[3])
{
    const double largest = values[0] * values[0];
    const double smallest = values[2] * values[2];
    if (largest - smallest < 1e-10 * largest)
        return Matrix3::identity();
    const Vector3 first = nullVectorOfShifted(c, values[0]);
    const Vector3 last = nullVectorOfShifted(c, values[2]);
    // This order of factors makes the three rows a right-handed frame.
    const Vector3 middle = cross3(last, first);
    return Matrix3{{first.x, first.y, first.z, middle.x, middle.y, middle.z, last.x, last.y, last.z}};
}

void ScanPointMoments::addNear(const float point[4], double u, double v, double s)
{
    const double x = point[0], y = point[1], z = point[2];
    const double du = x / z - u;
    const double dv = y / z - v;
    // Compares squares, and a point exactly 5 pixels away is left out: (200, 100, 2) projects to
    // (100, 50), which is 3 and 4 pixels from (103, 54), and 25 < 25 fails. The negated form also
    // rejects the NaN or infinity of a zero depth.
    if (!(du * du + dv * dv < 25.0))
        return;
    const double p[3] = {x / s, y / s, z};
    count += 1.0;
    for (int i = 0; i < 3; ++i)
        sum[i] += p[i];
    products[0] += p[0] * p[0];
    products[1] += p[0] * p[1];
    products[2] += p[0] * p[2];
    products[3] += p[1] * p[1];
    products[4] += p[1] * p[2];
    products[5] += p[2] * p[2];
}

double planeDepthAlongRay(const ScanPointMoments& moments, double u, double v, double s)
{
    // Fewer than three points span no plane.
    if (!(moments.count >= 3.0))
        return 0.0;
    const double n = moments.count;
    const double m[3] = {moments.sum[0] / n, moments.sum[1] / n, moments.sum[2] / n};
    const double* q = moments.products;
    // Covariance as the mean of products less the product of means, with the six stored sums
    // mirrored into a full matrix.
    Matrix3 c{{q[0] / n - m[0] * m[0], q[1] / n - m[0] * m[1], q[2] / n - m[0] * m[2], //
               q[1] / n - m[0] * m[1], q[3] / n - m[1] * m[1], q[4] / n - m[1] * m[2], //
               q[2] / n - m[0] * m[2], q[4] / n - m[1] * m[2], q[5] / n - m[2] * m[2]}};
    double values[3];
    if (!symmetricEigenvalues3(c, values))
        return 0.0;
    // With a largest eigenvalue of 4 the smallest must be below 0.4.
    if (!(values[2] < 0.1 * values[0]))
        return 0.0;
    const Matrix3 vectors = symmetricEigenvectors3(c, values);
    // The last row belongs to the smallest eigenvalue, the direction in which the points spread
    // least.
    const double normal[3] = {vectors.m[6], vectors.m[7], vectors.m[8]};
    const double ray[3] = {u / s, v / s, 1.0};
    const double along = normal[0] * ray[0] + normal[1] * ray[1] + normal[2] * ray[2];
    const double rayLength = std::sqrt(ray[0] * ray[0] + ray[1] * ray[1] + 1.0);
    // A ray that runs along the plane meets it nowhere (or everywhere).
    if (!(std::fabs(along) > 1e-9 * rayLength))
        return 0.0;
    // The ray's third component is 1, so its parameter is the depth itself. The normal's sign
    // cancels in the quotient.
    const double depth = (normal[0] * m[0] + normal[1] * m[1] + normal[2] * m[2]) / along;
    if (!(std::isfinite(depth) && depth > 0.0))
        return 0.0;
    return depth;
}

bool scanCellsAround(double u, double v, double cellWidth, double cellHeight, std::uint32_t columns, std::uint32_t rows,
                     ScanCellRange* out)
{
    if (!(std::isfinite(cellWidth) && cellWidth > 0.0 && std::isfinite(cellHeight) && cellHeight > 0.0))
        return false;
    if (columns == 0 || rows == 0 || !std::isfinite(u) || !std::isfinite(v))
        return false;
    // Clamps while still in double, because converting an out-of-range double to an integer is
    // undefined. `count - 1` relies on the empty grid having been refused above.
    const auto clampIndex = [](double value, std::uint32_t count) {
        const double t = std::trunc(value);
        if (!(t > 0.0))
            return std::int64_t(0);
        if (t >= double(count - 1))
            return std::int64_t(count - 1);
        return std::int64_t(t);
    };
    // With u = 12 and cells 10 wide the columns run from 0 (0.7) to 1 (1.7). A measurement far
    // outside the grid still gets the nearest edge cell.
    out->firstColumn = clampIndex((u - 5.0) / cellWidth, columns);
    out->lastColumn = clampIndex((u + 5.0) / cellWidth, columns);
    out->firstRow = clampIndex((v - 5.0) / cellHeight, rows);
    out->lastRow = clampIndex((v + 5.0) / cellHeight, rows);
    return true;
}

} // namespace vm
