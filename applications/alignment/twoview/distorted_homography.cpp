/*
 * Finds a plane homography and one division coefficient per image from six correspondences, and
 * measures how well such a hypothesis transfers a point. The solver first eliminates the third row
 * of H: six linear equations leave a two-dimensional null space, and a quadratic picks at most two
 * members of it. solveThirdRow completes each one as a Candidate, so it needs the first two rows
 * and λ_A already set, and candidateError then ranks the complete model.
 * divisionTransferErrorOwnLens stands apart from the solver and takes its lenses as arguments. No
 * state outlives a call.
 */
#include "applications/alignment/twoview/distorted_homography.h"

#include "applications/alignment/twoview/two_view_records.h"
#include "applications/imaging/lens/lens_projection.h"
#include "applications/numerics/singular_value_decomposition.h"
#include "applications/numerics/symmetric_solve.h"

#include <cmath>

namespace vm {

namespace {

constexpr float kUnboundedError = 100000.0f; // a point sent to infinity

struct Candidate {
    Matrix3 h;
    double lambdaA;
    double lambdaB;
};

// Squared prediction errors of (x2, y2) over the six points, stopping once
// the sum exceeds `best`.
double candidateError(const Candidate& c, const PointCorrespondence six[6], const double r1Sq[6], double best)
{
    double sum = 0.0;
    for (int i = 0; i < 6; ++i) {
        const double z[3] = {six[i].x1, six[i].y1, 1.0 + c.lambdaA * r1Sq[i]};
        double s[3];
        for (int r = 0; r < 3; ++r)
            s[r] = c.h.m[3 * r] * z[0] + c.h.m[3 * r + 1] * z[1] + c.h.m[3 * r + 2] * z[2];
        // Undoing lens B means finding t with t·s = (x, y, 1 + λ_B r²), that is λ_B (s0² + s1²) t²
        // - s2 t + 1 = 0. A negative discriminant means that no real point fits; the clamp keeps
        // the square root from giving NaN.
        double d = s[2] * s[2] - 4.0 * c.lambdaB * (s[0] * s[0] + s[1] * s[1]);
        if (d < 0.0)
            d = 0.0;
        // The root is t = 2 / (s2 ± √d). Giving √d the sign of s2 avoids cancellation and selects
        // the branch that becomes plain division by s2 at λ_B = 0: for s = (2, 0, 4), d = 16, the
        // denominator is 8 and px = 4 / 8 = 0.5.
        const double denominator = s[2] + (s[2] >= 0.0 ? 1.0 : -1.0) * std::sqrt(d);
        double px = 2.0 * s[0], py = 2.0 * s[1];
        if (denominator != 0.0) {
            px /= denominator;
            py /= denominator;
        }
        const double ex = double(six[i].x2) - px, ey = double(six[i].y2) - py;
        sum += ex * ex + ey * ey;
        // The caller only asks whether the sum beats `best`, so a partial sum above it is answer
        // enough.
        if (sum > best)
            break;
    }
    return sum;
}

// H's third row and λ_B by least squares, given its first two rows and λ_A.
void solveThirdRow(Candidate& c, const PointCorrespondence six[6], const double r1Sq[6], const double r2Sq[6])
{
    double normal[16] = {};
    double rhs[4] = {};
    for (int i = 0; i < 6; ++i) {
        const float x = six[i].x1, y = six[i].y1, xp = six[i].x2, yp = six[i].y2;
        const double zz = 1.0 + c.lambdaA * r1Sq[i];
        const double s1 = c.h.m[0] * double(x) + c.h.m[1] * double(y) + c.h.m[2] * zz;
        const double s2 = c.h.m[3] * double(x) + c.h.m[4] * double(y) + c.h.m[5] * zz;
        double row[4];
        double b;
        // Each point offers x' (h3·z) = s1 (1 + λ_B r2²) and the same with y' and s2. The equation
        // of the larger coordinate is used because a coordinate near zero hardly constrains the
        // third row: for (x', y') = (0, 2) the first form would have three zero coefficients.
        if (std::fabs(xp) > std::fabs(yp)) {
            row[0] = double(-x * xp);
            row[1] = double(-y * xp);
            row[2] = -double(xp) * zz;
            row[3] = r2Sq[i] * s1;
            b = -s1;
        } else {
            row[0] = double(-x * yp);
            row[1] = double(-y * yp);
            row[2] = -double(yp) * zz;
            row[3] = r2Sq[i] * s2;
            b = -s2;
        }
        for (int r = 0; r < 4; ++r) {
            for (int k = 0; k < 4; ++k)
                normal[4 * r + k] += row[r] * row[k];
            rhs[r] += row[r] * b;
        }
    }
    double solution[4];
    solveFactoredSystem(normal, 4, rhs, solution);
    // s1 and s2 carry the arbitrary scale of the first two rows, so the solved row comes out in
    // that same scale and H is consistent.
    c.h.m[6] = solution[0];
    c.h.m[7] = solution[1];
    c.h.m[8] = solution[2];
    c.lambdaB = solution[3];
}

} // namespace

int solveDistortedHomographySixPoint(const PointCorrespondence six[6], Matrix3& model, double* lambdaA, double* lambdaB)
{
    double design[6 * 8];
    double r1Sq[6], r2Sq[6];
    for (int i = 0; i < 6; ++i) {
        const float x = six[i].x1, y = six[i].y1, xp = six[i].x2, yp = six[i].y2;
        r1Sq[i] = double(x * x + y * y);
        r2Sq[i] = double(xp * xp + yp * yp);
        double* row = design + 8 * i;
        // Cross-multiplying x' (h2·z) = y' (h1·z) cancels the third row and λ_B. With z3 = 1 + λ_A
        // r1² the eight unknowns are, in column order, h11, h12, h13, h21, h22, h23, λ_A h13 and
        // λ_A h23.
        row[0] = double(-yp * x);
        row[1] = double(-yp * y);
        row[2] = double(-yp);
        row[3] = double(xp * x);
        row[4] = double(xp * y);
        row[5] = double(xp);
        row[6] = -double(yp) * r1Sq[i];
        row[7] = double(xp) * r1Sq[i];
    }
    double scratch[16];
    double q[64];
    lqDecompose(design, 6, 8, scratch, q);
    // Six equations in eight unknowns: the last two rows of the orthogonal factor span the null
    // space.
    const double* P = q + 6 * 8;
    const double* Q = q + 7 * 8;

    // G = P + u Q with G[6] G[5] = G[7] G[2] (both are λ_A h13 h23).
    const double l = Q[5] * Q[6] - Q[2] * Q[7];
    const double m = P[6] * Q[5] + P[5] * Q[6] - P[7] * Q[2] - P[2] * Q[7];
    const double c = P[5] * P[6] - P[7] * P[2];
    const double discriminant = m * m - 4.0 * l * c;
    if (discriminant < 0.0 || l == 0.0)
        return 0;
    const double root = std::sqrt(discriminant);
    const double roots[2] = {(root - m) / (2.0 * l), (-m - root) / (2.0 * l)};

    Candidate best{};
    double bestError = 1e300;
    bool found = false;
    for (double u : roots) {
        double g[8];
        for (int k = 0; k < 8; ++k)
            g[k] = P[k] + u * Q[k];
        if (g[2] == 0.0)
            continue;
        Candidate candidate{};
        for (int k = 0; k < 6; ++k)
            candidate.h.m[k] = g[k];
        // g[6] stands for λ_A h13 and g[2] for h13, so g[2] = 2 with g[6] = -0.4 gives λ_A = -0.2.
        candidate.lambdaA = g[6] / g[2];
        solveThirdRow(candidate, six, r1Sq, r2Sq);
        // Near-degenerate samples (a tiny G[2], a singular normal matrix)
        // give non-finite or empty candidates, and a NaN sum would never be
        // beaten: such a candidate is no solution.
        if (!isUsableModel(candidate.h) || !std::isfinite(candidate.lambdaA) || !std::isfinite(candidate.lambdaB))
            continue;
        const double error = candidateError(candidate, six, r1Sq, bestError);
        if (!std::isfinite(error))
            continue;
        if (!found || error < bestError) {
            best = candidate;
            bestError = error;
            found = true;
        }
    }
    if (!found)
        return 0;
    model = best.h;
    *lambdaA = best.lambdaA;
    *lambdaB = best.lambdaB;
    return 1;
}

float divisionTransferErrorOwnLens(const Matrix3& h, const Matrix3& inverse, const CameraIntrinsics& lensA,
                                   const CameraIntrinsics& lensB, const PointCorrespondence& c, float scaleASq,
                                   float scaleBSq)
{
    const double fa = lensA.focal, fb = lensB.focal;
    const double x1 = c.x1, y1 = c.y1, x2 = c.x2, y2 = c.y2;
    // These rays are f² times (x/f, y/f, 1 + k1 r²/f²), and with f = 1 they are the vectors the
    // solver uses. x and y enter undivided, so the points need w = 1 to agree with the targets
    // below.
    const double ra[3] = {double(float(fa * x1)), double(float(fa * y1)),
                          double(float(fa * fa + lensA.k1 * (x1 * x1 + y1 * y1)))};
    const double rb[3] = {double(float(fb * x2)), double(float(fb * y2)),
                          double(float(fb * fb + lensB.k1 * (x2 * x2 + y2 * y2)))};
    double p[3], q[3];
    for (int r = 0; r < 3; ++r) {
        p[r] = h.m[3 * r] * ra[0] + h.m[3 * r + 1] * ra[1] + h.m[3 * r + 2] * ra[2];
        q[r] = inverse.m[3 * r] * rb[0] + inverse.m[3 * r + 1] * rb[1] + inverse.m[3 * r + 2] * rb[2];
    }
    if (p[2] == 0.0 || q[2] == 0.0)
        return kUnboundedError;
    double inA[2], inB[2];
    // q came back through H⁻¹ and belongs to image A, while p belongs to image B; hence the
    // crossed lenses.
    projectDivisionFocal(lensA, q, inA);
    projectDivisionFocal(lensB, p, inB);
    const double ax = inA[0] - double(c.x1) / double(c.w1), ay = inA[1] - double(c.y1) / double(c.w1);
    const double bx = inB[0] - double(c.x2) / double(c.w2), by = inB[1] - double(c.y2) / double(c.w2);
    return float(0.5 * (double(scaleASq) * (ax * ax + ay * ay) + double(scaleBSq) * (bx * bx + by * by)));
}

} // namespace vm
