// Rows of the design matrices shared by the two-view solvers: points moved
// by a normalising transform and narrowed to single precision, and the two
// homography rows one correspondence gives.
#pragma once

#include "applications/core/math/matrix.h"

namespace vm {

// `t` applied to (x, y, w) in double, narrowed to float; a null `t` copies
// the point.
inline void transformPointToFloat(const Matrix3* t, float x, float y, float w, float out[3])
{
    if (!t) {
        out[0] = x;
        out[1] = y;
        out[2] = w;
        return;
    }
    const double* e = t->m;
    out[0] = float(e[0] * x + e[1] * y + e[2] * w);
    out[1] = float(e[3] * x + e[4] * y + e[5] * w);
    out[2] = float(e[6] * x + e[7] * y + e[8] * w);
}

// The two rows (nine values each) of the homography design matrix for the
// point `a` of the first image and `b` of the second, products in float.
inline void writeHomographyRows(const float a[3], const float b[3], double* r0, double* r1)
{
    for (int j = 0; j < 3; ++j) {
        r0[j] = double(b[2] * a[j]);
        r0[3 + j] = 0.0;
        r0[6 + j] = double(-b[0] * a[j]);
        r1[j] = 0.0;
        r1[3 + j] = double(b[2] * a[j]);
        r1[6 + j] = double(-b[1] * a[j]);
    }
}

} // namespace vm
