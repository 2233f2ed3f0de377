#include "applications/app/jobs/ortho/ortho_sampling_settings.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/ui_services.h"

namespace vm {
namespace {

template <class Store>
HRESULT storeAndAnnounce(ApplicationContext* context, IPropertySet* store, const char16_t* key, Store&& write)
{
    if (!context || !store || !key)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(write());
    SettingChange change{store, key};
    (void)context->onAppEvent(kAppEventSettingChanged, &change);
    UiServices* ui = context->uiServices();
    return ui && ui->hasMainWindow() ? S_OK : E_FAIL;
}

} // namespace

HRESULT setOrthoSamplingDistance(ApplicationContext* context, IPropertySet* store, double distance)
{
    return storeAndAnnounce(context, store, kOrthoSamplingDistanceKey,
                            [&] { return store->SetDouble(kOrthoSamplingDistanceKey, distance); });
}

HRESULT setOrthoSamplingCount(ApplicationContext* context, IPropertySet* store, const char16_t* key,
                              std::uint32_t value)
{
    return storeAndAnnounce(context, store, key, [&] { return store->SetInt32(key, std::int32_t(value)); });
}

HRESULT setOrthoSamplingCoordinateSystem(ApplicationContext* context, IPropertySet* store, const char16_t* name)
{
    return storeAndAnnounce(context, store, kOrthoSamplingCoordinateSystemKey,
                            [&] { return store->SetString(kOrthoSamplingCoordinateSystemKey, name ? name : u""); });
}

HRESULT getSettingsStoreRef(ApplicationContext* context, IPropertySet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    IPropertySet* store = context ? context->userSettings() : nullptr;
    if (!store)
        return E_FAIL;
    *out = Holder<IPropertySet>(store).detach();
    return S_OK;
}

} // namespace vm
