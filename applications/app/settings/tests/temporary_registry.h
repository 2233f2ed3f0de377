// Both registry hives in a fresh temporary folder for the duration of a
// test, whatever the environment named before.
#pragma once

#include "applications/app/settings/settings_store.h"
#include "applications/core/streams/memory_stream.h"
#include "platform/testing/temporary_registry_test.h"

#include <vector>

namespace vm::testing {

class TemporaryRegistry : public TemporaryRegistryTest {
protected:
    TemporaryRegistry() : TemporaryRegistryTest("vm-settings") {}
};

// Writes the store as the per-user value exactly as it is: saveSettingsStore
// would stamp the running version over the one an older version left.
inline HRESULT writeUserStoreAsIs(IPropertySet* store)
{
    EmbeddedPagedMemoryStream stream;
    initPagedMemoryStream(stream);
    HRESULT hr = store->Save(&stream);
    std::vector<std::uint8_t> bytes;
    if (SUCCEEDED(hr)) {
        bytes.resize(stream.buffer().size());
        stream.buffer().copyOut(0, bytes.data(), bytes.size());
    }
    destroyPagedMemoryStream(stream);
    if (FAILED(hr))
        return hr;
    return writeAppRegistryBinary(kUserSettingsValueName, bytes.data(), bytes.size(), RegistryHive::CurrentUser);
}

} // namespace vm::testing
