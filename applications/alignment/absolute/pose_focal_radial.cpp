/*
 * Estimates camera pose, focal length and one radial distortion coefficient from point
 * correspondences. Radial distortion moves an image point along the line through the image centre,
 * so five points give linear constraints free of focal length and distortion. nullSpace5x8 leaves
 * three basis vectors, radialPoseQuartic finds the mixtures whose two rotation rows are orthogonal
 * and equally long, and poseOfRadialRoot recovers the remaining unknowns of each root by least
 * squares. solvePoseSample runs this on five correspondences and lets a sixth pick among the
 * solutions.
 */
#include "applications/alignment/absolute/pose_focal_radial.h"

#include "applications/numerics/polynomial_roots.h"

#include <cmath>
#include <cstring>

namespace vm {
namespace {

double dot8(const double* a, const double* b)
{
    double s = 0.0;
    for (int i = 0; i < 8; ++i)
        s += a[i] * b[i];
    return s;
}

double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// v := v - (v . q) q for each unit vector q; returns |v|^2.
double orthogonalise(double* v, const double (*q)[8], int count)
{
    // Each projection is taken from the already reduced v rather than from the input, which limits
    // the build-up of rounding error.
    for (int j = 0; j < count; ++j) {
        const double p = dot8(v, q[j]);
        for (int i = 0; i < 8; ++i)
            v[i] -= p * q[j][i];
    }
    return dot8(v, v);
}

// Takes the squared length the caller already has; it must be greater than zero.
void scaleToUnit(double* v, double squared)
{
    const double inverse = 1.0 / std::sqrt(squared);
    for (int i = 0; i < 8; ++i)
        v[i] *= inverse;
}

// Coefficients of a polynomial, lowest degree first.
struct Poly {
    // Room for degree 4, the highest that the products below reach.
    double c[5] = {0, 0, 0, 0, 0};
};

// The two degrees must not add up to more than 4, or the index i + j leaves the array.
Poly multiply(const Poly& a, int degreeA, const Poly& b, int degreeB)
{
    Poly r;
    for (int i = 0; i <= degreeA; ++i)
        for (int j = 0; j <= degreeB; ++j)
            r.c[i + j] += a.c[i] * b.c[j];
    return r;
}

// Adds factor * a^shift * p; terms that would pass degree 4 are dropped.
void addScaled(Poly& to, const Poly& p, double factor, int shift)
{
    for (int i = 0; i + shift < 5; ++i)
        to.c[i + shift] += factor * p.c[i];
}

// A conic A a^2 + B a b + C b^2 + D a + E b + F in (alpha, beta).
struct Conic {
    double A, B, C, D, E, F;
};

} // namespace

// Gram-Schmidt in two passes: the rows become an orthonormal set in q[0] to q[4], then coordinate
// axes with that span removed fill q[5] to q[7]. With dependent rows it returns the larger null
// space dimension, for example 4 for one such row, and leaves `basis` unwritten.
int nullSpace5x8(const double rows[5][8], double basis[3][8], double threshold)
{
    double q[8][8];
    int found = 0;
    int dependent = 0;
    for (int r = 0; r < 5; ++r) {
        std::memcpy(q[found], rows[r], sizeof q[found]);
        const double squared = orthogonalise(q[found], q, found);
        // The negated test also counts a row with NaN as dependent. Its slot is reused by the next
        // row, because `found` does not advance.
        if (!(squared >= threshold)) {
            ++dependent;
            continue;
        }
        scaleToUnit(q[found], squared);
        ++found;
    }
    if (dependent > 0)
        return 3 + dependent;
    int nulls = 0;
    for (int e = 0; e < 8 && nulls < 3; ++e) {
        double* v = q[5 + nulls];
        std::memset(v, 0, sizeof q[0]);
        v[e] = 1.0;
        // The axis is also cleared of the null vectors found so far. One lying almost within the
        // span leaves next to nothing, so the next axis is tried.
        const double squared = orthogonalise(v, q, 5 + nulls);
        if (!(squared >= threshold))
            continue;
        scaleToUnit(v, squared);
        ++nulls;
    }
    for (int n = 0; n < nulls; ++n)
        std::memcpy(basis[n], q[5 + n], sizeof basis[n]);
    return nulls;
}

// The solution vector is alpha * basis[0] + beta * basis[1] + basis[2]; the third weight can be
// fixed at 1 because the constraints leave the overall scale open. The vectors are laid out as r1,
// t1, r2, t2, so offsets 0 and 4 reach the two rotation rows.
int radialPoseQuartic(const double basis[3][8], double alpha[4], double beta[4])
{
    const double* a1 = basis[0];
    const double* a2 = basis[0] + 4;
    const double* b1 = basis[1];
    const double* b2 = basis[1] + 4;
    const double* c1 = basis[2];
    const double* c2 = basis[2] + 4;
    // r1 . r2 = 0 and |r1|^2 - |r2|^2 = 0.
    const Conic p{dot3(a1, a2),
                  dot3(a1, b2) + dot3(b1, a2),
                  dot3(b1, b2),
                  dot3(a1, c2) + dot3(c1, a2),
                  dot3(b1, c2) + dot3(c1, b2),
                  dot3(c1, c2)};
    const Conic o{dot3(a1, a1) - dot3(a2, a2),         2.0 * (dot3(a1, b1) - dot3(a2, b2)),
                  dot3(b1, b1) - dot3(b2, b2),         2.0 * (dot3(a1, c1) - dot3(a2, c2)),
                  2.0 * (dot3(b1, c1) - dot3(b2, c2)), dot3(c1, c1) - dot3(c2, c2)};
    // o.C p - p.C o has no beta^2 term: beta (M a + R) = -(Q a^2 + S a + U).
    const double Q = o.C * p.A - p.C * o.A;
    const double M = o.C * p.B - p.C * o.B;
    const double S = o.C * p.D - p.C * o.D;
    const double R = o.C * p.E - p.C * o.E;
    const double U = o.C * p.F - p.C * o.F;
    Poly den;
    den.c[0] = R;
    den.c[1] = M;
    Poly num;
    num.c[0] = U;
    num.c[1] = S;
    num.c[2] = Q;
    // p times den^2 with beta = -num / den.
    const Poly den2 = multiply(den, 1, den, 1);
    const Poly denNum = multiply(den, 1, num, 2);
    const Poly num2 = multiply(num, 2, num, 2);
    Poly quartic;
    // The six lines follow the terms A to F of p, with the shift supplying the power of alpha. The
    // B term, for example, is alpha * den * num, of degree 1 + 1 + 2 = 4, and is negative because
    // beta = -num / den.
    addScaled(quartic, den2, p.A, 2);
    addScaled(quartic, denNum, -p.B, 1);
    addScaled(quartic, num2, p.C, 0);
    addScaled(quartic, den2, p.D, 1);
    addScaled(quartic, denNum, -p.E, 0);
    addScaled(quartic, den2, p.F, 0);
    // solveQuartic takes the highest coefficient first, while Poly stores the lowest first.
    const int roots = solveQuartic(quartic.c[4], quartic.c[3], quartic.c[2], quartic.c[1], quartic.c[0], alpha);
    for (int i = 0; i < roots; ++i) {
        const double x = alpha[i];
        beta[i] = -(Q * x * x + S * x + U) / (M * x + R);
    }
    return roots;
}

namespace {

// The five points centred on their mean and scaled to a mean distance of 1,
// with the rows of the radial constraint they give.
struct RadialSample {
    Vector3 mean;
    double s; // the scale applied
    double X[5][3];
    double rows[5][8];
    double radius2[5]; // squared image radius of each point
};

void normaliseRadialSample(const double image[5][2], const Vector3 points[5], RadialSample& out)
{
    Vector3 mean{0, 0, 0};
    for (int i = 0; i < 5; ++i) {
        mean.x += points[i].x;
        mean.y += points[i].y;
        mean.z += points[i].z;
    }
    mean = {mean.x / 5.0, mean.y / 5.0, mean.z / 5.0};
    double spread = 0.0;
    for (int i = 0; i < 5; ++i) {
        const double dx = points[i].x - mean.x, dy = points[i].y - mean.y, dz = points[i].z - mean.z;
        spread += std::sqrt(dx * dx + dy * dy + dz * dz);
    }
    // With a mean distance of 2 from the centroid the spread is 10 and s is 0.5, which brings the
    // mean distance to 1.
    const double s = 5.0 / spread;
    double(*X)[3] = out.X;
    for (int i = 0; i < 5; ++i) {
        X[i][0] = s * (points[i].x - mean.x);
        X[i][1] = s * (points[i].y - mean.y);
        X[i][2] = s * (points[i].z - mean.z);
        const double x = image[i][0], y = image[i][1];
        // The row states x (r2 . X + t2) - y (r1 . X + t1) = 0, meaning that the image point and
        // the projected point lie on one line through the image centre. Depth, focal length and
        // distortion cancel out of it.
        const double row[8] = {-y * X[i][0], -y * X[i][1], -y * X[i][2], -y, x * X[i][0], x * X[i][1], x * X[i][2], x};
        std::memcpy(out.rows[i], row, sizeof row);
        out.radius2[i] = x * x + y * y;
    }
    out.mean = mean;
    out.s = s;
}

// The pose, focal length and distortion of one root (alpha, beta) of the
// quartic; false when the points would lie behind the camera.
bool poseOfRadialRoot(const double image[5][2], const RadialSample& sample, const double basis[3][8], double alpha,
                      double beta, Matrix34& pose, double& focal, double& k)
{
    const double(*X)[3] = sample.X;
    const double s = sample.s;
    double P[8];
    for (int i = 0; i < 8; ++i)
        P[i] = alpha * basis[0][i] + beta * basis[1][i] + basis[2][i];
    // The quartic makes both rows equally long up to rounding. The translation parts are divided
    // by the same norms, so they keep their proportion to the rows.
    const double n1 = std::sqrt(dot3(P, P));
    const double n2 = std::sqrt(dot3(P + 4, P + 4));
    double r1[3] = {P[0] / n1, P[1] / n1, P[2] / n1};
    double t1 = P[3] / n1;
    double r2[3] = {P[4] / n2, P[5] / n2, P[6] / n2};
    double t2 = P[7] / n2;
    // The cross product completes a right-handed rotation.
    const double r3[3] = {r1[1] * r2[2] - r1[2] * r2[1], r1[2] * r2[0] - r1[0] * r2[2], r1[0] * r2[1] - r1[1] * r2[0]};
    // Normal equations of the five rows in (a, b, c) = (-1/f, -t3/f, -k).
    Matrix3 normal{};
    Vector3 rhs{0, 0, 0};
    for (int i = 0; i < 5; ++i) {
        const double x = image[i][0], y = image[i][1];
        const double depth = dot3(r3, X[i]);
        double row[3];
        double right;
        // Each point adds one equation, taken from its larger image coordinate, because a
        // coordinate near zero would leave hardly any information about depth. For x it reads x
        // (depth + t3) / f = q (1 + k r^2), written linearly in a, b and c; an image point (3, -5)
        // takes the y branch.
        if (x * x > y * y) {
            const double q = dot3(r1, X[i]) + t1;
            row[0] = -x * depth;
            row[1] = -x;
            row[2] = q * sample.radius2[i];
            right = q;
        } else {
            const double q = dot3(r2, X[i]) + t2;
            row[0] = y * depth;
            row[1] = y;
            row[2] = -q * sample.radius2[i];
            right = -q;
        }
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                normal.m[3 * a + b] += row[a] * row[b];
        rhs.x += row[0] * right;
        rhs.y += row[1] * right;
        rhs.z += row[2] * right;
    }
    Vector3 abc;
    solveSymmetric3x3(normal, rhs, abc);
    const double a = abc.x, b = abc.y, c = abc.z;
    if (!(a * b > 0.0))
        return false; // t3 would not be positive: the points lie behind the camera
    double f;
    // The null vector has no preferred sign. Here a and b share a sign: a = -0.002, b = -0.01
    // gives f = 500 and t3 = 5 directly. When both are positive, the focal length would come out
    // negative, so r1, r2, t1 and t2 are flipped instead; r3 = r1 x r2 is unchanged by that.
    if (b < 0.0) {
        f = -1.0 / a;
    } else {
        f = 1.0 / a;
        for (int i = 0; i < 3; ++i) {
            r1[i] = -r1[i];
            r2[i] = -r2[i];
        }
        t1 = -t1;
        t2 = -t2;
    }
    const double t3 = b / a;
    const double m[3] = {sample.mean.x, sample.mean.y, sample.mean.z};
    const double* rowsOut[3] = {r1, r2, r3};
    const double ts[3] = {t1, t2, t3};
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i)
            pose.m[4 * j + i] = rowsOut[j][i];
        // Undoes the normalisation: R s (X - m) + t equals s (R X + t / s - R m), and the common
        // factor s drops out of the projection, so focal length and distortion need no correction.
        pose.m[4 * j + 3] = ts[j] / s - dot3(rowsOut[j], m);
    }
    focal = f;
    k = -c;
    return true;
}

} // namespace

int solvePoseFocalRadial(const double image[5][2], const Vector3 points[5], Matrix34 poses[4], double focal[4],
                         double k[4])
{
    RadialSample sample;
    normaliseRadialSample(image, points, sample);
    double basis[3][8];
    // Any other count means the five constraints do not leave exactly a three-dimensional null
    // space, which the quartic requires.
    if (nullSpace5x8(sample.rows, basis, kNullSpaceThreshold) != 3)
        return 0;
    for (double* v : basis)
        scaleToUnit(v, dot8(v, v));
    double alphas[4], betas[4];
    const int roots = radialPoseQuartic(basis, alphas, betas);
    int written = 0;
    for (int r = 0; r < roots; ++r) {
        // A rejected root writes nothing, so the next one reuses the same slot and the results
        // stay contiguous.
        if (poseOfRadialRoot(image, sample, basis, alphas[r], betas[r], poses[written], focal[written], k[written]))
            ++written;
    }
    return written;
}

int solvePoseSample(const PoseCorrespondence sample[6], PoseHypothesis& hypothesis)
{
    double image[5][2];
    Vector3 points[5];
    for (int i = 0; i < 5; ++i) {
        image[i][0] = sample[i].image[0];
        image[i][1] = sample[i].image[1];
        points[i] = {sample[i].point[0], sample[i].point[1], sample[i].point[2]};
    }
    Matrix34 poses[4];
    double focal[4], k[4];
    const int solutions = solvePoseFocalRadial(image, points, poses, focal, k);
    int best = -1;
    // Also acts as a ceiling: a candidate whose squared error reaches this value, or is NaN, is
    // not accepted, and without an accepted one the function returns 0.
    float bestError = 1e10f;
    for (int n = 0; n < solutions; ++n) {
        const double* P = poses[n].m;
        // All six points, including the five that were fitted, must have positive depth. That also
        // keeps the divisor s below positive.
        bool inFront = true;
        for (int i = 0; i < 6 && inFront; ++i) {
            const double* X = sample[i].point;
            const double depth = P[8] * X[0] + P[9] * X[1] + P[10] * X[2] + P[11] * X[3];
            inFront = depth > 0.0;
        }
        if (!inFront)
            continue;
        const double* X = sample[5].point;
        const double M = P[8] * X[0] + P[9] * X[1] + P[10] * X[2] + P[11] * X[3];
        const double Px = focal[n] * (P[0] * X[0] + P[1] * X[1] + P[2] * X[2] + P[3] * X[3]);
        const double Oy = focal[n] * (P[4] * X[0] + P[5] * X[1] + P[6] * X[2] + P[7] * X[3]);
        // The model gives the undistorted point as the distorted one divided by 1 + k r^2, so
        // predicting the image point means solving a quadratic. A negative discriminant has no
        // real solution and is clamped to zero.
        double D = M * M - 4.0 * k[n] * (Px * Px + Oy * Oy);
        if (!(D > 0.0))
            D = 0.0;
        // This form of the root needs no division by k: with k = 0, D is M^2, s is 2 M and the
        // prediction becomes the plain Px / M.
        const double s = M + std::sqrt(D);
        const float dx = static_cast<float>(2.0 * Px / s) - sample[5].image[0];
        const float dy = static_cast<float>(2.0 * Oy / s) - sample[5].image[1];
        const float error = dx * dx + dy * dy;
        if (error < bestError) {
            bestError = error;
            best = n;
        }
    }
    if (best < 0)
        return 0;
    const double* P = poses[best].m;
    for (int j = 0; j < 3; ++j) {
        for (int i = 0; i < 3; ++i)
            hypothesis.rotation.m[3 * j + i] = P[4 * j + i];
    }
    hypothesis.translation = {P[3], P[7], P[11]};
    hypothesis.intrinsics = CameraIntrinsics{};
    hypothesis.intrinsics.focal = focal[best];
    hypothesis.intrinsics.aspect = 1.0;
    // k was fitted against squared radii in image units, while k1 refers to radii divided by the
    // focal length, hence the factor f^2. With f = 1000 and k = -1e-7, k1 is -0.1.
    hypothesis.intrinsics.k1 = focal[best] * focal[best] * k[best];
    return 1;
}

} // namespace vm
