// Orders of feature lists for matching: the stable radix sort of singly
// linked lists on a 32-bit key, the spatially balanced order of one
// camera's features (largest scale first, spread over a grid of cells and
// cut to the query budget) and the chaining of all features that carry
// descriptors into the list the descriptor index is built from.
#pragma once

#include "applications/alignment/engine/engine_records.h"

#include <cstdint>
#include <vector>

namespace vm {

// Stable least-significant-digit radix sort of a singly linked list on a
// 32-bit key, ascending: three passes over 11, 11 and 10 bits with 2048
// bucket lists. `key(node)` gives the key, `next(node)` a reference to the
// node's link. Returns the new first node; allocates nothing.
template <class Node, class Key, class Next>
Node* radixSortListAscending(Node* first, Key key, Next next)
{
    constexpr int kBuckets = 2048;
    Node* heads[kBuckets];
    Node* tails[kBuckets];
    for (int shift = 0; shift < 32; shift += 11) {
        for (int b = 0; b < kBuckets; ++b)
            heads[b] = tails[b] = nullptr;
        for (Node* n = first; n != nullptr;) {
            Node* following = next(n);
            const std::uint32_t b = (static_cast<std::uint32_t>(key(n)) >> shift) & (kBuckets - 1);
            next(n) = nullptr;
            if (tails[b] != nullptr)
                next(tails[b]) = n;
            else
                heads[b] = n;
            tails[b] = n;
            n = following;
        }
        first = nullptr;
        Node* last = nullptr;
        for (int b = 0; b < kBuckets; ++b) {
            if (heads[b] == nullptr)
                continue;
            if (last != nullptr)
                next(last) = heads[b];
            else
                first = heads[b];
            last = tails[b];
        }
    }
    return first;
}

// Sorts features by their minDistance word, largest first, stably.
SfmFeature* radixSortListDescending(SfmFeature* first);

// Per-thread scratch of the ordering.
struct FeatureOrderScratch {
    std::vector<std::uint32_t> cellCounters;
    std::vector<SfmFeature*> roundFirst;
    std::vector<SfmFeature*> roundLast;
};

struct FeatureOrderResult {
    SfmFeature* first = nullptr;
    SfmFeature* last = nullptr;
    std::uint64_t count = 0;
};

// Puts the `count` features of the list into the balanced order: sorted by
// scale (the minDistance word on entry), then the largest of every cell,
// the second of every cell, and so on; every minDistance becomes
// kUnmatchedDistance; a budget above 128 keeps budget + 1 features.
// E_OUTOFMEMORY when the scratch cannot grow.
HRESULT orderCameraFeatures(SfmFeature* first, std::uint64_t count, std::uint32_t width, std::uint32_t height,
                            std::uint32_t cellSize, std::uint32_t budget, FeatureOrderScratch& scratch,
                            FeatureOrderResult* out);

// Links the features of every camera that has descriptors into one list,
// from the highest-numbered camera down to camera 0, each camera's features
// in array order (cameras flagged kCameraNoDescriptors and features without
// a descriptor are left out); returns its head and the count.
SfmFeature* chainDescriptorFeatures(SfmCamera* cameras, std::uint64_t cameraCount, std::uint64_t* count);

} // namespace vm
