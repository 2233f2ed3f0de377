// Small accumulations the observation kernels share: a Jacobian with rows of
// three (the free coordinates of a point) added into a point's normal
// equations. Only the upper triangle of the 3 x 3 block is written; the
// gradient holds the negative gradient, so J^T r is subtracted.
#pragma once

namespace vm {

// V += J^T J (upper triangle), g -= J^T r, for an n x 3 row-major J.
template <int N>
inline void accumulatePointRows(const double* j, const double* r, double v[9], double g[3])
{
    for (int a = 0; a < 3; ++a) {
        for (int b = a; b < 3; ++b) {
            double sum = 0.0;
            for (int k = 0; k < N; ++k)
                sum += j[3 * k + a] * j[3 * k + b];
            v[3 * a + b] += sum;
        }
        double sum = 0.0;
        for (int k = 0; k < N; ++k)
            sum += j[3 * k + a] * r[k];
        g[a] -= sum;
    }
}

inline void accumulatePointRows3(const double j[9], const double r[3], double v[9], double g[3])
{
    accumulatePointRows<3>(j, r, v, g);
}
inline void accumulatePointRows2(const double j[6], const double r[2], double v[9], double g[3])
{
    accumulatePointRows<2>(j, r, v, g);
}

} // namespace vm
