// Eigenvalues and right eigenvectors of a small real non-symmetric matrix,
// the step that reads the roots of the polynomial minimal solvers off their
// action matrices: radix-2 balancing (without the permutation step),
// reduction to upper Hessenberg form by stabilised elementary similarity
// transformations, and the Francis double-shift QR iteration with eigenvector
// accumulation (the EISPACK routines balanc, elmhes, eltran and hqr2).
//
// Matrices are n x n, row-major and contiguous. Eigenvectors are the ROWS of
// the n x n eigenvector array: for a real eigenvalue at position i, row i is
// its eigenvector (A v = wr[i] v). A complex conjugate pair sits at i, i + 1
// with wi[i] > 0; row i holds the real part and row i + 1 the imaginary part
// of the eigenvector of wr[i] + j wi[i]. Nothing allocates; re-entrant.
#pragma once

namespace vm {

// Relative size below which a subdiagonal element counts as zero.
inline constexpr double kEigenTolerance = 1e-16;
// Largest order handled; the solvers use 8 and 12.
inline constexpr int kMaxEigenOrder = 64;
// QR iterations allowed for each eigenvalue before the matrix counts as not
// converging.
inline constexpr int kEigenIterationsPerValue = 30;

// Balances `a` in place: scale[i] (1 on entry) is multiplied by the power of
// two that row i was divided by and column i multiplied by. Rows or columns
// whose off-diagonal sums are zero or not finite are left alone.
void balanceMatrix(double* a, double* scale, int n);

// Upper Hessenberg form in place; the transformations are accumulated into
// `vectors` (the identity on entry), stored transposed. The multipliers stay
// below the subdiagonal of `a`, where the QR iteration never reads them.
// Does nothing for n above kMaxEigenOrder.
void reduceToHessenberg(double* a, double* vectors, int n);

// Eigenvalues (wr, wi) and eigenvectors of the Hessenberg matrix `a`
// (destroyed), multiplied into the accumulated transformations in `vectors`.
// `tolerance` is relative to the neighbouring diagonal elements. Returns
// false, outputs undefined, when an entry of `a` or `vectors` is not finite
// or an eigenvalue does not converge within kEigenIterationsPerValue
// iterations.
bool hessenbergEigenvectors(double* a, double* vectors, double* wr, double* wi, int n, double tolerance);

// Multiplies component i of every eigenvector row by scale[i].
void unbalanceEigenvectors(double* vectors, const double* scale, int n);

// The whole decomposition of `a` (destroyed): balancing, Hessenberg
// reduction, QR iteration (tolerance kEigenTolerance), unbalancing and, with
// `normalise`, each real eigenvector row scaled to unit length and each
// complex pair's two rows scaled together to unit length. `scale` is a work
// area of n doubles. Returns false for n outside 1 .. kMaxEigenOrder, a matrix with a non-finite
// entry or one that does not converge.
bool realEigenDecomposition(double* a, double* wr, double* wi, double* vectors, int n, double* scale,
                            bool normalise);

} // namespace vm
