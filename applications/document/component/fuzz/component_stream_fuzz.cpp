// The component readers on arbitrary bytes: the stream opened from memory
// (every version, the eager part of version 15), the same bytes as a data
// file loaded to the end (the lazy part of version 15), and the input table
// block on its own. Whatever loads must hold consistent arrays.
#include "applications/core/streams/testing/byte_stream.h"
#include "applications/document/component/component.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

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

const std::u16string& dataFile()
{
    static const std::u16string path = [] {
        const std::string narrow = "/tmp/component_stream_fuzz." + std::to_string(::getpid());
        return std::u16string(narrow.begin(), narrow.end());
    }();
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    {
        Holder<IStream> stream = testing::pagedStreamOver(data, size);
        Holder<IInputRecordTable> table;
        if (stream)
            (void)loadInputRecordTable(table.put(), stream.get());
    }
    {
        // The same bytes as a data file, so that a version-15 stream loads
        // its bulk from it.
        const std::string narrow(dataFile().begin(), dataFile().end());
        if (FILE* f = std::fopen(narrow.c_str(), "wb")) {
            if (size)
                std::fwrite(data, 1, size, f);
            std::fclose(f);
        }
        Holder<IComponent> component;
        if (FAILED(createEmptyComponent(component.put())))
            return 0;
        Holder<IUpdatableDataFile> storage;
        if (FAILED(component->QueryInterface(iidOf<IUpdatableDataFile>(), reinterpret_cast<void**>(storage.put()))))
            return 0;
        storage->SetFileName(dataFile().c_str());
        Holder<IStream> stream = testing::pagedStreamOver(data, size);
        if (stream && SUCCEEDED(storage->Load(stream.get())))
            checkLoaded(component.get());
    }
    return 0;
}
