// Damaged compressed blocks: the inflate stream and the block reader must
// answer with an error code, never crash or read out of bounds.
#include "applications/core/streams/compressed_streams.h"
#include "applications/core/streams/memory_stream.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vm;
    if (size < 2)
        return 0;
    // The first byte picks the item size and the read pattern.
    const std::uint32_t itemSize = 1u + (data[0] & 15u);
    const std::uint32_t chunk = 1u + (std::uint32_t(data[1]) * 97u);
    Holder<IStream> inner;
    if (FAILED(createMemoryStream(inner.put(), static_cast<std::uint32_t>(size - 2))))
        return 0;
    std::uint32_t put = 0;
    inner->Write(data + 2, static_cast<std::uint32_t>(size - 2), &put);
    inner->Seek(0, STREAM_SEEK_SET, nullptr);

    Holder<IInflateStream> reader;
    if (FAILED(createInflateStream(reader.put(), inner.get(), nullptr)))
        return 0;
    reader->SetItemSize(itemSize);
    std::vector<std::uint8_t> out(chunk);
    for (int i = 0; i < 64; ++i) {
        std::uint32_t got = 0;
        if (FAILED(reader->Read(out.data(), chunk, &got)) || got < chunk)
            break;
    }
    reader->ConfirmEnd();

    inner->Seek(0, STREAM_SEEK_SET, nullptr);
    std::vector<std::uint8_t> block(std::size_t(itemSize) * 300);
    readCompressedBlock(inner.get(), block.data(), itemSize, 300);
    return 0;
}
