/*
 * Groups the triangle corners that lie on the same undirected edge, using a counting sort by lower
 * vertex followed by a small sort inside each bucket. build checks the input, counts and places
 * the corners, then walks runs of equal upper vertices to record the use count and, on request, a
 * partner for each corner. The corner count is stored last, so it stays 0 whenever build ends
 * early.
 */
#include "applications/mesh/structures/corner_edges.h"

#include "applications/core/base/object_model.h"
#include "applications/core/base/out_of_memory.h"

#include <algorithm>
#include <new>

namespace vm {
namespace {

// Below this many entries a bucket is sorted by insertion: a vertex has a
// handful of edges, and std::sort costs more to set up than that.
constexpr std::uint32_t kInsertionSortLimit = 16;

// An empty or one-entry bucket passes through untouched, because the insertion loop starts at the
// second entry.
void sortBucket(std::uint64_t* first, std::uint64_t* last)
{
    if (last - first > std::ptrdiff_t(kInsertionSortLimit)) {
        std::sort(first, last);
        return;
    }
    for (std::uint64_t* i = first + 1; i < last; ++i) {
        const std::uint64_t value = *i;
        std::uint64_t* j = i;
        for (; j > first && *(j - 1) > value; --j)
            *j = *(j - 1);
        *j = value;
    }
}

} // namespace

HRESULT CornerEdges::build(const std::uint32_t* corners, std::uint64_t triangleCount, std::uint64_t vertexCount,
                           bool partners)
{
    uses_.reset();
    partners_.reset();
    cornerCount_ = 0;
    // Corner indices and bucket offsets stay below 2^32 - 1.
    if (triangleCount * 3 >= 0xFFFFFFFFu || vertexCount >= 0xFFFFFFFFu)
        return S_FALSE;
    const auto count = static_cast<std::uint32_t>(triangleCount * 3);
    // This test comes before the null check, so an empty list may come with a null pointer and
    // still succeeds with an empty table.
    if (count == 0)
        return S_OK;
    if (!corners)
        return E_INVALIDARG;
    // The indices are used as array positions below without further tests, so they must be proven
    // in range before anything is counted.
    for (std::uint32_t c = 0; c < count; ++c)
        if (corners[c] >= vertexCount)
            return S_FALSE;
    const auto vertices = static_cast<std::uint32_t>(vertexCount);
    // Gives the vertex at the far end of corner c's edge, wrapping inside the triangle: c = 4
    // reads corner 5, and c = 5 wraps back to corner 3.
    auto other = [corners](std::uint32_t c) { return corners[c - c % 3 + (c % 3 == 2 ? 0 : c % 3 + 1)]; };
    VM_RETURN_IF_FAILED(answerOutOfMemory(
        [&] {
            std::unique_ptr<std::uint32_t[]> offsets(new std::uint32_t[std::size_t(vertices) + 1]());
            // Counts go one slot higher than their vertex, so that the running sum turns
            // offsets[v] into the start of bucket v and offsets[v + 1] into its end.
            for (std::uint32_t c = 0; c < count; ++c)
                ++offsets[std::size_t(std::min(corners[c], other(c))) + 1];
            for (std::uint32_t v = 0; v < vertices; ++v)
                offsets[v + 1] += offsets[v];
            // Each bucket takes its corners in ascending order, so sorting
            // (upper vertex << 32 | corner) leaves the corners of one edge
            // together and in that order.
            std::unique_ptr<std::uint64_t[]> entries(new std::uint64_t[count]);
            {
                // The write cursors are a copy because offsets must keep the bucket bounds for the
                // later pass. The block frees them before the result arrays are allocated.
                std::unique_ptr<std::uint32_t[]> fill(new std::uint32_t[vertices]);
                std::copy(offsets.get(), offsets.get() + vertices, fill.get());
                for (std::uint32_t c = 0; c < count; ++c) {
                    const std::uint32_t a = corners[c], b = other(c);
                    entries[fill[std::min(a, b)]++] = std::uint64_t(std::max(a, b)) << 32 | c;
                }
            }
            uses_.reset(new std::uint32_t[count]);
            if (partners)
                partners_.reset(new std::uint32_t[count]);
            for (std::uint32_t v = 0; v < vertices; ++v) {
                std::uint64_t* const bucket = entries.get() + offsets[v];
                const std::uint32_t size = offsets[v + 1] - offsets[v];
                sortBucket(bucket, bucket + size);
                for (std::uint32_t run = 0; run < size;) {
                    std::uint32_t end = run + 1;
                    while (end < size && bucket[end] >> 32 == bucket[run] >> 32)
                        ++end;
                    const auto firstCorner = static_cast<std::uint32_t>(bucket[run]);
                    // With corners 2, 7 and 9 on one edge, each gets a use count of 3; corner 2 is
                    // paired with 7, while 7 and 9 are both paired with 2.
                    for (std::uint32_t i = run; i < end; ++i) {
                        const auto c = static_cast<std::uint32_t>(bucket[i]);
                        uses_[c] = end - run;
                        if (partners)
                            partners_[c] = i > run         ? firstCorner
                                           : end - run > 1 ? static_cast<std::uint32_t>(bucket[run + 1])
                                                           : kNoCornerPartner;
                    }
                    run = end;
                }
            }
            return S_OK;
        },
        [&] {
            uses_.reset();
            partners_.reset();
        }));
    cornerCount_ = count;
    return S_OK;
}

} // namespace vm
