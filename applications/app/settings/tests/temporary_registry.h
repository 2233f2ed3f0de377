// Both registry hives in a fresh temporary folder for the duration of a
// test, whatever the environment named before.
#pragma once

#include "applications/app/context/application_context.h"
#include "applications/app/settings/settings_store.h"
#include "platform/testing/temporary_registry_test.h"

namespace vm::testing {

class TemporaryRegistry : public TemporaryRegistryTest {
protected:
    TemporaryRegistry() : TemporaryRegistryTest("vm-settings") {}
};

// An application context started over the temporary hives, shut down at
// the latest when the test ends.
class TemporaryRegistryContext : public TemporaryRegistry {
protected:
    ApplicationContext* startContext(const ContextServices& services, UiServices* ui = nullptr)
    {
        ApplicationContext::Options options;
        options.ui = ui;
        options.log = &log_;
        options.services = services;
        EXPECT_EQ(S_OK, createApplicationContext(holder_.put(), options));
        return static_cast<ApplicationContext*>(holder_.get());
    }
    void stop()
    {
        if (holder_) {
            EXPECT_EQ(S_OK, holder_->shutdownApplicationContext());
        }
        holder_.reset();
    }
    void TearDown() override
    {
        stop();
        TemporaryRegistry::TearDown();
    }

    MemoryContextLog log_;
    Holder<IApplicationContext> holder_;
};

// Writes the store as the per-user value exactly as it is: saveSettingsStore
// would stamp the running version over the one an older version left.
inline HRESULT writeUserStoreAsIs(IPropertySet* store)
{
    return writeSettingsStoreValue(kUserSettingsValueName, RegistryHive::CurrentUser, store);
}

} // namespace vm::testing
