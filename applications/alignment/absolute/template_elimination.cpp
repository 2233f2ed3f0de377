/*
 * Reduces a sparse row-major matrix column by column: pick a pivot, scale it, move it to row d,
 * then clear the column from later rows and from the listed earlier ones. The bounds travel with
 * their rows, and candidate scans stop at the first row starting beyond column j, which is why
 * rows must arrive sorted.
 */
#include "applications/alignment/absolute/template_elimination.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace vm {

int eliminateTemplate(double* a, int rows, int cols, int* bounds, const int* reduce, int reduceCount,
                      double tolerance, int* pivotColumns)
{
    int* first = bounds;
    // The sentinel lengthens the first half by one: with 3 rows, the last columns begin at
    // bounds[4].
    int* last = bounds + rows + 1;
    if (pivotColumns)
        std::fill(pivotColumns, pivotColumns + rows, -1);
    auto row = [&](int r) { return a + static_cast<long>(r) * cols; };

    int d = 0;
    for (int j = 0; d < rows && j < cols; ++j) {
        int pivot = -1;
        double largest = 0.0;
        for (int r = d; r < rows && first[r] <= j; ++r) {
            const double magnitude = std::fabs(row(r)[j]);
            if (magnitude > largest) {
                largest = magnitude;
                pivot = r;
            }
        }
        if (pivot < 0 || largest < tolerance)
            continue; // column j stays free, row d waits for the next column

        double* p = row(pivot);
        const int w = last[pivot];
        const double value = p[j];
        for (int c = j + 1; c <= w; ++c)
            p[c] /= value;
        if (pivot != d) {
            double* q = row(d);
            const int end = std::max(w, last[d]);
            for (int c = j; c <= end; ++c)
                std::swap(p[c], q[c]);
            // Both rows start at or before column j, so exchanging their first columns cannot hide
            // a later candidate from the scans.
            std::swap(first[pivot], first[d]);
            std::swap(last[pivot], last[d]);
        }
        const double* pivotRow = row(d);

        auto subtract = [&](int r) {
            double* target = row(r);
            const double factor = target[j];
            for (int c = j + 1; c <= w; ++c)
                target[c] -= factor * pivotRow[c];
            target[j] = 0.0;
            if (last[r] < w)
                last[r] = w;
        };
        for (int r = d + 1; r < rows && first[r] <= j; ++r) {
            if (std::fabs(row(r)[j]) > tolerance)
                subtract(r);
        }
        // Ascending order lets the loop stop early: with reduce {2, 5} and d = 4, only row 2 is
        // cleared.
        for (int k = 0; k < reduceCount && reduce[k] < d; ++k)
            subtract(reduce[k]);

        if (pivotColumns)
            pivotColumns[d] = j;
        ++d;
    }
    return d;
}

} // namespace vm
