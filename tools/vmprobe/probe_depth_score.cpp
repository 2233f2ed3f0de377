// `vmprobe depth-score SCENE --ref NAME --neighbours N1,N2,... [--range MIN MAX]
// [--threshold T] [--sweep DIR --out FILE]`: hypotheses read from standard
// input scored over the neighbour pairs of a reference image, or carried by
// one propagation sweep, for comparison with an independent rendering of a
// known surface.
#include "applications/imaging/codecs/wic_types.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/imaging/image/raster_image.h"
#include "applications/mvs/gpu/gpu_devices.h"
#include "applications/mvs/gpu/gpu_result_codes.h"
#include "applications/mvs/depthmaps/camera_tables.h"
#include "applications/mvs/depthmaps/hypothesis_propagation.h"
#include "applications/mvs/depthmaps/hypothesis_volumes.h"
#include "applications/mvs/depthmaps/image_upload.h"
#include "platform/cuda/cuda_runtime.h"
#include "platform/cuda/kernel_launch.h"
#include "tools/vmprobe/probe_camera_file.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_depth_scene.h"
#include "tools/vmprobe/probe_depth_score_input.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_numbers.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace vmprobe {
namespace {

const char kUsage[] = "usage: vmprobe depth-score SCENE --ref NAME --neighbours N1,N2,... [--range MIN MAX]\n"
                      "                           [--threshold T] [--sweep DIR --out FILE]\n";

// The step of one propagation sweep in cells; in each entry of the table below one of the two is
// zero, so a sweep moves along a single axis.
struct SweepDirection {
    int dx, dy;
};
// Indexed by the --sweep number less one: --sweep 3 picks {1, 0}, which moves by column with
// growing x.
const SweepDirection kSweeps[4] = {{0, 1}, {0, -1}, {1, 0}, {-1, 0}};

// Standard input read whole (at most 256 MiB) and parsed; false with a
// message at the first bad line.
bool readHypotheses(int width, int height, std::vector<HypothesisLine>& lines)
{
    std::string text;
    char buffer[65536];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0) {
        // Tested before the append, so the text held never grows past the limit, whatever size the
        // last block has.
        if (text.size() + got > (std::size_t(256) << 20)) {
            std::fputs("vmprobe depth-score: the input exceeds 256 MiB\n", stderr);
            return false;
        }
        text.append(buffer, got);
    }
    const char* reason = nullptr;
    std::size_t number = 0;
    if (!parseHypothesisLines(text.data(), text.size(), width, height, lines, &reason, &number)) {
        std::fprintf(stderr, "vmprobe depth-score: line %zu: %s (image %dx%d)\n", number, reason, width, height);
        return false;
    }
    return true;
}

// The parsed command line; sweep 0 stands for no sweep, and depthMin, depthMax and threshold keep
// these defaults when their options are absent.
struct Options {
    const char* scene = nullptr;
    const char* reference = nullptr;
    std::vector<std::string> neighbours;
    double depthMin = 0.1;
    double depthMax = 1000.0;
    double threshold = 1.0;
    int sweep = 0;
    const char* out = nullptr;
};

// Takes SCENE from the first argument and walks the rest. An option without its full set of values
// fails its bound test and ends in the last branch, so it is refused like an unknown one.
bool parseOptions(int argc, char** argv, Options& o)
{
    if (argc < 1)
        return false;
    o.scene = argv[0];
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--ref") == 0 && i + 1 < argc) {
            o.reference = argv[++i];
        } else if (std::strcmp(a, "--neighbours") == 0 && i + 1 < argc) {
            std::string list = argv[++i];
            std::size_t start = 0;
            // With <= a trailing comma is caught: for "A,B," start ends at 4, the length of the
            // list, the name there is empty and the list is refused. An empty list fails in the
            // same way.
            while (start <= list.size()) {
                const std::size_t comma = list.find(',', start);
                const std::string name = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                if (name.empty())
                    return false;
                o.neighbours.push_back(name);
                if (comma == std::string::npos)
                    break;
                start = comma + 1;
            }
        } else if (std::strcmp(a, "--range") == 0 && i + 2 < argc) {
            if (!parseFiniteNumber(argv[i + 1], o.depthMin) || !parseFiniteNumber(argv[i + 2], o.depthMax))
                return false;
            i += 2;
        } else if (std::strcmp(a, "--threshold") == 0 && i + 1 < argc) {
            if (!parseFiniteNumber(argv[++i], o.threshold))
                return false;
        } else if (std::strcmp(a, "--sweep") == 0 && i + 1 < argc) {
            std::uint64_t dir = 0;
            // Zero is refused because it already means no sweep, and sweep - 1 later indexes the
            // four entries of kSweeps.
            if (!parseDecimalCount(argv[++i], 4, &dir) || dir < 1)
                return false;
            o.sweep = int(dir);
        } else if (std::strcmp(a, "--out") == 0 && i + 1 < argc) {
            o.out = argv[++i];
        } else {
            return false;
        }
    }
    // The reference takes one camera slot itself, so the neighbours must number fewer than
    // kCameraSlots. The last test wants --sweep and --out given together or both left out.
    return o.reference && !o.neighbours.empty() && o.neighbours.size() < vm::kCameraSlots &&
           o.depthMin < o.depthMax && (o.sweep == 0) == (o.out == nullptr);
}

// The pair scores of every line's patch, slot order, written to `out`.
void scoreLines(const std::vector<HypothesisLine>& lines, const vm::DeviceImageInfo& info,
                vm::SimilarityParamsData params, vm::cuda::Float2* out)
{
    // The kernel gets a raw pointer and a count, as its arguments are passed by value; `out` needs
    // room for lines.size() * (slotCount - 1) entries.
    const HypothesisLine* in = lines.data();
    const unsigned count = unsigned(lines.size());
    // The groups are rounded up to whole blocks of 256: 300 lines give (300 + 255) / 256 = 2
    // groups, or 512 threads, and those from 300 on return at once.
    vm::cuda::launchKernel(
        vm::cuda::Dim3{(count + 255) / 256, 1, 1}, vm::cuda::Dim3{256, 1, 1}, vm::cuda::kDefaultStream,
        [](const HypothesisLine* l, unsigned n, vm::DeviceImageInfo i, vm::SimilarityParamsData p,
           vm::cuda::Float2* o) {
            const unsigned k = unsigned(vm::cuda::globalX());
            if (k >= n)
                return;
            const vm::cuda::Float4 h{l[k].depth, vm::kUnscoredCost, l[k].rx, l[k].ry};
            const vm::Patch patch = vm::hypothesisPatch(0, h, vm::cellPixelCentre(l[k].x, l[k].y, 0, 0, 1, 1));
            for (int j = 1; j < i.slotCount; ++j)
                o[std::size_t(k) * (i.slotCount - 1) + (j - 1)] =
                    vm::CU_PROP2_computePatchSimilarity01AndWeight(patch, vm::cameraPairOfSlot(i, j), p);
        },
        in, count, info, params, out);
}

// What estimate acquires, kept by the caller so that one release covers a run that stopped halfway
// as well as a complete one.
struct Run {
    vm::GpuUploadContext upload;
    vm::HypothesisTileContext context;
    vm::TileVolumeSet set;
    bool contextAllocated = false;

    // Gives back in the reverse order of acquisition: volumes, hypothesis tile, images. Each step
    // runs even if an earlier one failed, and the first failure is the one returned. The tile is
    // released only if its allocation succeeded.
    HRESULT release()
    {
        HRESULT hr = vm::releaseTileVolumeSet(&set);
        if (contextAllocated) {
            const HRESULT r = vm::releaseHypothesisTile(&context);
            hr = FAILED(hr) ? hr : r;
        }
        const HRESULT r = vm::releaseUploadedImagesOnAllDevices(&upload);
        return FAILED(hr) ? hr : r;
    }
};

// Prepares the device and loads the hypotheses; the scoring itself is left to the caller. An early
// return leaves what was acquired in `run`, so the caller must release it after a failure too.
HRESULT estimate(const Options& o, const vm::MvsCamera& reference, const std::vector<vm::MvsCamera>& neighbours,
                 SceneImages* images, const std::vector<HypothesisLine>& lines, Run& run)
{
    const int width = reference.windowWidth;
    const int height = reference.windowHeight;
    VM_RETURN_IF_FAILED(vm::setCudaDevice(0));
    VM_RETURN_IF_FAILED(vm::applyTextureDefaults());
    vm::DepthMapParams params = vm::makeDepthMapParams(vm::DepthMapParamsInput{});
    // The limit is raised to the longest side of any window, the reference included: a 4000x3000
    // neighbour beside a 2000x1500 reference needs at least 4000.
    for (const vm::MvsCamera& c : neighbours) {
        params.maxWindowSide = std::max(params.maxWindowSide, std::max(c.windowWidth, c.windowHeight));
    }
    params.maxWindowSide = std::max(params.maxWindowSide, std::max(width, height));
    VM_RETURN_IF_FAILED(vm::uploadImagesToGpu(&run.upload, 1, 1, params, reference, neighbours.data(),
                                              std::uint32_t(neighbours.size()), images, nullptr));
    run.context.width = width;
    run.context.height = height;
    // Slice 0 holds the current hypotheses and slices 1 to 4 are the working copies of the sweeps
    // with those numbers.
    run.context.sliceCount = 5;
    run.context.depthMin = float(o.depthMin);
    run.context.depthMax = float(o.depthMax);
    VM_RETURN_IF_FAILED(vm::allocHypothesisTile(run.upload, &run.context));
    run.contextAllocated = true;
    // A single tile covers the whole reference image, so a cell of the tile is a cell of the
    // image.
    run.set.tilesPerRow = 1;
    run.set.tileCount = 1;
    run.set.paddedWidth = width;
    run.set.paddedHeight = height;
    VM_RETURN_IF_FAILED(vm::allocTileVolumeSet(&run.set));
    vm::cuda::Float4* input = run.set.buffers[run.set.inputIndex];
    // The lines may name only a few cells, so every cell starts out invalid before they are
    // written.
    for (std::int64_t i = 0; i < run.set.paddedArea; ++i)
        input[i] = vm::kInvalidHypothesis;
    // Cells lie row by row: x 3, y 2 in a width of 640 is index 1283. Where two lines name one
    // cell, the later one stays.
    for (const HypothesisLine& l : lines)
        input[std::size_t(l.y) * width + l.x] = {l.depth, vm::kUnscoredCost, l.rx, l.ry};
    VM_RETURN_IF_FAILED(vm::uploadTileHypotheses(0, 0, vm::cuda::kDefaultStream, run.context, run.set));
    return S_OK;
}

// Ends a run by releasing it and turning the result into an exit code. A failure of the work
// itself takes precedence, but a failed release alone also gives 1.
int finish(Run& run, HRESULT hr)
{
    const HRESULT released = run.release();
    if (SUCCEEDED(hr))
        hr = released;
    if (FAILED(hr)) {
        std::printf("result 0x%08" PRIX32 "\n", static_cast<std::uint32_t>(hr));
        return 1;
    }
    return 0;
}

} // namespace

// Returns 2 for a bad command line, 1 for a failure and 0 on success. The scene is loaded before
// the hypotheses because their cells are checked against the reference's size.
int runDepthScore(int argc, char** argv)
{
    Options o;
    if (!parseOptions(argc - 1, argv + 1, o)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    vm::Holder<SceneImages> images(new SceneImages);
    vm::MvsCamera reference;
    std::vector<vm::MvsCamera> neighbours;
    if (!loadDepthScene("depth-score", o.scene, o.reference, o.neighbours, *images.get(), reference, neighbours))
        return 1;
    std::vector<HypothesisLine> lines;
    if (!readHypotheses(reference.windowWidth, reference.windowHeight, lines))
        return 1;

    // From here on each return goes through finish, because estimate may have acquired device
    // resources even when it fails.
    Run run;
    HRESULT hr = estimate(o, reference, neighbours, images.get(), lines, run);
    vm::SimilarityParamsData params{};
    params.fullScale = 1;
    params.minApicalAngleDeg = 1.0f;
    const vm::DeviceImageInfo info = run.upload.imageInfo[0];
    if (SUCCEEDED(hr))
        vm::evaluateHypotheses(float(o.threshold), 0, vm::cuda::kDefaultStream, run.context, info, params);
    // The sweep works on a copy of slice 0, and the better of the two hypotheses goes back to
    // slice 0, the slice downloaded below.
    if (SUCCEEDED(hr) && o.sweep != 0) {
        const SweepDirection d = kSweeps[o.sweep - 1];
        // A step along x passes from column to column, so the lines are the columns; otherwise
        // they are the rows. The first line has none before it: 480 rows take 479 steps.
        const int lineCount = d.dy == 0 ? run.context.width : run.context.height;
        vm::copyHypothesisSlice(0, o.sweep, vm::cuda::kDefaultStream, run.context);
        vm::propagateSweep(lineCount - 1, d.dx, d.dy, o.sweep, vm::cuda::kDefaultStream, run.context, info, params);
        vm::keepBetterHypotheses(o.sweep, 0, vm::cuda::kDefaultStream, run.context);
    }
    if (SUCCEEDED(hr))
        hr = vm::downloadTileSlice(run.set.hypothesisIndex, 0, 0, 0, vm::cuda::kDefaultStream, run.context, run.set);
    // The download is queued on the stream, so the host buffer may be read only once the stream
    // has finished.
    if (SUCCEEDED(hr))
        hr = vm::gpuRuntimeResult(vm::cuda::streamSynchronize(vm::cuda::kDefaultStream));
    if (FAILED(hr))
        return finish(run, hr);

    const vm::cuda::Float4* cells = run.set.buffers[run.set.hypothesisIndex];
    const int width = run.context.width;
    if (o.sweep != 0) {
        std::vector<float> depths(std::size_t(run.set.paddedArea));
        // Zero, negative and NaN depths all fail the comparison and are written as -1.
        for (std::size_t i = 0; i < depths.size(); ++i)
            depths[i] = cells[i].x > 0.0f ? cells[i].x : -1.0f;
        hr = writeFileSafely(o.out, [&](IStream* out) {
            // A reference of 8192x8192, the largest the loader takes, comes to 268435456 bytes,
            // which fits in 32 bits. A short write counts as a failure.
            const std::uint32_t bytes = std::uint32_t(depths.size() * sizeof(float));
            std::uint32_t written = 0;
            const HRESULT w = out->Write(depths.data(), bytes, &written);
            return FAILED(w) ? w : (written == bytes ? S_OK : E_FAIL);
        });
        return finish(run, hr);
    }
    const std::size_t pairs = std::size_t(info.slotCount - 1);
    std::vector<vm::cuda::Float2> scores(lines.size() * pairs);
    // With no lines there would be no groups to launch, so the kernel is skipped and nothing is
    // printed.
    if (!lines.empty()) {
        scoreLines(lines, info, params, scores.data());
        // The kernel writes straight into `scores`, so it must have finished before the loop below
        // prints them.
        hr = vm::gpuRuntimeResult(vm::cuda::deviceSynchronize());
    }
    if (SUCCEEDED(hr))
        for (std::size_t k = 0; k < lines.size(); ++k) {
            // One output line per input line, in input order: two numbers for each neighbour, then
            // the cost of the cell. Lines sharing a cell get their own pair scores but the same
            // cost. Nine digits are enough to restore a float exactly.
            std::printf("pairs");
            for (std::size_t j = 0; j < pairs; ++j)
                std::printf(" %.9g %.9g", scores[k * pairs + j].x, scores[k * pairs + j].y);
            std::printf(" cost %.9g\n", cells[std::size_t(lines[k].y) * width + lines[k].x].y);
        }
    return finish(run, hr);
}

} // namespace vmprobe
