// What the 2-D source and map views keep per displayed item: the item
// slots (a tiled-image renderer with the item's drawing objects), the item
// record list, and the descending sort the views order their items by.
//
// Threads: the user-interface thread only.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/ui/views2d/tiled_image.h"
#include "applications/ui/views2d/tiled_image_renderer.h"

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vm {

// One displayed item: its renderer (refinement depth 2) and what it draws
// with. The filter is the item's and outlives the slot; the rest is held.
struct ItemSlot {
    ItemSlot() { initTileRenderer(renderer); }
    ~ItemSlot() { releaseTileCacheMembers(renderer); }
    ItemSlot(const ItemSlot&) = delete;
    ItemSlot& operator=(const ItemSlot&) = delete;

    TiledImageRenderer renderer;
    TileFilter* filter = nullptr;
    Holder<ITiledImage> tiledImage;
    // Drawn whole (scan-converted) while there is no tiled image.
    Holder<ILoaderImage> wholeImage;
    Holder<ITileRendererHost> redrawHost;
};

struct ItemSlotArray {
    std::unique_ptr<ItemSlot[]> slots;
    std::size_t count = 0;
};

// Destroys every slot and makes `count` empty ones. E_INVALIDARG for a
// count whose slots could not be addressed; E_OUTOFMEMORY leaves the array
// empty.
HRESULT resizeItemSlots(ItemSlotArray& array, std::uint64_t count);

// One entry of a view's item list. Copies share the object (each holder
// has its own reference).
struct ViewItemRecord {
    std::uint32_t tag = 0;
    std::uint64_t values[6] = {};
    Holder<IUnknown> object;
};

// A growable list of records. Allocation failures answer E_OUTOFMEMORY
// and leave the list as it was.
class ViewItemList {
public:
    static constexpr std::size_t kMinimumCapacity = 4;

    std::size_t size() const { return count_; }
    std::size_t capacity() const { return capacity_; }
    ViewItemRecord& operator[](std::size_t index) { return records_[index]; }
    const ViewItemRecord& operator[](std::size_t index) const { return records_[index]; }

    // Later records move down by one; E_INVALIDARG for an index past the end.
    HRESULT removeAt(std::size_t index);
    // New records are empty; the capacity grows to n (at least 4) when
    // needed. Shrinking releases the objects of the dropped records.
    HRESULT resize(std::size_t count);
    // Doubles the capacity (at least 4).
    HRESULT grow();

private:
    HRESULT reserve(std::size_t capacity);

    std::unique_ptr<ViewItemRecord[]> records_;
    std::size_t count_ = 0;
    std::size_t capacity_ = 0;
};

struct KeyedObject {
    IUnknown* object = nullptr;
    std::uint64_t key = 0;
};

// In place into descending key order by a heapsort over a min-heap; equal
// keys end in no defined order.
void sortByKeyDescending(KeyedObject* pairs, std::size_t count);

} // namespace vm
