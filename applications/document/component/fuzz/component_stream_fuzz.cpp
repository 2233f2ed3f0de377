// The component readers on arbitrary bytes: the stream opened from memory
// (every version, the eager part of version 15), the same bytes as a data
// file loaded to the end (the lazy part of version 15), and the input table
// block on its own. Whatever loads must hold consistent arrays, and must
// come back the same when it is saved and read again.
#include "applications/core/streams/testing/byte_stream.h"
#include "applications/core/streams/testing/round_trip_check.h"
#include "applications/document/component/component.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using namespace vm;

void checkLoaded(IComponent* component)
{
    TrackPoint* points = nullptr;
    TrackPoint* refs = nullptr;
    PointObservation* obs = nullptr;
    CameraRecord* cameras = nullptr;
    std::int32_t np = 0, nr = 0, no = 0, nc = 0;
    if (FAILED(component->getPoints(&points, &np)) || FAILED(component->getReferencePoints(&refs, &nr)) ||
        FAILED(component->getObservations(&obs, &no)) || FAILED(component->getCameras(&cameras, &nc)))
        return;
    // Every point's observations lie inside the array and name a camera.
    std::int64_t total = 0;
    for (std::int32_t i = 0; i < np + nr; ++i) {
        const TrackPoint& p = i < np ? points[i] : refs[i - np];
        for (std::uint32_t k = 0; k < p.observationCount; ++k)
            if (p.observations[k].cameraIndex >= static_cast<std::uint32_t>(nc))
                std::abort();
        total += p.observationCount;
    }
    if (total != no)
        std::abort();
}

// The bytes become the data file `path` and are loaded from it as a project
// opens a component: the eager part from the stream, the rest on first use.
HRESULT loadFromDataFile(const std::uint8_t* data, std::size_t size, const std::u16string& path,
                         Holder<IComponent>& out)
{
    VM_RETURN_IF_FAILED(testing::writeWholeFile(path, data, size));
    Holder<IComponent> component;
    VM_RETURN_IF_FAILED(createEmptyComponent(component.put()));
    Holder<IUpdatableDataFile> storage;
    VM_RETURN_IF_FAILED(component->QueryInterface(iidOf<IUpdatableDataFile>(), reinterpret_cast<void**>(storage.put())));
    VM_RETURN_IF_FAILED(storage->SetFileName(path.c_str()));
    Holder<IStream> stream = testing::pagedStreamOver(data, size);
    if (!stream)
        return E_OUTOFMEMORY;
    VM_RETURN_IF_FAILED(storage->Load(stream.get()));
    out = component;
    return S_OK;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    {
        Holder<IStream> stream = testing::pagedStreamOver(data, size);
        Holder<IInputRecordTable> table;
        if (stream && SUCCEEDED(loadInputRecordTable(table.put(), stream.get())))
            testing::requireStableRoundTrip([&](IStream* out) { return table->writeInputRecordTable(out); },
                                            [](IStream* in, IStream* out) {
                                                Holder<IInputRecordTable> again;
                                                VM_RETURN_IF_FAILED(loadInputRecordTable(again.put(), in));
                                                return again->writeInputRecordTable(out);
                                            });
    }
    {
        // The same bytes as a data file, so that a version-15 stream loads
        // its bulk from it; what loads is saved in the current version and
        // that file read again the same way.
        Holder<IComponent> component;
        if (FAILED(loadFromDataFile(data, size, testing::scratchFile("component_stream_fuzz"), component)))
            return 0;
        checkLoaded(component.get());
        testing::requireStableRoundTrip([&](IStream* out) { return component->saveToStream(out); },
                                        [](IStream* in, IStream* out) {
                                            const auto saved = testing::bytesOf(in);
                                            Holder<IComponent> again;
                                            VM_RETURN_IF_FAILED(
                                                loadFromDataFile(saved.data(), saved.size(),
                                                                 testing::scratchFile("component_stream_fuzz.saved"),
                                                                 again));
                                            return again->saveToStream(out);
                                        });
    }
    return 0;
}
