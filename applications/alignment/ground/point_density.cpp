/*
 * Finds where values begin to crowd together, by sliding a window over sorted data, and builds a
 * robust range from that. densestLowValue sorts its input and scans it twice; robustRange selects
 * two quantiles and applies densestLowValue to each outer tenth. The arrays are changed in place.
 */
#include "applications/alignment/ground/point_density.h"

#include "applications/core/geometry/value_selection.h"
#include "applications/core/math/heap_sort.h"

#include <algorithm>

namespace vm {

DensityScan scanDensity(const float* values, std::uint64_t n, double width, bool useThreshold,
                        std::uint64_t threshold)
{
    DensityScan result;
    if (n == 0)
        return result;
    double stop = values[n - 1];
    std::uint64_t low = 0, high = 0;
    double countSum = 0.0;
    // The strict test leaves out entries equal to the last value. If all values are equal nothing
    // is scanned, and the best count and mean stay 0.
    for (std::uint64_t i = 0; i < n && values[i] < stop; ++i) {
        const double v = values[i];
        while (low < i && values[low] < v - width)
            ++low;
        if (high < i)
            high = i;
        while (high < n && values[high] <= v + width)
            ++high;
        const std::uint64_t count = high - low;
        countSum += static_cast<double>(count);
        if (useThreshold && count > threshold) {
            result.bestPosition = i;
            result.bestCount = count;
            useThreshold = false;
            // Past the first dense window only a clearly denser one close
            // above it may still take over.
            const double limit = v + width;
            stop = values[n - 1];
            for (std::uint64_t j = i; j < n; ++j)
                if (values[j] >= limit) {
                    stop = values[j];
                    break;
                }
        } else if (static_cast<double>(count) > 1.1 * static_cast<double>(result.bestCount)) {
            result.bestPosition = i;
            result.bestCount = count;
        }
    }
    result.meanCount = countSum / static_cast<double>(n);
    return result;
}

DenseValue densestLowValue(float* values, std::uint64_t n, double width)
{
    heapSortFloats(values, static_cast<std::size_t>(n));
    const DensityScan first = scanDensity(values, n, width, false, 0);
    // With a largest window of 50 the threshold is 5, so the first position whose window holds 6
    // values is taken as the start of the dense part.
    const DensityScan second = scanDensity(values, n, width, true, first.bestCount / 10);
    DenseValue result;
    result.value = values[second.bestPosition];
    // The mean comes from the first scan because the second may stop early. The floor avoids
    // dividing by zero when nothing was scanned.
    result.ratio = static_cast<double>(second.bestCount) / std::max(first.meanCount, 0.00001);
    return result;
}

void robustRange(float* values, std::uint64_t n, double* minimum, double* maximum)
{
    const std::uint64_t lowCount = n / 10; // floor(0.1 n)
    const std::uint64_t highStart = n * 9 / 10; // floor(0.9 n)
    const double l = *selectNthFloat(lowCount, values, n);
    // The second selection runs over what lies above the first quantile; a k
    // of 0 (fewer than ten values) answers the first position after one
    // partitioning pass.
    const double h = *selectNthFloat(highStart - lowCount, values + lowCount, n - lowCount);
    // The two quantiles span 0.8 of the values, so this is a tenth of the extrapolated full
    // spread: l = 10 and h = 90 give t = 10 and fallback ends of -40 and 140.
    const double t = (h - l) / 0.8 / 10.0;

    double lower = l - 5.0 * t;
    if (lowCount > 0) {
        const DenseValue dense = densestLowValue(values, lowCount, t);
        if (dense.ratio > 0.2)
            lower = dense.value;
    }
    double upper = h + 5.0 * t;
    if (highStart < n) {
        float* top = values + highStart;
        const std::uint64_t topCount = n - highStart;
        // Negation turns the upper end into a lower one for the same search. The entries stay
        // negated on return, so the caller must refill the array before using it again.
        for (std::uint64_t i = 0; i < topCount; ++i)
            top[i] = -top[i];
        const DenseValue dense = densestLowValue(top, topCount, t);
        if (dense.ratio > 0.2)
            upper = -static_cast<double>(dense.value);
    }
    const double widen = (upper - lower) / 10.0;
    *minimum = lower - widen;
    *maximum = upper + widen;
}

} // namespace vm
