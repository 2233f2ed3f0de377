// `vmprobe settings-defaults` and `vmprobe settings-migrate`: the per-user
// settings store as the application context's start-up leaves it, run over
// a registry in a temporary folder (never the user's own), written in the
// property set's binary form.
#include "applications/app/settings/settings_context_services.h"
#include "applications/core/streams/file_stream.h"
#include "applications/core/streams/memory_stream.h"
#include "platform/file_io.h"
#include "platform/registry.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_files.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace vmprobe {

namespace {

// Both hives in a fresh temporary folder while the probe runs.
class ScratchRegistry {
public:
    ScratchRegistry()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "vmprobe-settings-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return;
        dir_ = pattern;
        ::setenv("XDG_CONFIG_HOME", (dir_ + "/user").c_str(), 1);
        ::setenv("VELDMARK_MACHINE_SETTINGS_DIR", (dir_ + "/machine").c_str(), 1);
    }
    ~ScratchRegistry()
    {
        if (dir_.empty())
            return;
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    bool ready() const { return !dir_.empty(); }

private:
    std::string dir_;
};

class CountingServices final : public vm::SettingsContextServices {
public:
    HRESULT clearDiskCache() override
    {
        ++cacheClears;
        return S_OK;
    }
    int cacheClears = 0;
};

// Starts a headless context over the scratch registry, hands its per-user
// store to `use`, and shuts it down.
template <class Use>
HRESULT withStartedContext(CountingServices& services, Use use)
{
    using namespace vm;
    ApplicationContext::Options options;
    options.services = ContextServices::of(services);
    Holder<IApplicationContext> context;
    VM_RETURN_IF_FAILED(createApplicationContext(context.put(), options));
    HRESULT hr = use(static_cast<ApplicationContext*>(context.get())->userSettings());
    const HRESULT down = context->shutdownApplicationContext();
    return FAILED(hr) ? hr : down;
}

HRESULT writeStore(vm::IPropertySet* store, const char* file)
{
    return writeFileSafely(file, [store](IStream* stream) { return store->Save(stream); });
}

} // namespace

int runSettingsDefaults(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: vmprobe settings-defaults FILE\n", stderr);
        return 2;
    }
    using namespace vm;
    ScratchRegistry registry;
    if (!registry.ready()) {
        std::fputs("vmprobe: no temporary folder for the registry\n", stderr);
        return 1;
    }
    CountingServices services;
    Holder<IPropertySet> saved;
    HRESULT hr = withStartedContext(services, [&](IPropertySet* user) {
        // The save stamps the running version, as the program's own does.
        VM_RETURN_IF_FAILED(saveUserSettingsStore(user));
        return loadUserSettingsStore(saved.put());
    });
    if (FAILED(hr)) {
        reportFailure("starting with an empty registry for", argv[1], hr);
        return 1;
    }
    hr = writeStore(saved.get(), argv[1]);
    if (FAILED(hr)) {
        reportFailure("writing", argv[1], hr);
        return 1;
    }
    std::printf("entries %" PRIu64 "\n", static_cast<PropertySet*>(saved.get())->size());
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int runSettingsMigrate(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: vmprobe settings-migrate IN OUT\n", stderr);
        return 2;
    }
    using namespace vm;
    // Refused when larger than a registry value may be.
    GrowableArray<std::uint8_t> bytes;
    HRESULT hr = readWholeFile(argv[1], bytes, kRegistryMaxValueBytes);
    if (FAILED(hr)) {
        reportFailure("reading", argv[1], hr);
        return 1;
    }
    // The start-up would replace a damaged store by an empty one; the probe
    // reports it instead. Bytes after the store are damage too.
    {
        ReadOnlyMemoryStream stream;
        initReadOnlyMemoryStream(stream);
        setReadOnlyMemoryStreamBuffer(stream, bytes.data(), bytes.size());
        Holder<IPropertySet> check;
        hr = initPropertySetFromStream(check.put(), &stream);
        if (SUCCEEDED(hr) && stream.position() != bytes.size())
            hr = E_UNEXPECTED;
        if (FAILED(hr)) {
            reportFailure("reading the settings store in", argv[1], hr);
            return 1;
        }
    }
    ScratchRegistry registry;
    if (!registry.ready()) {
        std::fputs("vmprobe: no temporary folder for the registry\n", stderr);
        return 1;
    }
    hr = writeAppRegistryBinary(kUserSettingsValueName, bytes.data(), bytes.size(), RegistryHive::CurrentUser);
    if (FAILED(hr)) {
        reportFailure("storing the settings of", argv[1], hr);
        return 1;
    }
    CountingServices services;
    hr = withStartedContext(services, [&](IPropertySet* user) { return writeStore(user, argv[2]); });
    if (FAILED(hr)) {
        reportFailure("migrating into", argv[2], hr);
        return 1;
    }
    std::printf("cache clears %d\n", services.cacheClears);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

} // namespace vmprobe
