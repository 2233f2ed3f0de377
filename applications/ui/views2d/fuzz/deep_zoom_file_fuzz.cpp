// Deep-zoom tile files from outside: the header, the index entries and the
// tiles they point at, decoded as colour and as float with the alpha mode
// applied. Every answer must be a result code; nothing may read outside
// the input or allocate from an unchecked field.
#include "applications/core/streams/memory_stream.h"
#include "applications/ui/views2d/deep_zoom_file.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vm;
    ReadOnlyMemoryStream stream;
    initReadOnlyMemoryStream(stream);
    setReadOnlyMemoryStreamBuffer(stream, data, size);
    IStream* file = &stream;

    TileFileHeader header;
    if (FAILED(readDeepZoomMapHeader(file, &header)))
        return 0;
    bool complete = false;
    std::uint64_t stamp = 0;
    (void)isTileFileComplete(file, &complete);
    (void)readTileFileStamp(file, &stamp);

    std::vector<std::uint32_t> pixels(std::size_t(header.tileSize) * header.tileSize);
    // A few tiles of every level, and one just outside each level, keep
    // one input's work small.
    int decoded = 0;
    for (std::uint32_t level = 0; level < header.levelCount && level < 12; ++level) {
        const std::uint32_t rows = tileLevelRows(header, level), columns = tileLevelColumns(header, level);
        for (std::uint32_t row = 0; row <= rows && row < 2; ++row)
            for (std::uint32_t column = 0; column <= columns && column < 2; ++column) {
                std::uint32_t mode = 0, length = 0;
                std::uint64_t alphaOffset = 0;
                if (FAILED(readTileEntry(file, level, row, column, &mode, &length, &alphaOffset)) || decoded >= 4)
                    continue;
                ++decoded;
                TileRead read;
                (void)readTilePixels(
                    file, mode == kTileAlphaOpaque && (data[size - 1] & 1) ? kTileKindFloat : kTileKindColour, level,
                    row, column, pixels.data(), pixels.size(), &read);
            }
    }
    return 0;
}
