// A sample-set block as the disk cache hands it back: whatever the bytes,
// reading ends with a code, and an accepted set answers its lists inside its
// arrays and writes itself again, to bytes that read back and write the same.
#include "applications/core/streams/memory_stream.h"
#include "applications/core/streams/testing/round_trip_check.h"
#include "applications/mvs/fusion/sample_set.h"

#include <cstdint>
#include <cstdlib>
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
    Holder<ISampleSet> set;
    if (FAILED(readSampleSet(set.put(), stream.get())))
        return 0;
    const ImageList* lists = nullptr;
    std::uint64_t count = 0;
    if (FAILED(set->getLists(&lists, &count)))
        std::abort();
    for (std::uint64_t i = 0; i < count; ++i) {
        std::uint32_t pairs = 0, one = 0;
        if (FAILED(set->getListCount(lists[i].imageKey, 0, &pairs, &one)))
            std::abort();
        std::vector<Vector4f> points(pairs);
        std::vector<float> weights(pairs);
        SampleListHeader header;
        if (pairs && FAILED(set->getList(lists[i].imageKey, 0, pairs, 1, points.data(), weights.data(), &header)))
            std::abort();
    }
    testing::requireStableRoundTrip([&](IStream* out) { return set->writeSampleSet(out); },
                                    [](IStream* in, IStream* out) {
                                        Holder<ISampleSet> again;
                                        VM_RETURN_IF_FAILED(readSampleSet(again.put(), in));
                                        return again->writeSampleSet(out);
                                    });
    return 0;
}
