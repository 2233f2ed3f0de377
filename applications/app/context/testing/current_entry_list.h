// A component list for tests whose current entry is `current` (none when
// null) and whose selection holder is `holder` (E_FAIL without one); it
// has no other entries and no active item.
#pragma once

#include "applications/app/context/context_interfaces.h"
#include "applications/core/selection/selection_holder.h"

namespace vm {

class CurrentEntryList final : public ComObject<CurrentEntryList, IComponentList> {
public:
    HRESULT setCurrentComponent(IComponentEntry* entry) override
    {
        current.retain(entry);
        return S_OK;
    }
    HRESULT getCurrentComponent(IComponentEntry** out) override
    {
        *out = current.get();
        if (*out)
            (*out)->AddRef();
        return S_OK;
    }
    HRESULT getLargestComponent(IComponentEntry** out) override { return getCurrentComponent(out); }
    HRESULT setActiveItem(IComponentItem*) override { return S_OK; }
    HRESULT getActiveItem(IComponentItem** out) override { return *out = nullptr, S_OK; }
    HRESULT findModelByName(const char16_t*, IComponentItem** out) override { return *out = nullptr, E_FAIL; }
    HRESULT getActiveItemId(GUID* out) override { return *out = GUID{}, S_OK; }
    HRESULT getSelectionHolder(ISelectionHolder** out) override
    {
        *out = nullptr;
        return holder ? holder.copyTo(out) : E_FAIL;
    }

    Holder<IComponentEntry> current;
    Holder<ISelectionHolder> holder;
};

} // namespace vm
