/*
 * Turns the singular vectors of an essential matrix into one candidate pose, rotating V's first
 * two columns in place before forming the product.
 */
#include "applications/alignment/twoview/essential_pose.h"

namespace vm {

int poseFromEssential(Matrix3& rotation, Vector3& translation, const Matrix3& u, Matrix3& v)
{
    for (int r = 0; r < 3; ++r) {
        double* row = v.m + 3 * r;
        const double first = row[0];
        row[0] = -row[1];
        row[1] = first;
    }
    Matrix3 candidate;
    multiplyMatrix3Transposed(u, v, candidate);
    const double* a = candidate.m;
    const double det = a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
                       a[2] * (a[3] * a[7] - a[4] * a[6]);
    // For orthogonal inputs det is ±1; at -1, negating all nine entries makes the determinant +1.
    for (int i = 0; i < 9; ++i)
        rotation.m[i] = det * a[i];
    translation = Vector3{u.m[2], u.m[5], u.m[8]};
    return 1;
}

} // namespace vm
