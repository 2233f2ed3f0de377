// A cell-grid block as the disk cache hands it back: whatever the bytes,
// both readers end with a code, and what they accept stays inside its
// arrays.
#include "applications/core/streams/memory_stream.h"
#include "applications/mvs/fusion/cell_grid_file.h"

#include <cstdint>
#include <cstdlib>

// Each reader gets its own memory stream filled with the same input. A failed read is an accepted
// end and the function returns 0; abort is kept for data that a reader accepted although an index
// in it is out of range.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vm;
    // Inputs of up to 4194304 bytes pass, so the casts of size to 32 bits below lose nothing.
    if (size > (1u << 22))
        return 0;
    auto streamOf = [&](Holder<IStream>& stream) {
        if (FAILED(createMemoryStream(stream.put(), static_cast<std::uint32_t>(size))))
            return false;
        std::uint32_t written = 0;
        // An empty input skips the write and still reaches the readers as an empty stream.
        if (size && FAILED(stream->Write(data, static_cast<std::uint32_t>(size), &written)))
            return false;
        return SUCCEEDED(stream->Seek(0, STREAM_SEEK_SET, nullptr));
    };
    Holder<IStream> stream;
    if (!streamOf(stream))
        return 0;
    SampleSetData whole;
    if (SUCCEEDED(readCellGridBlock(stream.get(), whole))) {
        for (std::uint64_t k = 0; k < whole.lists.size(); ++k) {
            const ImageList& list = whole.lists.data()[k];
            for (std::uint32_t i = 0; i < list.pairCount; ++i)
                if (whole.pairs.data()[list.firstPair + i].pointIndex >= whole.points.size())
                    std::abort();
        }
    }
    // A new stream, so the query does not depend on where the first reader stopped.
    if (!streamOf(stream))
        return 0;
    CellGridQueryResult result;
    if (SUCCEEDED(queryCellGridBlock(stream.get(), {-1e30f, -1e30f, -1e30f, 0}, {1e30f, 1e30f, 1e30f, 0}, result))) {
        for (std::uint64_t i = 0; i < result.points.size(); ++i) {
            const QueryPoint& q = result.points.data()[i];
            // Added in 64 bits, since a 32-bit sum could wrap to a small number and pass. A sum
            // equal to the size is valid: the range then ends with the last reference.
            if (std::uint64_t(q.firstReference) + q.referenceCount > result.references.size())
                std::abort();
        }
        for (std::uint64_t i = 0; i < result.references.size(); ++i)
            if (result.references.data()[i] >= result.lists.size())
                std::abort();
    }
    return 0;
}
