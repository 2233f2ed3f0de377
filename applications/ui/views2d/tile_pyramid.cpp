/*
 * Builds the tiles of all pyramid levels in one pass over the source, without ever needing the
 * source pixels as a single block. buildTilePyramid reads a row, placeRow spreads it over the
 * level-0 tiles, and when a band is full downsampleBandToNextLevel carries it into the coarser
 * levels and allocates the next row. Reduction must come before writing, because writeFinishedRows
 * releases the tiles it has written. The state shared between bands sits in PyramidBuild, whose
 * owners free everything on an early return. At the end the image receives either the levels
 * themselves or, after a file was written, no levels.
 */
#include "applications/ui/views2d/tile_pyramid.h"

#include "applications/core/base/memory.h"
#include "applications/ui/views2d/deep_zoom_file.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace vm {

namespace {

// Ticks are nanoseconds, and ticksPerSecond has to agree with that unit because the time limits
// are computed from both.
class SteadyClock final : public TileBuildClock {
public:
    std::uint64_t ticks() override
    {
        return static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
                .count());
    }
    std::uint64_t ticksPerSecond() override { return 1000000000ull; }
};

// Frees the levels unless they were handed on.
struct LevelsOwner {
    TileLevel* levels = nullptr;
    std::uint32_t count = 0;
    ~LevelsOwner() { freeTileLevels(levels, count); }
    // Nulling the pointer is what stops the destructor from freeing levels that now belong to the
    // receiver; freeTileLevels ignores null.
    TileLevel* release()
    {
        TileLevel* taken = levels;
        levels = nullptr;
        return taken;
    }
};

struct RowBuffer {
    std::uint32_t* pixels = nullptr;
    ~RowBuffer() { freeBlock(pixels); }
};

HRESULT writeLevelRow(IStream* stream, const TileFileHeader& header, TileKind kind, TileLevel& level,
                      std::uint32_t levelIndex, std::uint32_t row, int quality)
{
    // Serves rows of up to 64 tiles, or 16384 pixels, without an allocation. Wider rows use a heap
    // block, which is why errors below are carried in hr to the single exit that frees it.
    TilePixels local[64];
    TilePixels* tiles = local;
    if (level.columns > 64) {
        tiles = static_cast<TilePixels*>(allocateBlock(saturatingBytes(level.columns, sizeof(TilePixels))));
        if (!tiles)
            return E_OUTOFMEMORY;
    }
    HRESULT hr = S_OK;
    for (std::uint32_t c = 0; c < level.columns && SUCCEEDED(hr); ++c) {
        ILoaderImage* tile = level.tile(row, c);
        std::uint32_t* pixels = nullptr;
        tiles[c] = TilePixels{};
        // A row can be written only while all its tiles are held, so an empty slot fails the write
        // instead of leaving a hole in the file.
        if (!tile)
            hr = E_UNEXPECTED;
        else if (SUCCEEDED(hr = tile->getSize(&tiles[c].width, &tiles[c].height)))
            hr = tile->getPixels(&pixels);
        tiles[c].pixels = pixels;
    }
    if (SUCCEEDED(hr))
        hr = writeTileRow(stream, header, kind, levelIndex, row, tiles, level.columns, quality);
    if (tiles != local)
        freeBlock(tiles);
    return hr;
}

} // namespace

// Counts levels by the smaller side until that side fits in one tile; the longer side may still
// span several. For 1000 x 3000 the smaller side needs 4 tiles, so the loop stops at 3 levels,
// with sides 1000, 500 and 250. No 32-bit side gives more than 25 levels, which stays within the
// 64-entry row counters and the shift limit in initTileLevels.
std::uint32_t tilePyramidLevelCount(std::uint32_t width, std::uint32_t height)
{
    const std::uint32_t side = std::min(width, height);
    if (!side)
        return 0;
    const std::uint64_t tiles = (std::uint64_t(side) + 255) >> 8;
    std::uint32_t levels = 1;
    while ((std::uint64_t(1) << (levels - 1)) < tiles)
        ++levels;
    return levels;
}

HRESULT allocateTileRow(TileLevel& level, std::uint32_t row)
{
    // A row past the end is a success, so the caller can ask for row + 1 after the last row
    // without a check.
    if (row >= level.rows || !level.tiles)
        return S_OK;
    for (std::uint32_t c = 0; c < level.columns; ++c) {
        ILoaderImage*& slot = level.tile(row, c);
        // Filled slots are kept with their pixels, so repeating the call allocates only what is
        // missing, also after a failure part way through the row.
        if (slot)
            continue;
        std::uint32_t w = 0;
        std::uint32_t h = 0;
        tileLevelTileSize(level, row, c, &w, &h);
        const HRESULT hr = createSharedArrayHolder(&slot, w, h);
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

// Rows of a level must arrive in ascending order. The target row exists because allocateLevels
// made row 0 of each level, and each later row is allocated when the one before it finishes.
HRESULT downsampleBandToNextLevel(ITiledImage* image, TileLevel* levels, std::uint32_t levelCount, std::uint32_t level,
                                  std::uint32_t row, std::uint32_t* completedRows)
{
    if (!image || !levels || level >= levelCount)
        return E_INVALIDARG;
    TileLevel& source = levels[level];
    // Counted before the check for a next level, so rows of the coarsest level are recorded too.
    // The maximum keeps the count from falling when an earlier row is passed again.
    if (completedRows)
        completedRows[level] = std::max(completedRows[level], row + 1);
    // Every level but the coarsest feeds the next one, whatever its own
    // number of tile rows or columns: a level of one tile row is not the
    // coarsest when the other side still needs halving.
    const std::uint32_t next = level + 1;
    const std::uint32_t e = row >> 1;
    if (next < levelCount && e < levels[next].rows) {
        TileLevel& target = levels[next];
        const std::uint32_t rowStart = (row & 1) ? kTileSide / 2 : 0;
        // Ignores a source column that has no target. A level 513 wide has columns of 256, 256 and
        // 1, the next is 256 wide with a single column, and so only 2 source columns are used.
        const std::uint32_t count = std::min(source.columns, 2 * target.columns);
        std::uint32_t lastSourceHeight = 0;
        std::uint32_t previousWidth = 0;
        std::uint32_t targetHeight = 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            ILoaderImage* from = source.tile(row, i);
            ILoaderImage* to = target.tile(e, i >> 1);
            std::uint32_t sw = 0;
            std::uint32_t sh = 0;
            std::uint32_t dw = 0;
            std::uint32_t dh = 0;
            std::uint32_t* sp = nullptr;
            std::uint32_t* dp = nullptr;
            // Two neighbouring source tiles share one target tile: the even column starts at 0 and
            // the odd one after the half-width of its left neighbour, normally 128.
            const std::uint32_t columnStart = (i & 1) ? previousWidth / 2 : 0;
            // The size checks keep the reduced block inside the target tile. A pair with a missing
            // tile, or one that does not fit, is passed over without failing the band.
            if (from && to && SUCCEEDED(from->getSize(&sw, &sh)) && SUCCEEDED(to->getSize(&dw, &dh)) &&
                SUCCEEDED(from->getPixels(&sp)) && SUCCEEDED(to->getPixels(&dp)) && columnStart + sw / 2 <= dw &&
                rowStart + sh / 2 <= dh) {
                // The third argument is what remains of a target row beside the reduced pixels: a
                // 256-wide source tile going into a 256-wide target leaves 128.
                image->downsample2x2(sw, sh, dw - sw / 2, sp, dp + std::uint64_t(rowStart) * dw + columnStart);
            }
            lastSourceHeight = sh;
            targetHeight = dh;
            previousWidth = sw;
        }
        if (rowStart + lastSourceHeight / 2 + 1 >= targetHeight) {
            const HRESULT hr = downsampleBandToNextLevel(image, levels, levelCount, next, e, completedRows);
            if (FAILED(hr))
                return hr;
        }
    }
    // Done last and for the source level, so a level gains its next row only when the current one
    // is finished.
    return allocateTileRow(source, row + 1);
}

namespace {

// The source of a build: the given bitmap, the service's whole image of
// the name, or the decoded file (then stamped with its last-write time).
HRESULT openPyramidSource(ITiledImage* image, const char16_t* name, ITileImageService* service,
                          IWICBitmapSource* source, Holder<IWICBitmapSource>& bitmap, std::uint64_t* stamp)
{
    *stamp = 0;
    // A given bitmap wins over the other sources and keeps stamp 0. Only the decoded file below
    // gets a stamp.
    bitmap.retain(source);
    if (!bitmap && service) {
        Holder<ILoaderImage> whole;
        // A failed lookup is not an error, since the file can still be decoded. Once an image is
        // found, though, a failure to wrap it ends the build. The detached reference is consumed
        // by createTileBitmapSource in either case.
        if (SUCCEEDED(service->getLoadedImage(name, 0, whole.put())) && whole) {
            const HRESULT hr = createTileBitmapSource(bitmap.put(), whole.detach());
            if (FAILED(hr))
                return hr;
        }
    }
    if (bitmap)
        return S_OK;
    HRESULT hr = image->decodeFile(name, bitmap.put());
    if (FAILED(hr))
        return hr;
    if (!bitmap)
        return E_FAIL;
    return readFileWriteStamp(name, stamp);
}

// One build's state between the bands.
struct PyramidBuild {
    ITiledImage* image = nullptr;
    TileKind kind = kTileKindColour;
    const char16_t* name = nullptr;
    IFileDiskCache* cache = nullptr;
    int quality0 = 0;
    int quality1 = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t levelCount = 0;
    std::uint64_t stamp = 0;
    LevelsOwner levels;
    std::uint32_t completedRows[64] = {};
    std::uint32_t writtenRows[64] = {};
    Holder<IStream> file;

    HRESULT allocateLevels()
    {
        levels.levels = allocTileLevels(levelCount);
        if (!levels.levels)
            return E_OUTOFMEMORY;
        levels.count = levelCount;
        HRESULT hr = initTileLevels(levels.levels, levelCount, width, height);
        // Row 0 is needed on all levels up front, because the first finished band may be reduced
        // through several of them at once. If anything fails, the owner already has pointer and
        // count and frees the part that was made.
        for (std::uint32_t l = 0; l < levelCount && SUCCEEDED(hr); ++l)
            hr = allocateTileRow(levels.levels[l], 0);
        return hr;
    }

    // Copies source row y into the level-0 tiles of its band.
    HRESULT placeRow(std::uint32_t y, const std::uint32_t* row, std::uint32_t* bandHeight)
    {
        TileLevel& level0 = levels.levels[0];
        const std::uint32_t band = y / kTileSide;
        for (std::uint32_t c = 0; c < level0.columns; ++c) {
            std::uint32_t w = 0;
            tileLevelTileSize(level0, band, c, &w, bandHeight);
            std::uint32_t* pixels = nullptr;
            ILoaderImage* tile = level0.tile(band, c);
            if (!tile || FAILED(tile->getPixels(&pixels)))
                return E_UNEXPECTED;
            std::memcpy(pixels + std::uint64_t(y % kTileSide) * w, row + std::uint64_t(c) * kTileSide,
                        std::size_t(w) * 4);
        }
        return S_OK;
    }

    // The stamp is part of the key, so it must be settled by openPyramidSource before this runs.
    HRESULT createFile()
    {
        TileFileHeader header = fileHeader();
        Holder<IUnknown> key;
        HRESULT hr = createTileCacheKey(key.put(), name, kind, stamp);
        if (SUCCEEDED(hr))
            hr = cache->createEntryStream(kTileFileCacheCategory, key.get(), kDiskCacheNoSubKey, file.put());
        if (SUCCEEDED(hr))
            hr = createTileFile(file.get(), header);
        return hr;
    }

    TileFileHeader fileHeader() const
    {
        TileFileHeader header;
        header.width = width;
        header.height = height;
        header.tileSize = kTileSide;
        header.levelCount = levelCount;
        // Marks the file as still being built; markTileFileComplete is called only after the last
        // band has been written.
        header.building = 1;
        header.sourceStamp = stamp;
        return header;
    }

    // Writes every row that is finished (the last band finishes all) and
    // frees it: in file mode only the rows still filling stay.
    HRESULT writeFinishedRows(bool lastBand)
    {
        const TileFileHeader header = fileHeader();
        for (std::uint32_t l = 0; l < levelCount; ++l) {
            TileLevel& level = levels.levels[l];
            const std::uint32_t upTo = lastBand ? level.rows : std::min(completedRows[l], level.rows);
            // writtenRows persists between calls, so each row is written once and in ascending
            // order within its level. It advances only after the write succeeded and the tiles
            // were released.
            for (; writtenRows[l] < upTo; ++writtenRows[l]) {
                const HRESULT hr = writeLevelRow(file.get(), header, kind, level, l, writtenRows[l],
                                                 l == 0 ? quality0 : quality1);
                if (FAILED(hr))
                    return hr;
                releaseTileLevelRow(level, writtenRows[l]);
            }
        }
        return S_OK;
    }
};

} // namespace

HRESULT buildTilePyramid(ITiledImage* image, std::uint32_t kind, const char16_t* name, ITileImageService* service,
                         IFileDiskCache* cache, int quality0, int quality1, IWICBitmapSource* source,
                         TileBuildClock* clock, TilePyramidReport* report, TilePyramidMode startMode)
{
    if ((kind != kTileKindColour && kind != kTileKindFloat) || !image || image->getKind() != kind)
        return E_INVALIDARG;
    SteadyClock steady;
    if (!clock)
        clock = &steady;
    PyramidBuild build;
    build.image = image;
    build.kind = static_cast<TileKind>(kind);
    build.name = name;
    build.cache = cache;
    build.quality0 = quality0;
    build.quality1 = quality1;

    Holder<IWICBitmapSource> bitmap;
    HRESULT hr = openPyramidSource(image, name, service, source, bitmap, &build.stamp);
    if (SUCCEEDED(hr))
        hr = bitmap->GetSize(&build.width, &build.height);
    if (FAILED(hr))
        return hr;
    // A tile file holds at most 1000000 pixels a side; refusing larger
    // sources here keeps every size product below far from 64-bit limits.
    const std::uint32_t width = build.width;
    const std::uint32_t height = build.height;
    if (!width || !height || width > kTilePyramidMaxSide || height > kTilePyramidMaxSide)
        return E_INVALIDARG;
    build.levelCount = tilePyramidLevelCount(width, height);
    hr = build.allocateLevels();
    if (FAILED(hr))
        return hr;

    const std::uint64_t start = clock->ticks();
    const std::uint64_t frequency = clock->ticksPerSecond();
    // A start mode of memory is treated like undecided, so only file can be forced by the caller.
    TilePyramidMode mode = startMode == TilePyramidMode::file ? startMode : TilePyramidMode::undecided;
    // Overrides the start mode. A 4000 x 3000 source needs a budget of at least 96000000 bytes to
    // avoid file mode here.
    if (service && service->getBudgetFifth() < std::uint64_t(8) * width * height)
        mode = TilePyramidMode::file;
    RowBuffer row;
    // Holds exactly one source row with no padding, matching the stride of width * 4 that
    // TileBitmapSource insists on. The side limit keeps that stride at 4000000 or less.
    row.pixels = static_cast<std::uint32_t*>(allocateBlock(saturatingBytes(width, 4)));
    if (!row.pixels)
        return E_OUTOFMEMORY;

    const std::uint32_t bands = build.levels.levels[0].rows;
    for (std::uint32_t y = 0; y < height; ++y) {
        const WICRect rect{0, static_cast<std::int32_t>(y), static_cast<std::int32_t>(width), 1};
        hr = bitmap->CopyPixels(&rect, width * 4, width * 4, reinterpret_cast<std::uint8_t*>(row.pixels));
        std::uint32_t bandHeight = 0;
        if (SUCCEEDED(hr))
            hr = build.placeRow(y, row.pixels, &bandHeight);
        if (FAILED(hr))
            return hr;
        // True until the last row of the band has been placed. With a height of 600 the bands end
        // at y = 255, 511 and 599, the last one being 88 rows high.
        if (y % kTileSide + 1 != bandHeight)
            continue;
        const std::uint32_t band = y / kTileSide;
        hr = downsampleBandToNextLevel(image, build.levels.levels, build.levelCount, 0, band, build.completedRows);
        if (FAILED(hr))
            return hr;
        // Decided once, after the first band, while all its tiles are still in memory, so a switch
        // to file mode loses no row. With nanosecond ticks, height 2560 and 60 ms for 256 rows,
        // the projection is 60000000 * 10000, above 1000000000 * 500, and file mode is chosen;
        // exactly 50 ms would keep it in memory. The 128-bit type prevents the product from
        // overflowing.
        if (mode == TilePyramidMode::undecided) {
            // The whole build projected from the rows read so far.
            const unsigned __int128 projected = static_cast<unsigned __int128>(clock->ticks() - start) *
                                                ((std::uint64_t(height) * 1000) / (y + 1));
            mode = projected > static_cast<unsigned __int128>(frequency) * 500 ? TilePyramidMode::file
                                                                               : TilePyramidMode::memory;
        }
        // Without a cache the tiles simply stay in memory, even in file mode; the report then
        // shows mode file with wroteTileFile false.
        if (mode != TilePyramidMode::file || !cache)
            continue;
        // The file is created with the first finished band, so an in-memory build never opens a
        // cache entry.
        if (!build.file && FAILED(hr = build.createFile()))
            return hr;
        if (FAILED(hr = build.writeFinishedRows(band + 1 == bands)))
            return hr;
    }
    const bool wroteFile = static_cast<bool>(build.file);
    if (wroteFile) {
        markTileFileComplete(build.file.get());
        // No levels are passed, which makes this a streamed image; what is left of the build's
        // levels is freed by their owner.
        setTiledImageContent(image, name, width, height, nullptr, 0);
    } else {
        // Ownership leaves the build here, so build.levels must not be used afterwards. The count
        // comes from build.levelCount, which is unaffected by the release.
        setTiledImageContent(image, name, width, height, build.levels.release(), build.levelCount);
    }
    // A fast in-memory build that still took over 50 ms is worth keeping.
    const std::uint64_t elapsed = clock->ticks() - start;
    if (service) {
        Holder<ILoaderImage> whole;
        const bool held = SUCCEEDED(service->getLoadedImage(name, 0, whole.put())) && whole;
        // Multiplying by 20 compares against a twentieth of a second. Nothing is added when the
        // service already holds a whole image of this name, or when the build ended in file mode.
        if (!held && mode == TilePyramidMode::memory && elapsed * 20 > frequency) {
            hr = service->addImageEntry(name, kind, image);
            if (FAILED(hr))
                return hr;
        }
    }
    // Filled only when the whole build succeeded; on an earlier return the caller's report keeps
    // its old values.
    if (report) {
        report->mode = mode;
        report->wroteTileFile = wroteFile;
        report->sourceStamp = build.stamp;
        report->levelCount = build.levelCount;
    }
    return S_OK;
}

} // namespace vm
