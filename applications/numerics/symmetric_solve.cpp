/*
 * Each solve overwrites A with its factor, so A must be rebuilt first; x then goes through forward
 * substitution, pivot scaling and back substitution in place.
 */
#include "applications/numerics/symmetric_solve.h"

namespace vm {

void factorSymmetricLdlt(double* a, std::uint32_t n)
{
    for (std::uint32_t i = 0; i < n; ++i) {
        double* row = a + std::size_t(n) * i;
        const double d = row[i];
        const double reciprocal = d == 0.0 ? 1.0 : 1.0 / d;
        row[i] = reciprocal;
        for (std::uint32_t j = i + 1; j < n; ++j)
            row[j] *= reciprocal;
        for (std::uint32_t j = i + 1; j < n; ++j) {
            const double g = d * row[j]; // the entry before scaling
            if (g == 0.0)
                continue;
            double* trailing = a + std::size_t(n) * j;
            // Starting at j leaves the lower triangle alone. For A = [4 2; 2 3], g = 2 and U = 0.5
            // turn the 3 into pivot 2.
            for (std::uint32_t k = j; k < n; ++k)
                trailing[k] -= g * row[k];
        }
    }
}

void solveFactoredSystem(double* a, std::uint32_t n, const double* b, double* x)
{
    factorSymmetricLdlt(a, n);
    if (x != b) {
        for (std::uint32_t i = 0; i < n; ++i)
            x[i] = b[i];
    }
    for (std::uint32_t i = 0; i < n; ++i) {
        const double* row = a + std::size_t(n) * i;
        for (std::uint32_t k = i + 1; k < n; ++k)
            x[k] -= x[i] * row[k];
        // Scaled only now, because the updates above need x[i] before the division by its pivot.
        x[i] *= row[i];
    }
    // The last unknown is already final, so this starts at row n - 2.
    for (std::uint32_t i = n; i-- > 1;) {
        const std::uint32_t r = i - 1;
        const double* row = a + std::size_t(n) * r;
        double sum = 0.0;
        for (std::uint32_t k = r + 1; k < n; ++k)
            sum += row[k] * x[k];
        x[r] -= sum;
    }
}

} // namespace vm
