// tetra: the tetrahedralisation of a point file inside a box, as the part
// geometry builds it: the base lattice on a grid over the box, the points
// as chunk samples through the position hash, one block pass over the box
// and the block merge, written out with the location grid.
#include "applications/core/math/round_down_scope.h"
#include "applications/mvs/tetra/part_geometry_context.h"
#include "applications/mvs/tetra/part_tetrahedralization.h"
#include "applications/mvs/tetra/point_set_assembly.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_files.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vmprobe {

namespace {

// 2^24 points at most: 192 MiB of input.
constexpr std::uint64_t kMaxPointBytes = std::uint64_t(12) << 24;

// `grid` is the lattice origin x, y, z and then the cell size; `box` is the minimum corner
// followed by the maximum corner. The two paths point into argv.
struct Arguments {
    const char* points = nullptr;
    const char* out = nullptr;
    float grid[4] = {};
    float box[6] = {};
    bool hasGrid = false, hasBox = false;
};

// Refuses empty text, trailing characters, and anything not finite, which includes overflow such
// as "1e39". `out` is overwritten even when the result is false.
bool parseFloat(const char* text, float* out)
{
    char* end = nullptr;
    *out = std::strtof(text, &end);
    return end && end != text && *end == 0 && std::isfinite(*out);
}

// An option with too few values after it fails its count test, falls through to the "--" branch
// and is refused there. Values are consumed inside their option's branch, so "--box -1 -1 -1 1 1
// 1" reads its negative numbers properly. A repeated option overwrites the earlier one, while a
// second point file is an error.
bool parseArguments(int argc, char** argv, Arguments& args)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--grid") == 0 && i + 4 < argc) {
            for (float& v : args.grid)
                if (!parseFloat(argv[++i], &v))
                    return false;
            args.hasGrid = true;
        } else if (std::strcmp(a, "--box") == 0 && i + 6 < argc) {
            for (float& v : args.box)
                if (!parseFloat(argv[++i], &v))
                    return false;
            args.hasBox = true;
        } else if (std::strcmp(a, "--out") == 0 && i + 1 < argc) {
            args.out = argv[++i];
        } else if (a[0] == '-' && a[1] == '-') {
            return false;
        } else if (!args.points) {
            args.points = a;
        } else {
            return false;
        }
    }
    return args.points && args.out && args.hasGrid && args.hasBox;
}

} // namespace

int runTetra(int argc, char** argv)
{
    using namespace vm;
    Arguments args;
    if (!parseArguments(argc, argv, args)) {
        std::fprintf(stderr, "vmprobe tetra: bad arguments\n");
        return 2;
    }
    const Vector4f O{args.grid[0], args.grid[1], args.grid[2], 0.0f};
    // One cell size serves the three axes, so the lattice cells are cubes.
    const Vector4f C{args.grid[3], args.grid[3], args.grid[3], 0.0f};
    const Vector4f kMin{args.box[0], args.box[1], args.box[2], 0.0f};
    const Vector4f kMax{args.box[3], args.box[4], args.box[5], 0.0f};
    if (!(args.grid[3] > 0.0f) || !(kMin.x < kMax.x && kMin.y < kMax.y && kMin.z < kMax.z)) {
        std::fprintf(stderr, "vmprobe tetra: the cell size must be positive and the box not empty\n");
        return 2;
    }

    GrowableArray<std::uint8_t> raw;
    HRESULT hr = readWholeFile(args.points, raw, kMaxPointBytes);
    // A point is three floats, 12 bytes. A size that is no multiple of 12 arrives with a
    // successful hr, hence the substituted E_INVALIDARG in the report. An empty file passes with n
    // = 0.
    if (FAILED(hr) || raw.size() % 12 != 0) {
        reportFailure("reading points", args.points, FAILED(hr) ? hr : E_INVALIDARG);
        return 1;
    }
    const std::uint64_t n = raw.size() / 12;
    GrowableArray<Vector4f> points;
    GrowableArray<float> radii;
    if (FAILED(points.setSize(n)) || FAILED(radii.setSize(n))) {
        reportFailure("reading points", args.points, E_OUTOFMEMORY);
        return 1;
    }
    for (std::uint64_t i = 0; i < n; ++i) {
        float p[3];
        // Copied out of the byte buffer, which avoids reading floats through a byte pointer; the
        // file must be in the host's byte order.
        std::memcpy(p, raw.data() + 12 * i, sizeof p);
        // The box is half open on each axis: with 0 to 1, a coordinate of 0 is accepted and 1 is
        // refused.
        for (int a = 0; a < 3; ++a)
            if (!std::isfinite(p[a]) || p[a] < (&kMin.x)[a] || p[a] >= (&kMax.x)[a]) {
                std::fprintf(stderr, "vmprobe tetra: point %" PRIu64 " is not finite or not inside the box\n", i);
                return 1;
            }
        points[i] = Vector4f{p[0], p[1], p[2], 0.0f};
        radii[i] = 0.0f;
    }

    // It is the lifetime of this local that counts: it has to exist before the first stage and
    // stays in place until the function returns.
    RoundDownScope roundDown;
    PartGeometryContext context;
    BlockGrid grid;
    PartTetrahedralization tetra;
    SampleRecord* list = nullptr;
    Vector4f qMin{}, qMax{};
    // Each stage runs only if the one before succeeded, so hr keeps the first failure. The order
    // carries data: the lattice goes into context.samples before the points are added,
    // addChunkSamples yields the `list` that runBlockPass consumes, and the merge reads the grid
    // those steps filled.
    hr = context.pointHash.init(n / 4);
    if (SUCCEEDED(hr))
        hr = prepareBlockThreadStates(grid, nullptr);
    if (SUCCEEDED(hr))
        hr = layBaseLattice(grid, O, C, kMin, kMax, kMin, kMax, context.samples);
    if (SUCCEEDED(hr))
        hr = addChunkSamples(context, kMin, kMax, 0, n, points.data(), radii.data(), &list, &qMin, &qMax);
    if (SUCCEEDED(hr))
        hr = buildBlockGrid(grid, O, C, kMin, kMax);
    if (SUCCEEDED(hr))
        hr = runBlockPass(grid, list);
    if (SUCCEEDED(hr))
        hr = mergeBlockTetrahedra(tetra, grid, kMin, kMax, kMin, kMax);
    if (FAILED(hr)) {
        reportFailure("tetrahedralising", args.points, hr);
        return 1;
    }

    // Output layout: vertex count, then x, y, z, w, code and level per vertex; tetrahedron count,
    // then eight 32-bit values each; level count, then dimensions and grid cells per level.
    GrowableArray<std::uint8_t> bytes;
    const std::uint64_t v = context.samples.size();
    hr = appendRaw(bytes, std::uint32_t(v));
    for (std::uint64_t i = 0; i < v && SUCCEEDED(hr); ++i) {
        const SampleRecord& r = context.samples[i];
        const float xyzw[4] = {r.x, r.y, r.z, r.w};
        hr = appendRaw(bytes, xyzw);
        if (SUCCEEDED(hr))
            hr = appendRaw(bytes, r.code);
        if (SUCCEEDED(hr))
            hr = appendRaw(bytes, r.level);
    }
    if (SUCCEEDED(hr))
        hr = appendRaw(bytes, std::uint32_t(tetra.count));
    for (std::uint64_t t = 0; t < tetra.count && SUCCEEDED(hr); ++t) {
        // Slots 0 to 3 take the vertex indices and slots 4 to 7 the neighbours across the same k.
        std::uint32_t record[8];
        for (int k = 0; k < 4; ++k) {
            std::uint64_t index = 0;
            // Turns the stored vertex into its position in context.samples, the order in which the
            // vertices were written above. For t = 2 and k = 1 this looks up vertices[9]. A vertex
            // not found there ends the output with E_UNEXPECTED before the record is appended.
            if (!context.samples.indexOf(tetra.vertices[4 * t + k], &index))
                hr = E_UNEXPECTED;
            record[k] = std::uint32_t(index);
            record[4 + k] = tetra.records[t].neighbour[k];
        }
        if (SUCCEEDED(hr))
            hr = appendRaw(bytes, record);
    }
    if (SUCCEEDED(hr))
        hr = appendRaw(bytes, tetra.levelCount);
    for (std::uint32_t l = 0; l < tetra.levelCount && SUCCEEDED(hr); ++l) {
        const std::uint32_t* d = tetra.levelDims[l];
        // The dimensions are written one less than stored, yet the grid follows in full: a 5 by 5
        // by 5 level is written as 4, 4, 4 and then 125 values. A reader has to add the one back.
        const std::uint32_t dims[3] = {d[0] - 1, d[1] - 1, d[2] - 1};
        hr = appendRaw(bytes, dims);
        if (SUCCEEDED(hr))
            hr = bytes.append(reinterpret_cast<const std::uint8_t*>(tetra.grid.data() + tetra.levelOffset[l]),
                              std::uint64_t(d[0]) * d[1] * d[2] * sizeof(std::uint32_t));
    }
    // Everything is gathered in memory first, so a failure while building the bytes never reaches
    // the output path.
    if (SUCCEEDED(hr))
        hr = writeRawFile(args.out, bytes.data(), bytes.size());
    if (FAILED(hr)) {
        reportFailure("writing", args.out, hr);
        return 1;
    }
    std::printf("vertices %" PRIu64 " tetrahedra %" PRIu64 "\n", v, tetra.count);
    return 0;
}

} // namespace vmprobe
