/*
 * Holds interface pointers in a list whose capacity is fixed at creation. Items are appended in
 * order and read back by index; there is no removal or growth, and a full list refuses further
 * items.
 */
#include "applications/core/pools/interface_list.h"

#include "applications/core/containers/interface_array.h"

#include <limits>

namespace vm {

namespace {

class InterfaceList final : public ComObject<InterfaceList, IInterfaceList> {
public:
    HRESULT init(std::uint64_t capacity) { return slots_.reset(capacity); }

    HRESULT GetItem(std::uint32_t index, IUnknown** out) override
    {
        // Checked against the count, not the capacity, so slots not yet filled can't be read.
        if (index >= count_)
            return E_UNEXPECTED;
        return getHeldInterface(slots_[index], out);
    }

    HRESULT Add(IUnknown* item) override
    {
        // The count is 32-bit, so a larger capacity is full at its limit.
        if (count_ >= slots_.size() || count_ == std::numeric_limits<std::uint32_t>::max())
            return E_UNEXPECTED;
        // The count moves on only after the slot is set, so a failed Add changes nothing in it.
        VM_RETURN_IF_FAILED(slots_.set(count_, item));
        ++count_;
        return S_OK;
    }

    std::uint32_t GetCount() override { return count_; }

private:
    InterfaceArray<IUnknown> slots_;
    std::uint32_t count_ = 0;
};

} // namespace

HRESULT createInterfaceList(IInterfaceList** out, std::uint64_t capacity)
{
    return createObject<IInterfaceList, InterfaceList>(out, capacity);
}

} // namespace vm
