// Partial Gauss-Jordan elimination of the sparse coefficient matrices
// ("elimination templates") of the polynomial minimal solvers: each solver
// writes its equations, multiplied by a fixed set of monomials, into a dense
// row-major matrix whose rows are sorted by their first non-zero column, and
// this routine reduces it so that the rows feeding the solver's action
// matrix express their pivot monomial in the free (basis) monomials.
// Nothing allocates; re-entrant.
#pragma once

namespace vm {

// Ends both halves of a row-bound table.
inline constexpr int kRowBoundSentinel = 999999;

// `a`: rows x cols, row-major, reduced in place. `bounds`: 2 (rows + 1)
// entries, first the first non-zero column of each row then the sentinel,
// then the last non-zero column of each row then the sentinel; rows keep
// their bounds when they are exchanged and fill-in widens the last column.
// `reduce` lists ascending row indices that must end fully reduced.
//
// For each column j in turn, with d the next pivot row: the candidates are
// rows d, d+1, ... while their first column is at most j; the one with the
// strictly largest |a[r][j]| (the first of equal maxima, never a zero) is
// the pivot unless its magnitude is below `tolerance`, in which case column j
// stays free. The pivot row is scaled (its pivot entry is implicitly 1 and
// is not read again), moved to row d, and subtracted from every later
// candidate whose entry is above `tolerance` and from every listed row above
// d whatever its entry.
//
// Returns the number of pivots. `pivotColumns`, when given, receives for
// each row the column it pivots on, or -1.
int eliminateTemplate(double* a, int rows, int cols, int* bounds, const int* reduce, int reduceCount,
                      double tolerance, int* pivotColumns = nullptr);

} // namespace vm
