// The collector's shared helpers: the team size of its parallel passes,
// lane-wise bounds of 4-vectors and clamped floors. Internal to the
// collector's files (sample_collector*.cpp).
#pragma once

#include "applications/core/containers/chunked_array.h"
#include "applications/core/tasks/parallel.h"
#include "applications/mvs/fusion/sample_collector.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace vm::collector_detail {

inline constexpr float kFar = 1e38f;
inline constexpr std::uint32_t kProgressStep = 131072;

inline bool finitePositive(float v) { return std::isfinite(v) && v > 0.0f; }

// A team no larger than the work: threads without work would only wait.
inline ParallelTeam teamFor(ParallelTeam team, std::uint64_t work)
{
    return ParallelTeam(std::int64_t(std::min<std::uint64_t>(std::uint64_t(team.size()), work)));
}

inline Vector4f laneMin(const Vector4f& a, const Vector4f& b)
{
    return {std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z), std::min(a.w, b.w)};
}

inline Vector4f laneMax(const Vector4f& a, const Vector4f& b)
{
    return {std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z), std::max(a.w, b.w)};
}

inline float clampLane(float v, float lo, float hi) { return std::min(std::max(v, lo), hi); }

template <class T>
HRESULT takeSlot(ChunkedArray<T, kCollectorPage>& array, T** out)
{
    return array.takeNextSlot(out);
}

// floor(v) as an int32, clamped to the int32 range (0 for NaN).
inline std::int32_t floorClamped(float v)
{
    const double f = std::floor(double(v));
    if (!(f == f))
        return 0;
    if (f <= -2147483648.0)
        return std::numeric_limits<std::int32_t>::min();
    if (f >= 2147483647.0)
        return std::numeric_limits<std::int32_t>::max();
    return std::int32_t(f);
}

} // namespace vm::collector_detail
