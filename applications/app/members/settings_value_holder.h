// The object the selection code makes for a selection part of the tool
// kind: a view context over that part, which the views show through their
// view-object interface. It keeps the part with a reference.
#pragma once

#include "applications/app/context/member_interfaces.h"

namespace vm {

class SettingsValueHolder final : public ComObject<SettingsValueHolder, IViewContext, IViewObject> {
public:
    HRESULT init(IUnknown* part)
    {
        part_.retain(part);
        return S_OK;
    }
    IUnknown* part() const { return part_.get(); }
    std::int32_t references() const { return referenceCount(); }

private:
    Holder<IUnknown> part_;
};

// E_INVALIDARG for a null part, E_POINTER, E_OUTOFMEMORY.
HRESULT createSettingsValueHolder(IViewContext** out, IUnknown* part);

} // namespace vm
