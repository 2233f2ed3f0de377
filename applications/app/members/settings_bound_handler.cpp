#include "applications/app/members/settings_bound_handler.h"

namespace vm {

SettingsBoundHandler::~SettingsBoundHandler()
{
    // The id buffers go first, the later-declared before the other; then the
    // view records from the last to the first, each letting go of its view.
    pendingPoints_.free();
    targetPoints_.free();
    for (std::uint64_t i = views_.size(); i > 0; --i)
        releaseInterface(views_.data()[i - 1].view);
    views_.free();
}

HRESULT SettingsBoundHandler::init(IPropertySet* store)
{
    if (store)
        zoom_ = store->GetFloat(u"PointEditZoom", kDefaultPointEditZoom);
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
