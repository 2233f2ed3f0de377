// Keeps loadable items (model parts) resident within a byte budget for
// out-of-core work. A worker acquires an item by index, which pins it and,
// when it is not loaded, reserves room for it by unloading the unpinned
// loaded items that were made resident longest ago; the worker then loads
// the item, uses it and releases it. When everything loaded is pinned the
// acquisition waits for a release.
//
// Eviction follows the order in which items were made resident, not their
// last use: acquiring an item that is already loaded keeps its place.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/pools/interface_list.h"
#include "applications/core/pools/resident_item.h"

#include <cstdint>

namespace vm {

// An item is still pinned (from UnloadAll).
inline constexpr HRESULT kResidencyItemPinned = makeHresult(0x8D000000u);
// An item index not below the item count.
inline constexpr HRESULT kResidencyIndexOutOfRange = makeHresult(0x8D000001u);

struct IResidencyManager : IUnknown {
    static constexpr IID IID_ = makeGuid("DA2E48E3-5D8C-439F-919F-C582BC6A91DA");

    // Pins the item and makes room for it; the caller loads it when it is
    // not loaded and calls ReleaseItem when done. A failed acquisition
    // leaves no pin behind.
    virtual HRESULT Acquire(std::uint32_t index, IResidentItem** out) = 0;
    // Ends one pin; E_UNEXPECTED when the item is not pinned.
    virtual HRESULT ReleaseItem(std::uint32_t index) = 0;
    virtual bool IsLoaded(std::uint32_t index) = 0;
    virtual bool IsPinned(std::uint32_t index) = 0;
    // Unloads every unpinned item; kResidencyItemPinned when an item was
    // left pinned, else the first failed unload, else success.
    virtual HRESULT UnloadAll() = 0;
    virtual std::uint32_t GetPinCount(std::uint32_t index) = 0;
    virtual void SetBudget(std::uint64_t bytes) = 0;
    virtual std::uint64_t GetBudget() = 0;
};

// Every item of `source` must answer IResidentItem. The budget is raised so
// that it always exceeds the largest single item.
HRESULT createResidencyManager(IResidencyManager** out, std::uint64_t budget, IInterfaceList* source);
HRESULT createResidencyManager(std::uint64_t budget, IInterfaceList* source, IResidencyManager** out);

} // namespace vm
