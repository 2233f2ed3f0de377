/*
 * Writes a georeferenced ortho raster as a KML document with a pyramid of image tiles, either into
 * the output's folder or into one KMZ archive. exportOrthoToKml first works out the size, corners
 * and names of the tiles in KmlLevels, then opens KmlOutput, encodes the tiles as the pyramid
 * delivers them, and writes the document last from the same records. KmlOutput::finish gives a KMZ
 * its final name; leaving early on an error drops the temporary archive instead.
 */
#include "applications/ortho/kml_export.h"

#include "applications/coordsys/coordinate_system.h"
#include "applications/core/base/memory.h"
#include "applications/core/containers/counted_buffer.h"
#include "applications/core/files/file_container.h"
#include "applications/core/files/zip_writer.h"
#include "applications/core/streams/file_stream.h"
#include "applications/document/ortho/ortho_raster_source.h"
#include "applications/document/ortho/ortho_sampler.h"
#include "applications/imaging/image/image_tile_pyramid.h"
#include "applications/imaging/image/imaging_helper.h"
#include "platform/file_io.h"
#include "platform/wide_text.h"

#include <cmath>
#include <new>

namespace vm {

namespace {

constexpr std::uint32_t kCreateForWriting = 4097;

// The tile records of every level, owned.
class KmlLevels {
public:
    // Copes with an init that stopped half way: the level array starts zeroed, so a level not
    // reached has null tiles and its records are passed over. Records are built by placement new,
    // so their destructors are called by hand before the block is freed.
    ~KmlLevels()
    {
        for (std::uint32_t l = 0; l < count_; ++l) {
            KmlLevel& level = levels_[l];
            const std::uint64_t n = std::uint64_t(level.across) * level.down;
            for (std::uint64_t i = 0; i < n && level.tiles; ++i)
                level.tiles[i].~KmlTileRecord();
            freeBlock(level.tiles);
        }
        freeBlock(levels_);
    }

    HRESULT init(ITilePyramid* pyramid)
    {
        const std::uint32_t count = pyramid->getLevelCount();
        levels_ = allocateZeroed<KmlLevel>(count);
        if (!levels_)
            return E_OUTOFMEMORY;
        // Set only once the array exists, because the destructor walks count_ levels.
        count_ = count;
        for (std::uint32_t l = 0; l < count; ++l) {
            TileCounts tiles{};
            pyramid->getLevelTiles(l, &tiles);
            // Multiplied in 64 bits, so the limit below sees the true count. An empty level is
            // refused too.
            const std::uint64_t n = std::uint64_t(tiles.across) * tiles.down;
            if (n == 0 || n > 0x7FFFFFFFu)
                return E_INVALIDARG;
            void* block = allocateBlock(saturatingBytes(n, sizeof(KmlTileRecord)));
            if (!block)
                return E_OUTOFMEMORY;
            auto* records = static_cast<KmlTileRecord*>(block);
            for (std::uint64_t i = 0; i < n; ++i)
                new (&records[i]) KmlTileRecord();
            // Stored after all its records are constructed, so the destructor never meets a level
            // that holds raw memory.
            levels_[l] = {tiles.across, tiles.down, records};
            total_ += n;
        }
        return S_OK;
    }

    KmlLevel* levels() { return levels_; }
    std::uint32_t count() const { return count_; }
    std::uint64_t totalTiles() const { return total_; }

private:
    KmlLevel* levels_ = nullptr;
    std::uint32_t count_ = 0;
    std::uint64_t total_ = 0;
};

// Returns a pointer into path, which lets callers subtract the two to get the folder's length.
// Both separators count: a/b\c.kml gives c.kml, and a path that ends in a separator gives an empty
// name.
const char16_t* fileNamePart(const char16_t* path)
{
    const char16_t* name = path;
    for (const char16_t* p = path; *p; ++p)
        if (*p == u'\\' || *p == u'/')
            name = p + 1;
    return name;
}

// The geographic corners of a tile: the projection's pixel points through
// its system and the common frame into WGS 84.
class TileBounds {
public:
    HRESULT init(IOrthoProjection* projection)
    {
        VM_RETURN_IF_FAILED(createOrthoSampler(projection, sampler_.put()));
        VM_RETURN_IF_FAILED(sampler_->GetCoordinateSystem(system_.put()));
        if (!system_)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(
            CreateCoordinateSystem(coordsys::kGpsSystemName, coordsys::kGpsSystemDefinition, gps_.put()));
        OrthoFrame frame{};
        VM_RETURN_IF_FAILED(projection->GetFrame(&frame));
        // All corners are taken at this one depth, half of the frame's, so terrain relief does not
        // shift a tile's bounds.
        depth_ = float(frame.depth * 0.5);
        return S_OK;
    }

    HRESULT lonLat(double column, double row, double* lon, double* lat)
    {
        const Vector3 world = sampler_->PixelToWorld(Vector3{column, row, double(depth_)});
        double p[3] = {world.x, world.y, world.z};
        // p is rewritten in place, from world position to the common frame and then to WGS 84. The
        // two calls cannot change places, since the second expects common coordinates.
        VM_RETURN_IF_FAILED(system_->transformPoints(1, p));
        VM_RETURN_IF_FAILED(gps_->transformPointsFromCommon(1, p));
        // An infinity or NaN from the transforms stops the export here instead of reaching a tile
        // record.
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]))
            return E_FAIL;
        *lon = p[0];
        *lat = p[1];
        return S_OK;
    }

    // Needs fullWidth and fullHeight from computeKmlTileSize already in the record, so that an
    // edge tile ends at the raster's border. Only the north-west and south-east corners are
    // transformed.
    HRESULT compute(std::uint32_t tileSize, std::uint32_t level, std::uint32_t column, std::uint32_t row,
                    KmlTileRecord& r)
    {
        // The tile's edge in full-resolution pixels: 256 at level 1 gives 512, so column 2 starts
        // at 1024.
        const double s = std::ldexp(double(tileSize), int(level));
        const double x = s * column;
        const double y = s * row;
        VM_RETURN_IF_FAILED(lonLat(x, y, &r.west, &r.north));
        return lonLat(x + r.fullWidth, y + r.fullHeight, &r.east, &r.south);
    }

private:
    Holder<IOrthoSampler> sampler_;
    Holder<ICoordinateSystem> system_;
    Holder<ICoordinateSystem> gps_;
    float depth_ = 0;
};

// Where the files go: the output's folder, or a ZIP archive written under a
// temporary name that `finish` moves over the output.
class KmlOutput {
public:
    // Releases the container, then the stream beneath it, and deletes the file last, so that no
    // holder here keeps it open. temporary_ is empty in folder mode and after a successful finish,
    // so only an unfinished archive is deleted.
    ~KmlOutput()
    {
        container_.reset();
        file_.reset();
        if (stringLength(temporary_))
            deleteFile(stringText(temporary_));
    }

    HRESULT open(const KmlExportSettings& settings)
    {
        if (settings.kmz) {
            VM_RETURN_IF_FAILED(setString(target_, settings.outputPath));
            // The temporary file lies beside the target, site.kmz.vmtmp for site.kmz, so an
            // existing archive stays untouched until the new one is complete.
            VM_RETURN_IF_FAILED(formatString(temporary_, u"%s.vmtmp", settings.outputPath));
            VM_RETURN_IF_FAILED(
                createFileStream(file_.put(), stringText(temporary_), kFileStreamWrite | kFileStreamCreate));
            return createZipWriter(container_.put(), file_.get(), kZip64WhenNeeded);
        }
        // The folder part without its last separator ("" for none).
        const char16_t* name = fileNamePart(settings.outputPath);
        // For maps/a.kml the folder part maps/ has length 5 and is cut to maps. A lone separator,
        // as in /a.kml, is kept, since cutting it would leave an empty name.
        const std::uint64_t length = std::uint64_t(name - settings.outputPath);
        StringHolder folder;
        VM_RETURN_IF_FAILED(setStringN(folder, settings.outputPath, length > 1 ? length - 1 : length));
        return createFolderContainer(container_.put(), stringText(folder));
    }

    IFileContainer* container() { return container_.get(); }

    // Call it once, after the last entry stream is released: container() is null afterwards.
    // Closing comes first because a ZIP archive's directory stands at its end, and both holders
    // are let go before the move so that it acts on a finished file.
    HRESULT finish()
    {
        VM_RETURN_IF_FAILED(container_->Close());
        container_.reset();
        file_.reset();
        if (!stringLength(temporary_))
            return S_OK;
        VM_RETURN_IF_FAILED(moveFileReplacing(stringText(temporary_), stringText(target_)));
        // Cleared only after the move has succeeded; until then the destructor still deletes the
        // temporary file.
        temporary_.reset();
        return S_OK;
    }

private:
    Holder<IStream> file_;
    Holder<IFileContainer> container_;
    StringHolder target_;
    StringHolder temporary_;
};

HRESULT encodeTile(IFileContainer* container, const KmlExportSettings& settings, const KmlTileRecord& record,
                   const GUID& pixelFormat, std::uint32_t stride, const void* pixels, ImagingHelper& helper)
{
    Holder<IStream> entry;
    VM_RETURN_IF_FAILED(container->CreateFile(stringText(record.imageName), kCreateForWriting, entry.put()));
    if (!entry)
        return E_FAIL;
    PROPBAG2 option{};
    option.pstrName = const_cast<char16_t*>(u"ImageQuality");
    VARIANT value{};
    value.vt = VT_R4;
    // The encoder option is a fraction, so a quality of 85 becomes 0.85.
    value.fltVal = float(settings.quality) / 100.0f;
    // Other formats, and a negative quality, get no option at all, which leaves the choice to the
    // encoder.
    const bool quality = settings.containerFormat == GUID_ContainerFormatJpeg && settings.quality >= 0;
    // The stride stays that of a full tile while width and height come from the record, so an edge
    // tile is cropped from the buffer without a copy.
    return helper.writeBitmapToStreamWithOptions(entry.get(), settings.containerFormat, pixelFormat, quality ? 1 : 0,
                                                 quality ? &option : nullptr, quality ? &value : nullptr, record.width,
                                                 record.height, stride, pixels);
}

} // namespace

HRESULT kmlBasePath(const char16_t* outputPath, StringHolder& base, StringHolder& baseName)
{
    if (!outputPath)
        return E_INVALIDARG;
    const char16_t* name = fileNamePart(outputPath);
    // Searching from the name on ignores dots in folders: maps.v2/site.kml gives base maps.v2/site
    // and baseName site. Only the last dot cuts, so a.b.kml keeps a.b, and a name without a dot is
    // kept whole.
    const char16_t* dot = nullptr;
    for (const char16_t* p = name; *p; ++p)
        if (*p == u'.')
            dot = p;
    const std::uint64_t length = dot ? std::uint64_t(dot - outputPath) : textLength(outputPath);
    VM_RETURN_IF_FAILED(setStringN(base, outputPath, length));
    return setStringN(baseName, name, length - std::uint64_t(name - outputPath));
}

void computeKmlTileSize(std::uint32_t width, std::uint32_t height, std::uint32_t tileSize, std::uint32_t level,
                        std::uint32_t column, std::uint32_t row, KmlTileRecord& record)
{
    // With width 1000, tileSize 256 and level 1, s is 512 and column 1 spans 512 to 1000, so
    // fullWidth is 488 and width 244. The tile must start inside the raster, or the unsigned
    // subtractions below wrap.
    const std::uint64_t s = std::uint64_t(tileSize) << level;
    const std::uint64_t right = s * (column + 1) < width ? s * (column + 1) : width;
    const std::uint64_t bottom = s * (row + 1) < height ? s * (row + 1) : height;
    record.fullWidth = std::uint32_t(right - s * column);
    record.fullHeight = std::uint32_t(bottom - s * row);
    record.width = record.fullWidth >> level;
    record.height = record.fullHeight >> level;
    // A sliver narrower than the level's step still shows one pixel.
    if (record.width == 0)
        record.width = 1;
    if (record.height == 0)
        record.height = 1;
}

HRESULT exportOrthoToKml(const KmlExportSettings& settings, IWICBitmapSource* rasterSource,
                         IWICBitmapSource* bitmapSource, IProgressReportCallback* progress)
{
    if (!rasterSource || !settings.outputPath || !*settings.outputPath || !settings.extension)
        return E_INVALIDARG;
    // A null list is fine as long as its count is zero.
    if (settings.gcpCount && !settings.gcps)
        return E_INVALIDARG;
    Holder<IWICBitmapSource> raster(rasterSource);
    Holder<IProgressReportCallback> heldProgress(progress);
    Holder<IOrthoRasterSource> orthoSource;
    VM_RETURN_IF_FAILED(raster.queryTo(orthoSource));
    Holder<IOrthoProjection> projection;
    VM_RETURN_IF_FAILED(orthoSource->getProjection(projection.put()));
    if (!projection->IsGeoreferenced())
        return E_INVALIDARG;
    TileBounds bounds;
    VM_RETURN_IF_FAILED(bounds.init(projection.get()));

    // A separate bitmap replaces only the pixels; the projection still comes from rasterSource, so
    // both must share one pixel grid.
    IWICBitmapSource* pixels = bitmapSource ? bitmapSource : rasterSource;
    Holder<ITilePyramid> pyramid;
    VM_RETURN_IF_FAILED(createTilePyramid(pyramid.put(), settings.tileSize, pixels));
    KmlLevels levels;
    VM_RETURN_IF_FAILED(levels.init(pyramid.get()));
    WICPixelFormatGUID pixelFormat{};
    VM_RETURN_IF_FAILED(pyramid->getPixelFormat(&pixelFormat));
    std::uint32_t width = 0, height = 0;
    VM_RETURN_IF_FAILED(pyramid->getSize(&width, &height));
    const std::uint32_t tileSize = pyramid->getTileSize();

    StringHolder base, baseName;
    VM_RETURN_IF_FAILED(kmlBasePath(settings.outputPath, base, baseName));
    const std::uint32_t topLevel = levels.count() - 1;

    // Every tile is named and placed before a file is made.
    for (std::uint32_t l = 0; l < levels.count(); ++l) {
        KmlLevel& level = levels.levels()[l];
        for (std::uint32_t r = 0; r < level.down; ++r)
            for (std::uint32_t c = 0; c < level.across; ++c) {
                KmlTileRecord& record = level.tiles[std::uint64_t(r) * level.across + c];
                // Has to precede bounds.compute, which reads the full extent stored here.
                computeKmlTileSize(width, height, tileSize, l, c, r, record);
                VM_RETURN_IF_FAILED(bounds.compute(tileSize, l, c, r, record));
                // base carries the folder, which is stripped again for the entry name. Level 0,
                // row 1, column 2 of site.kml with extension png becomes site_Tile_L0_1_2.png;
                // names put the row before the column, unlike the two calls above.
                StringHolder imagePath;
                VM_RETURN_IF_FAILED(
                    formatString(imagePath, u"%s_Tile_L%u_%u_%u.%s", stringText(base), l, r, c, settings.extension));
                VM_RETURN_IF_FAILED(setString(record.imageName, fileNamePart(stringText(imagePath))));
                VM_RETURN_IF_FAILED(formatString(record.tileName, u"%s_Tile_L%u_%u_%u", stringText(baseName), l, r, c));
            }
    }

    KmlOutput output;
    VM_RETURN_IF_FAILED(output.open(settings));
    {
        ImagingHelper helper;
        CountedBuffer<std::uint8_t> buffer;
        // Room for four bytes per pixel, matching the stride given to encodeTile. The one buffer
        // is refilled for each tile.
        const std::uint64_t tileBytes = std::uint64_t(tileSize) * tileSize * 4;
        VM_RETURN_IF_FAILED(buffer.reallocateFilled(tileBytes, 0));
        const std::uint64_t total = levels.totalTiles();
        std::uint64_t written = 0;
        for (;;) {
            std::uint32_t l = 0, c = 0, r = 0;
            VM_RETURN_IF_FAILED(pyramid->nextTile(&l, &c, &r, tileBytes, buffer.data()));
            const KmlLevel& level = levels.levels()[l];
            // The pyramid's indices address the record array, so they are checked against the
            // level's counts first.
            if (c >= level.across || r >= level.down)
                return E_UNEXPECTED;
            const KmlTileRecord& record = level.tiles[std::uint64_t(r) * level.across + c];
            VM_RETURN_IF_FAILED(
                encodeTile(output.container(), settings, record, pixelFormat, tileSize * 4, buffer.data(), helper));
            ++written;
            // A failure code from the callback ends the export, and output then drops an
            // unfinished archive.
            if (progress)
                VM_RETURN_IF_FAILED(progress->ReportProgress(std::uint32_t(written), std::uint32_t(total)));
            // Ends after the first tile of the top level, which relies on the pyramid delivering
            // that level last and as a single tile.
            if (l == topLevel)
                break;
        }
    }

    // Takes the extension .kml whatever the output's own is: site.kmz holds site.kml.
    StringHolder documentName;
    VM_RETURN_IF_FAILED(formatString(documentName, u"%s.kml", stringText(baseName)));
    {
        // The inner scope releases this stream before finish closes the container.
        Holder<IStream> entry;
        VM_RETURN_IF_FAILED(output.container()->CreateFile(stringText(documentName), kCreateForWriting, entry.put()));
        if (!entry)
            return E_FAIL;
        VM_RETURN_IF_FAILED(writeKmlDocument(entry.get(), stringText(baseName), levels.levels(), levels.count(),
                                             settings.gcps, settings.gcpCount));
    }
    return output.finish();
}

} // namespace vm
