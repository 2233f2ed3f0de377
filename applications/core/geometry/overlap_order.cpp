/*
 * Orders items in n steps over two tables: the owners of each value, and its transpose, the values
 * of each item. A step places the current item, stamps its values, scores every row against those
 * stamps and takes the best as the next current item. Only the scoring runs in parallel; placing,
 * stamping and picking stay on the calling thread.
 */
#include "applications/core/geometry/overlap_order.h"

#include "applications/core/containers/counted_buffer.h"
#include "applications/core/containers/growable_array.h"
#include "applications/core/geometry/neighbourhood_tables.h"
#include "applications/core/tasks/parallel.h"

#include <cstring>

namespace vm {

namespace {

// Scoring reads every listed value of every item, once per step; below this
// many a step is too short to repay starting and joining a thread team.
constexpr std::uint64_t kParallelScores = 1u << 20;
constexpr std::uint32_t kScoreChunk = 256;

} // namespace

HRESULT orderByOverlap(std::uint32_t n, const std::uint32_t* items, std::uint32_t rowCount, IObservationSource* source,
                       std::uint32_t* order, ParallelTeam team)
{
    if (n && (!items || !order))
        return E_POINTER;
    if (!source)
        return E_POINTER;
    // The items index unplaced below, so they are checked first.
    for (std::uint32_t k = 0; k < n; ++k) {
        if (items[k] >= rowCount)
            return E_INVALIDARG;
    }
    AdjacencyTable owners;
    VM_RETURN_IF_FAILED(buildValueOwnersTable(source, owners));
    AdjacencyTable observed; // for each item, the values it observes
    // The transpose rejects any owner at or above rowCount, so a single such record fails the call
    // even if its owner is not among the items.
    VM_RETURN_IF_FAILED(transposeTable(rowCount, owners, observed));

    CountedBuffer<std::uint32_t> stamps;
    VM_RETURN_IF_FAILED(stamps.reallocateFilled(owners.rowCount(), 0));
    CountedBuffer<std::uint8_t> unplaced;
    VM_RETURN_IF_FAILED(unplaced.reallocateFilled(rowCount, 0));
    // Rows that are not in items stay 0 and are treated as already placed, so they are never
    // chosen.
    for (std::uint32_t k = 0; k < n; ++k)
        unplaced[items[k]] = 1;
    CountedBuffer<double> scores;
    VM_RETURN_IF_FAILED(scores.reallocate(rowCount));
    GrowableArray<std::uint32_t> placed;
    VM_RETURN_IF_FAILED(placed.reserve(n));

    std::uint64_t listed = 0;
    for (const AdjacencyEntry& e : observed.entries)
        listed += e.count;
    const ParallelTeam scoring = listed >= kParallelScores ? team : ParallelTeam::one();

    const AdjacencyEntry* rows = observed.entries.data();
    const std::uint32_t* values = observed.indices.data();
    std::uint32_t current = n ? items[0] : 0;
    std::uint32_t stamp = 0;
    for (std::uint32_t step = 0; step < n; ++step) {
        // With an item listed twice, the open rows run out early: every score is -1, row 0 is
        // picked again, and this test keeps it from being placed a second time. The size check at
        // the end then reports the shortfall.
        if (unplaced[current]) {
            VM_RETURN_IF_FAILED(placed.push(current));
            unplaced[current] = 0;
        }
        // Starts at 1, so the zero fill matches nothing, and each increment retires the previous
        // step's marks without clearing them.
        ++stamp;
        const AdjacencyEntry cur = rows[current];
        for (std::uint32_t k = 0; k < cur.count; ++k)
            stamps[values[cur.offset + k]] = stamp;

        const std::uint8_t* open = unplaced.data();
        const std::uint32_t* marks = stamps.data();
        double* score = scores.data();
        // Every item writes its own score; the best is picked below in
        // item order, so the order is the same on any team.
        (void)parallelFor(scoring, rowCount, kScoreChunk, [&](std::uint64_t j, int) {
            // Real scores run from 0 to 1, so even an open row that shares nothing beats a placed
            // one.
            if (!open[j]) {
                score[j] = -1.0;
                return S_OK;
            }
            const AdjacencyEntry other = rows[j];
            // Keeps both divisions below away from a zero count.
            if (cur.count == 0 || other.count == 0) {
                score[j] = 0.0;
                return S_OK;
            }
            std::uint32_t shared = 0;
            for (std::uint32_t k = 0; k < other.count; ++k)
                shared += marks[values[other.offset + k]] == stamp;
            const double byCurrent = static_cast<double>(shared) / cur.count;
            const double byOther = static_cast<double>(shared) / other.count;
            // Example: 2 shared values, 4 in the current item and 10 in the other, give 0.5 and
            // 0.2, so the score is 0.2. Taking the smaller share keeps a tiny item inside a large
            // one from scoring as a full match.
            score[j] = byCurrent < byOther ? byCurrent : byOther;
            return S_OK;
        });

        std::uint32_t next = 0;
        if (rowCount >= 2) {
            double best = scores[0];
            for (std::uint32_t j = 1; j < rowCount; ++j) {
                // The strict comparison is what gives ties to the lower row.
                if (scores[j] > best) {
                    best = scores[j];
                    next = j;
                }
            }
        }
        current = next;
    }
    if (placed.size() != n)
        return E_UNEXPECTED;
    if (n)
        std::memcpy(order, placed.data(), n * sizeof(std::uint32_t));
    return S_OK;
}

} // namespace vm
