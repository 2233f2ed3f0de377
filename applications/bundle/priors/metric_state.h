// The robust-metric state every camera prior and camera tie keeps: the four
// metric parameters copied from its ConstraintRecord and, for the truncated
// metrics, the common factor of the last linearisation. The factor starts
// at 1 (nothing truncated) when the residual is built, so a cost evaluated
// before any linearisation is the untruncated one. The scaled truncated
// metric multiplies the factor by kScaledTruncatedFactor (1: it equals the
// truncated metric for these residuals).
#pragma once

#include <cmath>
#include <cstring>

namespace vm {

inline constexpr float kScaledTruncatedFactor = 1.0f;

struct MetricState {
    float params[4];
    float truncationScale;
    float maxWeightedSquare;
};

inline MetricState makeMetricState(const float params[4])
{
    MetricState state;
    std::memcpy(state.params, params, sizeof(state.params));
    state.truncationScale = 1.0f;
    state.maxWeightedSquare = 0.0f;
    return state;
}

// Stores the largest squared weighted term s and the factor that brings it
// down to tau = params[3].
inline void prepareTruncation(MetricState& state, double s)
{
    state.maxWeightedSquare = float(0.0 > s ? 0.0 : s);
    state.truncationScale = 1.0f;
    if (state.maxWeightedSquare > state.params[3])
        state.truncationScale = std::sqrt(state.params[3] / state.maxWeightedSquare);
}

// The factor of metric 5 or 6 as a double.
inline double truncationFactor(const MetricState& state, bool scaled)
{
    return scaled ? double(state.truncationScale * kScaledTruncatedFactor) : double(state.truncationScale);
}

} // namespace vm
