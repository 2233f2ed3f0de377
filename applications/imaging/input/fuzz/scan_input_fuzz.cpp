// Laser-scan inputs made from arbitrary face-file bytes: the input's
// creation with its rig and instance, a second face of the same scan, and
// the loading of the scan's points under a threshold and a cap. Whatever
// loads must hold six arrays of one count.
#include "applications/core/base/object_model.h"
#include "applications/imaging/codecs/codec_support.h"
#include "applications/imaging/input/scan_input.h"
#include "applications/imaging/input/testing/rig_registry_fake.h"
#include "platform/wide_text.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

// Every pair of texts names the one system: the fuzzer's time goes to the
// input, not to PROJ's parsing of the texts.
class OneSystemTable final : public vm::ComObject<OneSystemTable, ICoordinateSystemTable> {
public:
    HRESULT init(ICoordinateSystem* system)
    {
        system_ = vm::Holder<ICoordinateSystem>(system);
        return S_OK;
    }
    HRESULT GetCoordinateSystem(const char16_t*, const char16_t*, ICoordinateSystem** out) override
    {
        return system_.copyTo(out);
    }
    HRESULT getFirstBuiltInSystem(ICoordinateSystem** out) override { return system_.copyTo(out); }
    HRESULT getSecondBuiltInSystem(ICoordinateSystem** out) override { return system_.copyTo(out); }
    HRESULT describeSystem(ICoordinateSystem*, vm::IString**, vm::IString**) override { return E_NOTIMPL; }
    HRESULT setTableWorkSystem(ICoordinateSystem*) override { return E_NOTIMPL; }
    HRESULT getTableWorkSystem(ICoordinateSystem** out) override { return system_.copyTo(out); }
    std::uint32_t getSystemCount() override { return 0; }
    HRESULT getSystem(std::uint32_t, ICoordinateSystem**, vm::IString**, vm::IString**) override
    {
        return E_INVALIDARG;
    }

private:
    vm::Holder<ICoordinateSystem> system_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vm;
    imaging::setDecodeByteLimit(std::uint64_t(1) << 24);
    static const std::string name = "/tmp/vm_scan_input_fuzz_" + std::to_string(::getpid()) + ".lsp";
    if (FILE* f = std::fopen(name.c_str(), "wb")) {
        if (size)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
    } else {
        return 0;
    }
    const std::u16string path = utf8ToUtf16(name);
    static ICoordinateSystem* local = [] {
        Holder<ICoordinateSystemTable> table;
        ICoordinateSystem* system = nullptr;
        if (SUCCEEDED(CreateCoordinateSystemTable(table.put())))
            (void)table->getSecondBuiltInSystem(&system);
        return system; // kept for the process
    }();
    Holder<ICoordinateSystemTable> systems;
    Holder<ISfmPipeline> registry;
    if (!local || FAILED((createObject<ICoordinateSystemTable, OneSystemTable>(systems.put(), local))) ||
        FAILED((createObject<ISfmPipeline, testing::RigRegistry>(registry.put()))))
        return 0;
    for (int round = 0; round < 2; ++round) {
        Holder<ISfmInput> input;
        if (FAILED(createScanInput(input.put(), path.c_str(), round, registry.get(), systems.get())))
            return 0;
        Holder<IScanInput> scan;
        if (FAILED(input.queryTo(scan)) || scan->getFaceIndex() < 0 || scan->getFaceIndex() > 5)
            std::abort();
        if (FAILED(scan->loadFeatures(0, 0xFFFF, round ? 7 : 0, round ? 0.5f : 0.0f)))
            continue;
        const std::uint32_t count = input->getFeatureCount();
        for (std::uint32_t kind : {0u, 1u, 2u, 4u, 5u, 6u}) {
            Holder<IFeatureArray> array;
            if (FAILED(input->getFeatureArray(kind, array.put())) || array->getCount() != count)
                std::abort();
        }
    }
    return 0;
}
