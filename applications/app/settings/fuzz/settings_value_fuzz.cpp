// Feeds arbitrary bytes as the file of a registry value: whatever decodes
// as a binary value is read as a settings store, which then gets its
// defaults and is migrated by its (arbitrary) "appVersion". Nothing may
// crash, hang or allocate beyond what the input justifies, and a store
// that was read must still save, to bytes that read back and save the same.
#include "applications/app/settings/settings_defaults.h"
#include "applications/app/settings/settings_migration.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/core/streams/testing/round_trip_check.h"
#include "platform/registry.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

class QuietHooks final : public vm::SettingsMigrationHooks {
public:
    HRESULT loadNoticeText(std::uint32_t, vm::StringHolder& out) override { return vm::setString(out, u"notice"); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::uint32_t type = 0;
    std::vector<std::uint8_t> payload;
    if (FAILED(vm::decodeRegistryValueFile(data, size, &type, &payload)))
        return 0;
    if (payload.size() + 4 != size)
        std::abort();
    if (type != vm::REG_BINARY)
        return 0;

    vm::ReadOnlyMemoryStream input;
    vm::initReadOnlyMemoryStream(input);
    vm::setReadOnlyMemoryStreamBuffer(input, payload.data(), payload.size());
    vm::Holder<vm::IPropertySet> store;
    if (FAILED(vm::initPropertySetFromStream(store.put(), &input)))
        return 0;
    (void)vm::applySettingDefaults(store.get());
    QuietHooks hooks;
    bool reset = false;
    vm::StringHolder notice;
    (void)vm::migrateSettings(store.get(), hooks, &reset, notice);

    vm::EmbeddedPagedMemoryStream saved;
    vm::initPagedMemoryStream(saved);
    if (FAILED(store->Save(&saved)))
        std::abort();
    vm::destroyPagedMemoryStream(saved);
    vm::testing::requireStableRoundTrip([&](IStream* out) { return store->Save(out); },
                                        [](IStream* in, IStream* out) {
                                            vm::Holder<vm::IPropertySet> again;
                                            VM_RETURN_IF_FAILED(vm::initPropertySetFromStream(again.put(), in));
                                            return again->Save(out);
                                        });
    return 0;
}
