// Both registry hives in a fresh temporary folder for the duration of a
// test, whatever the environment named before.
#pragma once

#include "applications/app/settings/settings_store.h"
#include "applications/core/streams/memory_stream.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace vm::testing {

class TemporaryRegistry : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vm-settings-XXXXXX").string();
        ASSERT_NE(nullptr, ::mkdtemp(pattern.data()));
        dir_ = pattern;
        keep("XDG_CONFIG_HOME", 0);
        keep("VELDMARK_MACHINE_SETTINGS_DIR", 1);
        ::setenv("XDG_CONFIG_HOME", (dir_ / "user").c_str(), 1);
        ::setenv("VELDMARK_MACHINE_SETTINGS_DIR", (dir_ / "machine").c_str(), 1);
    }
    void TearDown() override
    {
        restore("XDG_CONFIG_HOME", 0);
        restore("VELDMARK_MACHINE_SETTINGS_DIR", 1);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    std::filesystem::path dir_;

private:
    void keep(const char* name, int slot)
    {
        const char* value = std::getenv(name);
        had_[slot] = value != nullptr;
        saved_[slot] = value ? value : "";
    }
    void restore(const char* name, int slot)
    {
        if (had_[slot])
            ::setenv(name, saved_[slot].c_str(), 1);
        else
            ::unsetenv(name);
    }

    std::string saved_[2];
    bool had_[2] = {false, false};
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
