/*
 * Rearranges features by rewriting their `next` links; no feature is copied or allocated. One path
 * sorts a camera's list, deals its features into rounds according to how many their grid cell has
 * already given, then joins the rounds and cuts the result. The other path links features straight
 * from the camera arrays into one list. Both write the same `next` field, so running one over a
 * feature replaces the link the other left there.
 */
#include "applications/alignment/matching/feature_order.h"

#include "applications/alignment/matching/descriptor_matcher.h"
#include "applications/core/base/out_of_memory.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace vm {

// Complementing the key reverses its unsigned order, so the ascending sort yields the largest word
// first: 5 becomes 0xFFFFFFFA and sorts ahead of 3, which becomes 0xFFFFFFFC. Equal words stay in
// list order.
SfmFeature* radixSortListDescending(SfmFeature* first)
{
    return radixSortListAscending(
        first, [](SfmFeature* f) { return ~f->minDistance; }, [](SfmFeature* f) -> SfmFeature*& { return f->next; });
}

HRESULT orderCameraFeatures(SfmFeature* first, std::uint64_t count, std::uint32_t width, std::uint32_t height,
                            std::uint32_t cellSize, std::uint32_t budget, FeatureOrderScratch& scratch,
                            FeatureOrderResult* out)
{
    *out = FeatureOrderResult{};
    if (first == nullptr || count == 0)
        return S_OK;
    const std::uint32_t cell = std::max(1u, cellSize);
    const std::uint32_t columns = width / cell;
    const std::uint32_t rows = height / cell;
    const std::uint64_t cells = (static_cast<std::uint64_t>(columns) + 1) * (static_cast<std::uint64_t>(rows) + 1);
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        // The counters start at zero for each camera, while the round arrays only grow, so one
        // scratch serves cameras of different sizes.
        scratch.cellCounters.assign(cells, 0u);
        if (scratch.roundFirst.size() < count) {
            scratch.roundFirst.resize(count);
            scratch.roundLast.resize(count);
        }
        return S_OK;
    }));
    // A round number is below the number of features already placed plus one, so `count` slots
    // cover even the case where all features share one cell.
    std::fill_n(scratch.roundFirst.begin(), count, nullptr);
    std::fill_n(scratch.roundLast.begin(), count, nullptr);

    const float L = static_cast<float>(std::max(width, height));
    const float W = static_cast<float>(width);
    const float H = static_cast<float>(height);
    SfmFeature* f = radixSortListDescending(first);
    std::uint64_t seen = 0;
    while (f != nullptr && seen < count) {
        SfmFeature* following = f->next;
        std::int64_t row = 0;
        std::int64_t column = 0;
        if (width > 0 && height > 0) {
            // Coordinates are centred on the image and scaled by its longer side. With 640 x 480
            // and cell 64 there are 11 columns and 8 rows; x = y = 0 gives c = 5.5 and r = 4, so
            // column 5, row 4, counter 4 * 11 + 5 = 49.
            const float r = static_cast<float>(rows + 1) / H * (L * f->y + H / 2);
            const float c = static_cast<float>(columns + 1) / W * (L * f->x + W / 2);
            // The clamp must come before the cast, because converting a NaN or an out-of-range
            // float to an integer is undefined.
            row = std::isfinite(r) ? static_cast<std::int64_t>(std::clamp(r, -1.0f, static_cast<float>(rows))) : 0;
            column = std::isfinite(c) ? static_cast<std::int64_t>(std::clamp(c, -1.0f, static_cast<float>(columns)))
                                      : 0;
            row = std::clamp<std::int64_t>(row, 0, rows);
            column = std::clamp<std::int64_t>(column, 0, columns);
        }
        // The counter's old value is the feature's rank in its cell. Sorted features 9, 7 in cell
        // A and 5 in cell B get rounds 0, 1 and 0, so the final order is 9, 5, 7.
        const std::uint32_t round = scratch.cellCounters[static_cast<std::uint64_t>(row) * (columns + 1) +
                                                         static_cast<std::uint64_t>(column)]++;
        // The sort has already consumed the scale held here; from now on the word is the distance
        // bound that matching lowers.
        f->minDistance = kUnmatchedDistance;
        f->next = nullptr;
        if (scratch.roundLast[round] != nullptr)
            scratch.roundLast[round]->next = f;
        else
            scratch.roundFirst[round] = f;
        scratch.roundLast[round] = f;
        ++seen;
        f = following;
    }

    SfmFeature* head = nullptr;
    SfmFeature* tail = nullptr;
    std::uint64_t kept = 0;
    // A cell reaches round r only after filling round r - 1, so the first empty round ends the
    // chain.
    for (std::uint64_t round = 0; round < count && scratch.roundFirst[round] != nullptr; ++round) {
        if (tail != nullptr)
            tail->next = scratch.roundFirst[round];
        else
            head = scratch.roundFirst[round];
        tail = scratch.roundLast[round];
        scratch.roundFirst[round] = scratch.roundLast[round] = nullptr;
    }
    // Cut after budget + 1 features when the budget is above 128.
    const std::uint64_t limit = budget > 128 ? static_cast<std::uint64_t>(budget) + 1 : UINT64_MAX;
    SfmFeature* last = nullptr;
    // This walk also counts the features and finds the last one, so it runs to the end when no cut
    // applies.
    for (SfmFeature* g = head; g != nullptr; g = g->next) {
        last = g;
        if (++kept == limit) {
            g->next = nullptr;
            break;
        }
    }
    out->first = head;
    out->last = last;
    out->count = kept;
    return S_OK;
}

SfmFeature* chainDescriptorFeatures(SfmCamera* cameras, std::uint64_t cameraCount, std::uint64_t* count)
{
    SfmFeature* head = nullptr;
    SfmFeature* tail = nullptr;
    std::uint64_t n = 0;
    // From the highest-numbered camera down to camera 0.
    for (std::uint64_t c = cameraCount; c-- > 0;) {
        SfmCamera& camera = cameras[c];
        if ((camera.flags & kCameraNoDescriptors) != 0 || camera.features == nullptr)
            continue;
        for (std::uint64_t k = 0; k < camera.featureCount; ++k) {
            SfmFeature* f = &camera.features[k];
            if (f->descriptor == nullptr)
                continue;
            // Clears whatever link a per-camera list left here, which also ends the new list
            // properly if this feature is the last.
            f->next = nullptr;
            if (tail != nullptr)
                tail->next = f;
            else
                head = f;
            tail = f;
            ++n;
        }
    }
    if (count != nullptr)
        *count = n;
    return head;
}

} // namespace vm
