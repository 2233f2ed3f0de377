/*
 * Keeps pending image measurements in one heap array that doubles when it is full. Creation rounds
 * the requested capacity up to a power of two, append hands out the next slot reset to defaults,
 * and items exposes the array itself without copying it. appendMeasurement is the shortcut that
 * appends a slot and fills it in. Growth moves the items to a new array, so item pointers must be
 * fetched again after an append that grows the list.
 */
#include "applications/document/controlpoints/measurement_list.h"

#include <new>
#include <utility>

namespace vm {

namespace {

// A power of two itself, so neither rounding up nor doubling can pass it or overflow 32 bits.
constexpr std::uint32_t kMaxItems = 1u << 28;

class MeasurementList final : public ComObject<MeasurementList, IMeasurementList> {
public:
    HRESULT init(std::uint32_t initialCapacity)
    {
        if (initialCapacity > kMaxItems)
            return E_INVALIDARG;
        // For example 0 gives 32, 3 gives 4 and 33 gives 64.
        std::uint32_t want = initialCapacity ? initialCapacity : 32;
        std::uint32_t capacity = 4;
        while (capacity < want)
            capacity *= 2;
        return reserve(capacity);
    }
    HRESULT append(MeasurementItem** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (count_ == capacity_) {
            if (capacity_ >= kMaxItems)
                return E_OUTOFMEMORY;
            VM_RETURN_IF_FAILED(reserve(capacity_ < 4 ? 4 : capacity_ * 2));
        }
        MeasurementItem& item = items_[count_++];
        // A fresh array leaves plain fields such as imageId unset, so the whole slot is reset
        // before it is handed out.
        item = MeasurementItem{};
        item.record = ImageMeasurement{0, 0, {1.0f, 1.0f}, 0, -1, -1};
        item.pointId = -1;
        *out = &item;
        return S_OK;
    }
    HRESULT items(MeasurementItem** out, std::uint32_t* count) override
    {
        // An empty list reports null even though its array is already allocated.
        if (out)
            *out = count_ ? items_ : nullptr;
        if (count)
            *count = count_;
        return S_OK;
    }
    std::uint32_t capacity() override { return capacity_; }

private:
    friend class ComObject<MeasurementList, IMeasurementList>;
    ~MeasurementList() override { delete[] items_; }

    // The old array is deleted only after the copy, so a failed allocation leaves the list as it
    // was. The capacity must not be below count_.
    HRESULT reserve(std::uint32_t capacity)
    {
        auto* grown = new (std::nothrow) MeasurementItem[capacity];
        if (!grown)
            return E_OUTOFMEMORY;
        for (std::uint32_t i = 0; i < count_; ++i)
            grown[i] = items_[i];
        delete[] items_;
        items_ = grown;
        capacity_ = capacity;
        return S_OK;
    }

    MeasurementItem* items_ = nullptr;
    std::uint32_t count_ = 0;
    std::uint32_t capacity_ = 0;
};

} // namespace

HRESULT createMeasurementList(IMeasurementList** out, std::uint32_t initialCapacity)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IMeasurementList, MeasurementList>(out, initialCapacity);
}

HRESULT appendMeasurement(IMeasurementList* list, std::uint32_t imageId, std::int32_t pointId, float x, float y,
                          IString* name, MeasurementItem** out)
{
    if (out)
        *out = nullptr;
    if (!list)
        return E_INVALIDARG;
    MeasurementItem* item = nullptr;
    VM_RETURN_IF_FAILED(list->append(&item));
    item->record.x = x;
    item->record.y = y;
    item->imageId = imageId;
    // The id goes to the item; the point index in the record stays -1.
    item->pointId = pointId;
    item->name.retain(name);
    if (out)
        *out = item;
    return S_OK;
}

} // namespace vm
