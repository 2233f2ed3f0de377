// The robust statistics the ground frame and the extent are made of: where
// sorted values first grow dense, and the robust range of values along one
// axis. Pure functions over caller-owned float arrays; nothing allocates.
#pragma once

#include <cstdint>

namespace vm {

struct DensityScan {
    std::uint64_t bestPosition = 0;
    std::uint64_t bestCount = 0;
    double meanCount = 0.0;
};

// Counts, for each position of the ascending `values`, how many values lie
// within `width` of it, stopping once a value reaches the stop value (at
// first the last value). With `useThreshold`, the first count above
// `threshold` becomes the best, after which the threshold is dropped and the
// stop value becomes the first value at least `width` above that position;
// any other count above 1.1 times the best count so far becomes the new
// best. The mean is taken over all n values.
DensityScan scanDensity(const float* values, std::uint64_t n, double width, bool useThreshold,
                        std::uint64_t threshold);

struct DenseValue {
    float value = 0.0f;
    double ratio = 0.0; // the window count there / the mean window count
};

// Sorts `values` ascending and finds the lowest value where the density
// rises: a first scan without a threshold gives the largest window count m
// and the mean; a second with threshold m / 10 gives the position. n > 0.
DenseValue densestLowValue(float* values, std::uint64_t n, double width);

// The robust range of `values` (n > 0, reordered in place): the 10 % and
// 90 % quantiles widened by five tenths of their spread, each end moved to
// where the density of the outer tenth rises when that rise is clear, and
// the result widened by 10 %.
void robustRange(float* values, std::uint64_t n, double* minimum, double* maximum);

} // namespace vm
