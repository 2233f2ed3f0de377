// vmprobe ortho-doc: ortho documents in a real project file (one made with
// `project-file create`). `add` opens PROJECT with both phases of the open
// command, attaches a document around a fixture's projection (or one
// without layers) to component 0 and saves; `edit` changes the first ortho
// document and saves; `dump` prints every component's ortho documents.
// Every run is a new headless session with a cache folder of its own.
#include "applications/core/streams/stream_copy.h"
#include "applications/document/model/model_document.h"
#include "applications/document/ortho/ortho_document.h"
#include "applications/document/ortho/ortho_sampler.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_json.h"
#include "tools/vmprobe/probe_ortho.h"
#include "tools/vmprobe/probe_project_session.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

using vm::Holder;

// The session with PROJECT open, closed at the end of the run.
struct OpenProject {
    ProjectSession session;
    // Runs on every return path, so an early return after a failure needs no cleanup of its own.
    // Declare the OpenProject before any holder of project objects: locals are destroyed in
    // reverse order, so those holders let go before the session stops.
    ~OpenProject() { session.stop(); }

    // Component 0 with its entry and id.
    HRESULT firstComponent(Holder<vm::ComponentEntry>& entry, Holder<vm::IComponent>& component, GUID& id)
    {
        VM_RETURN_IF_FAILED(session.entry(0, entry.put()));
        VM_RETURN_IF_FAILED(entry->getComponent(component.put()));
        return component->getId(&id);
    }

    // Every component's ortho documents, in component and list order.
    HRESULT orthos(std::vector<Holder<vm::IOrthoDocument>>& out)
    {
        // Documents are appended to out, which is not cleared first. On a failure the ones found
        // so far stay in it, so callers must check the result before using the list.
        for (std::int32_t c = 0; c < session.context->getComponentCount(); ++c) {
            Holder<vm::ComponentEntry> entry;
            VM_RETURN_IF_FAILED(session.entry(c, entry.put()));
            for (std::uint32_t k = 0; k < entry->getOrthoProjectionCount(); ++k) {
                Holder<vm::IOrthoDocument> ortho;
                VM_RETURN_IF_FAILED(entry->getOrthoDocument(k, ortho.put()));
                // The copied holder gives the list a reference of its own, which outlives the
                // loop's local one.
                out.push_back(ortho);
            }
        }
        return S_OK;
    }
};

int fail(const char* what, HRESULT hr)
{
    std::fprintf(stderr, "vmprobe ortho-doc: %s failed (0x%08X)\n", what, static_cast<unsigned>(hr));
    std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
    return 1;
}

// A projection of one pixel in one tile without layers.
HRESULT bareProjection(const GUID& id, const GUID& component, vm::IOrthoProjection** out)
{
    vm::OrthoProjectionRecord record;
    vm::OrthoProjectionHeader& h = record.header;
    // One tile of one pixel covers the whole projection, so the tile further down can simply take
    // over the projection's frame.
    h.tileWidth = h.tileHeight = h.tilesAcross = h.tilesDown = 1;
    h.projectionId = id;
    h.sourceModelId = component;
    h.rotation = vm::Matrix3::identity();
    h.similarity = vm::SimilarityTransform::identity();
    // The second row points along negative Y, so pixel rows run downwards while Y grows upwards.
    // rasterProjection uses the same rows.
    const vm::Vector3 rows[3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}};
    vm::buildOrthoFrame({0, 0, 0}, rows, 1, 1, 0.05, 0.05, h.frame);
    h.frame.width = h.frame.height = 1;
    h.frame.depth = 1;
    vm::OrthoTileRecord tile;
    tile.header.frame = h.frame;
    Holder<vm::IOrthoTile> made;
    VM_RETURN_IF_FAILED(vm::createOrthoTileFromLayers(tile, nullptr, nullptr, nullptr, nullptr, made.put()));
    // The array holds plain pointers; made keeps the tile alive until the assembly call has
    // returned.
    vm::IOrthoTile* tiles[1] = {made.get()};
    return vm::assembleOrthoProjection(record, tiles, nullptr, out);
}

// The fixture's projection read against the project's cache, its layer
// entries imported there first.
HRESULT importedProjection(const std::string& source, vm::IFileDiskCache* cache, vm::IOrthoProjection** out)
{
    Holder<vm::IFileDiskCache> own;
    VM_RETURN_IF_FAILED(openFixtureCache(source, own.put()));
    Holder<vm::IOrthoProjection> original;
    VM_RETURN_IF_FAILED(loadFixtureProjection(source, own.get(), original.put()));
    // Cache entries are looked up by layer code together with an object. The same key is used for
    // reading from the fixture's cache and for writing to the project's, so both calls mean the
    // same projection.
    Holder<IUnknown> key;
    VM_RETURN_IF_FAILED(original.queryTo(key));
    const struct {
        std::uint32_t code;
        bool present;
    } entries[2] = {{vm::kOrthoFirstLayerItem, original->HasColorLayer() != 0},
                    {vm::kOrthoSecondLayerItem, original->HasDepthLayer() != 0}};
    for (const auto& entry : entries) {
        // A layer the projection lacks is skipped; otherwise asking for its file could fail the
        // whole import.
        if (!entry.present)
            continue;
        char16_t name[1024];
        // The name found in the fixture's cache is handed to the project's cache as the file to
        // import, so the fixture's cache has to stay open until the loop is done. 1024 must match
        // the size of name.
        VM_RETURN_IF_FAILED(own->getFileName(entry.code, key.get(), 0, false, 1024, name));
        VM_RETURN_IF_FAILED(cache->putFile(entry.code, key.get(), 0, name));
    }
    original.reset();
    (void)own->close();
    // The projection is read a second time because the first one was loaded against the fixture's
    // own cache, which is closed by now. The one returned works on the project's cache.
    return loadFixtureProjection(source, cache, out);
}

// Takes exactly four numbers separated by commas, such as "1,2.5,3,4". A missing number, a fifth
// one or trailing text is refused, and out may then be partly written.
bool parseVolumes(const char* text, double out[4])
{
    char* end = nullptr;
    for (int k = 0; k < 4; ++k) {
        out[k] = std::strtod(text, &end);
        if (end == text || (k < 3 && *end != ',') || (k == 3 && *end != 0))
            return false;
        // Steps over the comma. After the fourth number it points past the terminator, but the
        // loop ends before it is read.
        text = end + 1;
    }
    return true;
}

// The raster of `add-raster`: colour (R, G, B) = (x, y, x + y) mod 256 with
// alpha 255, altitude 100 + 0.01 x - 0.02 y metres at pixel position (x, y),
// and with holes no altitude where |x - y| < 6.
struct RasterPattern {
    bool holes;
    double depthAtZero; // the depth of altitude 0
    double depthPerMetre;
    // The smaller coordinate is subtracted from the larger because the values are unsigned and
    // would wrap below zero. (3, 8) differs by 5 and is a hole, (10, 4) differs by 6 and is not.
    bool hole(std::uint32_t x, std::uint32_t y) const { return holes && (x > y ? x - y : y - x) < 6; }
    std::uint32_t colour(std::uint32_t x, std::uint32_t y) const
    {
        // At (300, 10) red is 300 mod 256 = 44, green 10 and blue 310 mod 256 = 54, which gives
        // 0xFF2C0A36.
        return 0xFF000000u | ((x & 0xFFu) << 16) | ((y & 0xFFu) << 8) | ((x + y) & 0xFFu);
    }
    float depth(std::uint32_t x, std::uint32_t y) const
    {
        // The lowest finite float marks a pixel without altitude. It must be written as it is and
        // not go through the depth conversion below.
        if (hole(x, y))
            return -3.4028235e38f;
        // At (200, 50) this gives 100 + 2 - 1 = 101 metres, which the next line turns into a depth
        // by the straight-line relation found in rasterProjection.
        const double altitude = 100.0 + 0.01 * double(x) - 0.02 * double(y);
        return static_cast<float>(depthAtZero + altitude * depthPerMetre);
    }
};

// Moves i to the last number read, and only on success. strtod accepts "inf" and "nan" as numbers,
// so isfinite is needed to keep them out of the sizes and coordinates.
bool readNumbers(int argc, char** argv, int& i, int count, double* out)
{
    if (i + count >= argc)
        return false;
    for (int k = 0; k < count; ++k) {
        char* end = nullptr;
        out[k] = std::strtod(argv[i + 1 + k], &end);
        if (end == argv[i + 1 + k] || *end != 0 || !std::isfinite(out[k]))
            return false;
    }
    i += count;
    return true;
}

// The projection of `add-raster`: W x H pixels of P units, the first
// pixel's corner at (X, Y), north up, in tiles of at most 256 x 256.
HRESULT rasterProjection(const GUID& id, const GUID& component, const double size[2], const double origin[2],
                         double pixel, const std::u16string& definition, bool holes, vm::IFileDiskCache* cache,
                         vm::IOrthoProjection** out)
{
    // The conversion loses nothing because addRaster has already checked that both sizes are whole
    // numbers from 1 to 1000000.
    const auto width = static_cast<std::uint32_t>(size[0]), height = static_cast<std::uint32_t>(size[1]);
    vm::OrthoProjectionRecord record;
    vm::OrthoProjectionHeader& h = record.header;
    // A raster narrower or lower than 256 gets tiles of its own size: 100 x 600 pixels gives tiles
    // of 100 x 256.
    h.tileWidth = width < 256 ? width : 256;
    h.tileHeight = height < 256 ? height : 256;
    h.projectionId = id;
    h.sourceModelId = component;
    h.rotation = vm::Matrix3::identity();
    h.similarity = vm::SimilarityTransform::identity();
    const vm::Vector3 rows[3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, 1}};
    // The frame is built around its centre while the caller gives the upper left corner, hence
    // plus in X and minus in Y. With origin (1000, 2000), 200 x 100 pixels and pixel 0.5 the
    // centre is (1050, 1975).
    const vm::Vector3 centre{origin[0] + 0.5 * size[0] * pixel, origin[1] - 0.5 * size[1] * pixel, 100.0};
    vm::buildOrthoFrame(centre, rows, width, height, pixel, pixel, h.frame);
    h.frame.width = width;
    h.frame.height = height;
    h.frame.depth = 400.0;
    h.colourLayer = 1;
    h.depthLayer = 1;
    h.georeferenced = 1;
    VM_RETURN_IF_FAILED(vm::setString(record.definition, definition.c_str()));
    VM_RETURN_IF_FAILED(vm::setString(record.name, definition.c_str()));
    record.trailing = 0xFFFFFFFFu;

    // The altitude of a depth, read off the frame through a projection
    // without layers.
    Holder<vm::IOrthoProjection> bare;
    {
        vm::OrthoTileRecord tile;
        tile.header.frame = h.frame;
        Holder<vm::IOrthoTile> made;
        vm::OrthoProjectionRecord plain;
        // The header is copied so that cutting it down to one pixel without layers leaves h intact
        // for the real raster. The tile keeps the full frame.
        plain.header = h;
        plain.header.tileWidth = plain.header.tileHeight = 1;
        plain.header.tilesAcross = plain.header.tilesDown = 1;
        plain.header.frame.width = plain.header.frame.height = 1;
        plain.header.colourLayer = plain.header.depthLayer = 0;
        plain.header.georeferenced = 0;
        VM_RETURN_IF_FAILED(vm::createOrthoTileFromLayers(tile, nullptr, nullptr, nullptr, nullptr, made.put()));
        vm::IOrthoTile* tiles[1] = {made.get()};
        VM_RETURN_IF_FAILED(vm::assembleOrthoProjection(plain, tiles, nullptr, bare.put()));
    }
    Holder<vm::IOrthoSampler> sampler;
    VM_RETURN_IF_FAILED(vm::createOrthoSampler(bare.get(), sampler.put()));
    // Two depths at the same pixel are enough to fix a straight line between depth and world Z.
    const double z0 = sampler->PixelToWorld({0, 0, 0}).z;
    const double z1 = sampler->PixelToWorld({0, 0, 1}).z;
    // Equal heights would make the divisions below divide by zero.
    if (!(z1 != z0))
        return E_UNEXPECTED;
    // Inverts the line. If depth 0 were at Z -100 and depth 1 at Z 300, depthAtZero would be 0.25
    // and depthPerMetre 0.0025, so altitude 100 would get depth 0.5.
    const RasterPattern pattern{holes, -z0 / (z1 - z0), 1.0 / (z1 - z0)};
    const std::uint32_t blockWidth = h.tileWidth;
    return vm::buildOrthoProjectionFromBlocks(
        record, blockWidth, h.tileHeight,
        [&](std::uint32_t kind, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t hh,
            void* pixels) -> HRESULT {
            auto* words = static_cast<std::uint32_t*>(pixels);
            for (std::uint32_t j = 0; j < hh; ++j)
                for (std::uint32_t i = 0; i < w; ++i) {
                    // Rows are blockWidth words apart even when the block is narrower. A block
                    // with w = 88 in a 256-wide buffer fills the first 88 words of each row and
                    // leaves the rest alone. The 64-bit product avoids overflow in the index.
                    std::uint32_t& word = words[i + std::uint64_t(j) * blockWidth];
                    if (kind == vm::kOrthoLayerColour) {
                        word = pattern.colour(x + i, y + j);
                    } else {
                        const float d = pattern.depth(x + i, y + j);
                        // Copies the bits of the float into the 32-bit word; a plain assignment
                        // would convert the depth to an integer. Every kind other than colour is
                        // filled with depths.
                        std::memcpy(&word, &d, 4);
                    }
                }
            return S_OK;
        },
        cache, out);
}

// The raster a document is made for: its parameters' size in pixels and
// its region's extents, so that the document's units per pixel are the
// raster's pixel.
struct DocumentRaster {
    double size[2] = {0.05, 0.05};
    // add uses these defaults. add-raster replaces the first two extents with size times pixel,
    // 600 pixels of 0.5 giving 300, and keeps the third.
    double extents[3] = {2, 3, 5};
};

// The document around `projection` in component 0 of the open project, with
// the default export settings and a region of its own angles; saved.
int attachDocument(OpenProject& project, vm::ComponentEntry* entry, vm::IOrthoProjection* projection,
                   const std::string& name, const double* volumes, const double angles[3], bool unprocessed = false,
                   const DocumentRaster& raster = {})
{
    HRESULT hr;
    Holder<vm::IOrthoParameters> settings;
    if (FAILED(hr = vm::createDefaultOrthoParameters(settings.put())))
        return fail("settings", hr);
    // The settings are changed through the record pointer, and this has to happen before the
    // document is created from them.
    settings->getRecord()->width = raster.size[0];
    settings->getRecord()->height = raster.size[1];
    settings->getRecord()->bEmpty = unprocessed;
    vm::RegionBlock block{};
    const double centre[3] = {0, 0, 0};
    const double* scales = raster.extents;
    for (int k = 0; k < 3; ++k) {
        block.widthHeightDepth[k] = scales[k];
        // Null angles mean a region without rotation. Null volumes are handled differently further
        // down: setVolumes is then not called at all.
        block.yawPitchRoll[k] = angles ? angles[k] : 0.0;
    }
    Holder<vm::IReconstructionRegion> region;
    // The || chain stops at the first failure, and hr then holds the code of the call that failed.
    if (FAILED(hr = vm::setString(block.globalCoordinateSystem, u"NONE")) ||
        FAILED(hr = vm::setString(block.globalCoordinateSystemName, u"NONE")) ||
        FAILED(hr = vm::createRegionRecord(region.put(), block, centre, vm::SimilarityTransform::identity())))
        return fail("region", hr);
    Holder<vm::IOrthoDocument> document;
    vm::OrthoDocumentHost* host = project.session.context->orthoDocumentHost();
    hr = vm::createOrthoDocument(host, document.put(), settings.get(), region.get(), projection);
    const std::u16string wideName = vm::utf8ToUtf16(name);
    // Creating, naming and setting the volumes share one check. Each step is skipped once hr has
    // failed, so document is not touched when it could not be created.
    if (SUCCEEDED(hr))
        hr = document->setName(wideName.c_str());
    if (SUCCEEDED(hr) && volumes)
        hr = document->setVolumes(volumes[0], volumes[1], volumes[2], volumes[3]);
    if (FAILED(hr))
        return fail("document", hr);
    hr = entry->insertOrtho(document.get(), -1);
    if (FAILED(hr))
        return fail("insert", hr);
    // The save comes last, so a failure in any step above returns before saveInPlace is called.
    hr = project.session.saveInPlace();
    if (FAILED(hr))
        return fail("save", hr);
    GUID projectionId{};
    (void)projection->GetId(&projectionId);
    std::printf("ortho-doc added id %s\n", guidText(projectionId).c_str());
    return 0;
}

// argv[2] is the project and the options start at argv[3]. Name, size, origin, pixel and
// coordinate system are required; rotation, holes and the georeferenced flag are optional.
int addRaster(int argc, char** argv)
{
    if (argc < 3)
        return fail("arguments", E_INVALIDARG);
    std::string name;
    std::u16string definition;
    double size[2] = {0, 0}, origin[2] = {0, 0}, pixel = 0, rotation = 0;
    bool named = false, sized = false, placed = false, scaled = false, holes = false, georeferenced = false;
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        bool ok = true;
        if (option == "--name" && i + 1 < argc)
            name = argv[++i], named = true;
        else if (option == "--size")
            ok = sized = readNumbers(argc, argv, i, 2, size);
        else if (option == "--origin")
            ok = placed = readNumbers(argc, argv, i, 2, origin);
        else if (option == "--pixel")
            ok = scaled = readNumbers(argc, argv, i, 1, &pixel);
        else if (option == "--rotation")
            ok = readNumbers(argc, argv, i, 1, &rotation);
        else if (option == "--cs" && i + 1 < argc)
            definition = vm::utf8ToUtf16(argv[++i]);
        else if (option == "--holes")
            holes = true;
        else if (option == "--georeferenced")
            georeferenced = true;
        else
            ok = false;
        if (!ok)
            return fail("option", E_INVALIDARG);
    }
    // The range is tested along with wholeness because the sizes are later converted to 32-bit
    // integers. 256 passes; 0, 2.5 and NaN do not.
    const auto whole = [](double v) { return v >= 1 && v <= 1e6 && v == std::floor(v); };
    if (!named || !sized || !placed || !scaled || definition.empty() || !whole(size[0]) || !whole(size[1]) ||
        !(pixel > 0))
        return fail("arguments", E_INVALIDARG);
    // Opened only after all arguments have been checked, so a mistyped option does not touch the
    // project.
    OpenProject project;
    HRESULT hr = project.session.openInPlace(argv[2]);
    if (FAILED(hr))
        return fail("open", hr);
    Holder<vm::ComponentEntry> entry;
    Holder<vm::IComponent> component;
    GUID componentId{};
    if (FAILED(hr = project.firstComponent(entry, component, componentId)))
        return fail("component 0", hr);
    // Changes the component itself, not just the new document, and is saved with it by
    // attachDocument. The projection's own georeferenced field is set whether or not this option
    // is given.
    if (georeferenced)
        component->setFlags(component->getFlags() | vm::kComponentGeoreferenced);
    // A plain pointer taken from the session's host, so it is to be used only while project is
    // open.
    vm::IFileDiskCache* cache = project.session.context->orthoDocumentHost()->diskCache();
    if (!cache)
        return fail("cache", E_UNEXPECTED);
    // The projection's id is drawn anew on each run, so the id printed at the end differs between
    // runs with equal arguments.
    std::mt19937_64 random(std::random_device{}());
    Holder<vm::IOrthoProjection> projection;
    hr = rasterProjection(randomGuid(random), componentId, size, origin, pixel, definition, holes, cache,
                          projection.put());
    if (FAILED(hr))
        return fail("projection", hr);
    // The values are copied in order into yawPitchRoll, so the rotation ends up in the third
    // place.
    const double angles[3] = {0, 0, rotation};
    DocumentRaster raster;
    raster.size[0] = size[0], raster.size[1] = size[1];
    raster.extents[0] = size[0] * pixel, raster.extents[1] = size[1] * pixel;
    return attachDocument(project, entry.get(), projection.get(), name, nullptr, angles, false, raster);
}

// --name is required. Without --projection the document gets the one-pixel projection from
// bareProjection.
int add(int argc, char** argv)
{
    if (argc < 3)
        return fail("arguments", E_INVALIDARG);
    std::string name;
    bool named = false;
    std::string source;
    double volumes[4] = {-1, -1, -1, -1};
    bool haveVolumes = false, unprocessed = false;
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--name" && hasValue)
            name = argv[++i], named = true;
        else if (option == "--projection" && hasValue)
            source = argv[++i];
        else if (option == "--unprocessed")
            unprocessed = true;
        else if (option == "--volumes" && hasValue && parseVolumes(argv[i + 1], volumes))
            haveVolumes = (++i, true);
        else
            return fail("option", E_INVALIDARG);
    }
    if (!named)
        return fail("arguments", E_INVALIDARG);
    OpenProject project;
    HRESULT hr = project.session.openInPlace(argv[2]);
    if (FAILED(hr))
        return fail("open", hr);
    Holder<vm::ComponentEntry> entry;
    Holder<vm::IComponent> component;
    GUID componentId{};
    if (FAILED(hr = project.firstComponent(entry, component, componentId)))
        return fail("component 0", hr);
    vm::OrthoDocumentHost* host = project.session.context->orthoDocumentHost();
    vm::IFileDiskCache* cache = host->diskCache();
    if (!cache)
        return fail("cache", E_UNEXPECTED);

    std::mt19937_64 random(std::random_device{}());
    Holder<vm::IOrthoProjection> projection;
    // The random id and componentId go only into the bare projection; an imported one is read as
    // the fixture folder holds it.
    hr = source.empty() ? bareProjection(randomGuid(random), componentId, projection.put())
                        : importedProjection(source, cache, projection.put());
    if (FAILED(hr))
        return fail("projection", hr);
    return attachDocument(project, entry.get(), projection.get(), name, haveVolumes ? volumes : nullptr, nullptr,
                          unprocessed);
}

// Without options nothing is changed, but the project is still opened and saved, which exercises a
// plain round trip.
int edit(int argc, char** argv)
{
    if (argc < 3)
        return fail("arguments", E_INVALIDARG);
    std::string name;
    bool named = false;
    // -1 stands for not given. Any negative value from the command line is treated the same way
    // and leaves the orientation as it was.
    long orientation = -1;
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        const bool hasValue = i + 1 < argc;
        if (option == "--name" && hasValue)
            name = argv[++i], named = true;
        else if (option == "--orientation" && hasValue)
            orientation = std::strtol(argv[++i], nullptr, 10);
        else
            return fail("option", E_INVALIDARG);
    }
    OpenProject project;
    HRESULT hr = project.session.openInPlace(argv[2]);
    if (FAILED(hr))
        return fail("open", hr);
    std::vector<Holder<vm::IOrthoDocument>> orthos;
    if (FAILED(hr = project.orthos(orthos)))
        return fail("ortho documents", hr);
    if (orthos.empty())
        return fail("ortho document", E_FAIL);
    // Borrowed from the list, so orthos has to stay alive and unchanged while d is in use.
    vm::IOrthoDocument* d = orthos.front().get();
    const std::u16string wideName = vm::utf8ToUtf16(name);
    if (named && FAILED(hr = d->setName(wideName.c_str())))
        return fail("name", hr);
    if (orientation >= 0) {
        Holder<vm::IOrthoParameters> settings;
        if (FAILED(hr = d->getExportSettings(settings.put())))
            return fail("settings", hr);
        // Nothing hands the settings back to the document afterwards, so the edit relies on
        // getExportSettings having returned the document's own object.
        settings->getRecord()->boxSideConerIndex = static_cast<std::uint32_t>(orientation);
    }
    hr = project.session.saveInPlace();
    if (FAILED(hr))
        return fail("save", hr);
    // The number is that of all ortho documents in the project, although at most the first was
    // edited.
    std::printf("ortho-doc saved %zu\n", orthos.size());
    return 0;
}

int dump(int argc, char** argv)
{
    if (argc != 3)
        return fail("arguments", E_INVALIDARG);
    OpenProject project;
    HRESULT hr = project.session.openInPlace(argv[2]);
    if (FAILED(hr))
        return fail("open", hr);
    std::vector<Holder<vm::IOrthoDocument>> orthos;
    if (FAILED(hr = project.orthos(orthos)))
        return fail("ortho documents", hr);
    // Prints one JSON object per line with no array around them, so a project without ortho
    // documents prints nothing and still returns 0.
    for (const Holder<vm::IOrthoDocument>& ortho : orthos) {
        vm::IOrthoDocument* d = ortho.get();
        GUID id{};
        // Starts at zero because the result of getVolumes is ignored and the values are printed in
        // any case.
        double volumes[4] = {};
        (void)d->getVolumes(volumes);
        const char16_t* name = d->getName();
        // 17 significant digits are enough to read each double back exactly. The name has no
        // quotes in the format because jsonString supplies them.
        std::printf("{\"name\": %s, \"id\": \"%s\", \"volumes\": [%.17g, %.17g, %.17g, %.17g], ",
                    jsonString(name ? vm::utf16ToUtf8(name) : std::string()).c_str(), guidText(*d->getId(&id)).c_str(),
                    volumes[0], volumes[1], volumes[2], volumes[3]);
        // Recorded for later processing: the export settings' flag (null
        // without settings).
        Holder<vm::IOrthoParameters> settings;
        if (SUCCEEDED(d->getExportSettings(settings.put())) && settings)
            std::printf("\"unprocessed\": %s, ", settings->getRecord()->bEmpty ? "true" : "false");
        else
            std::printf("\"unprocessed\": null, ");
        double extents[3];
        hr = d->getRegionExtents(extents);
        // A failing region does not end the dump: its error code takes the place of the array, the
        // line stays one complete object, and the run still returns 0.
        if (SUCCEEDED(hr))
            std::printf("\"regionExtents\": [%.17g, %.17g, %.17g]}\n", extents[0], extents[1], extents[2]);
        else
            std::printf("\"regionExtents\": {\"error\": \"0x%08X\"}}\n", static_cast<unsigned>(hr));
    }
    return 0;
}

} // namespace

// argc is tested before argv[1] is read in each condition. A missing subcommand and an unknown one
// both end in the error at the bottom.
int runOrthoDoc(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "add") == 0)
        return add(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "add-raster") == 0)
        return addRaster(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "edit") == 0)
        return edit(argc, argv);
    if (argc >= 2 && std::strcmp(argv[1], "dump") == 0)
        return dump(argc, argv);
    return fail("subcommand", E_INVALIDARG);
}

} // namespace vmprobe
