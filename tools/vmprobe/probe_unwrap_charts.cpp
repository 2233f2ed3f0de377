// unwrap-charts: the cube-projection charts of an OBJ mesh and their split
// by flags and seams, written as UV map blocks; uv-overlap: the UV overlap
// check of a model made from a text file of texture maps, with its atlas
// map and the split back into pages.
#include "applications/document/modelstore/model_object.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "applications/imaging/image/raster_image.h"
#include "applications/texturing/charts/atlas_uv_map.h"
#include "applications/texturing/charts/chart_split.h"
#include "applications/texturing/charts/cube_charts.h"
#include "applications/texturing/charts/uv_overlap.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_mesh_stats.h"
#include "tools/vmprobe/probe_numbers.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

// Keeps vertex and triangle counts within 32 bits. For the overlap text it limits the number of
// accepted lines instead.
constexpr std::uint64_t kMaxProbeElements = 1u << 24;

// Used on failures only: prints the result line to stdout, flushes it and returns exit code 1
// whatever the HRESULT is.
int failed(HRESULT hr)
{
    std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
    std::fflush(stdout);
    return 1;
}

// Checks the range as a double before narrowing, so the cast cannot overflow. On failure out is
// not written, and a default set by the caller survives.
bool parseFloatWord(const char* text, float& out)
{
    double value = 0;
    if (!parseFiniteNumber(text, value) || std::fabs(value) > FLT_MAX)
        return false;
    out = static_cast<float>(value);
    return true;
}

// Any float, "nan" and "inf" included (the overlap check leaves them out).
bool parseAnyFloat(const std::string& text, float& out)
{
    // The special words are matched exactly and in lower case, and the sign of a NaN is dropped.
    // Any other text must be a finite number within float range.
    if (text == "nan" || text == "-nan") {
        out = NAN;
        return true;
    }
    if (text == "inf" || text == "+inf") {
        out = INFINITY;
        return true;
    }
    if (text == "-inf") {
        out = -INFINITY;
        return true;
    }
    return parseFloatWord(text.c_str(), out);
}

// The OBJ as one part mesh: every vertex and face its own, vertex i
// recorded {100, second, 0}.
bool loadMesh(const char* name, bool shared, vm::Holder<vm::IPartMesh>& out, vm::Float4 bounds[2])
{
    vm::GrowableArray<std::uint8_t> text;
    if (FAILED(readWholeFile(name, text, std::uint64_t(1) << 31))) {
        std::fprintf(stderr, "vmprobe unwrap-charts: cannot read '%s'\n", name);
        return false;
    }
    ObjMesh obj;
    std::uint64_t badLine = 0;
    if (FAILED(parseObjMesh(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(text.size()), obj,
                            &badLine))) {
        std::fprintf(stderr, "vmprobe unwrap-charts: %s:%llu: malformed v or f line\n", name,
                     static_cast<unsigned long long>(badLine));
        return false;
    }
    const std::uint64_t v = obj.positions.size(), t = obj.triangles.size();
    // Checked before the counts are narrowed to 32 bits below. A file without faces is not refused
    // here.
    if (v >= kMaxProbeElements || t >= kMaxProbeElements) {
        std::fprintf(stderr, "vmprobe unwrap-charts: %s: too large\n", name);
        return false;
    }
    // The indices are copied into the mesh as they are, so this is the place where a corner
    // pointing past the vertices is caught.
    for (const vm::MeshTriangle& tri : obj.triangles)
        for (std::uint32_t c : tri.v)
            if (c >= v) {
                std::fprintf(stderr, "vmprobe unwrap-charts: %s: a face index is out of range\n", name);
                return false;
            }
    const auto vc = static_cast<std::uint32_t>(v), tc = static_cast<std::uint32_t>(t);
    // With a zero origin the mesh positions are the file's own coordinates, which lets --box be
    // given in those coordinates too.
    const double origin[3] = {0, 0, 0};
    if (FAILED(vm::allocatePartMesh(out.put(), origin, vm::makeVertexLayout(vc, vc, 0), vm::makeTriangleLayout(tc, tc),
                                    0, 0)))
        return false;
    vm::Float4* positions = nullptr;
    vm::VertexRecord* records = nullptr;
    vm::VertexLayout vl{};
    vm::MeshTriangle* triangles = nullptr;
    vm::TriangleLayout tl{};
    out->getVertexArrays(&positions, &records, &vl);
    out->getTriangleArray(&triangles, &tl);
    // Starts inverted, so the first vertex becomes both corners and later ones can only widen the
    // box.
    bounds[0] = {FLT_MAX, FLT_MAX, FLT_MAX, 1};
    bounds[1] = {-FLT_MAX, -FLT_MAX, -FLT_MAX, 1};
    for (std::uint32_t i = 0; i < vc; ++i) {
        const vm::Float4 p{obj.positions[i].x, obj.positions[i].y, obj.positions[i].z, 1.0f};
        positions[i] = p;
        // The second field is the vertex's own index, or 0xFFFFFFFF for every vertex when shared
        // is set. The charts command sets shared exactly when --box is given.
        records[i] = {100, shared ? 0xFFFFFFFFu : i, 0.0f};
        bounds[0] = {std::fmin(bounds[0].x, p.x), std::fmin(bounds[0].y, p.y), std::fmin(bounds[0].z, p.z), 1};
        bounds[1] = {std::fmax(bounds[1].x, p.x), std::fmax(bounds[1].y, p.y), std::fmax(bounds[1].z, p.z), 1};
    }
    for (std::uint32_t i = 0; i < tc; ++i)
        triangles[i] = obj.triangles[i];
    return true;
}

// The lambda's HRESULT goes back through writeFileSafely, so a failure while the map is being
// written reaches the caller.
HRESULT writeMap(const std::string& path, vm::IUvMap* map)
{
    return writeFileSafely(path.c_str(), [&](IStream* stream) { return vm::writeLabelMap(map, stream); });
}

// Passing null for the array asks for the count alone.
void counts(vm::IUvMap* map, std::uint32_t* uvs, std::uint32_t* triangles)
{
    map->GetUvPoints(uvs, nullptr);
    map->GetUvTriangles(triangles, nullptr);
}

// `pages P side S`, then per part `part`, `uv U V` and `tri PAGE A B C`.
struct OverlapPart {
    // The part's tri lines refer to these by position, counted from 0, so the order of the file
    // has to be kept.
    std::vector<vm::TextureUv> uvs;
    std::vector<vm::TextureTriangle> triangles;
};

// Reads the text line by line: the header must come first, then each uv or tri line belongs to the
// latest part line. The first line that does not fit ends the read with its number on stderr, and
// the outputs are then only partly filled.
bool readOverlapFile(const char* path, std::uint32_t& pages, std::uint32_t& side, std::vector<OverlapPart>& parts)
{
    std::string text;
    if (!readBoundedText(path, text, std::uint64_t(1) << 30)) {
        std::fprintf(stderr, "vmprobe uv-overlap: cannot read '%s'\n", path);
        return false;
    }
    std::istringstream in(text);
    std::string line;
    std::size_t number = 0;
    bool header = false;
    std::uint64_t total = 0;
    while (std::getline(in, line)) {
        ++number;
        std::istringstream words(line);
        std::string kind, extra;
        // Blank lines and comment lines are skipped after the line number was raised, so the
        // numbers in messages match the file.
        if (!(words >> kind) || kind[0] == '#')
            continue;
        bool ok = false;
        if (!header) {
            std::string a, b, c;
            std::uint64_t p = 0, s = 0;
            // The extra read has to fail, which refuses trailing words: "pages 2 side 512" passes
            // and "pages 2 side 512 x" does not. Both numbers must be above zero.
            ok = kind == "pages" && (words >> a >> b >> c) && !(words >> extra) && b == "side" &&
                 parseDecimalCount(a.c_str(), 4096, &p) && p > 0 && parseDecimalCount(c.c_str(), 4096, &s) && s > 0;
            pages = static_cast<std::uint32_t>(p);
            side = static_cast<std::uint32_t>(s);
            header = ok;
        } else if (kind == "part") {
            ok = !(words >> extra) && parts.size() < 4096;
            if (ok)
                parts.emplace_back();
        } else if (kind == "uv" && !parts.empty() && parts.back().triangles.empty()) {
            std::string a, b;
            vm::TextureUv uv{};
            ok = (words >> a >> b) && !(words >> extra) && parseAnyFloat(a, uv.u) && parseAnyFloat(b, uv.v);
            if (ok)
                parts.back().uvs.push_back(uv);
        } else if (kind == "tri" && !parts.empty()) {
            std::string w[4];
            std::uint64_t v[4] = {};
            ok = (words >> w[0] >> w[1] >> w[2] >> w[3]) && !(words >> extra);
            // Only the corners are checked against known data: with 3 UVs they may be 0 to 2. The
            // page may be any 32-bit number, even past the header's page count, and storeModel
            // allows for that. For a part without UVs the size minus 1 wraps to a huge limit, so
            // the emptiness test is what rejects the corner.
            for (int k = 0; k < 4 && ok; ++k)
                ok = parseDecimalCount(w[k].c_str(), k == 0 ? UINT32_MAX : parts.back().uvs.size() - 1, &v[k]) &&
                     (k == 0 || !parts.back().uvs.empty());
            if (ok)
                parts.back().triangles.push_back(
                    {std::uint32_t(v[0]), {std::uint32_t(v[1]), std::uint32_t(v[2]), std::uint32_t(v[3])}});
        }
        // Counts each accepted line, the header and part lines included, so the limit bounds the
        // file as a whole and not a single part.
        if (ok && ++total > kMaxProbeElements)
            ok = false;
        if (!ok) {
            std::fprintf(stderr, "vmprobe uv-overlap: %s:%zu: bad line\n", path, number);
            return false;
        }
    }
    if (!header) {
        std::fprintf(stderr, "vmprobe uv-overlap: %s: no pages line\n", path);
        return false;
    }
    return true;
}

HRESULT storeModel(vm::IFileDiskCache* cache, std::uint32_t pages, std::uint32_t side,
                   const std::vector<OverlapPart>& parts, vm::Holder<vm::IReconstruction>& model)
{
    VM_RETURN_IF_FAILED(vm::createReconstructionForImport(cache, model.put()));
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const OverlapPart& p = parts[i];
        const auto uvCount = static_cast<std::uint32_t>(p.uvs.size());
        const auto triangleCount = static_cast<std::uint32_t>(p.triangles.size());
        // One mesh triangle per texture triangle, over one vertex per UV.
        const double origin[3] = {0, 0, 0};
        vm::Holder<vm::IPartMesh> mesh;
        VM_RETURN_IF_FAILED(vm::allocatePartMesh(mesh.put(), origin, vm::makeVertexLayout(uvCount, uvCount, 0),
                                                 vm::makeTriangleLayout(triangleCount, triangleCount), 0, 0));
        vm::Float4* positions = nullptr;
        vm::VertexRecord* records = nullptr;
        vm::VertexLayout vl{};
        vm::MeshTriangle* triangles = nullptr;
        vm::TriangleLayout tl{};
        VM_RETURN_IF_FAILED(mesh->getVertexArrays(&positions, &records, &vl));
        VM_RETURN_IF_FAILED(mesh->getTriangleArray(&triangles, &tl));
        for (std::uint32_t k = 0; k < uvCount; ++k) {
            // A UV that is not finite is kept as it is in the texture map, where the overlap check
            // meets it, but its mesh vertex is put at zero so that the mesh holds finite positions
            // only.
            const bool finite = std::isfinite(p.uvs[k].u) && std::isfinite(p.uvs[k].v);
            positions[k] = finite ? vm::Float4{p.uvs[k].u, p.uvs[k].v, 0, 1} : vm::Float4{0, 0, 0, 1};
            records[k] = {100, k, 0.0f};
        }
        std::uint32_t low = UINT32_MAX, high = 0;
        for (std::uint32_t t = 0; t < triangleCount; ++t) {
            triangles[t] = {{p.triangles[t].uv[0], p.triangles[t].uv[1], p.triangles[t].uv[2]}};
            const std::uint32_t page = p.triangles[t].page;
            // Pages the model does not have are left out of the part's page range, though the
            // triangle keeps its number. With 4 pages and triangles on pages 1, 3 and 9, low is 1
            // and high is 3.
            if (page < pages) {
                low = page < low ? page : low;
                high = page > high ? page : high;
            }
        }
        // A fixed unit square, not computed from the positions: UVs outside 0 to 1 lie outside
        // this box.
        const vm::PartBox box{{0, 0, 0, 1}, {1, 1, 0, 1}};
        vm::Holder<vm::IModelObject> part;
        VM_RETURN_IF_FAILED(vm::createModelObject(std::int32_t(i), box, origin, cache, part.put()));
        vm::IModelPart* writer = vm::queryModelPart(part.get());
        if (!writer)
            return E_UNEXPECTED;
        VM_RETURN_IF_FAILED(writer->storeMesh(box, mesh.get()));
        vm::Holder<vm::IPartTextureMap> map;
        // Low still at UINT32_MAX means that no triangle lies on an existing page; the range is
        // then first 0, count 0. Otherwise it includes the pages in between, so low 1 and high 3
        // give first 1, count 3, even if page 2 has no triangle.
        const bool any = low != UINT32_MAX;
        VM_RETURN_IF_FAILED(vm::createTextureMapFrom(map.put(), uvCount, p.uvs.data(), triangleCount,
                                                     p.triangles.data(), side, any ? low : 0,
                                                     any ? high - low + 1 : 0));
        VM_RETURN_IF_FAILED(writer->storeTextureMap(map.get()));
        VM_RETURN_IF_FAILED(vm::queryModelData(model.get())->addModel(part.get()));
    }
    vm::Holder<vm::ITexturePageTable> table;
    VM_RETURN_IF_FAILED(model->getTexturePageTable(table.put()));
    vm::Holder<vm::ITexturePageWriter> pageWriter;
    VM_RETURN_IF_FAILED(table.queryTo(pageWriter));
    // Pages can be stored only into a layer that exists, and the new one is addressed as layer 0
    // below.
    VM_RETURN_IF_FAILED(pageWriter->addLayer(0x100000000ull));
    for (std::uint32_t k = 0; k < pages; ++k) {
        vm::Holder<vm::IRasterImage> image;
        VM_RETURN_IF_FAILED(vm::makeRgba8Image(image.put(), side, side));
        VM_RETURN_IF_FAILED(pageWriter->storePage(0, k, image.get()));
    }
    return S_OK;
}

// Writes the uv and tri lines in the syntax that readOverlapFile takes, but under a different
// header, the part's first page and page count, so the result cannot be fed back unchanged.
HRESULT writeSplitText(const char* path, vm::IPartTextureMap* split)
{
    std::uint32_t uvCount = 0, triangleCount = 0;
    vm::TextureUv* uvs = nullptr;
    vm::TextureTriangle* triangles = nullptr;
    VM_RETURN_IF_FAILED(split->getUvs(&uvCount, &uvs));
    VM_RETURN_IF_FAILED(split->getTriangleRecords(&triangleCount, &triangles));
    std::string text = "first " + std::to_string(split->getFirstPage()) + " pages " +
                       std::to_string(split->getTexturePageCount()) + "\n";
    char line[128];
    for (std::uint32_t k = 0; k < uvCount; ++k) {
        // Nine significant digits are enough to get the same float back when the text is read
        // again.
        std::snprintf(line, sizeof line, "uv %.9g %.9g\n", uvs[k].u, uvs[k].v);
        text += line;
    }
    for (std::uint32_t t = 0; t < triangleCount; ++t) {
        std::snprintf(line, sizeof line, "tri %u %u %u %u\n", triangles[t].page, triangles[t].uv[0], triangles[t].uv[1],
                      triangles[t].uv[2]);
        text += line;
    }
    return writeRawFile(path, text.data(), text.size());
}

} // namespace

// Builds the cube charts first, writes and counts them, then splits them and does the same with
// the result, so a failed split still leaves cube.hnu behind. Returns 2 for bad arguments and 1
// for a mesh or chart failure.
int runUnwrapCharts(int argc, char** argv)
{
    // The least that can work is the mesh, the output folder and --chart with its value, which
    // together with the command word makes five.
    if (argc < 5) {
        std::fprintf(stderr, "vmprobe unwrap-charts: bad arguments (see vmprobe help)\n");
        return 2;
    }
    float width = 0, island = 0, maxEdge = 1e30f;
    bool haveWidth = false, haveBox = false;
    vm::Float4 box[2] = {};
    for (int i = 3; i < argc; ++i) {
        const std::string a = argv[i];
        bool ok = false;
        // The assignment takes the whole condition, so haveWidth is true only for a width that
        // parsed and is above zero.
        if (a == "--chart" && i + 1 < argc)
            ok = haveWidth = parseFloatWord(argv[++i], width) && width > 0;
        else if (a == "--island" && i + 1 < argc)
            ok = parseFloatWord(argv[++i], island) && island >= 0;
        else if (a == "--max-edge" && i + 1 < argc)
            ok = parseFloatWord(argv[++i], maxEdge) && maxEdge > 0;
        else if (a == "--box" && i + 6 < argc) {
            float v[6];
            ok = true;
            // Once a value fails, ok short-circuits the remaining parses and no further words are
            // taken; the message then names --box itself, because the option word was kept in a.
            for (float& x : v)
                ok = ok && parseFloatWord(argv[++i], x);
            // The six numbers are the low corner's x, y, z followed by the high corner's.
            box[0] = {v[0], v[1], v[2], 1};
            box[1] = {v[3], v[4], v[5], 1};
            haveBox = ok;
        }
        if (!ok) {
            std::fprintf(stderr, "vmprobe unwrap-charts: bad option '%s'\n", a.c_str());
            return 2;
        }
    }
    if (!haveWidth) {
        std::fprintf(stderr, "vmprobe unwrap-charts: --chart W is needed\n");
        return 2;
    }
    vm::Holder<vm::IPartMesh> mesh;
    vm::Float4 bounds[2];
    if (!loadMesh(argv[1], haveBox, mesh, bounds))
        return 1;
    std::error_code error;
    std::filesystem::create_directories(argv[2], error);
    const std::string out = argv[2];

    vm::Holder<vm::IUvMap> cube;
    HRESULT hr = vm::buildCubeProjectionCharts(cube.put(), mesh.get(), vm::ChartOptions{width, width, island, 8});
    if (FAILED(hr))
        return failed(hr);
    vm::ChartSet set;
    // The assignments inside the condition leave the code of the step that failed in hr, and ||
    // keeps the map from being written if the grouping failed. The grouping also supplies the
    // chart count printed below.
    if (FAILED(hr = vm::groupChartsByUvEdges(set, cube.get())) || FAILED(hr = writeMap(out + "/cube.hnu", cube.get())))
        return failed(hr);
    std::uint32_t uvs = 0, triangles = 0;
    counts(cube.get(), &uvs, &triangles);
    std::printf("cube uvs %u triangles %u charts %u\n", uvs, triangles, set.chartCount);

    if (!haveBox) {
        // Without --box the mesh's own bounds are widened by one unit on every side, so that the
        // mesh does not end on the box: x from 0 to 4 becomes -1 to 5.
        box[0] = {bounds[0].x - 1, bounds[0].y - 1, bounds[0].z - 1, 1};
        box[1] = {bounds[1].x + 1, bounds[1].y + 1, bounds[1].z + 1, 1};
    }
    vm::Holder<vm::IUvMap> split;
    vm::ChartSplitCounts splitCounts;
    // Works from the cube map and the mesh it was built from, so both must still be the same pair
    // here. The chart counts come back through splitCounts, with no second grouping needed.
    hr = vm::splitChartsByLabels(vm::ChartSplitInput{box[0], box[1], maxEdge, 3.0f}, mesh.get(), cube.get(),
                                 split.put(), &splitCounts);
    if (FAILED(hr) || FAILED(hr = writeMap(out + "/split.hnu", split.get())))
        return failed(hr);
    counts(split.get(), &uvs, &triangles);
    std::printf("split uvs %u triangles %u charts %u flagged %u\n", uvs, triangles, splitCounts.chartCount,
                splitCounts.flaggedCharts);
    std::fflush(stdout);
    return 0;
}

// Loads the texture maps into a model kept in a temporary folder, prints the overlap counts and,
// if asked, writes one part's atlas map and another's split into pages. Returns 2 for bad
// arguments and 1 if the file, a part number or a later step fails.
int runUvOverlap(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "vmprobe uv-overlap: bad arguments (see vmprobe help)\n");
        return 2;
    }
    // Whether an output is wanted is decided by its path being set; the part numbers matter only
    // together with a path.
    std::uint64_t atlasPart = UINT64_MAX, splitPart = UINT64_MAX;
    const char* atlasOut = nullptr;
    const char* splitOut = nullptr;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        bool ok = false;
        if (a == "--atlas" && i + 2 < argc) {
            // The number and the path are both taken even if the number is bad; the check below
            // then ends the command.
            ok = parseDecimalCount(argv[++i], UINT32_MAX, &atlasPart);
            atlasOut = argv[++i];
        } else if (a == "--split" && i + 2 < argc) {
            ok = parseDecimalCount(argv[++i], UINT32_MAX, &splitPart);
            splitOut = argv[++i];
        }
        if (!ok) {
            std::fprintf(stderr, "vmprobe uv-overlap: bad option '%s'\n", a.c_str());
            return 2;
        }
    }
    std::uint32_t pages = 0, side = 0;
    std::vector<OverlapPart> parts;
    if (!readOverlapFile(argv[1], pages, side, parts))
        return 1;
    // Possible only now that the file has been read. It also makes sure that getModel below is
    // asked for an existing part.
    if ((atlasOut && atlasPart >= parts.size()) || (splitOut && splitPart >= parts.size())) {
        std::fprintf(stderr, "vmprobe uv-overlap: no such part\n");
        return 1;
    }
    return withTemporaryFolder("uv-overlap", "vmprobe-uv-overlap", [&](const std::string& folder) -> int {
        vm::Holder<vm::IFileDiskCache> cache;
        HRESULT hr = vm::createDiskCache(vm::kDiskCacheGivenFolder, vm::utf8ToUtf16(folder + "/cache").c_str(),
                                         cache.put());
        vm::Holder<vm::IReconstruction> model;
        if (SUCCEEDED(hr))
            hr = storeModel(cache.get(), pages, side, parts, model);
        vm::UvOverlapCounts c{};
        if (SUCCEEDED(hr))
            hr = vm::checkUvOverlaps(model.get(), &c);
        // Printed before the optional outputs, so if one of those fails, the counts are followed
        // by a result line.
        if (SUCCEEDED(hr))
            std::printf("count %llu inter %llu intra %llu\n", static_cast<unsigned long long>(c.count),
                        static_cast<unsigned long long>(c.interCount), static_cast<unsigned long long>(c.intraCount));
        // Both outputs need a part's coordinates turned into an atlas map, so they share the loop:
        // pass 0 writes that map, pass 1 cuts it back into pages. A pass without a path is
        // skipped, and a failure in the first prevents the second.
        for (int pass = 0; pass < 2 && SUCCEEDED(hr); ++pass) {
            const char* target = pass == 0 ? atlasOut : splitOut;
            if (!target)
                continue;
            vm::Holder<vm::IModelObject> part;
            vm::Holder<vm::IPartTextureMap> coordinates;
            vm::Holder<vm::IUvMap> atlas;
            hr = model->getModel(std::uint32_t(pass == 0 ? atlasPart : splitPart), part.put());
            if (SUCCEEDED(hr))
                hr = part->loadTextureMap(coordinates.put());
            // Built anew in each pass, since --atlas and --split may name different parts.
            if (SUCCEEDED(hr))
                hr = vm::buildAtlasLabelMap(atlas.put(), pages, coordinates.get());
            if (SUCCEEDED(hr) && pass == 0)
                hr = writeMap(target, atlas.get());
            if (SUCCEEDED(hr) && pass == 1) {
                vm::Holder<vm::IPartTextureMap> split;
                // Takes the same page count the atlas was built with, plus the page side from the
                // header, so the split refers to the same pages as the input.
                hr = vm::splitAtlasLabelMap(atlas.get(), side, pages, split.put());
                if (SUCCEEDED(hr))
                    hr = writeSplitText(target, split.get());
            }
        }
        // Reached after failures too, so a cache that was created is closed before the callback
        // returns.
        if (cache)
            (void)cache->close();
        // The comma expression flushes stdout and gives 0; on failure, failed does its own
        // flushing and gives 1.
        return FAILED(hr) ? failed(hr) : (std::fflush(stdout), 0);
    });
}

} // namespace vmprobe
