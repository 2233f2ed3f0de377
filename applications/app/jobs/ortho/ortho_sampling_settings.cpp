/*
 * Stores one sampling setting at a time and announces it, and hands out the per-user store. The
 * three setters differ in key and value type and share storeAndAnnounce() for the checks, the
 * order of steps and the result.
 */
#include "applications/app/jobs/ortho/ortho_sampling_settings.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/ui_services.h"

namespace vm {
namespace {

// The write comes as a callable because each setter uses a different typed method of the store. It
// runs after the null checks, since the callables dereference the store unchecked.
template <class Store>
HRESULT storeAndAnnounce(const AppServices& services, IPropertySet* store, const char16_t* key, Store&& write)
{
    if (!services.events || !store || !key)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(write());
    SettingChange change{store, key};
    (void)services.events->dispatchAppEvent(kAppEventSettingChanged, &change);
    // Looked up after the announcement, so E_FAIL from here means the value is already stored and
    // announced.
    UiServices* ui = services.shell ? services.shell->uiServices() : nullptr;
    return ui && ui->hasMainWindow() ? S_OK : E_FAIL;
}

} // namespace

HRESULT setOrthoSamplingDistance(const AppServices& services, IPropertySet* store, double distance)
{
    return storeAndAnnounce(services, store, kOrthoSamplingDistanceKey,
                            [&] { return store->SetDouble(kOrthoSamplingDistanceKey, distance); });
}

HRESULT setOrthoSamplingCount(const AppServices& services, IPropertySet* store, const char16_t* key,
                              std::uint32_t value)
{
    return storeAndAnnounce(services, store, key, [&] { return store->SetInt32(key, std::int32_t(value)); });
}

HRESULT setOrthoSamplingCoordinateSystem(const AppServices& services, IPropertySet* store, const char16_t* name)
{
    // A null name is stored as an empty text.
    return storeAndAnnounce(services, store, kOrthoSamplingCoordinateSystemKey,
                            [&] { return store->SetString(kOrthoSamplingCoordinateSystemKey, name ? name : u""); });
}

// The caller owns the reference that detach() gives up and must release it.
HRESULT getSettingsStoreRef(ISettingsStores* settings, IPropertySet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    IPropertySet* store = settings ? settings->userSettings() : nullptr;
    if (!store)
        return E_FAIL;
    *out = Holder<IPropertySet>(store).detach();
    return S_OK;
}

} // namespace vm
