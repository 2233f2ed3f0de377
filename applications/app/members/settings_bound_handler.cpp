#include "applications/app/members/settings_bound_handler.h"

#include <cmath>

namespace vm {

SettingsBoundHandler::~SettingsBoundHandler()
{
    // The view records from the last to the first, each letting go of its
    // view; the arrays free their own blocks.
    for (std::uint64_t i = views_.size(); i > 0; --i)
        releaseInterface(views_[i - 1].view);
}

HRESULT SettingsBoundHandler::init(IPropertySet* store)
{
    if (!store)
        return S_OK;
    // The value comes from the registry: a damaged or hand-edited one that
    // is not a positive finite factor would collapse or poison the view
    // transform of every point drag, so it gives way to the default.
    const float zoom = store->GetFloat(u"PointEditZoom", kDefaultPointEditZoom);
    zoom_ = std::isfinite(zoom) && zoom > 0.0f ? zoom : kDefaultPointEditZoom;
    return S_OK;
}

HRESULT SettingsBoundHandler::Apply(IUnknown*, IUnknown**) { return E_NOTIMPL; }

HRESULT SettingsBoundHandler::attachView(IUnknown* view, std::uint32_t viewIndex)
{
    if (!view)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(views_.push(ViewRecord{view, viewIndex}));
    view->AddRef();
    return S_OK;
}

HRESULT createSettingsBoundHandler(IInputHandler** out, IPropertySet** storeSlot)
{
    // The slot's reference is ours to drop on every path.
    Holder<IPropertySet> store = Holder<IPropertySet>::adopt(storeSlot ? *storeSlot : nullptr);
    if (storeSlot)
        *storeSlot = nullptr;
    if (!out)
        return E_POINTER;
    return createObject<IInputHandler, SettingsBoundHandler>(out, store.get());
}

} // namespace vm
