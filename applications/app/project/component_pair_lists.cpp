/*
 * Walks a component's track points and their observations to count and list what its cameras have
 * in common. Nothing is kept between calls: each function asks the component for its point array
 * anew and reads the records in place. The shared-point count takes in points whether live or not,
 * while the per-camera counts and the pair records keep to live tie points, so their numbers need
 * not agree.
 */
#include "applications/app/project/component_pair_lists.h"

namespace vm {
namespace {

// The last observation of the point in `camera`, or null.
const PointObservation* lastObservationIn(const TrackPoint& point, std::uint32_t camera)
{
    if (!point.observations)
        return nullptr;
    // The unsigned counter runs from the count down to 1 and reads entry k - 1, so a count of 0
    // skips the loop instead of wrapping.
    for (std::uint32_t k = point.observationCount; k > 0; --k) {
        if (point.observations[k - 1].cameraIndex == camera)
            return &point.observations[k - 1];
    }
    return nullptr;
}

} // namespace

std::uint32_t countSharedPoints(IComponent* component, std::uint32_t a, std::uint32_t b)
{
    TrackPoint* points = nullptr;
    std::int32_t count = 0;
    if (!component || FAILED(component->getPoints(&points, &count)) || !points)
        return 0;
    std::uint64_t sum = 0;
    for (std::int32_t i = 0; i < count; ++i) {
        const TrackPoint& point = points[i];
        if (!point.observations)
            continue;
        std::uint64_t seen = 0;
        for (std::uint32_t k = 0; k < point.observationCount; ++k) {
            const std::uint32_t camera = point.observations[k].cameraIndex;
            seen += (camera == a ? 1u : 0u) + (camera == b ? 1u : 0u);
        }
        // Halved per point, before summing: two observations in a and one in b give 3 / 2 = 1, a
        // lone one gives 0. Halving the total would pair leftovers of different points.
        sum += seen / 2;
    }
    return sum > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(sum);
}

HRESULT countCameraObservations(IComponent* component, std::vector<std::uint32_t>* out)
{
    if (!out)
        return E_POINTER;
    out->clear();
    if (!component)
        return E_FAIL;
    TrackPoint* points = nullptr;
    std::int32_t count = 0;
    VM_RETURN_IF_FAILED(component->getPoints(&points, &count));
    if (count < 0 || (count > 0 && !points))
        return E_FAIL;
    // Counted aside and swapped in at the end, so a failure on the way leaves `out` empty.
    std::vector<std::uint32_t> counts(component->getCameraCount(), 0);
    for (std::int32_t i = 0; i < count; ++i) {
        const TrackPoint& point = points[i];
        if (!isLiveTiePoint(point.pointFlags) || !point.observations)
            continue;
        for (std::uint32_t k = 0; k < point.observationCount; ++k)
            if (point.observations[k].cameraIndex < counts.size())
                ++counts[point.observations[k].cameraIndex];
    }
    out->swap(counts);
    return S_OK;
}

HRESULT fillPointPairs(IComponent* component, std::uint32_t a, std::uint32_t b, PointPairRecord* out,
                       std::uint32_t capacity, std::uint32_t* written)
{
    if (!written || (!out && capacity > 0))
        return E_POINTER;
    *written = 0;
    if (!component)
        return E_FAIL;
    TrackPoint* points = nullptr;
    std::int32_t count = 0;
    VM_RETURN_IF_FAILED(component->getPoints(&points, &count));
    if (!points)
        return S_OK;
    for (std::int32_t i = 0; i < count; ++i) {
        const TrackPoint& point = points[i];
        if (!isLiveTiePoint(point.pointFlags))
            continue;
        const PointObservation* inA = lastObservationIn(point, a);
        const PointObservation* inB = inA ? lastObservationIn(point, b) : nullptr;
        if (!inB)
            continue;
        // Tested only once a further match is found, so exactly `capacity` matches still end in
        // S_OK.
        if (*written == capacity)
            return S_FALSE;
        float* values = out[*written].values;
        values[kPairFirstX] = inA->x;
        values[kPairFirstY] = inA->y;
        values[kPairFirstY + 1] = 1.0f;
        values[kPairSecondX] = inB->x;
        values[kPairSecondY] = inB->y;
        values[kPairSecondY + 1] = 1.0f;
        ++*written;
    }
    return S_OK;
}

} // namespace vm
