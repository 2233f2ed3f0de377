/*
 * Ranks a page's camera records by score and cuts them to a kept count. The scores are first
 * scaled in place, then one key per record is sorted together with its old index, and that order
 * is applied to the records and the scores alike. The cut comes last, because it drops the records
 * at the tail.
 */
#include "applications/texturing/records/block_camera_order.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/math/heap_sort.h"

#include <algorithm>
#include <new>
#include <vector>

namespace vm {

std::uint32_t normalisePartScores(CameraScorePair* scores, std::uint32_t count)
{
    // The maxima start at a small positive value, so all-zero scores are not divided by zero.
    // Primaries 4, 2 and 0 become 1, 0.5 and 0, with 2 counted as positive.
    double primaryMax = 1.1920928955078125e-7, fallbackMax = 1.1920928955078125e-7;
    std::uint32_t positive = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        primaryMax = std::max(primaryMax, scores[i].primary);
        fallbackMax = std::max(fallbackMax, scores[i].fallback);
        if (scores[i].primary > 0.0)
            ++positive;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        scores[i].primary /= primaryMax;
        scores[i].fallback /= fallbackMax;
    }
    return positive;
}

HRESULT orderBlockCameras(IAtlasPage* page, CameraScorePair* scores, std::uint32_t limit, std::uint32_t* kept)
{
    if (kept)
        *kept = 0;
    if (!page)
        return E_POINTER;
    std::uint32_t count = 0;
    const ImageWindowRecord* records = nullptr;
    VM_RETURN_IF_FAILED(page->GetWindowRecords(&count, &records));
    std::uint32_t positive = 0;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        std::vector<ScoredId> pairs(count);
        if (scores)
            positive = normalisePartScores(scores, count);
        for (std::uint32_t i = 0; i < count; ++i) {
            float key = 0.0f;
            if (scores)
                key = static_cast<float>(scores[i].primary > 0.0 ? scores[i].primary + 1.0 : scores[i].fallback);
            pairs[i] = {i, key};
        }
        heapSortPairsByKeyDesc(pairs.data(), pairs.size());
        // The page's records are reordered before the page is shared.
        std::vector<ImageWindowRecord> recordCopy(records, records + count);
        auto* writable = const_cast<ImageWindowRecord*>(records);
        for (std::uint32_t i = 0; i < count; ++i)
            writable[i] = recordCopy[pairs[i].id];
        if (scores) {
            std::vector<CameraScorePair> scoreCopy(scores, scores + count);
            for (std::uint32_t i = 0; i < count; ++i)
                scores[i] = scoreCopy[pairs[i].id];
        }
        return S_OK;
    }));
    // With 12 records, 7 positive primaries and a limit of 10, 7 are kept; with only 2 positive, 5
    // are.
    const std::uint32_t n = std::min({count, std::max(positive, 5u), limit});
    if (n < count)
        VM_RETURN_IF_FAILED(page->TruncateWindowRecords(n));
    if (kept)
        *kept = n;
    return S_OK;
}

} // namespace vm
