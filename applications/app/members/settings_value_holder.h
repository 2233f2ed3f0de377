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
    // The view-context operations arrive with the map view; until then
    // none is offered.
    std::uint32_t capabilities() override { return 0; }
    std::uint32_t preferredViewType(std::uint32_t) override { return 0; }
    HRESULT createViewContent(IListContent**) override { return E_NOTIMPL; }
    HRESULT createPanel(IPanelContent**) override { return E_NOTIMPL; }
    HRESULT createAuxiliaryContent(IUnknown**) override { return E_NOTIMPL; }
    HRESULT createMapViewContent(IUnknown**) override { return E_NOTIMPL; }
    HRESULT createSceneContent(IPropertyContent**) override { return E_NOTIMPL; }
    HRESULT createSelection(IObjectSelection**) override { return E_NOTIMPL; }

    IUnknown* part() const { return part_.get(); }
    std::int32_t references() const { return referenceCount(); }

private:
    Holder<IUnknown> part_;
};

// E_INVALIDARG for a null part, E_POINTER, E_OUTOFMEMORY.
HRESULT createSettingsValueHolder(IViewContext** out, IUnknown* part);

} // namespace vm
