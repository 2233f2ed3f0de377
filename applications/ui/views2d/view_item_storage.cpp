/*
 * Holds the views' item slots and item records in owned arrays allocated without throwing, so lack
 * of memory comes back as an HRESULT. Both check that the byte size fits before allocating. Slots
 * are destroyed and rebuilt as a whole, while records move to a larger array and keep their
 * contents. The sort at the end works in place on plain pairs and touches no reference counts.
 */
#include "applications/ui/views2d/view_item_storage.h"

#include <limits>
#include <new>
#include <utility>

namespace vm {

HRESULT resizeItemSlots(ItemSlotArray& array, std::uint64_t count)
{
    if (count > std::numeric_limits<std::size_t>::max() / sizeof(ItemSlot))
        return E_INVALIDARG;
    array.slots.reset();
    array.count = 0;
    if (count == 0)
        return S_OK;
    // The old slots are already gone here, so a failure leaves no slots and a zero count; only the
    // refusal above keeps the old ones.
    array.slots.reset(new (std::nothrow) ItemSlot[static_cast<std::size_t>(count)]);
    if (!array.slots)
        return E_OUTOFMEMORY;
    array.count = static_cast<std::size_t>(count);
    return S_OK;
}

HRESULT ViewItemList::removeAt(std::size_t index)
{
    if (index >= count_)
        return E_INVALIDARG;
    for (std::size_t i = index; i + 1 < count_; ++i)
        records_[i] = std::move(records_[i + 1]);
    // After the shift the last place is cleared, which releases its object at once and keeps every
    // place past the count empty, as `resize` expects.
    records_[count_ - 1] = ViewItemRecord{};
    --count_;
    return S_OK;
}

HRESULT ViewItemList::reserve(std::size_t capacity)
{
    if (capacity <= capacity_)
        return S_OK;
    if (capacity > std::numeric_limits<std::size_t>::max() / sizeof(ViewItemRecord))
        return E_OUTOFMEMORY;
    std::unique_ptr<ViewItemRecord[]> grown(new (std::nothrow) ViewItemRecord[capacity]);
    if (!grown)
        return E_OUTOFMEMORY;
    // Copied, not moved, and swapped in only when complete, so the old array stays whole until
    // then.
    for (std::size_t i = 0; i < count_; ++i)
        grown[i] = records_[i];
    records_ = std::move(grown);
    capacity_ = capacity;
    return S_OK;
}

HRESULT ViewItemList::resize(std::size_t count)
{
    if (count > capacity_) {
        const HRESULT hr = reserve(count < kMinimumCapacity ? kMinimumCapacity : count);
        if (FAILED(hr))
            return hr;
    }
    // Runs only when shrinking; a growing list takes over places that are already empty.
    for (std::size_t i = count; i < count_; ++i)
        records_[i] = ViewItemRecord{};
    count_ = count;
    return S_OK;
}

HRESULT ViewItemList::grow()
{
    if (capacity_ > std::numeric_limits<std::size_t>::max() / 2)
        return E_OUTOFMEMORY;
    const std::size_t doubled = capacity_ * 2;
    return reserve(doubled < kMinimumCapacity ? kMinimumCapacity : doubled);
}

namespace {

// Restores the min-heap below `root` within the first `end` pairs: the
// smaller child moves up while it is smaller than the sifted pair.
void siftDown(KeyedObject* pairs, std::size_t root, std::size_t end)
{
    for (;;) {
        std::size_t child = 2 * root + 1;
        if (child >= end)
            return;
        if (child + 1 < end && pairs[child + 1].key < pairs[child].key)
            ++child;
        if (!(pairs[child].key < pairs[root].key))
            return;
        std::swap(pairs[root], pairs[child]);
        root = child;
    }
}

} // namespace

void sortByKeyDescending(KeyedObject* pairs, std::size_t count)
{
    if (!pairs || count < 2)
        return;
    // Leaves are heaps already, so building starts at the last parent and works back to index 0.
    for (std::size_t i = count / 2; i-- > 0;)
        siftDown(pairs, i, count);
    // Each pass puts the smallest remaining key behind the shrinking heap: keys 2, 5, 3 become 3,
    // 5, 2 and then 5, 3, 2.
    for (std::size_t end = count - 1; end > 0; --end) {
        std::swap(pairs[0], pairs[end]);
        siftDown(pairs, 0, end);
    }
}

} // namespace vm
