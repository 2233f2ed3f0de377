// uv-map: the UV map object of a UV file written as its stream block;
// texel-set: the texel sample set of an OBJ mesh with that UV map and a
// block list.
#include "applications/document/modelstore/part_mesh.h"
#include "applications/texturing/texels/texel_sample_set.h"
#include "applications/texturing/texels/uv_map.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_mesh_stats.h"
#include "tools/vmprobe/probe_numbers.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

// 67,108,864, the shared limit for UV points, UV triangles and block list entries. It keeps each
// of these counts within 32 bits, which the casts in runTexelSet rely on.
constexpr std::uint64_t kMaxProbeUvPoints = 1u << 26;

// `uv U V` lines, then `tri A B C` lines; every index below the point count.
bool readUvFile(const char* path, std::vector<vm::UvPoint>& points, std::vector<vm::UvTriangle>& triangles)
{
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path);
        return false;
    }
    std::string line;
    std::size_t number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::istringstream words(line);
        std::string kind;
        // Skips blank lines and lines whose first word starts with '#'. The character is read only
        // after a word was extracted, so `kind` is not empty then.
        if (!(words >> kind) || kind[0] == '#')
            continue;
        std::string a, b, c, extra;
        // Triangle indices are checked against the points read so far. Refusing points after the
        // first triangle makes that number final, so a forward reference cannot occur.
        if (kind == "uv" && !triangles.empty()) {
            std::fprintf(stderr, "%s:%zu: uv after tri\n", path, number);
            return false;
        }
        if (kind == "uv") {
            double u = 0;
            double v = 0;
            // Reading `extra` succeeds only when a surplus word follows, which makes the line an
            // error. The limit is tested in the same condition, so a file with too many points is
            // reported as a bad line too.
            if (!(words >> a >> b) || (words >> extra) || !parseFiniteNumber(a.c_str(), u) ||
                !parseFiniteNumber(b.c_str(), v) || points.size() >= kMaxProbeUvPoints) {
                std::fprintf(stderr, "%s:%zu: bad uv line\n", path, number);
                return false;
            }
            points.push_back({static_cast<float>(u), static_cast<float>(v)});
        } else if (kind == "tri") {
            std::uint64_t i[3] = {};
            if (!(words >> a >> b >> c) || (words >> extra) || !parseDecimalCount(a.c_str(), UINT32_MAX, &i[0]) ||
                !parseDecimalCount(b.c_str(), UINT32_MAX, &i[1]) || !parseDecimalCount(c.c_str(), UINT32_MAX, &i[2]) ||
                triangles.size() >= kMaxProbeUvPoints) {
                std::fprintf(stderr, "%s:%zu: bad tri line\n", path, number);
                return false;
            }
            // The check is done on the 64-bit values, before they are narrowed. With three points
            // the indices 0 to 2 pass and 3 is refused.
            for (const std::uint64_t index : i) {
                if (index >= points.size()) {
                    std::fprintf(stderr, "%s:%zu: uv index %llu out of range\n", path, number,
                                 static_cast<unsigned long long>(index));
                    return false;
                }
            }
            triangles.push_back({{static_cast<std::uint32_t>(i[0]), static_cast<std::uint32_t>(i[1]),
                                  static_cast<std::uint32_t>(i[2])}});
        } else {
            std::fprintf(stderr, "%s:%zu: unknown line\n", path, number);
            return false;
        }
    }
    return true;
}

HRESULT makeUvMap(const std::vector<vm::UvPoint>& points, const std::vector<vm::UvTriangle>& triangles,
                  vm::IUvMap** out)
{
    // The local holder owns the map until detach hands it over, so a failed creation leaves *out
    // as it was.
    vm::Holder<vm::IUvMap> map;
    // Both counts are fixed here. The two calls that follow give pointers to the map's own arrays,
    // which the copies then fill in place.
    VM_RETURN_IF_FAILED(vm::createUvMap(map.put(), points.size(), triangles.size()));
    vm::UvPoint* p = nullptr;
    vm::UvTriangle* t = nullptr;
    map->GetUvPoints(nullptr, &p);
    map->GetUvTriangles(nullptr, &t);
    // With no points there is nothing to copy, and the pointer is not touched.
    if (!points.empty())
        std::copy(points.begin(), points.end(), p);
    if (!triangles.empty())
        std::copy(triangles.begin(), triangles.end(), t);
    *out = map.detach();
    return S_OK;
}

// Every vertex owned, every face an own triangle.
bool loadObjPartMesh(const char* name, vm::Holder<vm::IPartMesh>& out, std::uint32_t& triangleCount)
{
    // Reads and parses the whole OBJ, checks sizes and indices, and only then allocates the mesh
    // and fills its arrays. `triangleCount` is set at the very end, so it holds a value only after
    // success.
    vm::GrowableArray<std::uint8_t> text;
    if (FAILED(readWholeFile(name, text, std::uint64_t(1) << 31))) {
        std::fprintf(stderr, "cannot read %s\n", name);
        return false;
    }
    ObjMesh obj;
    std::uint64_t badLine = 0;
    if (FAILED(parseObjMesh(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(text.size()), obj,
                            &badLine))) {
        std::fprintf(stderr, "%s:%llu: malformed v or f line\n", name, static_cast<unsigned long long>(badLine));
        return false;
    }
    const std::uint64_t v = obj.positions.size(), t = obj.triangles.size();
    // Below 2^26 both counts fit the 32-bit casts further down without loss.
    if (v >= (1u << 26) || t >= (1u << 26)) {
        std::fprintf(stderr, "%s: too large\n", name);
        return false;
    }
    // A face may name a vertex that does not exist in the file. Such an index is caught here,
    // before it can reach the mesh, where it would point past the vertex array.
    for (const vm::MeshTriangle& tri : obj.triangles)
        for (std::uint32_t c : tri.v)
            if (c >= v) {
                std::fprintf(stderr, "%s: a face index is out of range\n", name);
                return false;
            }
    const auto vc = static_cast<std::uint32_t>(v), tc = static_cast<std::uint32_t>(t);
    const double origin[3] = {0, 0, 0};
    if (FAILED(vm::allocatePartMesh(out.put(), origin, vm::makeVertexLayout(vc, vc, 0), vm::makeTriangleLayout(tc, tc),
                                    0, 0)))
        return false;
    vm::Float4* positions = nullptr;
    vm::VertexRecord* records = nullptr;
    vm::VertexLayout vl{};
    vm::MeshTriangle* triangles = nullptr;
    vm::TriangleLayout tl{};
    // These pointers lead into the mesh itself, so the loops below write its data directly. The
    // layouts are filled by the calls but not read here, since the counts are those given at
    // allocation.
    out->getVertexArrays(&positions, &records, &vl);
    out->getTriangleArray(&triangles, &tl);
    for (std::uint32_t i = 0; i < vc; ++i) {
        positions[i] = {obj.positions[i].x, obj.positions[i].y, obj.positions[i].z, 1.0f};
        // The second value is the vertex's own index.
        records[i] = {100, i, 0.0f};
    }
    for (std::uint32_t i = 0; i < tc; ++i)
        triangles[i] = obj.triangles[i];
    triangleCount = tc;
    return true;
}

// One line of triangle indices a block, each below `triangleCount`.
bool readBlocks(const char* path, std::uint32_t triangleCount, std::vector<vm::TexelBlockSpan>& spans,
                std::vector<std::uint32_t>& list)
{
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path);
        return false;
    }
    std::string line;
    std::size_t number = 0;
    while (std::getline(in, line)) {
        ++number;
        std::istringstream words(line);
        std::string word;
        // A span starts where the shared list ends at that moment, and grows with each index of
        // its line. The lines "0 1 2" and "5 6" give the list 0 1 2 5 6 with spans {0, 3} and {3,
        // 2}.
        vm::TexelBlockSpan span{static_cast<std::uint32_t>(list.size()), 0};
        while (words >> word) {
            std::uint64_t index = 0;
            // The test covers three cases with one message: not a number, an index past the last
            // triangle, and a list that is full. Repeated triangles, in one line or across lines,
            // are accepted here.
            if (!parseDecimalCount(word.c_str(), UINT32_MAX, &index) || index >= triangleCount ||
                list.size() >= kMaxProbeUvPoints) {
                std::fprintf(stderr, "%s:%zu: bad or missing triangle %s\n", path, number, word.c_str());
                return false;
            }
            list.push_back(static_cast<std::uint32_t>(index));
            ++span.count;
        }
        // An empty line makes no block, so block numbers count the non-empty lines and can differ
        // from line numbers.
        if (span.count > 0)
            spans.push_back(span);
    }
    return true;
}

} // namespace

int runTexelSet(int argc, char** argv)
{
    // The argument count is fixed, so the option has to stand last with its value after it.
    if (argc != 7 || std::string(argv[5]) != "--texels-per-unit") {
        std::fprintf(stderr, "usage: vmprobe texel-set MESH.obj UV.txt BLOCKS PREFIX --texels-per-unit R\n");
        return 2;
    }
    std::uint64_t r = 0;
    // Accepts 1 to 65,536; zero passes the parser and is refused separately.
    if (!parseDecimalCount(argv[6], 1u << 16, &r) || r == 0) {
        std::fprintf(stderr, "texel-set: bad --texels-per-unit\n");
        return 2;
    }
    vm::Holder<vm::IPartMesh> mesh;
    std::uint32_t meshTriangles = 0;
    if (!loadObjPartMesh(argv[1], mesh, meshTriangles))
        return 1;
    std::vector<vm::UvPoint> points;
    std::vector<vm::UvTriangle> triangles;
    if (!readUvFile(argv[2], points, triangles))
        return 1;
    // The sample set takes the mesh and the UV map together, so they need the same number of
    // triangles. The equality also makes one bound enough for the indices in the block file.
    if (triangles.size() != meshTriangles) {
        std::fprintf(stderr, "texel-set: %zu uv triangles for %u mesh triangles\n", triangles.size(), meshTriangles);
        return 1;
    }
    std::vector<vm::TexelBlockSpan> spans;
    std::vector<std::uint32_t> list;
    if (!readBlocks(argv[3], static_cast<std::uint32_t>(triangles.size()), spans, list))
        return 1;
    vm::Holder<vm::IUvMap> map;
    vm::Holder<vm::ITexelBlockLayout> blocks;
    vm::Holder<vm::ITexelSampleSet> set;
    // The order follows the dependencies: the sample set takes both the map and the layout. The
    // first failure skips the rest and its code is the one reported.
    HRESULT hr = makeUvMap(points, triangles, map.put());
    if (SUCCEEDED(hr))
        hr = vm::createTexelBlockLayout(blocks.put(), spans.data(), static_cast<std::uint32_t>(spans.size()),
                                        list.data(), static_cast<std::uint32_t>(list.size()));
    if (SUCCEEDED(hr))
        hr = vm::createTexelSampleSet(set.put(), static_cast<std::uint32_t>(r), map.get(), blocks.get(), mesh.get());
    if (FAILED(hr)) {
        std::fprintf(stderr, "texel-set: r=0x%08X\n", static_cast<std::uint32_t>(hr));
        return 1;
    }
    std::uint32_t texelCount = 0, runCount = 0, rowCount = 0, blockCount = 0;
    // The four arrays belong to the set and are not freed here; `set` has to outlive their use,
    // down to the last file written.
    vm::SurfaceTexel* texels = nullptr;
    vm::TexelRun* runs = nullptr;
    vm::TexelRow* rows = nullptr;
    vm::TexelBlock* records = nullptr;
    set->GetTexels(&texelCount, &texels);
    set->GetRuns(&runCount, &runs);
    set->GetRows(&rowCount, &rows);
    set->GetBlocks(&blockCount, &records);
    std::printf("texels %u runs %u rows %u blocks %u\n", texelCount, runCount, rowCount, blockCount);
    for (std::uint32_t b = 0; b < blockCount; ++b) {
        const vm::TexelBlock& k = records[b];
        std::printf("block %u x %d y %d w %u h %u firstRow %u rows %u\n", b, k.atlasX, k.atlasY, k.width, k.height,
                    k.firstRow, k.rowCount);
    }
    const std::string prefix = argv[4];
    // The arrays go out as they lie in memory, so 16, 12 and 8 have to stay the byte sizes of the
    // three record types. The ull suffix makes the product 64 bits wide: 300 million texels
    // already take 4.8 billion bytes. If a write fails, the later files are not attempted.
    hr = writeRawFile((prefix + ".texels").c_str(), texels, 16ull * texelCount);
    if (SUCCEEDED(hr))
        hr = writeRawFile((prefix + ".runs").c_str(), runs, 12ull * runCount);
    if (SUCCEEDED(hr))
        hr = writeRawFile((prefix + ".rows").c_str(), rows, 8ull * rowCount);
    if (FAILED(hr)) {
        std::fprintf(stderr, "texel-set: writing r=0x%08X\n", static_cast<std::uint32_t>(hr));
        return 1;
    }
    return 0;
}

int runUvMap(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: vmprobe uv-map UV.txt OUT\n");
        return 2;
    }
    std::vector<vm::UvPoint> points;
    std::vector<vm::UvTriangle> triangles;
    if (!readUvFile(argv[1], points, triangles))
        return 1;
    vm::Holder<vm::IUvMap> map;
    // `map` stays null when this fails. The write is then skipped, but the summary line is still
    // printed, with 0 bytes and the failure code.
    HRESULT hr = makeUvMap(points, triangles, map.put());
    if (SUCCEEDED(hr))
        hr = writeFileSafely(argv[2], [&](IStream* stream) { return map->WriteUvMap(stream); });
    std::printf("uv-map points %zu triangles %zu bytes %llu r=0x%08X\n", points.size(), triangles.size(),
                static_cast<unsigned long long>(map ? map->GetByteSize() : 0), static_cast<std::uint32_t>(hr));
    return FAILED(hr) ? 1 : 0;
}

} // namespace vmprobe
