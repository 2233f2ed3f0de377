// fuse: the cell grid with its sample pyramid and the sample set collected
// over stored depth results. fuse-read: the stored forms of collected
// samples read back from a file: a cell grid ('TBCS') whole and by box, one
// level of a sample pyramid ('TBLS'), a sample set ('TBSS').
#include "applications/core/streams/file_stream.h"
#include "applications/core/streams/stream_copy.h"
#include "applications/imaging/scans/raster_grid.h"
#include "applications/mvs/fusion/cell_grid_build.h"
#include "applications/mvs/fusion/sample_collector.h"
#include "applications/mvs/fusion/sample_chunk.h"
#include "applications/mvs/fusion/sample_pyramid_file.h"
#include "applications/mvs/fusion/sample_set.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_depth_views.h"
#include "tools/vmprobe/probe_files.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

// What fuse-read was asked for. The file pointer borrows from argv; box holds the minimum corner,
// then the maximum, and counts only when hasBox is set.
struct Arguments {
    const char* file = nullptr;
    bool hasBox = false;
    float box[6] = {};
    std::uint32_t level = 0;
};

// Accepts the text only when strtof consumes all of it: "1.5" passes, while "1.5x" and an empty
// text do not. The output is written even on refusal, so callers must drop the value when this
// returns false.
bool parseFloat(const char* text, float* out)
{
    char* end = nullptr;
    *out = std::strtof(text, &end);
    return end && end != text && *end == 0;
}

// An option with too few values after it fails its count test, falls through to the "--" branch
// and is refused there. With --box at index i the values are i+1 to i+6, hence the test i + 6 <
// argc.
bool parseArguments(int argc, char** argv, Arguments& args)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--box") == 0 && i + 6 < argc) {
            // Advancing i here consumes the values, so a negative coordinate such as -1 is never
            // looked at as an option or a file name.
            for (int k = 0; k < 6; ++k) {
                if (!parseFloat(argv[++i], &args.box[k]))
                    return false;
            }
            args.hasBox = true;
        } else if (std::strcmp(a, "--level") == 0 && i + 1 < argc) {
            char* end = nullptr;
            const unsigned long v = std::strtoul(argv[++i], &end, 10);
            // strtoul accepts a minus sign and wraps the value, so the sign is tested on the text
            // itself. The upper bound matters where unsigned long has 64 bits; it keeps the cast
            // below from dropping high bits.
            if (!end || *end || argv[i][0] == '-' || v > 0xFFFFFFFFul)
                return false;
            args.level = static_cast<std::uint32_t>(v);
        } else if (a[0] == '-' && a[1] == '-') {
            return false;
        } else if (!args.file) {
            args.file = a;
        } else {
            return false;
        }
    }
    return args.file != nullptr;
}

// The cell grid of "every part" is the one file.
class FileCellGridSource final : public vm::ComObject<FileCellGridSource, vm::ICellGridSource> {
public:
    std::string path;

    // The part number is ignored: whichever part is asked for, a new stream on the same file is
    // opened.
    HRESULT openPartCellGrid(std::uint32_t, IStream** outStream) override
    {
        if (!outStream)
            return E_INVALIDARG;
        return vm::createFileStream(outStream, vm::utf8ToUtf16(path.c_str()).c_str(), 0);
    }
    // Answers that no part has image blocks, which is why the two block methods below can return
    // E_NOTIMPL.
    bool hasImageBlocks(std::uint32_t) override { return false; }
    HRESULT readImageBlocks(std::uint32_t, const vm::CameraFrustum*, std::uint32_t, std::uint32_t, vm::Vector4f*,
                            float*, vm::ImageBlockInfo*) override
    {
        return E_NOTIMPL;
    }
    HRESULT countImageBlocks(std::uint32_t, const vm::CameraFrustum*, std::uint32_t*, std::uint32_t*) override
    {
        return E_NOTIMPL;
    }
};

// Reports the failure and gives exit code 1, so a caller can return the result directly. Usage
// errors return 2 instead.
int refused(const char* what, const char* file, HRESULT hr)
{
    reportFailure(what, file, hr);
    return 1;
}

// Reads the file whole through the source and prints its totals. With --box it then opens the file
// again on a separate stream and prints the points the query finds, one per line with their
// references.
int readCellGrid(const Arguments& args)
{
    using namespace vm;
    Holder<FileCellGridSource> source(new (std::nothrow) FileCellGridSource);
    if (!source)
        return refused("reading", args.file, E_OUTOFMEMORY);
    source->path = args.file;
    Holder<ISampleChunk> chunk;
    source->AddRef();
    HRESULT hr = readSampleChunk(chunk.put(), source.get(), 0);
    if (FAILED(hr))
        return refused("reading cell grid", args.file, hr);
    const Vector4f* points = nullptr;
    const ObservationPair* pairs = nullptr;
    const ImageList* lists = nullptr;
    // The results of the three getters are discarded, so the counts start at zero to have a
    // defined value to print.
    std::uint64_t n = 0, q = 0, l = 0;
    (void)chunk->getPoints(&points, &n);
    (void)chunk->getPairs(&pairs, &q);
    (void)chunk->getLists(&lists, &l);
    std::printf("chunk points %" PRIu64 " pairs %" PRIu64 " lists %" PRIu64 "\n", n, q, l);
    if (!args.hasBox)
        return 0;
    Holder<IStream> stream;
    if (!openForReading(args.file, stream))
        return 1;
    Holder<ICellGridQuery> query;
    const Vector4f boxMin{args.box[0], args.box[1], args.box[2], 0.0f};
    const Vector4f boxMax{args.box[3], args.box[4], args.box[5], 0.0f};
    // detach gives up the holder's reference to the stream, so it must not be used here after the
    // call.
    hr = queryCellGrid(query.put(), boxMin, boxMax, stream.detach());
    if (FAILED(hr))
        return refused("querying cell grid", args.file, hr);
    const QueryPoint* found = nullptr;
    const std::uint32_t* references = nullptr;
    std::uint64_t count = 0, referenceCount = 0;
    (void)query->getQueryPoints(&found, &count);
    (void)query->getReferences(&references, &referenceCount);
    std::printf("query points %" PRIu64 "\n", count);
    // A point's references are a run in one shared array: firstReference 4 with referenceCount 3
    // prints entries 4, 5 and 6. %.9g keeps enough digits to restore each float exactly.
    for (std::uint64_t i = 0; i < count; ++i) {
        const QueryPoint& p = found[i];
        std::printf("%.9g %.9g %.9g %.9g %.9g %" PRIu32, p.x, p.y, p.z, p.scale, p.radius, p.pointIndex);
        for (std::uint32_t k = 0; k < p.referenceCount; ++k)
            std::printf(" %" PRIu32, references[p.firstReference + k]);
        std::printf("\n");
    }
    return 0;
}

// Reads the single level chosen by --level, or level 0 without it, and prints its totals. A --box
// given with such a file has no effect.
int readPyramidLevel(const Arguments& args)
{
    using namespace vm;
    Holder<IStream> stream;
    if (!openForReading(args.file, stream))
        return 1;
    Holder<ISampleLevel> level;
    // The stream reference is passed on here as well, while readSet keeps its own and lends the
    // pointer.
    const HRESULT hr = readSampleLevel(level.put(), args.level, stream.detach());
    if (FAILED(hr))
        return refused("reading sample level", args.file, hr);
    const LevelPosition* positions = nullptr;
    const ObservationPair* pairs = nullptr;
    const ImageList* lists = nullptr;
    std::uint64_t p = 0, q = 0, r = 0;
    (void)level->getLevelPositions(&positions, &p);
    (void)level->getLevelPairs(&pairs, &q);
    (void)level->getLevelLists(&lists, &r);
    std::printf("positions %" PRIu64 " pairs %" PRIu64 " lists %" PRIu64 "\n", p, q, r);
    return 0;
}

// Prints the totals of a stored sample set; neither --box nor --level is looked at.
int readSet(const Arguments& args)
{
    using namespace vm;
    Holder<IStream> stream;
    if (!openForReading(args.file, stream))
        return 1;
    Holder<ISampleSet> set;
    const HRESULT hr = readSampleSet(set.put(), stream.get());
    if (FAILED(hr))
        return refused("reading sample set", args.file, hr);
    const Vector4f* points = nullptr;
    const ObservationPair* pairs = nullptr;
    const ImageList* lists = nullptr;
    std::uint64_t n = 0, q = 0, l = 0;
    (void)set->getPoints(&points, &n);
    (void)set->getPairs(&pairs, &q);
    (void)set->getLists(&lists, &l);
    std::printf("points %" PRIu64 " pairs %" PRIu64 " lists %" PRIu64 "\n", n, q, l);
    return 0;
}

// --- fuse -------------------------------------------------------------------

struct FuseArguments {
    // The results folder, the output folder and the anchor are required; the box and the strength
    // are optional, and their flags tell a given value from the default zero. The two paths borrow
    // from argv.
    const char* results = nullptr;
    const char* out = nullptr;
    bool hasAnchor = false;
    float anchor[4] = {};
    bool hasBox = false;
    float box[6] = {};
    bool hasStrength = false;
    float strength = 0;
};

// Works like parseArguments: values are consumed along with their option, and an option short of
// values is refused as unknown. A second plain argument is refused too, since the results folder
// is already set.
bool parseFuseArguments(int argc, char** argv, FuseArguments& args)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--anchor") == 0 && i + 4 < argc) {
            for (int k = 0; k < 4; ++k) {
                if (!parseFloat(argv[++i], &args.anchor[k]))
                    return false;
            }
            args.hasAnchor = true;
        } else if (std::strcmp(a, "--box") == 0 && i + 6 < argc) {
            for (int k = 0; k < 6; ++k) {
                if (!parseFloat(argv[++i], &args.box[k]))
                    return false;
            }
            args.hasBox = true;
        } else if (std::strcmp(a, "--strength") == 0 && i + 1 < argc) {
            if (!parseFloat(argv[++i], &args.strength))
                return false;
            args.hasStrength = true;
        } else if (std::strcmp(a, "--out") == 0 && i + 1 < argc) {
            args.out = argv[++i];
        } else if (a[0] == '-' && a[1] == '-') {
            return false;
        } else if (!args.results) {
            args.results = a;
        } else {
            return false;
        }
    }
    return args.results && args.out && args.hasAnchor;
}

// Loads NAME.tbdm of the view with the key.
class MapLoader final : public vm::ComObject<MapLoader, vm::IResidentImageLoader> {
public:
    // Path of the depth map for each view key. readFuseViews fills it, and load can find nothing
    // until then.
    std::map<std::uint32_t, std::string> paths;

    // Opens and reads the map anew on each call; nothing is kept here. The finished grid is
    // detached into the output, so its reference passes to the caller. The output is written on
    // success only.
    HRESULT load(std::uint32_t key, IUnknown** out) override
    {
        using namespace vm;
        const auto it = paths.find(key);
        if (it == paths.end())
            return E_INVALIDARG;
        Holder<IStream> stream;
        VM_RETURN_IF_FAILED(createFileStream(stream.put(), utf8ToUtf16(it->second.c_str()).c_str(), 0));
        Holder<IRasterGrid> grid;
        VM_RETURN_IF_FAILED(readRasterGrid(grid.put(), stream.get()));
        *out = grid.detach();
        return S_OK;
    }
};

// The views of RESULTS (NAME.tbth, in name order) and their maps' paths.
bool readFuseViews(const char* folder, DepthViews& views, MapLoader& loader)
{
    // The callback records the map's path without opening the file, so a missing map shows up
    // later, when load is called for its key. A repeated key would keep the last path.
    return readDepthViews("fuse", folder, views, [&](const std::string& base, vm::IDepthResult* view) {
        loader.paths[view->getKey()] = base + ".tbdm";
        return true;
    });
}

// Cells and compressed cells of a written 'TBCS' file, read from its cell
// table.
HRESULT countStoredCells(const std::string& path, std::uint64_t* cells, std::uint64_t* compressed)
{
    using namespace vm;
    Holder<IStream> stream;
    VM_RETURN_IF_FAILED(createFileStream(stream.put(), utf8ToUtf16(path.c_str()).c_str(), 0));
    const std::uint64_t size = streamSize(stream.get());
    // The layout walked here is 80 header bytes, an 8-byte list count, 16 bytes per list, an
    // 8-byte cell count, then the cell records. With 3 lists the seek skips 48 bytes and the cell
    // count is read at offset 136.
    std::uint8_t header[80];
    VM_RETURN_IF_FAILED(readExactly(stream.get(), header, sizeof header));
    std::uint64_t lists = 0;
    VM_RETURN_IF_FAILED(readExactly(stream.get(), &lists, 8));
    // The count comes from the file, so it is bounded by the file size before use. Dividing the
    // size avoids the overflow that multiplying an arbitrary count could cause, and keeps the seek
    // distance within the size.
    if (lists > size / 16)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(stream->Seek(std::int64_t(lists * 16), STREAM_SEEK_CUR, nullptr));
    VM_RETURN_IF_FAILED(readExactly(stream.get(), cells, 8));
    // The same bound for the cell count, so a damaged count is refused at once and does not drive
    // the loop below.
    if (*cells > size / sizeof(CellRecord))
        return E_INVALIDARG;
    *compressed = 0;
    // Whether a cell is compressed is a flag kept inside its dataOffset, so the table alone is
    // enough and the cell data is not read.
    for (std::uint64_t i = 0; i < *cells; ++i) {
        CellRecord record;
        VM_RETURN_IF_FAILED(readExactly(stream.get(), &record, sizeof record));
        *compressed += (record.dataOffset & kCompressedCell) ? 1 : 0;
    }
    return S_OK;
}

// Loads the views, builds the sample source and the image table over them, then makes two results
// from these: the cell grid, written as cells.tbcs and levels.tbls, and the sample set, written as
// set.tbss and again as set2.tbss. The first failure ends the run with exit code 1, leaving files
// already written in place.
int fuse(const FuseArguments& args)
{
    using namespace vm;
    Holder<MapLoader> loader(new (std::nothrow) MapLoader);
    if (!loader)
        return refused("loading", args.results, E_OUTOFMEMORY);
    DepthViews views;
    // Fills the loader's paths as well as the views, so it must come before the grid and the
    // sample set, which get their maps through the table. The views are declared ahead of the
    // sample source built on their raw pointers and so are destroyed after it.
    if (!readFuseViews(args.results, views, *loader.get()))
        return 1;
    Holder<IDepthSampleSource> object;
    HRESULT hr = buildDepthSampleObject(object.put(), views.raw.data(), std::uint32_t(views.raw.size()), nullptr,
                                        nullptr);
    if (FAILED(hr))
        return refused("building depth samples of", args.results, hr);
    Holder<IResidentImageTable> table;
    hr = createResidentImageTable(table.put(), 50, loader.get());
    if (FAILED(hr))
        return refused("creating the image table for", args.results, hr);

    MvsParameters parameters = defaultMvsParameters();
    // The stored strength is 0.01 below the given one: --strength 1 becomes 0.99. Without the
    // option the default stays as it is.
    if (args.hasStrength)
        parameters.geometry.filteringStrength = args.strength - 0.01f;

    CellGridNode node;
    std::vector<std::uint32_t> blocks(object->getBlockCount());
    // Lists all block indices, 0 to count - 1, so the single node covers the whole sample source.
    for (std::uint32_t b = 0; b < blocks.size(); ++b)
        blocks[b] = b;
    if (args.hasBox) {
        node.boxMin = {args.box[0], args.box[1], args.box[2], 0.0f};
        node.boxMax = {args.box[3], args.box[4], args.box[5], 0.0f};
    } else {
        // Starts from an inverted box so that the first leaf replaces both corners. Leaves
        // spanning x 0 to 2 and -1 to 1 give -1 to 2. Without leaves the box stays inverted.
        Vector4f lo{1e38f, 1e38f, 1e38f, 0.0f}, hi{-1e38f, -1e38f, -1e38f, 0.0f};
        for (std::uint32_t l = 0; l < object->getLeafCount(); ++l) {
            const DepthSampleLeaf* leaf = object->getLeaf(l);
            lo = {std::min(lo.x, leaf->boxMin.x), std::min(lo.y, leaf->boxMin.y), std::min(lo.z, leaf->boxMin.z), 0};
            hi = {std::max(hi.x, leaf->boxMax.x), std::max(hi.y, leaf->boxMax.y), std::max(hi.z, leaf->boxMax.z), 0};
        }
        node.boxMin = lo;
        node.boxMax = hi;
    }
    node.anchor.origin = {args.anchor[0], args.anchor[1], args.anchor[2], 0.0f};
    // The one size B of --anchor fills all four components.
    node.anchor.baseCell = {args.anchor[3], args.anchor[3], args.anchor[3], args.anchor[3]};
    // The node borrows the vector's storage, so blocks must not be resized or destroyed while the
    // node is in use.
    node.blocks = blocks.data();
    node.blockCount = std::uint32_t(blocks.size());
    node.index = 0;

    Holder<ICellGrid> grid;
    hr = createCellGrid(grid.put(), node, parameters.geometry, object.get(), table.get(), nullptr);
    if (FAILED(hr))
        return refused("building the cell grid of", args.results, hr);
    const std::string out = args.out;
    const std::string cellsPath = out + "/cells.tbcs";
    // The pyramid is written only when the cells were, and one check below reports a failure of
    // either.
    hr = writeFileSafely(cellsPath.c_str(), [&](IStream* s) { return grid->writeCellGrid(s); });
    if (SUCCEEDED(hr))
        hr = writeFileSafely((out + "/levels.tbls").c_str(), [&](IStream* s) { return grid->writeSamplePyramid(s); });
    if (FAILED(hr))
        return refused("writing to", args.out, hr);
    Holder<ISampleSet> gridSet;
    // The grid object also answers as a sample set, which gives its point and list totals without
    // reading a file.
    hr = grid->QueryInterface(iidOf<ISampleSet>(), reinterpret_cast<void**>(gridSet.put()));
    const Vector4f* points = nullptr;
    const ImageList* lists = nullptr;
    std::uint64_t n = 0, l = 0, cells = 0, compressed = 0;
    if (SUCCEEDED(hr))
        hr = gridSet->getPoints(&points, &n);
    if (SUCCEEDED(hr))
        hr = gridSet->getLists(&lists, &l);
    // Counts from the file just written, so the cell totals describe what was stored. It has to
    // follow the write above.
    if (SUCCEEDED(hr))
        hr = countStoredCells(cellsPath, &cells, &compressed);
    if (FAILED(hr))
        return refused("counting", cellsPath.c_str(), hr);
    std::printf("grid points %" PRIu64 " lists %" PRIu64 " cells %" PRIu64 " compressed %" PRIu64 "\n", n, l, cells,
                compressed);

    Holder<ISampleSet> set;
    // Collected from the same sample source and image table as the grid, but not from the grid
    // itself, so its totals are a separate result.
    hr = createSampleSet(set.put(), nullptr, nullptr, parameters.geometry, object.get(), table.get(), nullptr);
    if (FAILED(hr))
        return refused("collecting the sample set of", args.results, hr);
    const std::string setPath = out + "/set.tbss";
    hr = writeFileSafely(setPath.c_str(), [&](IStream* s) { return set->writeSampleSet(s); });
    if (FAILED(hr))
        return refused("writing", setPath.c_str(), hr);
    Holder<IStream> stream;
    if (!openForReading(setPath.c_str(), stream))
        return 1;
    // Reads the set back and writes the reread copy as set2.tbss, so comparing it with set.tbss
    // shows whether storing and reading keep the content.
    Holder<ISampleSet> again;
    hr = readSampleSet(again.put(), stream.get());
    if (FAILED(hr))
        return refused("reading", setPath.c_str(), hr);
    hr = writeFileSafely((out + "/set2.tbss").c_str(), [&](IStream* s) { return again->writeSampleSet(s); });
    if (FAILED(hr))
        return refused("writing to", args.out, hr);
    (void)set->getPoints(&points, &n);
    (void)set->getLists(&lists, &l);
    // n and l now hold the totals of the set as collected, not of the grid or the reread copy.
    std::printf("set points %" PRIu64 " lists %" PRIu64 "\n", n, l);
    return 0;
}

} // namespace

int runFuse(int argc, char** argv)
{
    FuseArguments args;
    if (!parseFuseArguments(argc, argv, args)) {
        std::fputs("usage: vmprobe fuse RESULTS --anchor OX OY OZ B --out DIR [--box X0 Y0 Z0 X1 Y1 Z1] "
                   "[--strength S]\n",
                   stderr);
        return 2;
    }
    return fuse(args);
}

// Picks the reader by the first four bytes of the file, not by its name. A file with another tag
// is refused with exit code 1.
int runFuseRead(int argc, char** argv)
{
    Arguments args;
    if (!parseArguments(argc, argv, args)) {
        std::fputs("usage: vmprobe fuse-read FILE [--box X0 Y0 Z0 X1 Y1 Z1] [--level L]\n", stderr);
        return 2;
    }
    using namespace vm;
    char tag[4] = {};
    {
        // The inner scope releases this stream before a reader opens the file again from its
        // start.
        Holder<IStream> stream;
        if (!openForReading(args.file, stream))
            return 1;
        std::uint32_t got = 0;
        // A stream may report success and still deliver fewer bytes, so the count is checked too.
        // A file shorter than four bytes is reported as E_FAIL.
        const HRESULT hr = stream->Read(tag, 4, &got);
        if (FAILED(hr) || got != 4)
            return refused("reading", args.file, FAILED(hr) ? hr : E_FAIL);
    }
    if (std::memcmp(tag, "TBCS", 4) == 0)
        return readCellGrid(args);
    if (std::memcmp(tag, "TBLS", 4) == 0)
        return readPyramidLevel(args);
    if (std::memcmp(tag, "TBSS", 4) == 0)
        return readSet(args);
    return refused("reading", args.file, E_INVALIDARG);
}

} // namespace vmprobe
