/*
 * Builds an unwrapped model from an OBJ mesh for the commands that need one, and takes it down
 * again. The mesh is read and checked, cut into slices along x, stored as parts in a scratch disk
 * cache, unwrapped and given blank pages. UnwrappedModel carries the model, the cache, its folder
 * and the page count between these steps. After a successful build the caller must end with
 * finishUnwrappedModel; after a failed one the cleanup has already run.
 */
#include "tools/vmprobe/probe_texturing_model.h"

#include "applications/document/modelstore/model_object.h"
#include "applications/document/modelstore/part_mesh.h"
#include "applications/imaging/image/raster_image.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_mesh_stats.h"
#include "tools/vmprobe/probe_numbers.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace vmprobe {

namespace {

// Vertex and triangle counts must stay below 2^24, which is 16777216, so they and the indices fit
// easily in 32 bits.
constexpr std::uint64_t kMaxElements = 1u << 24;

// Once readMesh returns true, coordinates are finite and at most 1e7 in size, and each face index
// is in range. storeSlices relies on this and does not test again.
struct SourceMesh {
    std::vector<vm::Float4> positions;
    std::vector<vm::MeshTriangle> triangles;
    // The box starts inside out, so the first vertex replaces both ends. It covers all vertices,
    // including those that no face uses.
    vm::Float4 lo{FLT_MAX, FLT_MAX, FLT_MAX, 1}, hi{-FLT_MAX, -FLT_MAX, -FLT_MAX, 1};
};

bool readMesh(const char* command, const char* name, SourceMesh& mesh)
{
    vm::GrowableArray<std::uint8_t> text;
    if (FAILED(readWholeFile(name, text, std::uint64_t(1) << 31))) {
        std::fprintf(stderr, "vmprobe %s: cannot read '%s'\n", command, name);
        return false;
    }
    ObjMesh obj;
    std::uint64_t badLine = 0;
    if (FAILED(parseObjMesh(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(text.size()), obj,
                            &badLine))) {
        std::fprintf(stderr, "vmprobe %s: %s:%llu: malformed v or f line\n", command, name,
                     static_cast<unsigned long long>(badLine));
        return false;
    }
    if (obj.positions.size() >= kMaxElements || obj.triangles.size() >= kMaxElements || obj.triangles.size() == 0) {
        std::fprintf(stderr, "vmprobe %s: %s: no faces or too large\n", command, name);
        return false;
    }
    for (std::uint64_t i = 0; i < obj.positions.size(); ++i) {
        const vm::Float4 p{obj.positions[i].x, obj.positions[i].y, obj.positions[i].z, 1.0f};
        // The finite tests are needed beside the range tests, because a NaN compares false with
        // 1e7 and would pass those alone.
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z) || std::fabs(p.x) > 1e7f ||
            std::fabs(p.y) > 1e7f || std::fabs(p.z) > 1e7f) {
            std::fprintf(stderr, "vmprobe %s: %s: a vertex is not finite or too far out\n", command, name);
            return false;
        }
        mesh.positions.push_back(p);
        mesh.lo = {std::fmin(mesh.lo.x, p.x), std::fmin(mesh.lo.y, p.y), std::fmin(mesh.lo.z, p.z), 1};
        mesh.hi = {std::fmax(mesh.hi.x, p.x), std::fmax(mesh.hi.y, p.y), std::fmax(mesh.hi.z, p.z), 1};
    }
    for (std::uint64_t i = 0; i < obj.triangles.size(); ++i) {
        // Indices count from 0 here, so the vertex count itself is already out of range: with 8
        // vertices the last valid index is 7.
        for (std::uint32_t c : obj.triangles[i].v)
            if (c >= mesh.positions.size()) {
                std::fprintf(stderr, "vmprobe %s: %s: a face index is out of range\n", command, name);
                return false;
            }
        mesh.triangles.push_back(obj.triangles[i]);
    }
    return true;
}

// Triangles are not cut: each goes whole into the slice that holds the x of its centroid.
// Neighbouring parts can therefore overlap in x, and a vertex used on both sides is copied into
// both. slices must be at least 1, or slices - 1 would wrap around.
HRESULT storeSlices(vm::IFileDiskCache* cache, const SourceMesh& source, std::uint32_t slices,
                    vm::Holder<vm::IReconstruction>& model)
{
    VM_RETURN_IF_FAILED(vm::createReconstructionForImport(cache, model.put()));
    vm::IModelData* data = vm::queryModelData(model.get());
    if (!data)
        return E_UNEXPECTED;
    const double centre[3] = {(double(source.lo.x) + source.hi.x) / 2, (double(source.lo.y) + source.hi.y) / 2,
                              (double(source.lo.z) + source.hi.z) / 2};
    const double span = double(source.hi.x) - source.lo.x;
    std::vector<std::uint32_t> sliceOf(source.triangles.size());
    for (std::size_t t = 0; t < source.triangles.size(); ++t) {
        double cx = 0;
        for (std::uint32_t c : source.triangles[t].v)
            cx += source.positions[c].x;
        cx /= 3;
        // With 4 slices over x from 0 to 8, a centroid at 5 gives floor(4 * 5 / 8) = 2. A mesh
        // without extent in x goes into slice 0 whole, which also avoids dividing by zero.
        double s = span > 0 ? std::floor(slices * (cx - source.lo.x) / span) : 0;
        // A centroid right at the upper end gives s equal to slices, one past the last slice; in
        // the same example 4 becomes 3.
        s = s < 0 ? 0 : (s > slices - 1 ? slices - 1 : s);
        sliceOf[t] = static_cast<std::uint32_t>(s);
    }
    for (std::uint32_t p = 0; p < slices; ++p) {
        // Maps a source vertex to its number in this part, with UINT32_MAX for one not taken yet.
        // Numbers are given at first use: faces 7 2 9 and 9 2 4 become 0 1 2 and 2 1 3.
        std::vector<std::uint32_t> remap(source.positions.size(), UINT32_MAX);
        std::vector<vm::Float4> positions;
        std::vector<vm::MeshTriangle> triangles;
        for (std::size_t t = 0; t < source.triangles.size(); ++t) {
            if (sliceOf[t] != p)
                continue;
            vm::MeshTriangle tri{};
            for (int k = 0; k < 3; ++k) {
                const std::uint32_t c = source.triangles[t].v[k];
                if (remap[c] == UINT32_MAX) {
                    remap[c] = static_cast<std::uint32_t>(positions.size());
                    const vm::Float4 q = source.positions[c];
                    // The centre is that of the whole mesh, not of the slice, so all parts share
                    // one origin.
                    positions.push_back({float(q.x - centre[0]), float(q.y - centre[1]), float(q.z - centre[2]), 1});
                }
                tri.v[k] = remap[c];
            }
            triangles.push_back(tri);
        }
        // A slice that received no triangle is not skipped; it goes on from here with v and t at
        // 0.
        const auto v = static_cast<std::uint32_t>(positions.size());
        const auto t = static_cast<std::uint32_t>(triangles.size());
        vm::Holder<vm::IPartMesh> mesh;
        VM_RETURN_IF_FAILED(vm::allocatePartMesh(mesh.put(), centre, vm::makeVertexLayout(v, v, 0),
                                                 vm::makeTriangleLayout(t, t), 0, 0));
        vm::Float4* out = nullptr;
        vm::VertexRecord* records = nullptr;
        vm::VertexLayout vl{};
        vm::MeshTriangle* tris = nullptr;
        vm::TriangleLayout tl{};
        VM_RETURN_IF_FAILED(mesh->getVertexArrays(&out, &records, &vl));
        VM_RETURN_IF_FAILED(mesh->getTriangleArray(&tris, &tl));
        for (std::uint32_t i = 0; i < v; ++i) {
            out[i] = positions[i];
            records[i] = {100, i, 0.0f};
        }
        for (std::uint32_t i = 0; i < t; ++i)
            tris[i] = triangles[i];
        vm::PartBox bounds{};
        VM_RETURN_IF_FAILED(data->computeRotatedBounds(mesh.get(), &bounds));
        vm::Holder<vm::IModelObject> part;
        VM_RETURN_IF_FAILED(vm::createModelObject(std::int32_t(p), bounds, centre, cache, part.put()));
        VM_RETURN_IF_FAILED(vm::queryModelPart(part.get())->storeMesh(bounds, mesh.get()));
        VM_RETURN_IF_FAILED(data->addModel(part.get()));
    }
    // Called once, after the last part has been added, so that the counts take in all of them.
    return data->recountModels();
}

// Fills layer 0 with pages 0 to pages - 1, each a square of the given side. The layer must exist
// before the first storePage; with pages at 0 it is added and stays empty.
HRESULT addBlankPages(vm::IReconstruction* model, std::uint32_t pages, std::uint32_t side)
{
    vm::Holder<vm::ITexturePageTable> table;
    VM_RETURN_IF_FAILED(model->getTexturePageTable(table.put()));
    vm::Holder<vm::ITexturePageWriter> writer;
    VM_RETURN_IF_FAILED(table.queryTo(writer));
    VM_RETURN_IF_FAILED(writer->addLayer(0x100000000ull));
    for (std::uint32_t k = 0; k < pages; ++k) {
        vm::Holder<vm::IRasterImage> image;
        VM_RETURN_IF_FAILED(vm::makeRgba8Image(image.put(), side, side));
        VM_RETURN_IF_FAILED(writer->storePage(0, k, image.get()));
    }
    return S_OK;
}

bool parseFloat(const char* text, float& out)
{
    double value = 0;
    // The range is tested before the cast, because converting a double beyond the float range is
    // undefined.
    if (!parseFiniteNumber(text, value) || std::fabs(value) > FLT_MAX)
        return false;
    out = static_cast<float>(value);
    return true;
}

} // namespace

// Each option takes the word after it, and a repeated option replaces the earlier value. ok starts
// false for each word, so an unknown option and one that lacks its value are both refused. --parts
// may be left out and then keeps the value options came with.
bool parseUnwrappedModelOptions(const char* command, int argc, char** argv, int first, UnwrappedModelOptions& options)
{
    bool haveSide = false, haveTexel = false;
    for (int i = first; i < argc; ++i) {
        const std::string a = argv[i];
        std::uint64_t value = 0;
        bool ok = false;
        if (a == "--side" && i + 1 < argc) {
            // The flag is set from the check itself, so haveSide is true only for a value from 1
            // to 16384.
            ok = haveSide = parseDecimalCount(argv[++i], 1u << 14, &value) && value > 0;
            options.parameters.textureSide = static_cast<std::uint32_t>(value);
        } else if (a == "--texel" && i + 1 < argc) {
            ok = haveTexel = parseFloat(argv[++i], options.parameters.texelSize);
        } else if (a == "--parts" && i + 1 < argc) {
            ok = parseDecimalCount(argv[++i], 4096, &options.parts) && options.parts > 0;
        }
        if (!ok) {
            std::fprintf(stderr, "vmprobe %s: bad option '%s'\n", command, a.c_str());
            return false;
        }
    }
    if (!haveSide || !haveTexel) {
        std::fprintf(stderr, "vmprobe %s: --side and --texel are needed\n", command);
        return false;
    }
    return true;
}

// When it returns false, the message or result code is already printed and nothing is left to
// release, so a caller can return at once. A mesh that cannot be read fails before the cache
// folder is touched.
bool buildUnwrappedModel(const char* command, const char* meshFile, const char* folder,
                         const UnwrappedModelOptions& options, UnwrappedModel& out)
{
    SourceMesh source;
    if (!readMesh(command, meshFile, source))
        return false;
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    out.cacheFolder = std::string(folder) + "/scratch-cache";
    // Clears a cache left by an earlier run before a new one is made in the same place. Only the
    // subfolder goes, so files beside it in the output folder stay.
    std::filesystem::remove_all(out.cacheFolder, error);
    HRESULT hr = vm::createDiskCache(vm::kDiskCacheGivenFolder, vm::utf8ToUtf16(out.cacheFolder).c_str(),
                                     out.cache.put());
    if (SUCCEEDED(hr))
        hr = storeSlices(out.cache.get(), source, static_cast<std::uint32_t>(options.parts), out.model);
    vm::UnwrapResult fill{};
    if (SUCCEEDED(hr))
        hr = vm::unwrapChartsFromParameters(options.parameters, out.model.get(), nullptr, nullptr, &fill, nullptr);
    // The page count is the highest page end over all parts: one part with pages 0 and 1 and
    // another with page 2 give 3. Parts without a texture map or with no pages are passed over and
    // are not an error.
    for (std::uint32_t i = 0; SUCCEEDED(hr) && i < out.model->getModelCount(); ++i) {
        vm::Holder<vm::IModelObject> part;
        hr = out.model->getModel(i, part.put());
        vm::TextureMapLayout l{};
        if (SUCCEEDED(hr) && part->hasTextureMap() && SUCCEEDED(part->getTextureMapHeader(&l)) && l.pageCount)
            out.pages = std::max(out.pages, l.firstPage + l.pageCount);
    }
    if (SUCCEEDED(hr))
        hr = addBlankPages(out.model.get(), out.pages, options.parameters.textureSide);
    if (FAILED(hr)) {
        std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
        finishUnwrappedModel(out, 1);
        return false;
    }
    return true;
}

// Writes part_N.hdr and part_N.obj for a part, and part_N.uv and part_N.trec as well if it has a
// texture map. Those last two are the structs' bytes as they lie in memory, so a reader must know
// their layout and byte order.
HRESULT writeUnwrappedPart(const std::string& out, std::uint32_t index, vm::IModelObject* part)
{
    vm::Holder<vm::IPartTextureMap> map;
    VM_RETURN_IF_FAILED(part->loadTextureMap(map.put()));
    vm::Holder<vm::IPartMesh> mesh;
    VM_RETURN_IF_FAILED(part->loadMesh(mesh.put()));
    if (!mesh)
        return E_UNEXPECTED;
    const std::string base = out + "/part_" + std::to_string(index);
    if (map) {
        std::uint32_t uvCount = 0, triangleCount = 0;
        vm::TextureUv* uvs = nullptr;
        vm::TextureTriangle* records = nullptr;
        VM_RETURN_IF_FAILED(map->getUvs(&uvCount, &uvs));
        VM_RETURN_IF_FAILED(map->getTriangleRecords(&triangleCount, &records));
        VM_RETURN_IF_FAILED(writeRawFile((base + ".uv").c_str(), uvs, std::uint64_t{uvCount} * sizeof(vm::TextureUv)));
        VM_RETURN_IF_FAILED(writeRawFile((base + ".trec").c_str(), records,
                                         std::uint64_t{triangleCount} * sizeof(vm::TextureTriangle)));
        const vm::TextureMapLayout layout = map->getLayout();
        const std::string header = "uvs " + std::to_string(uvCount) + " side " + std::to_string(layout.pageSize) +
                                   " pages " + std::to_string(layout.pageCount) + " first " +
                                   std::to_string(layout.firstPage) + "\n";
        VM_RETURN_IF_FAILED(writeRawFile((base + ".hdr").c_str(), header.data(), header.size()));
    } else {
        // The header is written without a map too, with zeros, so that a reader can tell this case
        // from the header alone.
        const std::string header = "uvs 0 side 0 pages 0 first 0\n";
        VM_RETURN_IF_FAILED(writeRawFile((base + ".hdr").c_str(), header.data(), header.size()));
    }
    vm::Float4* positions = nullptr;
    vm::VertexRecord* vertexRecords = nullptr;
    vm::VertexLayout vl{};
    vm::MeshTriangle* triangles = nullptr;
    vm::TriangleLayout tl{};
    VM_RETURN_IF_FAILED(mesh->getVertexArrays(&positions, &vertexRecords, &vl));
    VM_RETURN_IF_FAILED(mesh->getTriangleArray(&triangles, &tl));
    const double* origin = mesh->getOrigin();
    std::string obj;
    // Large enough for either kind of line: a %.9g number takes at most 16 characters and an index
    // at most 10.
    char line[160];
    for (std::uint32_t i = 0; i < vl.words[0]; ++i) {
        std::snprintf(line, sizeof line, "v %.9g %.9g %.9g\n", positions[i].x + origin[0], positions[i].y + origin[1],
                      positions[i].z + origin[2]);
        obj += line;
    }
    for (std::uint32_t i = 0; i < tl.words[0]; ++i) {
        // OBJ indices start at 1, so triangle 0 1 2 is written as "f 1 2 3".
        std::snprintf(line, sizeof line, "f %u %u %u\n", triangles[i].v[0] + 1, triangles[i].v[1] + 1,
                      triangles[i].v[2] + 1);
        obj += line;
    }
    return writeRawFile((base + ".obj").c_str(), obj.data(), obj.size());
}

// Hands code back unchanged, so that a command can clean up and return its exit code in one
// statement.
int finishUnwrappedModel(UnwrappedModel& built, int code)
{
    // The order matters: the model is released while its cache is still open, then the cache is
    // closed and released, and the folder is deleted last.
    built.model.reset();
    if (built.cache)
        (void)built.cache->close();
    built.cache.reset();
    std::error_code error;
    // An empty name means that no cache folder was chosen, so there is nothing to delete.
    if (!built.cacheFolder.empty())
        std::filesystem::remove_all(built.cacheFolder, error);
    std::fflush(stdout);
    return code;
}

} // namespace vmprobe
