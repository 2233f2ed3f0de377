// The control-point store's block reader on arbitrary bytes, with invalid
// control points kept. What it accepts is saved, read back and saved again:
// both saves must be the same bytes.
#include "applications/document/controlpoints/control_point_store.h"
#include "applications/document/controlpoints/testing/context_byte_stream.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Answers what a load asks of its host. Invalid points are allowed, so input that would otherwise
// be refused reaches the save path too.
class KeepingHost final : public vm::ControlPointStoreHost {
public:
    ICoordinateSystem* workCoordinateSystem() override { return nullptr; }
    HRESULT createTriangulator(vm::IComponent*, vm::IControlPointTriangulator**) override { return E_NOTIMPL; }
    bool enableBadControlPoints() override { return true; }
    void reportLoadError(const char16_t*) override {}
    void writeLog(const char16_t*) override {}
};

// Returns false only when no store can be made or the load refuses the bytes. A store that loaded
// but cannot be saved aborts, because that is a finding and not bad input.
bool loadAndSave(vm::IObjectIndexMap* loading, vm::IObjectIndexMap* saving, const std::uint8_t* data, std::size_t size,
                 std::vector<unsigned char>& saved)
{
    // Declared before the store, so it is destroyed after it and the pointer passed to setHost
    // stays valid.
    KeepingHost host;
    vm::Holder<vm::IControlPointStoreData> store;
    if (FAILED(vm::createControlPointStore(store.put())))
        return false;
    store->setHost(&host);
    vm::testing::ContextByteStream in;
    in.indexes = vm::Holder<vm::IObjectIndexMap>(loading);
    in.bytes.assign(data, data + size);
    if (FAILED(store->deserializeControlPoints(&in)))
        return false;
    vm::testing::ContextByteStream out;
    out.indexes = vm::Holder<vm::IObjectIndexMap>(saving);
    if (FAILED(store->serializeControlPoints(&out)))
        std::abort();
    saved = out.bytes;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Input of exactly 1 MiB still runs; one byte more is skipped.
    if (size > (1u << 20))
        return 0;
    // Both rounds share these maps, so what the first save writes is read back against the same
    // maps.
    vm::Holder<vm::IObjectIndexMap> loading, saving;
    if (FAILED(vm::createLoadingIndexMap(loading.put())) || FAILED(vm::createSavingIndexMap(saving.put())))
        return 0;
    std::vector<unsigned char> first, second;
    if (!loadAndSave(loading.get(), saving.get(), data, size, first))
        return 0;
    // The saves are compared with each other and not with the input, since a load may renumber ids
    // or drop bad references. Refusing bytes the store wrote itself is also a failure.
    if (!loadAndSave(loading.get(), saving.get(), first.data(), first.size(), second) || second != first)
        std::abort();
    return 0;
}
