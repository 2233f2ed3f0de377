// `vmprobe raster-grid write|read`: raster grids from outside. `write`
// makes a grid whose samples tell where they are; `read` reads every tile
// on its own, then loads the whole grid, and prints what both gave.
#include "applications/imaging/scans/raster_grid.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_files.h"

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

using vm::Holder;

// Adds the bytes as unsigned values. The sum does not depend on their order, so tiles visited one
// after another can be compared with the same samples laid out row by row.
std::uint64_t byteSum(const void* data, std::uint64_t size)
{
    std::uint64_t sum = 0;
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::uint64_t i = 0; i < size; ++i)
        sum += p[i];
    return sum;
}

// Accepts a whole decimal number up to 2^32 - 1 and leaves `out` untouched on failure. A value too
// large for strtoull comes back as its maximum and so fails the range test too.
bool parseUnsigned(const char* text, std::uint32_t* out)
{
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text, &end, 10);
    // An empty text needs its own test, because strtoull then stops at the terminating null just
    // as it does after a good number. `12x` fails because the parse stops at the x.
    if (!*text || *end || v > 0xFFFFFFFFull)
        return false;
    *out = std::uint32_t(v);
    return true;
}

// Creates the grid, fills its samples in place through the pointer from getSamples and then writes
// it out. argv still starts with the command name, so OUT is argv[2] and a full call has seven
// arguments.
int writeGrid(int argc, char** argv)
{
    std::uint32_t w = 0, h = 0;
    char* endW = nullptr;
    char* endH = nullptr;
    if (argc != 7 || !parseUnsigned(argv[3], &w) || !parseUnsigned(argv[4], &h)) {
        std::fputs("usage: vmprobe raster-grid write OUT W H CW CH\n", stderr);
        return 2;
    }
    const float cw = std::strtof(argv[5], &endW);
    const float ch = std::strtof(argv[6], &endH);
    if (*endW || *endH) {
        std::fputs("vmprobe: raster-grid: cell sizes must be numbers\n", stderr);
        return 2;
    }
    Holder<vm::IRasterGrid> grid;
    HRESULT hr = vm::createRasterGrid(grid.put(), w, h, cw, ch, vm::RangeDescriptor{});
    if (FAILED(hr)) {
        reportFailure("creating the grid for", argv[2], hr);
        return 1;
    }
    std::uint32_t gw = 0, gh = 0;
    vm::RasterSample* samples = nullptr;
    (void)grid->getSamples(&gw, &gh, &samples);
    // Samples lie row by row. The one at x = 3, y = 512 gets 3 + 512/1024 = 3.5 and 3 * 65536 +
    // 512 = 197120. From y = 1024 on the float repeats that of a higher column, as (3, 1024) and
    // (4, 0) both give 4, but the integer still differs, 197632 against 262144.
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x)
            samples[std::uint64_t(y) * w + x] = {float(x) + float(y) / 1024.0f, x * 65536u + y};
    hr = writeFileSafely(argv[2], [&](IStream* stream) { return grid->writeRasterGrid(stream); });
    if (FAILED(hr)) {
        reportFailure("writing", argv[2], hr);
        return 1;
    }
    return 0;
}

int readGrid(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: vmprobe raster-grid read IN\n", stderr);
        return 2;
    }
    // Declared before the grid, so the grid's holder is destroyed first and the stream's reference
    // lasts through the tile reads.
    Holder<IStream> stream;
    if (!openForReading(argv[2], stream))
        return 1;
    Holder<vm::IRasterGrid> grid;
    HRESULT hr = vm::readRasterGrid(grid.put(), stream.get());
    if (FAILED(hr)) {
        reportFailure("reading", argv[2], hr);
        return 1;
    }
    std::uint32_t tilesX = 0, tilesY = 0;
    grid->getTileCounts(&tilesX, &tilesY);
    std::string tiles;
    std::uint64_t tileSum = 0;
    std::vector<vm::RasterSample> buffer;
    // Widened first, so the product of two 32-bit tile counts cannot wrap.
    const std::uint64_t count = std::uint64_t(tilesX) * tilesY;
    for (std::uint64_t i = 0; i < count; ++i) {
        Holder<vm::IRasterGridTile> tile;
        vm::RasterTileRect r{};
        hr = grid->readTile(std::uint32_t(i), tile.put());
        if (SUCCEEDED(hr))
            hr = tile->getRect(&r);
        if (SUCCEEDED(hr)) {
            // One buffer serves all tiles and is resized to the exact sample count, which
            // copySamples also receives as its capacity.
            buffer.resize(r.sampleCount);
            hr = tile->copySamples(buffer.size(), buffer.data());
        }
        if (FAILED(hr)) {
            reportFailure("reading a tile of", argv[2], hr);
            return 1;
        }
        tileSum += byteSum(buffer.data(), std::uint64_t(r.sampleCount) * sizeof(vm::RasterSample));
        // Large enough for the longest entry: five numbers of ten digits, separators and brackets
        // take 62 characters, plus the terminating null.
        char entry[96];
        std::snprintf(entry, sizeof entry, "%s[%" PRIu32 ", %" PRIu32 ", %" PRIu32 ", %" PRIu32 ", %" PRIu32 "]",
                      i ? ", " : "", r.sampleCount, r.x0, r.y0, r.x1, r.y1);
        tiles += entry;
    }
    hr = grid->loadAllTiles();
    std::uint32_t w = 0, h = 0;
    vm::RasterSample* samples = nullptr;
    if (SUCCEEDED(hr))
        hr = grid->getSamples(&w, &h, &samples);
    if (FAILED(hr)) {
        reportFailure("loading", argv[2], hr);
        return 1;
    }
    // One line of JSON. `sum` covers the samples of the loaded grid and `tileSum` those copied
    // tile by tile; they agree when both ways give the same bytes and each sample belongs to
    // exactly one tile.
    std::printf("{\"width\": %" PRIu32 ", \"height\": %" PRIu32 ", \"tilesX\": %" PRIu32 ", \"tilesY\": %" PRIu32
                ", \"tiles\": [%s], \"sum\": %" PRIu64 ", \"tileSum\": %" PRIu64 "}\n",
                w, h, tilesX, tilesY, tiles.c_str(), byteSum(samples, std::uint64_t(w) * h * sizeof(vm::RasterSample)),
                tileSum);
    return 0;
}

} // namespace

int runRasterGrid(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "write") == 0)
        return writeGrid(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "read") == 0)
        return readGrid(argc, argv);
    std::fputs("usage: vmprobe raster-grid write OUT W H CW CH | raster-grid read IN\n", stderr);
    return 2;
}

} // namespace vmprobe
