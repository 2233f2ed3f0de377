// Feeds arbitrary bytes to the raster-grid reader, reads a few tiles one by
// one and then loads the whole grid.
#include "applications/core/streams/memory_stream.h"
#include "applications/imaging/scans/raster_grid.h"

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vm;
    Holder<IStream> stream;
    if (FAILED(createMemoryStream64(stream.put(), size)))
        return 0;
    if (size)
        std::memcpy(static_cast<MemoryStreamBase*>(stream.get())->block().data(), data, size);
    Holder<IRasterGrid> grid;
    if (FAILED(readRasterGrid(grid.put(), stream.get())))
        return 0;
    for (std::uint32_t i = 0; i < 4; ++i) {
        Holder<IRasterGridTile> tile;
        RasterTileRect rect{};
        if (FAILED(grid->readTile(i, tile.put())) || FAILED(tile->getRect(&rect)))
            continue;
        std::vector<RasterSample> samples(rect.sampleCount);
        (void)tile->copySamples(samples.size(), samples.data());
    }
    (void)grid->loadAllTiles();
    return 0;
}
