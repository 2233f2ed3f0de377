// The work-list stream as the disk cache hands it back: whatever the bytes,
// loading ends with a code, and an accepted list answers its queries inside
// its arrays, saves to no more bytes than it was read from, and reads back
// from its save to save the same bytes again.
#include "applications/core/streams/memory_stream.h"
#include "applications/core/streams/testing/round_trip_check.h"
#include "applications/mvs/depthmaps/depth_map_work_list.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vm;
    if (size > (1u << 22))
        return 0;
    Holder<IStream> stream;
    if (FAILED(createMemoryStream(stream.put(), static_cast<std::uint32_t>(size))))
        return 0;
    std::uint32_t written = 0;
    if (size && FAILED(stream->Write(data, static_cast<std::uint32_t>(size), &written)))
        return 0;
    (void)stream->Seek(0, STREAM_SEEK_SET, nullptr);
    Holder<IDepthMapWorkList> list;
    if (FAILED(loadDepthMapWorkList(stream.get(), nullptr, nullptr, list.put())))
        return 0;
    std::uint64_t sink = 0;
    for (std::uint32_t i = 0; i < list->getItemCount(); ++i) {
        const std::uint32_t image = list->getItemImage(i);
        if (!list->getImageCamera(image))
            std::abort();
        for (std::uint32_t k = 0; const MvsCamera* camera = list->getNeighbourCamera(i, k); ++k)
            sink += camera->imageIndex;
        const std::uint32_t* items = nullptr;
        std::uint32_t count = 0;
        (void)list->getImageItems(image, &items, &count);
        for (std::uint32_t j = 0; j < count; ++j)
            if (!list->getItem(items[j]))
                std::abort();
        std::vector<std::uint32_t> result(list->getParams()->maxFilterNeighbours + 1);
        std::uint32_t found = 0;
        if (FAILED(list->selectNeighbourImages(i, static_cast<std::uint32_t>(result.size()), nullptr, nullptr,
                                               result.data(), &found)) ||
            found > result.size())
            std::abort();
    }
    Holder<IStream> again;
    if (FAILED(createPagedMemoryStream(again.put())) || FAILED(list->save(again.get())))
        return 0;
    STATSTG stat{};
    (void)again->Stat(&stat, STATFLAG_NONAME);
    if (stat.cbSize > size)
        std::abort();
    testing::requireStableRoundTrip([&](IStream* out) { return list->save(out); }, [](IStream* in, IStream* out) {
        Holder<IDepthMapWorkList> again;
        VM_RETURN_IF_FAILED(loadDepthMapWorkList(in, nullptr, nullptr, again.put()));
        return again->save(out);
    });
    (void)sink;
    return 0;
}
