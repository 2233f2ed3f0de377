// part-cut: the surface of a sample file as the preview chain of the part
// geometry makes it: a sample set over the samples, a sparse camera source
// over the camera files, the tetrahedralisation, the camera ray votes, the
// facet weights, the graph cut with its clean-up, the surface extraction
// and the non-manifold repair. Writes the surface as a binary PLY and, on
// request, the cut graph.
#include "applications/core/math/round_down_scope.h"
#include "applications/mvs/records/calculation_records.h"
#include "applications/mvs/surface/part_surface_stages.h"
#include "applications/mvs/surface/sparse_camera_source.h"
#include "applications/mvs/surface/testing/fixed_camera_table.h"
#include "applications/mvs/surface/testing/preview_chain.h"
#include "tools/vmprobe/probe_camera_file.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_numbers.h"
#include "tools/vmprobe/probe_part_cut_input.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

constexpr std::uint64_t kMaxSampleBytes = std::uint64_t(512) << 20;
// Base lattice cells over the widened sample box.
constexpr double kMaxLatticeCells = double(1u << 22);

// The pointers refer into argv and own nothing. A null graph means that no graph file is wanted;
// samples, cameras and out must be set before the command runs.
struct Arguments {
    const char* samples = nullptr;
    const char* cameras = nullptr;
    const char* graph = nullptr;
    const char* out = nullptr;
    std::uint32_t minComponent = 100;
};

// The first bare word is the sample file and the second the camera folder; a third one is refused,
// as is an unknown option or one without its value.
bool parseArguments(int argc, char** argv, Arguments& args)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--min-component") == 0 && i + 1 < argc) {
            double v = 0;
            // Whole numbers up to 4e9 are exact in a double and fit in 32 bits, so the cast below
            // loses nothing. 1.5 fails the floor test.
            if (!parseFiniteNumber(argv[++i], v) || v < 0 || v > 4e9 || v != std::floor(v))
                return false;
            args.minComponent = std::uint32_t(v);
        } else if (std::strcmp(a, "--graph") == 0 && i + 1 < argc) {
            args.graph = argv[++i];
        } else if (std::strcmp(a, "--out") == 0 && i + 1 < argc) {
            args.out = argv[++i];
        } else if (a[0] == '-' && a[1] == '-') {
            return false;
        } else if (!args.samples) {
            args.samples = a;
        } else if (!args.cameras) {
            args.cameras = a;
        } else {
            return false;
        }
    }
    return args.samples && args.cameras && args.out;
}

// The cameras of the folder's NAME.camera files, by name, in the order of
// the sample file's names.
bool loadCameras(const Arguments& args, const PartCutSamples& samples, std::vector<vm::testing::FixedCamera>& out)
{
    namespace fs = std::filesystem;
    // With an error_code the filesystem queries return false instead of throwing, so a path that
    // can't be examined takes the ordinary error exits.
    std::error_code ec;
    if (!fs::is_directory(args.cameras, ec)) {
        std::fprintf(stderr, "vmprobe part-cut: '%s' is not a folder\n", args.cameras);
        return false;
    }
    // Observations refer to cameras by their index in samples.names, so the table must hold
    // exactly one entry per name in the same order. That is why a missing file ends the load and
    // is not skipped.
    for (const std::string& name : samples.names) {
        const std::string path = (fs::path(args.cameras) / (name + ".camera")).string();
        if (!fs::is_regular_file(path, ec)) {
            std::fprintf(stderr, "vmprobe part-cut: camera '%s' has no file '%s'\n", name.c_str(), path.c_str());
            return false;
        }
        // Entries 0 to 8 fill K, 12 to 20 hold the rotation, 21 to 23 fill C, and 24 and 25 are
        // the width and height. The rotation is transposed on the way, so n[13] lands in R[3].
        double n[kCameraNumbers];
        if (!loadCameraFile("part-cut", path.c_str(), n))
            return false;
        vm::testing::FixedCamera c{};
        for (int i = 0; i < 9; ++i)
            c.K[i] = n[i];
        // The file's R has the camera's axes as columns; the table wants
        // them as rows.
        for (int r = 0; r < 3; ++r)
            for (int col = 0; col < 3; ++col)
                c.R[3 * r + col] = n[12 + 3 * col + r];
        for (int a = 0; a < 3; ++a)
            c.C[a] = n[21 + a];
        if (n[24] > 1e6 || n[25] > 1e6 || !(n[0] != 0.0 && n[4] != 0.0)) {
            std::fprintf(stderr, "vmprobe part-cut: camera '%s' has no usable size or focal length\n",
                         name.c_str());
            return false;
        }
        c.width = std::uint32_t(n[24]);
        c.height = std::uint32_t(n[25]);
        c.weight = 1.0f;
        out.push_back(c);
    }
    return true;
}

// Turns the observations round: the input lists cameras per sample, while the set wants samples
// per camera. One list per camera is filled in sample order, and the lists are then laid end to
// end in a single array. The bounds of the sample positions are stored in the set and also
// returned in box, which the caller needs for the lattice check and the camera source.
HRESULT makeSampleSet(const PartCutSamples& in, vm::ISampleSet** out, vm::Vector4f box[2])
{
    using namespace vm;
    SampleSetData data;
    const std::uint64_t n = in.points.size() / 4;
    VM_RETURN_IF_FAILED(data.points.reallocate(n));
    VM_RETURN_IF_FAILED(data.radii.reallocate(n));
    std::vector<std::vector<ObservationPair>> lists(in.names.size());
    // The box starts inverted so that the first sample replaces both corners. Without samples it
    // would stay inverted, which is why it is reset to zero further down.
    Vector4f lo{1e38f, 1e38f, 1e38f, 0.0f}, hi{-1e38f, -1e38f, -1e38f, 0.0f};
    for (std::uint64_t i = 0; i < n; ++i) {
        const float* p = &in.points[4 * i];
        data.points[i] = Vector4f{p[0], p[1], p[2], p[3]};
        // The size is stored twice, as the fourth component of the point and as the radius.
        data.radii[i] = p[3];
        for (int a = 0; a < 3; ++a) {
            (&lo.x)[a] = std::min((&lo.x)[a], p[a]);
            (&hi.x)[a] = std::max((&hi.x)[a], p[a]);
        }
        // firstObservation has one entry more than there are samples, so i + 1 is valid for the
        // last sample too; two equal neighbours mean a sample without observations.
        for (std::uint32_t k = in.firstObservation[i]; k < in.firstObservation[i + 1]; ++k)
            lists[in.observations[k].camera].push_back(ObservationPair{std::uint32_t(i), in.observations[k].weight});
    }
    VM_RETURN_IF_FAILED(data.pairs.reallocate(in.observations.size()));
    VM_RETURN_IF_FAILED(data.lists.reallocate(lists.size()));
    // Serves both as the recorded start of a camera's list and as the write position: lists of 2,
    // 0 and 3 pairs start at 0, 2 and 2. A camera without pairs still gets its entry, which keeps
    // list and camera indices equal.
    std::uint32_t next = 0;
    for (std::size_t c = 0; c < lists.size(); ++c) {
        data.lists[c] = ImageList{std::uint32_t(c), std::uint32_t(c), next, std::uint32_t(lists[c].size())};
        for (const ObservationPair& pair : lists[c])
            data.pairs[next++] = pair;
    }
    if (n == 0)
        lo = hi = Vector4f{0, 0, 0, 0};
    data.min = lo;
    data.max = hi;
    data.origin = Vector4f{in.grid[0], in.grid[1], in.grid[2], 0.0f};
    data.cellSize = Vector4f{in.grid[3], in.grid[3], in.grid[3], 0.0f};
    data.partIndex = 0;
    box[0] = lo;
    box[1] = hi;
    return createSampleSetFromData(out, std::move(data));
}

} // namespace

// Loads the input, prepares the sources, runs the stages and writes the results. Within the
// preparation and the stages hr gates each step, so the first failure skips the rest and is
// reported once. Bad arguments exit with 2, later failures with 1.
int runPartCut(int argc, char** argv)
{
    using namespace vm;
    Arguments args;
    if (!parseArguments(argc, argv, args)) {
        std::fprintf(stderr, "vmprobe part-cut: bad arguments\n");
        return 2;
    }
    GrowableArray<std::uint8_t> raw;
    HRESULT hr = readWholeFile(args.samples, raw, kMaxSampleBytes);
    if (FAILED(hr)) {
        reportFailure("reading samples", args.samples, hr);
        return 1;
    }
    PartCutSamples samples;
    std::string error;
    if (!parsePartCutSamples(std::string(reinterpret_cast<const char*>(raw.data()), std::size_t(raw.size())), samples,
                             &error)) {
        std::fprintf(stderr, "vmprobe part-cut: '%s': %s\n", args.samples, error.c_str());
        return 1;
    }
    // The parser has copied what it keeps, so the file's bytes, up to 512 MiB, can go before the
    // stages allocate their own data.
    raw.free();
    std::vector<testing::FixedCamera> cameras;
    if (!loadCameras(args, samples, cameras))
        return 1;
    Holder<ISampleSet> set;
    Vector4f box[2];
    hr = makeSampleSet(samples, set.put(), box);
    // The base lattice over the widened sample box must stay of a sane size.
    double cells = 1.0;
    // Each axis counts its extent plus 2, divided by the cell size, plus 4 more cells. An extent
    // of 10 at cell size 0.5 gives 28, and three such axes give 21952 cells against a limit of
    // 4194304.
    for (int a = 0; a < 3; ++a)
        cells *= ((&box[1].x)[a] - (&box[0].x)[a] + 2.0) / samples.grid[3] + 4.0;
    // The negated comparison refuses a NaN count as well, which a plain greater-than would let
    // through.
    if (SUCCEEDED(hr) && !(cells <= kMaxLatticeCells)) {
        std::fprintf(stderr, "vmprobe part-cut: the cell size is too small for the samples' extent\n");
        return 1;
    }
    Holder<ICameraImageSource> table;
    if (SUCCEEDED(hr))
        hr = testing::createFixedCameraTable(table.put(), cameras.data(), std::uint32_t(cameras.size()));
    Holder<IDepthSampleSource> source;
    if (SUCCEEDED(hr))
        hr = createSparseCameraSource(source.put(), box, table.get(), nullptr);
    if (FAILED(hr)) {
        reportFailure("preparing", args.samples, hr);
        return 1;
    }

    MvsGeometryParams params = defaultMvsParameters().geometry;
    // The parameter is signed, so a larger request is clamped to 0x7FFFFFFF instead of turning
    // negative.
    params.minComponentFaces = std::int32_t(std::min<std::uint32_t>(args.minComponent, 0x7FFFFFFFu));
    // Lives until the function returns, so the tetrahedralisation and the stages after it all run
    // inside this scope.
    RoundDownScope roundDown;
    testing::PreviewChain chain;
    Vector4f O{}, C{};
    // The two vectors filled here are passed on to preparePartSurfaceState, so this call has to
    // succeed first.
    hr = testing::tetrahedralizeSampleSet(chain, set.get(), &O, &C);
    PartSurfaceState& state = chain.surface;
    if (SUCCEEDED(hr)) {
        preparePartSurfaceState(state, chain.part, chain.tetra, set.get(), source.get(), params, O, C, nullptr, true);
        // Set after the preparation, so that the clean-up below works with the unclamped number
        // from the command line.
        state.minComponentSize = args.minComponent;
        hr = runRayVoteStage(state);
    }
    if (SUCCEEDED(hr))
        hr = runFacetWeightStage(state);
    // The graph as the weights leave it, then the labels after the flow and
    // after the clean-up: the cut stage's flow without clean-up, then the
    // clean-up on its labels (the same as the stage with the minimum).
    const std::uint64_t T = chain.tetra.count;
    GrowableArray<std::uint8_t> graph;
    if (SUCCEEDED(hr) && args.graph) {
        // Room for an 8-byte count, 64 bytes per tetrahedron and the 8-byte flow at the end: 1000
        // tetrahedra make 64016 bytes.
        hr = graph.reserve(8 + 64 * T + 8);
        if (SUCCEEDED(hr))
            hr = appendRaw(graph, T);
        for (std::uint64_t t = 0; t < T && SUCCEEDED(hr); ++t) {
            const TetrahedronRecord& r = chain.tetra.records[t];
            // Bytes 0 to 15 hold the neighbours, 16 to 47 the four edge capacities, 48 to 55 the
            // terminal capacity and 56 its side. Bytes 57 and 58 are patched in later with the two
            // labels, and the zero fill leaves the last five bytes defined.
            std::uint8_t record[64] = {};
            std::memcpy(record, r.neighbour, 16);
            for (int k = 0; k < 4; ++k)
                std::memcpy(record + 16 + 8 * k, &r.flow.edge[k].capacity, 8);
            std::memcpy(record + 48, &r.flow.terminalCapacity, 8);
            record[56] = r.flow.terminalSide & 3;
            hr = graph.append(record, 64);
        }
    }
    std::int64_t flow = 0;
    if (SUCCEEDED(hr))
        hr = cutTetrahedralization(nullptr, chain.tetra, 0, &flow);
    if (SUCCEEDED(hr)) {
        // The 8 skips the leading count. For t = 2 the label after the flow goes to byte 193 and
        // the one after the clean-up to byte 194.
        if (args.graph)
            for (std::uint64_t t = 0; t < T; ++t)
                graph[8 + 64 * t + 57] = chain.tetra.records[t].flow.state & 3;
        removeSmallComponents(state.minComponentSize, chain.tetra);
        // The cut was called directly and not through a stage on the state, so its flow is stored
        // by hand.
        state.flow = flow;
        if (args.graph)
            for (std::uint64_t t = 0; t < T; ++t)
                graph[8 + 64 * t + 58] = chain.tetra.records[t].flow.state & 3;
    }
    std::uint64_t inside = 0;
    // Counts the labels as the clean-up left them, which are also the ones the extraction starts
    // from. After a failure the loop doesn't run at all.
    for (std::uint64_t t = 0; SUCCEEDED(hr) && t < T; ++t)
        inside += (chain.tetra.records[t].flow.state & 3) == kLabelInside;
    if (SUCCEEDED(hr))
        hr = runSurfaceExtractionStage(state, false);
    if (SUCCEEDED(hr))
        hr = runNonManifoldStage(state);
    if (FAILED(hr)) {
        reportFailure("cutting", args.samples, hr);
        return 1;
    }
    // The flow is appended and the file written only after the last stage has succeeded, so a run
    // that fails while cutting writes no graph. A failure to write the surface comes later and
    // leaves the graph file in place.
    if (args.graph) {
        hr = appendRaw(graph, flow);
        if (SUCCEEDED(hr))
            hr = writeRawFile(args.graph, graph.data(), graph.size());
        if (FAILED(hr)) {
            reportFailure("writing", args.graph, hr);
            return 1;
        }
    }
    hr = writeTrianglePly(args.out, state.mesh.positions.data(), state.mesh.positions.size(),
                          state.mesh.triangles.data(), state.mesh.triangles.size());
    if (FAILED(hr)) {
        reportFailure("writing", args.out, hr);
        return 1;
    }
    std::printf("tetrahedra %" PRIu64 " flow %" PRId64 " inside %" PRIu64 " surface %" PRIu64 " %" PRIu64
                " passes %u\n",
                T, flow, inside, state.mesh.positions.size(), state.mesh.triangles.size(), state.split.passes);
    return 0;
}

} // namespace vmprobe
