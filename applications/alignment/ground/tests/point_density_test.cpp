#include "applications/alignment/ground/point_density.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace vm {
namespace {

TEST(PointDensity, ScanFindsTheFirstDenseWindowAndStopsSoonAfter)
{
    // Sparse values, then a dense cluster at 10, then a denser one at 20.
    std::vector<float> v = {0, 3, 6};
    for (int i = 0; i < 20; ++i)
        v.push_back(10.0f + i * 0.01f);
    for (int i = 0; i < 60; ++i)
        v.push_back(20.0f + i * 0.01f);
    const std::uint64_t n = v.size();

    const DensityScan open = scanDensity(v.data(), n, 0.5, false, 0);
    EXPECT_GT(open.bestCount, 50u) << "without a threshold the densest window wins";
    EXPECT_GE(v[open.bestPosition], 20.0f);

    // With a threshold the first window above it is taken, and the scan
    // stops one window later, before the second cluster.
    const DensityScan firstDense = scanDensity(v.data(), n, 0.5, true, 6);
    EXPECT_EQ(v[firstDense.bestPosition], 10.0f);
    EXPECT_EQ(firstDense.bestCount, 20u);

    const std::vector<float> values = v;
    std::vector<float> shuffled(values.rbegin(), values.rend());
    const DenseValue dense = densestLowValue(shuffled.data(), n, 0.5);
    EXPECT_EQ(dense.value, 10.0f) << "threshold: a tenth of the largest count";
    EXPECT_GT(dense.ratio, 0.2);
}

TEST(PointDensity, RobustRangeOfFewValuesStaysFinite)
{
    for (std::uint64_t n = 1; n <= 12; ++n) {
        std::vector<float> v;
        for (std::uint64_t i = 0; i < n; ++i)
            v.push_back(static_cast<float>((i * 7) % n));
        double mn = 0, mx = 0;
        robustRange(v.data(), n, &mn, &mx);
        EXPECT_TRUE(std::isfinite(mn) && std::isfinite(mx)) << n;
        EXPECT_LE(mn, mx) << n;
    }
}

} // namespace
} // namespace vm
