// A sample-pyramid block as the disk cache hands it back: every level read
// ends with a code, and an accepted level's pairs and lists stay inside it.
#include "applications/core/streams/memory_stream.h"
#include "applications/mvs/fusion/sample_pyramid_file.h"

#include <cstdint>
#include <cstdlib>

// Tries levels 0 to 3 on the same bytes, each independent of the others: a refused level moves on
// to the next, while a stream that cannot be set up ends the run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vm;
    if (size > (1u << 22))
        return 0;
    for (std::uint32_t level = 0; level < 4; ++level) {
        Holder<IStream> stream;
        if (FAILED(createMemoryStream(stream.put(), static_cast<std::uint32_t>(size))))
            return 0;
        std::uint32_t written = 0;
        if (size && FAILED(stream->Write(data, static_cast<std::uint32_t>(size), &written)))
            return 0;
        (void)stream->Seek(0, STREAM_SEEK_SET, nullptr);
        Holder<ISampleLevel> read;
        // detach hands the holder's reference to the reader, which is why the stream is built anew
        // for each level.
        if (FAILED(readSampleLevel(read.put(), level, stream.detach())))
            continue;
        const LevelPosition* positions = nullptr;
        const ObservationPair* pairs = nullptr;
        const ImageList* lists = nullptr;
        std::uint64_t p = 0, q = 0, r = 0;
        // Once a level has been accepted its getters have no excuse to fail, so a failure here
        // aborts.
        if (FAILED(read->getLevelPositions(&positions, &p)) || FAILED(read->getLevelPairs(&pairs, &q)) ||
            FAILED(read->getLevelLists(&lists, &r)))
            std::abort();
        for (std::uint64_t i = 0; i < q; ++i)
            if (pairs[i].pointIndex >= p)
                std::abort();
        // With q = 10, a list of 4 pairs from 6 passes and one from 7 aborts.
        for (std::uint64_t i = 0; i < r; ++i)
            if (std::uint64_t(lists[i].firstPair) + lists[i].pairCount > q)
                std::abort();
    }
    return 0;
}
