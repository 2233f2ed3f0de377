// Solves A x = b for a small dense symmetric A by the square-root-free
// Cholesky decomposition A = U^T D U (U unit upper triangular, D diagonal),
// without pivoting. Serves small normal equations that are rebuilt before
// every solve. Only the diagonal and the upper triangle of A are read or
// written, so a copy kept in the strict lower triangle survives. There is no
// test of definiteness: a zero pivot eliminates nothing below it, negative
// pivots are used as they are. Nothing allocates.
#pragma once

#include <cstdint>

namespace vm {

// In place, A row-major n x n: A[i][i] = 1 / d_i (1 when d_i is exactly 0),
// A[i][j] = U[i][j] for j > i. n = 0 does nothing.
void factorSymmetricLdlt(double* a, std::uint32_t n);

// Factorises A (pass it unfactored) and writes the solution to x; x may be b.
// A zero pivot with a zero right-hand side component solves the rest as if
// that row and column were absent, with x[i] = 0.
void solveFactoredSystem(double* a, std::uint32_t n, const double* b, double* x);

} // namespace vm
