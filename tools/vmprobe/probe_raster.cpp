/*
 * Turns text views, OBJ meshes, uv maps and box lists into input for the raster passes, the normal
 * builders and the camera box tests, then writes the results as raw files or printed lines.
 * runRaster sends `normals` to runNormals and takes another word as a pass name for runPass;
 * runBoxView shares only the view and text readers with them. The load helpers check sizes and
 * indices and report their own failures, so a caller just returns exit code 1, while 2 stands for
 * bad arguments. Output buffers belong to the callers here and are filled with start values before
 * a pass draws into them.
 */
#include "tools/vmprobe/probe_raster.h"

#include "applications/core/geometry/mesh_normals.h"
#include "applications/core/raster/box_visibility.h"
#include "applications/core/raster/raster_passes.h"
#include "applications/core/text/guid_value.h"
#include "applications/document/modelstore/model_raster_sources.h"
#include "applications/imaging/image/image_file_source.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/image/raster_image.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_mesh_stats.h"

#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

// 2^28 bytes, 256 MiB, for one text input.
constexpr std::uint64_t kMaxTextBytes = std::uint64_t(1) << 28;
// The largest finite float. Depth buffers start from it, so a pixel that no triangle reaches still
// holds this value in the output file.
constexpr float kFarDepth = 3.4028235e38f;

bool readText(const char* name, std::string& text)
{
    if (!readBoundedText(name, text, kMaxTextBytes) || text.size() > kMaxTextBytes) {
        std::fprintf(stderr, "vmprobe: cannot read '%s'\n", name);
        return false;
    }
    return true;
}

bool loadView(const char* name, vm::RasterView& view)
{
    std::string text;
    if (!readText(name, text))
        return false;
    const HRESULT hr = parseRasterView(text.data(), text.size(), view);
    if (FAILED(hr)) {
        reportFailure("reading view", name, hr);
        return false;
    }
    return true;
}

// Parses the mesh and then checks what later code takes for granted: each triangle corner names an
// existing vertex, and the triangle count fits in 32 bits. With 3 vertices, a corner of 2 passes
// and a corner of 3 turns the result into E_INVALIDARG.
bool loadMesh(const char* name, ObjMesh& mesh)
{
    std::string text;
    if (!readText(name, text))
        return false;
    std::uint64_t badLine = 0;
    HRESULT hr = parseObjMesh(text.data(), text.size(), mesh, &badLine);
    if (SUCCEEDED(hr)) {
        const std::uint64_t n = mesh.positions.size();
        // The condition on hr ends the scan after the first triangle with a bad corner.
        for (std::uint64_t t = 0; t < mesh.triangles.size() && SUCCEEDED(hr); ++t)
            for (std::uint32_t v : mesh.triangles[t].v)
                if (v >= n)
                    hr = E_INVALIDARG;
        // recordOf and runNormals narrow this count to 32 bits, so a larger one has to be refused
        // here.
        if (mesh.triangles.size() > 0xFFFFFFFFu)
            hr = E_INVALIDARG;
    }
    if (FAILED(hr)) {
        reportFailure("reading mesh", name, hr);
        return false;
    }
    return true;
}

// The record borrows the mesh's arrays and copies nothing. The mesh must outlive it, and its
// vectors must not grow meanwhile, or the pointers dangle.
vm::MeshRecord recordOf(const ObjMesh& mesh)
{
    vm::MeshRecord r;
    r.vertices = mesh.positions.data();
    r.vertexCount = mesh.positions.size();
    r.triangles = mesh.triangles.data();
    r.triangleCount = static_cast<std::uint32_t>(mesh.triangles.size());
    return r;
}

bool writeRaw(const char* name, const void* data, std::uint64_t bytes)
{
    const HRESULT hr = writeRawFile(name, data, bytes);
    if (FAILED(hr)) {
        reportFailure("writing", name, hr);
        return false;
    }
    return true;
}

// The texture map of the textured pass as read from the uv file.
struct UvMap {
    std::vector<vm::TextureUv> uvs;
    std::vector<vm::TextureTriangle> records;
};

// Reads one entry per line: `uv 0.5 0.25` appends a coordinate pair, and `rec 0 0 1 2` appends a
// record for page 0 with uv indices 0, 1 and 2. Blank lines are skipped. An unknown key, a missing
// or malformed number or an extra token ends the parse with E_INVALIDARG, and the map then keeps
// the lines read before it.
HRESULT parseUvFile(const std::string& text, UvMap& map)
{
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        // A last line without a newline runs to the end of the text. A carriage return before the
        // newline counts as space for RasterTokens, so both line endings work.
        if (!eol)
            eol = end;
        RasterTokens line{p, eol};
        p = eol < end ? eol + 1 : end;
        const char *a, *b;
        if (!line.next(&a, &b))
            continue;
        const std::string_view key(a, static_cast<std::size_t>(b - a));
        if (key == "uv") {
            float u, v;
            if (!line.number(&u) || !line.number(&v))
                return E_INVALIDARG;
            map.uvs.push_back({u, v});
        } else if (key == "rec") {
            vm::TextureTriangle r;
            if (!line.integer(&r.page) || !line.integer(&r.uv[0]) || !line.integer(&r.uv[1]) ||
                !line.integer(&r.uv[2]))
                return E_INVALIDARG;
            map.records.push_back(r);
        } else {
            return E_INVALIDARG;
        }
        // A token left over after a complete entry makes the line invalid.
        if (line.next(&a, &b))
            return E_INVALIDARG;
    }
    return S_OK;
}

// Decodes the image into a square 32-bit page. An empty, non-square or oversized image is refused
// before the page is allocated.
HRESULT decodePage(const char* name, vm::Holder<vm::IRasterImage>& page)
{
    using namespace vm;
    Holder<IImageSource> source;
    VM_RETURN_IF_FAILED(openImageAsBgra(source.put(), widePath(name).c_str()));
    const std::uint32_t w = source->getWidth(), h = source->getHeight();
    if (w == 0 || w != h || w > kMaxTexturePageSize)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(makeRgba8Image(page.put(), w, h));
    // Four bytes per pixel without row padding: a 256 by 256 page has a stride of 1024 bytes and a
    // size of 262144.
    return source->copyPixels(nullptr, page->getPixels(), w * h * 4, w * 4);
}

// The textured pass as a model runs it: the PNG is page 0 of layer 0 of a
// page table in a disk cache in `folder`, the uv map a part texture map
// over page 0 alone, both seen through the stored model's raster sources.
HRESULT runTexturedPass(const std::string& folder, const char* pngFile, const UvMap& uv, const vm::RasterView& view,
                        const vm::MeshRecord& record, std::uint32_t* colours, float* depth, const char** stage)
{
    using namespace vm;
    *stage = "reading page";
    Holder<IRasterImage> image;
    VM_RETURN_IF_FAILED(decodePage(pngFile, image));

    *stage = "page table";
    Holder<IFileDiskCache> cache;
    VM_RETURN_IF_FAILED(createDiskCache(kDiskCacheGivenFolder, widePath(folder.c_str()).c_str(), cache.put()));
    Holder<IGuidValue> key;
    VM_RETURN_IF_FAILED(createGuidObject(key.put(), GUID{0x52415354, 0x4552, 0x5041, {0x47, 0x45, 0, 0, 0, 0, 0, 1}}));
    Holder<ITexturePageTable> table;
    VM_RETURN_IF_FAILED(createTexturePageTable(table.put(), cache.get(), key.get()));
    Holder<ITexturePageWriter> writer;
    VM_RETURN_IF_FAILED(table.queryTo(writer));
    VM_RETURN_IF_FAILED(writer->addLayer(kPixelBgra8));
    VM_RETURN_IF_FAILED(writer->storePage(0, 0, image.get()));

    *stage = "texture map";
    // Both counts are narrowed to 32 bits in the next call, so larger ones must stop here.
    if (uv.uvs.size() > 0xFFFFFFFFu || uv.records.size() > 0xFFFFFFFFu)
        return E_INVALIDARG;
    Holder<IPartTextureMap> map;
    VM_RETURN_IF_FAILED(createTextureMapFrom(map.put(), static_cast<std::uint32_t>(uv.uvs.size()), uv.uvs.data(),
                                             static_cast<std::uint32_t>(uv.records.size()), uv.records.data(),
                                             table->getPageSize(), 0, 1));

    *stage = "textured pass";
    // From here on a failure is kept in hr and not returned at once, so that the releases and the
    // cache close below also run when the pass fails.
    HRESULT hr = S_OK;
    {
        // The inner scope ends the life of the page source, the element set and the map source
        // before the table they draw on is released.
        Holder<IPartElementSource> source;
        Holder<IPartElementSet> pages;
        hr = createTexturePageSource(source.put(), table.get());
        if (SUCCEEDED(hr))
            hr = createPartElementSet(pages.put(), source.get());
        PartTextureMapSource mapSource(map.get());
        if (SUCCEEDED(hr))
            hr = renderTextured(view, 0, 0, nullptr, record, pages.get(), &mapSource, colours, depth);
    }
    // Table and writer are let go first and the cache is closed last. All this happens before
    // control goes back to withTemporaryFolder, whose folder holds the cache.
    table.reset();
    writer.reset();
    cache->close();
    return hr;
}

// Checks the options, loads view and mesh, then picks the pass by name. The name is looked at
// last, so an unknown pass with an unreadable view gives the read error and exit code 1, not 2.
// argv[1] is the pass itself, which puts VIEW, MESH and OUT at 2, 3 and 4.
int runPass(const char* pass, int argc, char** argv)
{
    // raster PASS VIEW MESH OUT [--uv FILE --page PNG]
    if (argc < 5) {
        std::fprintf(stderr, "vmprobe raster: expected PASS VIEW MESH OUT\n");
        return 2;
    }
    const char* uvFile = nullptr;
    const char* pngFile = nullptr;
    for (int i = 5; i < argc; ++i) {
        // An option needs a value after it; `--uv` as the last argument falls through to the
        // unknown argument message.
        if (std::strcmp(argv[i], "--uv") == 0 && i + 1 < argc)
            uvFile = argv[++i];
        else if (std::strcmp(argv[i], "--page") == 0 && i + 1 < argc)
            pngFile = argv[++i];
        else {
            std::fprintf(stderr, "vmprobe raster: unknown argument '%s'\n", argv[i]);
            return 2;
        }
    }
    vm::RasterView view;
    ObjMesh mesh;
    if (!loadView(argv[2], view) || !loadMesh(argv[3], mesh))
        return 1;
    // Widened before the multiplication. parseRasterView has already limited the product to 2^24,
    // so the widest buffer below, 8 bytes per pixel, stays within 128 MiB.
    const std::uint64_t pixels = std::uint64_t(view.width) * view.height;
    const vm::MeshRecord record = recordOf(mesh);
    const char* out = argv[4];
    if (std::strcmp(pass, "depth") == 0) {
        std::vector<float> depth(pixels, kFarDepth);
        vm::renderDepth(view, record, depth.data());
        return writeRaw(out, depth.data(), pixels * 4) ? 0 : 1;
    }
    if (std::strcmp(pass, "depth-wide") == 0) {
        // Two 32-bit words per pixel: pixel k owns words 2k and 2k + 1, so pixel 3 has words 6 and
        // 7.
        std::vector<std::uint32_t> depth(pixels * 2);
        std::uint32_t far;
        // Copies the bits of the float; an assignment would convert the value to an integer
        // instead.
        std::memcpy(&far, &kFarDepth, 4);
        for (std::uint64_t k = 0; k < pixels; ++k) {
            depth[2 * k] = far;
            // The second word starts from a fixed non-zero pattern, so a word the pass does not
            // write can be told from one it sets to zero.
            depth[2 * k + 1] = 0xA5A5A5A5u;
        }
        vm::renderDepthWide(view, record, depth.data());
        return writeRaw(out, depth.data(), pixels * 8) ? 0 : 1;
    }
    if (std::strcmp(pass, "textured") == 0) {
        if (!uvFile || !pngFile) {
            std::fprintf(stderr, "vmprobe raster textured: --uv and --page are required\n");
            return 2;
        }
        std::string text;
        if (!readText(uvFile, text))
            return 1;
        UvMap map;
        HRESULT hr = parseUvFile(text, map);
        if (FAILED(hr)) {
            reportFailure("reading uv file", uvFile, hr);
            return 1;
        }
        std::vector<float> depth(pixels, kFarDepth);
        std::vector<std::uint32_t> colours(pixels, 0);
        const char* stage = "";
        // The lambda returns 0 even when the pass fails and hands the HRESULT out through the
        // captured hr. A non-zero result therefore comes from withTemporaryFolder and is passed on
        // as the exit code; the pass's own failure is examined after it.
        const int result = withTemporaryFolder("raster", "vmprobe-raster", [&](const std::string& folder) {
            hr = runTexturedPass(folder, pngFile, map, view, record, colours.data(), depth.data(), &stage);
            return 0;
        });
        if (result != 0)
            return result;
        if (FAILED(hr)) {
            reportFailure(stage, pngFile, hr);
            return 1;
        }
        const std::string depthName = std::string(out) + ".depth";
        // Colours go to OUT and depth to OUT.depth. If the colour file cannot be written, the
        // depth file is not attempted.
        return writeRaw(out, colours.data(), pixels * 4) && writeRaw(depthName.c_str(), depth.data(), pixels * 4)
                   ? 0
                   : 1;
    }
    std::fprintf(stderr, "vmprobe raster: unknown pass '%s'\n", pass);
    return 2;
}

// Prints a `v` line per vertex with its normal, then an `e` line per unique edge with its two
// vertex indices and its normal. Edge normals are built from triangle normals and the adjacency,
// so these have to be computed first.
int runNormals(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "vmprobe raster normals: expected MESH\n");
        return 2;
    }
    ObjMesh mesh;
    if (!loadMesh(argv[2], mesh))
        return 1;
    const std::uint64_t vertexCount = mesh.positions.size();
    const std::uint64_t triangleCount = mesh.triangles.size();
    // loadMesh limits the triangle count but not the vertex count, which is narrowed to 32 bits
    // below.
    if (vertexCount > 0xFFFFFFFFu) {
        std::fprintf(stderr, "vmprobe raster normals: too many vertices\n");
        return 1;
    }
    std::vector<vm::Vector4f> normals(vertexCount);
    vm::computeVertexNormals(static_cast<std::uint32_t>(vertexCount), mesh.positions.data(),
                             static_cast<std::uint32_t>(triangleCount), mesh.triangles.data(), normals.data());
    // Nine significant digits are enough to read back exactly the same float.
    for (std::uint64_t v = 0; v < vertexCount; ++v)
        std::printf("v %" PRIu64 " %.9g %.9g %.9g %.9g\n", v, normals[v].x, normals[v].y, normals[v].z, normals[v].w);
    vm::MeshAdjacency adj;
    HRESULT hr = vm::initMeshAdjacency(adj, vertexCount, mesh.triangles.data(), triangleCount);
    vm::GrowableArray<vm::VertexPair> edges;
    if (SUCCEEDED(hr))
        hr = vm::uniqueEdges(adj, vertexCount, mesh.triangles.data(), edges, 0);
    if (FAILED(hr)) {
        reportFailure("listing edges of", argv[2], hr);
        return 1;
    }
    // Packed x, y, z triples: triangle t starts at element 3t. The edge normals below use the same
    // layout.
    std::vector<float> triangleNormals(3 * triangleCount);
    vm::computeTriangleNormals(mesh.positions.data(), static_cast<std::uint32_t>(triangleCount),
                               mesh.triangles.data(), triangleNormals.data());
    std::vector<float> edgeNormals(3 * edges.size());
    vm::computeEdgeNormals(adj, mesh.triangles.data(), triangleNormals.data(), edges.data(),
                           static_cast<std::uint32_t>(edges.size()), edgeNormals.data());
    for (std::uint64_t e = 0; e < edges.size(); ++e)
        std::printf("e %" PRIu32 " %" PRIu32 " %.9g %.9g %.9g\n", edges[e].low, edges[e].high, edgeNormals[3 * e],
                    edgeNormals[3 * e + 1], edgeNormals[3 * e + 2]);
    // The adjacency is still read by computeEdgeNormals, so it is freed only after that call.
    vm::freeMeshAdjacency(adj);
    return 0;
}

} // namespace

int runRaster(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "vmprobe raster: expected a pass or normals\n");
        return 2;
    }
    if (std::strcmp(argv[1], "normals") == 0)
        return runNormals(argc, argv);
    return runPass(argv[1], argc, argv);
}

// Tests each box of a text file against one camera. A box is a line of six numbers, minimum corner
// first and then maximum corner. Two answers are printed per box: whether the camera view sees it,
// and its projection with footprint and screen rectangle.
int runBoxView(int argc, char** argv)
{
    // box-view VIEW BOXES --footprint-scale S
    if (argc != 5 || std::strcmp(argv[3], "--footprint-scale") != 0) {
        std::fprintf(stderr, "vmprobe box-view: expected VIEW BOXES --footprint-scale S\n");
        return 2;
    }
    float scale = 0;
    {
        const char* s = argv[4];
        const auto r = std::from_chars(s, s + std::strlen(s), scale);
        // The number must reach the terminating null, so `1.5x` is refused. from_chars takes no
        // leading plus sign either, whereas RasterTokens::number skips one.
        if (r.ec != std::errc() || *r.ptr != '\0') {
            std::fprintf(stderr, "vmprobe box-view: bad footprint scale\n");
            return 2;
        }
    }
    vm::RasterView view;
    if (!loadView(argv[1], view))
        return 1;
    std::string text;
    if (!readText(argv[2], text))
        return 1;
    vm::CameraRasterState state;
    // The state depends on the view and the scale alone, so it is filled once and reused for each
    // box.
    HRESULT hr = vm::fillCameraRasterState(state, view, scale, 1);
    if (FAILED(hr)) {
        std::printf("result 0x%08" PRIX32 "\n", static_cast<std::uint32_t>(hr));
        return 1;
    }
    const char* p = text.data();
    const char* end = p + text.size();
    // Counts boxes from 0, not lines of text: blank lines do not advance it, and the error message
    // for a bad box uses the same number.
    std::uint32_t index = 0;
    while (p < end) {
        const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (!eol)
            eol = end;
        RasterTokens line{p, eol};
        p = eol < end ? eol + 1 : end;
        // A copy of the tokenizer looks for a first token, so the blank line test does not consume
        // the number that the loop below has to read.
        RasterTokens probe = line;
        const char *a, *b;
        if (!probe.next(&a, &b))
            continue;
        vm::Box box;
        float* lanes[6] = {&box.min.x, &box.min.y, &box.min.z, &box.max.x, &box.max.y, &box.max.z};
        for (float* lane : lanes)
            if (!line.number(lane)) {
                std::fprintf(stderr, "vmprobe box-view: bad box line %" PRIu32 "\n", index);
                return 1;
            }
        // The text gives only x, y and z; w is set to 1 so that both corners are points in
        // homogeneous coordinates.
        box.min.w = box.max.w = 1.0f;
        vm::BoxMeshContext context;
        vm::buildBoxMeshContext(context, state.viewProjection, box, state.boxTriangles);
        std::uint8_t visible = 0;
        hr = vm::testBoxInCameraView(state.view, context.corners, &visible);
        if (FAILED(hr)) {
            std::printf("result 0x%08" PRIX32 "\n", static_cast<std::uint32_t>(hr));
            return 1;
        }
        std::uint8_t projected = 0;
        float footprint = 0;
        vm::ScreenRect rect;
        vm::projectBoxToCamera(state, box, &projected, &footprint, &rect);
        std::printf("box %" PRIu32 " visible %u project %u footprint %.9g rect %.9g %.9g %.9g %.9g\n", index,
                    unsigned(visible), unsigned(projected), footprint, rect.min.x, rect.min.y, rect.max.x,
                    rect.max.y);
        ++index;
    }
    return 0;
}

} // namespace vmprobe
