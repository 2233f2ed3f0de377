/*
 * Counts edge uses in an open-addressing hash table with linear probing, whose capacity is fixed
 * by reserve before add is called. Both orders of an edge give one key, and a zero count, not a
 * special key, marks a free slot.
 */
#include "applications/mesh/structures/edge_use_counts.h"

#include "applications/core/base/object_model.h"

namespace vm {

HRESULT EdgeUseCounts::reserve(std::uint64_t uses)
{
    keys_.free();
    counts_.free();
    mask_ = 0;
    shift_ = 64;
    // At least twice as many slots as additions, so that probes stay short.
    int bits = 4;
    // For 100 uses this stops at 8 bits: 256 slots, a mask of 255 and a shift of 56, which keeps
    // the top 8 bits of the hash product.
    while (bits < 62 && (std::uint64_t(1) << bits) < 2 * uses)
        ++bits;
    if (bits >= 62)
        return E_OUTOFMEMORY;
    const std::uint64_t slots = std::uint64_t(1) << bits;
    VM_RETURN_IF_FAILED(keys_.reallocate(slots));
    if (FAILED(counts_.reallocateFilled(slots, 0))) {
        keys_.free();
        return E_OUTOFMEMORY;
    }
    mask_ = slots - 1;
    shift_ = 64 - bits;
    return S_OK;
}

void EdgeUseCounts::add(std::uint32_t a, std::uint32_t b)
{
    const std::uint64_t key = keyOf(a, b);
    for (std::uint64_t s = slotOf(key);; s = (s + 1) & mask_) {
        if (counts_[s] == 0) {
            keys_[s] = key;
            counts_[s] = 1;
            return;
        }
        if (keys_[s] == key) {
            ++counts_[s];
            return;
        }
    }
}

std::uint32_t EdgeUseCounts::count(std::uint32_t a, std::uint32_t b) const
{
    // Without a reservation shift_ is 64, which is not a valid shift for a 64-bit value, so slotOf
    // must not be reached.
    if (counts_.size() == 0)
        return 0;
    const std::uint64_t key = keyOf(a, b);
    for (std::uint64_t s = slotOf(key);; s = (s + 1) & mask_) {
        if (counts_[s] == 0)
            return 0;
        if (keys_[s] == key)
            return counts_[s];
    }
}

} // namespace vm
