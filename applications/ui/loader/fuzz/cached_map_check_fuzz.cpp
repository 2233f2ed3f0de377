// Cached deep-zoom maps from outside: the check a map file passes before
// the loader uses it, run over arbitrary bytes under both kinds of
// pseudo-name (no file is looked up), then a tile read from what passed.
// Every answer must be a result code; the index scan must stay within the
// input and never allocate from an unchecked field.
#include "applications/core/streams/memory_stream.h"
#include "applications/ui/loader/deep_zoom_loading.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vm;
    ReadOnlyMemoryStream stream;
    initReadOnlyMemoryStream(stream);
    setReadOnlyMemoryStreamBuffer(stream, data, size);
    IStream* file = &stream;

    TileFileHeader header;
    const HRESULT scanned = scanCachedMapFile(file, &header);
    const bool intensity = isCachedMapValid(u"/scan.e57$intensity", file);
    const bool ortho = isCachedMapValid(u"*6D623283-6C09-4E2B-B249-691D9B765223_0.png$ortho", file);
    if (intensity != ortho || (intensity && FAILED(scanned)))
        __builtin_trap(); // the pseudo-names must agree, and only sound files pass
    if (FAILED(scanned))
        return 0;
    // One tile of the coarsest level and the first of the finest.
    const std::int16_t last = std::int16_t(header.levelCount - 1);
    for (std::int16_t level : {std::int16_t(0), last}) {
        Holder<ILoaderImage> tile;
        (void)readDeepZoomTile(file, size && (data[size - 1] & 1) ? kTileKindFloat : kTileKindColour, level, 0, 0,
                               tile.put());
    }
    return 0;
}
