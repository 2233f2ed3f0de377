// The alignment component's readers on arbitrary bytes: the 'TBRE'
// extension on its own, the 'TBRD' feature-data block and its exact copy,
// and the whole component stream loaded as an alignment component from a
// data file. Whatever loads must answer its accessors within its counts,
// and the feature data and the whole component must come back the same when
// they are saved and read again.
#include "applications/core/streams/testing/byte_stream.h"
#include "applications/core/streams/testing/round_trip_check.h"
#include "applications/document/component/alignment_component.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using namespace vm;

void touchExtension(IComponent* component)
{
    Holder<IAlignmentComponent> extension;
    Holder<IAlignmentComponentSetup> setup;
    if (FAILED(component->QueryInterface(iidOf<IAlignmentComponent>(), reinterpret_cast<void**>(extension.put()))) ||
        FAILED(component->QueryInterface(iidOf<IAlignmentComponentSetup>(), reinterpret_cast<void**>(setup.put()))))
        std::abort();
    for (std::uint32_t i = 0; i <= setup->getRunTextCount(); ++i)
        (void)extension->getRunText(i);
    GroupRecord* g = nullptr;
    for (std::uint32_t i = 0; i < setup->getGroupRecordCount(); ++i)
        if (FAILED(extension->getGroupRecord(i, &g)) || g->index == 0x5A5A5A5A)
            break;
    ControlPointRecord record;
    const char16_t* name = nullptr;
    for (std::uint32_t i = 0; i <= setup->getControlPointCount(); ++i)
        (void)extension->getControlPointRecord(i, &record, &name);
    const char16_t *a = nullptr, *b = nullptr;
    for (std::uint32_t i = 0; i <= extension->getTextPairCount(); ++i)
        (void)extension->getTextPair(i, &a, &b);
}

// The bytes become the data file `path`, loaded as a component file is
// opened; the feature data stay in it until a save needs them.
HRESULT loadFromDataFile(const std::uint8_t* data, std::size_t size, const std::u16string& path,
                         Holder<IComponent>& out)
{
    VM_RETURN_IF_FAILED(testing::writeWholeFile(path, data, size));
    return loadComponentFile(path.c_str(), out.put());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    {
        Holder<IComponent> component;
        if (SUCCEEDED(createAlignmentComponentLocked(component.put()))) {
            Holder<IStream> stream = testing::pagedStreamOver(data, size);
            if (stream && SUCCEEDED(component->readExtension(stream.get())))
                touchExtension(component.get());
        }
    }
    {
        Holder<IStream> stream = testing::pagedStreamOver(data, size);
        Holder<IFeatureDataReader> reader;
        if (stream && SUCCEEDED(createFeatureDataReader(reader.put(), stream.get()))) {
            FeatureKeypoint* k = nullptr;
            std::uint8_t* d = nullptr;
            std::uint64_t count = 0;
            std::int32_t descriptorSize = 0;
            if (FAILED(reader->getFeatureData(&k, &d, &count, &descriptorSize)))
                std::abort();
            volatile std::uint8_t sink = 0;
            if (count)
                sink = sink + k[count - 1].bytes[23];
            if (count && descriptorSize > 0)
                sink = sink + d[count * std::uint64_t(descriptorSize) - 1];
            testing::requireStableRoundTrip([&](IStream* out) { return reader->writeFeatureDataBlock(out); },
                                            [](IStream* in, IStream* out) {
                                                Holder<IFeatureDataReader> again;
                                                VM_RETURN_IF_FAILED(createFeatureDataReader(again.put(), in));
                                                return again->writeFeatureDataBlock(out);
                                            });
        }
    }
    {
        Holder<IStream> source = testing::pagedStreamOver(data, size);
        Holder<IStream> copy;
        if (source && SUCCEEDED(createPagedMemoryStream(copy.put())))
            (void)copyFeatureDataBlock(source.get(), copy.get());
    }
    {
        Holder<IComponent> component;
        if (SUCCEEDED(loadFromDataFile(data, size, testing::scratchFile("alignment_component_fuzz"), component))) {
            touchExtension(component.get());
            testing::requireStableRoundTrip([&](IStream* out) { return component->saveToStream(out); },
                                            [](IStream* in, IStream* out) {
                                                const auto saved = testing::bytesOf(in);
                                                Holder<IComponent> again;
                                                VM_RETURN_IF_FAILED(loadFromDataFile(
                                                    saved.data(), saved.size(),
                                                    testing::scratchFile("alignment_component_fuzz.saved"), again));
                                                return again->saveToStream(out);
                                            });
        }
    }
    return 0;
}
