// A coordinate-system database file as it comes from the user's disk, read
// by the picker's load with its slices: whatever the bytes, the load ends,
// counts itself finished, and every entry it keeps has texts that fit a
// page and a definition the library takes.
#include "applications/ui/panels/coordinate_system_picker.h"

#include "applications/core/properties/property_set.h"
#include "applications/core/streams/memory_stream.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

class FuzzHost final : public vm::CoordinateSystemPickerHost {
public:
    FuzzHost(const std::uint8_t* data, std::size_t size) : data_(data), size_(size)
    {
        (void)vm::createPropertySet(settings_.put());
    }
    HRESULT postBackground(std::function<void()>) override { return S_OK; }
    HRESULT postMain(std::function<void()>) override { return S_OK; }
    vm::IPropertySet* settings() override { return settings_.get(); }
    HRESULT writeText(vm::IPropertySet*, const char16_t*, const char16_t*) override { return S_OK; }
    HRESULT writeSystemDetails(vm::IPropertySet*, const char16_t*, ICoordinateSystem*) override { return S_OK; }
    HRESULT openFile(const std::u16string&, IStream** out) override
    {
        VM_RETURN_IF_FAILED(vm::createMemoryStream(out, static_cast<std::uint32_t>(size_)));
        VM_RETURN_IF_FAILED((*out)->Write(data_, static_cast<std::uint32_t>(size_), nullptr));
        return (*out)->Seek(0, STREAM_SEEK_SET, nullptr);
    }
    // Every step a slice, so the filter runs between entries too.
    std::uint32_t tickMs() override { return ticks_ += vm::kCsSliceMs; }
    std::u16string programFolder() override { return u"/"; }
    HRESULT postListRefresh(vm::CoordinateSystemDialogLink*) override { return S_OK; }
    HRESULT postOpenError(vm::CoordinateSystemDialogLink*) override { return S_OK; }
    bool chooseDatabaseFile(std::u16string*) override { return false; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::uint32_t ticks_ = 0;
    vm::Holder<vm::IPropertySet> settings_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 20))
        return 0;
    auto host = std::make_shared<FuzzHost>(data, size);
    auto shared = std::make_shared<vm::CoordinateSystemPickerShared>();
    vm::CoordinateSystemLoadRequest request;
    request.generation = shared->loadGeneration.fetch_add(1) + 1;
    request.path = u"/db.xml";
    vm::loadCoordinateSystemDatabase(shared, host, request);
    if (shared->loadsFinished.load() != 1)
        std::abort();
    for (const vm::CoordinateSystemListEntry& entry : shared->entries)
        if (entry.id.size() > vm::kCsMaxEntryText || entry.name.size() > vm::kCsMaxEntryText ||
            entry.definition.size() > vm::kCsMaxEntryText)
            std::abort();
    if (shared->shown.size() > shared->entries.size())
        std::abort();
    return 0;
}
