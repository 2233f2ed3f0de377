// The settings part of the application context's services: the stores
// come from the registry, get their central defaults and are migrated at
// start-up; the application's entity kinds are registered. Subclasses add
// the disk-cache clear and the notice window. Hand it to a context with
// ContextServices::of, which takes both services it implements.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/context/context_services.h"
#include "applications/app/settings/settings_defaults.h"
#include "applications/app/settings/settings_migration.h"
#include "applications/app/settings/settings_notification.h"
#include "applications/app/settings/settings_store.h"

namespace vm {

class SettingsContextServices : public SettingsService, public ProjectService, public SettingsMigrationHooks {
public:
    HRESULT loadUserSettings(IPropertySet** out) override { return loadUserSettingsStore(out); }
    HRESULT loadSharedSettings(IPropertySet** out) override
    {
        return loadSharedSettingsStore(out, &sharedSettingsLocation);
    }
    HRESULT fillDefaults(IPropertySet* store) override { return applySettingDefaults(store); }
    HRESULT migrateSettings(IPropertySet* store) override { return runSettingsMigration(store, *this); }
    HRESULT lookupDefault(IPropertySet* store, const char16_t* key, PropertyValue* value) override
    {
        return getSettingDefault(key, store, value);
    }

    HRESULT registerEntityKinds(IEntityTypeRegistry* registry) override
    {
        return vm::registerEntityKinds(registry, entityKinds);
    }

    // The factories of the application's entity kinds, where they exist.
    EntityKindFactories entityKinds;
    // The location bits of the shared store found at start-up.
    std::uint32_t sharedSettingsLocation = 0;
};

// The context's own stores written back: the per-user store as
// "appConfig" per user, the shared store as "appSharedConfig" machine-wide
// or per user. E_INVALIDARG without the stores or before they exist.
inline HRESULT saveUserSettings(ISettingsStores* settings)
{
    return settings ? saveUserSettingsStore(settings->userSettings()) : E_INVALIDARG;
}
inline HRESULT saveSharedSettings(ISettingsStores* settings, bool machineWide)
{
    return settings ? saveSharedSettingsStore(settings->sharedSettings(), machineWide) : E_INVALIDARG;
}

} // namespace vm
