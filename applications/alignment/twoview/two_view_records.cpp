/*
 * Prepares the thresholds that scoring reads, and supplies a neutral lens and the test that keeps
 * non-finite or all-zero matrices out of the hypotheses.
 */
#include "applications/alignment/twoview/two_view_records.h"

#include <cmath>

namespace vm {

ThresholdSet makeThresholdSet(float threshold, std::uint32_t scoringCount, const CameraPairPrior& prior)
{
    ThresholdSet set;
    set.thresholdSq = threshold * threshold;
    // A threshold of 2 pixels gives thresholdSq 4 and softScale about 20.26.
    set.softScale = 5.064281f * set.thresholdSq;
    set.threshold = threshold;
    set.scoringCount = scoringCount;
    set.pixelScaleA = prior.pixelScaleA;
    set.pixelScaleB = prior.pixelScaleB;
    return set;
}

CameraIntrinsics unitIntrinsics()
{
    CameraIntrinsics k{};
    k.focal = 1.0;
    k.aspect = 1.0;
    return k;
}

bool isUsableModel(const Matrix3& m)
{
    bool nonZero = false;
    for (double v : m.m) {
        if (!std::isfinite(v))
            return false;
        if (v != 0.0)
            nonZero = true;
    }
    return nonZero;
}

} // namespace vm
