// `vmprobe model-calc SCENE --points POINTS --cache DIR [--mode 0|1|2|3]
// [--truth MESH.obj] [--part-vertices N] [--max-vertices V] [--intermediate DIR2]
// [--cancel-at CODE] [--colour full|preview] [--ply OUT.ply] [--times]`: the model calculation of a
// scene in one of its four modes, with the phases the probe's own sink saw, the
// result, the model's parts and counts, and the model joined as a PLY file.
// With --truth, the cache is first filled as `vmprobe mesh-parts` fills it
// (the depth maps of the true surface MESH), writing only missing entries.
// With --colour, a successful calculation's model is then coloured from the
// images (full: through visibility maps; preview: from the cameras meshing
// recorded) with the default colouring parameters at downscale 1, and the
// colouring's phases and result are printed after the model.
// With --times, every phase's wall and processor seconds go to stderr as it
// ends ("time 0xCODE depth D wall S cpu S"; phases of part jobs, which run
// side by side, as their count and summed seconds at the end: "part time
// 0xCODE calls N wall S cpu S", the processor seconds being the whole
// process's while the phase ran), and so do the calculation's text log lines
// ("log S TEXT", S the seconds since the run began).
#include "applications/core/properties/property_set.h"
#include "applications/document/component/input_record_table.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "applications/mvs/colour/colouring_params.h"
#include "applications/mvs/colour/image_depth_ranges.h"
#include "applications/mvs/colour/model_colouring.h"
#include "applications/mvs/model/model_calculation.h"
#include "applications/mvs/model/model_cleanup.h"
#include "applications/mvs/model/part_job.h"
#include "platform/cuda/cuda_runtime.h"
#include "platform/wide_format.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_depth_maps_run.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_numbers.h"
#include "tools/vmprobe/probe_stored_model.h"
#include "tools/vmprobe/probe_truth_depth.h"

#include <sys/resource.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vmprobe {
namespace {

using vm::Holder;

const char kUsage[] =
    "usage: vmprobe model-calc SCENE --points POINTS --cache DIR [--mode 0|1|2|3] [--truth MESH.obj]\n"
    "                          [--part-vertices N] [--max-vertices V] [--intermediate DIR2] [--cancel-at CODE]\n"
    "                          [--colour full|preview] [--ply OUT.ply] [--times]\n";

constexpr GUID kRunId = makeGuid("00000000-0000-0000-0000-000000000001");
constexpr std::uint64_t kDeviceBytes = 2ull << 30;

struct Options {
    DepthMapRunInputs run;
    std::uint64_t mode = 0;
    std::uint64_t partVertices = 5000000;
    std::uint64_t maxVertices = 10000000;
    const char* intermediate = nullptr;
    std::uint64_t cancelAt = 0;
    const char* ply = nullptr;
    const char* truth = nullptr;
    int colour = 0; // 0 none, 1 full, 2 preview
    bool times = false;
};

// A phase code, 0x-prefixed hexadecimal or decimal, from 1 to 2^32 - 1.
bool parseCode(const char* text, std::uint64_t* out)
{
    if (!text || !*text || *text == '-' || *text == '+')
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 0);
    if (errno != 0 || !end || *end != '\0' || v == 0 || v > 0xFFFFFFFFull)
        return false;
    *out = v;
    return true;
}

bool parseOptions(int argc, char** argv, Options& o)
{
    if (argc < 1 || argv[0][0] == '-')
        return false;
    o.run.command = "model-calc";
    o.run.scene = argv[0];
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const bool more = i + 1 < argc;
        if (std::strcmp(a, "--points") == 0 && more) {
            o.run.points = argv[++i];
        } else if (std::strcmp(a, "--cache") == 0 && more) {
            o.run.cache = argv[++i];
        } else if (std::strcmp(a, "--mode") == 0 && more) {
            if (!parseDecimalCount(argv[++i], 3, &o.mode))
                return false;
        } else if (std::strcmp(a, "--part-vertices") == 0 && more) {
            if (!parseDecimalCount(argv[++i], 0xFFFFFFFFu, &o.partVertices) || o.partVertices == 0)
                return false;
        } else if (std::strcmp(a, "--max-vertices") == 0 && more) {
            if (!parseDecimalCount(argv[++i], 0xFFFFFFFFu, &o.maxVertices))
                return false;
        } else if (std::strcmp(a, "--intermediate") == 0 && more) {
            o.intermediate = argv[++i];
        } else if (std::strcmp(a, "--cancel-at") == 0 && more) {
            if (!parseCode(argv[++i], &o.cancelAt))
                return false;
        } else if (std::strcmp(a, "--colour") == 0 && more) {
            const char* c = argv[++i];
            if (std::strcmp(c, "full") == 0)
                o.colour = 1;
            else if (std::strcmp(c, "preview") == 0)
                o.colour = 2;
            else
                return false;
        } else if (std::strcmp(a, "--truth") == 0 && more) {
            o.truth = argv[++i];
        } else if (std::strcmp(a, "--ply") == 0 && more) {
            o.ply = argv[++i];
        } else if (std::strcmp(a, "--times") == 0) {
            o.times = true;
        } else {
            return false;
        }
    }
    return o.run.points && o.run.cache;
}

// Records the phases begun on it; with a cancel code, reports a cancel from
// the first call after that phase began. Children share the cancel and
// record nothing.
class CalcSink final : public vm::ComObject<CalcSink, vm::IProgressReportCallback> {
public:
    struct Shared {
        std::mutex lock;
        std::vector<std::uint32_t> stages;
        std::uint32_t cancelAt = 0;
        std::atomic<bool> armed{false};
        std::atomic<bool> cancelled{false};
        bool times = false;
        std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
        // Part jobs' phases: code -> calls, summed wall and processor seconds.
        struct PartTime {
            std::uint64_t calls = 0;
            double wall = 0;
            double cpu = 0;
        };
        std::map<std::uint32_t, PartTime> partTimes;
    };

    HRESULT init(std::shared_ptr<Shared> shared, bool child)
    {
        shared_ = std::move(shared);
        child_ = child;
        return S_OK;
    }
    void BeginStage(std::uint32_t code, float) override
    {
        observe();
        if (!child_) {
            std::lock_guard<std::mutex> guard(shared_->lock);
            shared_->stages.push_back(code);
        }
        if (shared_->times)
            open_.push_back(Open{code, Clock::now(), processorSeconds()});
        if (shared_->cancelAt != 0 && code == shared_->cancelAt)
            shared_->armed.store(true);
    }
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override
    {
        observe();
        return shared_->cancelled.load() ? E_ABORT : S_OK;
    }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override
    {
        observe();
        return shared_->cancelled.load() ? E_ABORT : S_OK;
    }
    // With --times, text log lines (the depth maps' phase split of each
    // view among them) go to stderr with the seconds since the run began:
    // "log S TEXT".
    HRESULT Log(vm::TextOrStringId format, ...) override
    {
        if (!shared_->times || vm::isStringIdArgument(format) || format == 0)
            return S_OK;
        char16_t text[1024];
        va_list args;
        va_start(args, format);
        const int n = vm::formatTextV(text, sizeof text / sizeof text[0], reinterpret_cast<const char16_t*>(format),
                                      args);
        va_end(args);
        if (n < 0)
            return S_OK;
        std::string line;
        for (const char16_t* c = text; *c != 0; ++c)
            if (*c != u'\n')
                line.push_back(*c < 0x80 ? static_cast<char>(*c) : '?');
        const double at = std::chrono::duration<double>(Clock::now() - shared_->start).count();
        std::lock_guard<std::mutex> guard(shared_->lock);
        std::fprintf(stderr, "log %.3f %s\n", at, line.c_str());
        return S_OK;
    }
    bool IsCancelled() override
    {
        observe();
        return shared_->cancelled.load();
    }
    void EndStage(HRESULT, std::int32_t*) override
    {
        observe();
        if (!shared_->times || open_.empty())
            return;
        const Open o = open_.back();
        open_.pop_back();
        const double wall = std::chrono::duration<double>(Clock::now() - o.start).count();
        const double cpu = processorSeconds() - o.cpu;
        std::lock_guard<std::mutex> guard(shared_->lock);
        if (child_) {
            Shared::PartTime& entry = shared_->partTimes[o.code];
            ++entry.calls;
            entry.wall += wall;
            entry.cpu += cpu;
        } else {
            std::fprintf(stderr, "time 0x%04" PRIX32 " depth %zu wall %.3f cpu %.3f\n", o.code, open_.size(), wall,
                         cpu);
        }
    }
    // Prints the part jobs' phase times (see the file comment).
    static void printPartTimes(Shared& shared)
    {
        std::lock_guard<std::mutex> guard(shared.lock);
        for (const auto& [code, entry] : shared.partTimes)
            std::fprintf(stderr, "part time 0x%04" PRIX32 " calls %" PRIu64 " wall %.3f cpu %.3f\n", code, entry.calls,
                         entry.wall, entry.cpu);
        shared.partTimes.clear();
    }
    HRESULT ReportError(HRESULT code, vm::TextOrStringId, const char16_t*) override
    {
        std::fprintf(stderr, "vmprobe model-calc: error 0x%08" PRIX32 "\n", static_cast<std::uint32_t>(code));
        return S_OK;
    }
    HRESULT CreateChildSink(vm::IProgressReportCallback** out) override
    {
        return vm::createObject<vm::IProgressReportCallback, CalcSink>(out, shared_, true);
    }

private:
    using Clock = std::chrono::steady_clock;
    struct Open {
        std::uint32_t code;
        Clock::time_point start;
        double cpu;
    };
    static double processorSeconds()
    {
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               1e-6 * double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
    }
    void observe()
    {
        if (shared_->armed.load())
            shared_->cancelled.store(true);
    }
    std::shared_ptr<Shared> shared_;
    bool child_ = false;
    // The phases begun on this sink and not ended yet (one thread uses a sink).
    std::vector<Open> open_;
};

int fail(const char* what, HRESULT hr)
{
    std::fprintf(stderr, "vmprobe model-calc: %s failed: 0x%08" PRIX32 "\n", what, static_cast<std::uint32_t>(hr));
    return 1;
}

// The component of the run: one camera per image, the tie points with
// their colours and observations.
HRESULT makeComponent(const DepthMapRun& run, vm::IComponent** out)
{
    const DepthMapPoints& p = run.points;
    Holder<vm::IInputRecordTable> table;
    VM_RETURN_IF_FAILED(vm::createInputRecordTable(table.put()));
    VM_RETURN_IF_FAILED(vm::createComponent(kRunId, 0x102, run.names.size(), p.points.size(), 0, p.trackImages.size(),
                                            table.get(), out));
    vm::TrackPoint* points = nullptr;
    vm::PointObservation* observations = nullptr;
    std::int32_t n = 0;
    VM_RETURN_IF_FAILED((*out)->getPoints(&points, &n));
    VM_RETURN_IF_FAILED((*out)->getObservations(&observations, &n));
    for (std::size_t k = 0; k < p.points.size(); ++k) {
        vm::TrackPoint& t = points[k];
        t = vm::TrackPoint{};
        t.position[0] = p.points[k].x;
        t.position[1] = p.points[k].y;
        t.position[2] = p.points[k].z;
        t.position[3] = 1.0;
        t.colour = p.colours[k];
        t.referenceIndex = -1;
        t.observationCount = p.tracks[k].count;
        t.observations = observations;
        for (std::uint32_t i = 0; i < p.tracks[k].count; ++i)
            *observations++ = vm::PointObservation{p.trackImages[p.tracks[k].first + i], 0, 0.0f, 0.0f};
    }
    return S_OK;
}

// Parts, models and the interior + boundary vertices and interior
// triangles of every model.
HRESULT printModel(vm::IReconstruction* model, std::uint64_t mode, std::uint32_t failed)
{
    const vm::PartTreeNode* nodes = nullptr;
    std::uint32_t splits = 0;
    std::int32_t root = -1;
    VM_RETURN_IF_FAILED(model->getPartTree(&nodes, &splits, &root));
    // A tree of s splits has s + 1 parts (an empty region shows as one).
    const std::uint32_t parts = mode == 0 ? splits + 1 : 1;
    std::uint64_t vertices = 0, triangles = 0;
    for (std::uint32_t i = 0; i < model->getModelCount(); ++i) {
        Holder<vm::IModelObject> part;
        VM_RETURN_IF_FAILED(model->getModel(i, part.put()));
        Holder<vm::IPartMesh> mesh;
        VM_RETURN_IF_FAILED(part->loadMeshShape(mesh.put()));
        vm::Float4* positions = nullptr;
        std::uint32_t v = 0, t = 0;
        vm::MeshTriangle* faces = nullptr;
        VM_RETURN_IF_FAILED(mesh->getPositions(&positions, &v));
        VM_RETURN_IF_FAILED(mesh->getInteriorTriangles(&faces, &t));
        vertices += v;
        triangles += t;
    }
    std::printf("model parts %u failed %u models %u vertices %" PRIu64 " triangles %" PRIu64 "\n", parts, failed,
                model->getModelCount(), vertices, triangles);
    return S_OK;
}

// The cache filled from the true surface before the calculation, through a
// context of the calculation's own inputs (so under its keys) without the
// probe's sink, whose phases stay those of the calculation.
HRESULT fillTruthCache(const vm::ModelCalculationInputs& calcInputs, const vm::DepthMapSettings& settings,
                       DepthMapRun& run, const ObjMesh& truth)
{
    vm::ModelCalculationInputs inputs = calcInputs;
    inputs.progress = nullptr;
    vm::CalculationContext context;
    HRESULT hr = vm::initCalculationContext(context, inputs);
    if (SUCCEEDED(hr))
        hr = storeWholeImageCameraSet(context, settings, run);
    if (SUCCEEDED(hr))
        hr = vm::prepareCameraSet(context, settings, nullptr);
    if (SUCCEEDED(hr))
        hr = fillDepthCache(context, truth);
    vm::destroyCalculationContext(context);
    return hr;
}

// The depth ranges over the camera table and the tie points, then the
// colouring with the default parameters at downscale 1 (the probe's images
// are small) on a sink of its own; prints its phases and result.
HRESULT colourTheModel(bool preview, bool times, DepthMapRun& run, const vm::ModelCalculationInputs& inputs,
                       vm::IReconstruction* model)
{
    Holder<vm::IImageDepthRanges> ranges;
    HRESULT hr = vm::createImageDepthRanges(ranges.put(), inputs.cameraTable, inputs.tiePoints);
    auto shared = std::make_shared<CalcSink::Shared>();
    shared->times = times;
    Holder<vm::IProgressReportCallback> sink;
    if (SUCCEEDED(hr))
        hr = vm::createObject<vm::IProgressReportCallback, CalcSink>(sink.put(), shared, false);
    if (SUCCEEDED(hr)) {
        vm::ColouringParams params = vm::defaultColouringParams();
        params.imagesDownscale = 1;
        params.visibilityDownscale = 1;
        params.preview = preview ? 1 : 0;
        hr = vm::colourModel(params, run.images.get(), ranges.get(), inputs.tiePoints, model, sink.get());
    }
    CalcSink::printPartTimes(*shared);
    std::lock_guard<std::mutex> guard(shared->lock);
    std::printf("colour stages");
    for (std::uint32_t code : shared->stages)
        std::printf(" 0x%04" PRIX32, code);
    std::printf("\ncolour result 0x%08" PRIX32 "\n", static_cast<std::uint32_t>(hr));
    return hr;
}

} // namespace

int runModelCalc(int argc, char** argv)
{
    Options o;
    if (!parseOptions(argc - 1, argv + 1, o)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    DepthMapRun run;
    if (!readDepthMapInputs(o.run, run))
        return 1;
    ObjMesh truth;
    if (o.truth && !loadTruth(o.truth, truth))
        return 1;
    HRESULT hr = vm::createDiskCache(vm::kDiskCacheGivenFolder, widePath(o.run.cache).c_str(), run.cache.put());
    if (SUCCEEDED(hr))
        hr = makeTiePointSource(run);
    Holder<vm::IComponent> component;
    if (SUCCEEDED(hr))
        hr = makeComponent(run, component.put());
    Holder<vm::IPropertySet> settings;
    if (SUCCEEDED(hr))
        hr = vm::createPropertySet(settings.put());
    if (SUCCEEDED(hr) && o.intermediate)
        hr = settings->SetString(vm::kIntermediateResultsPathKey, widePath(o.intermediate).c_str());
    if (FAILED(hr))
        return fail("setting up", hr);
    vm::cuda::setDeviceTable(
        std::vector<vm::cuda::DeviceDescription>(1, vm::cuda::DeviceDescription{"CPU", 7, 5, kDeviceBytes}));

    vm::DepthMapSettings depthSettings{};
    depthSettings.componentId = kRunId;
    depthSettings.qualityLevel = 1;
    depthSettings.depthMapQuality = static_cast<std::uint32_t>(o.run.quality);
    depthSettings.downscaleFactor = 1;
    depthSettings.maxWindowSide = 3800;
    depthSettings.callerValue = 512;
    vm::MvsParameters parameters = vm::defaultMvsParameters();
    parameters.geometry.maxVertexCount = static_cast<std::uint32_t>(o.partVertices);
    // A fixed light set: a key light, two fills and a back light.
    vm::ColouringLightSet lights{};
    lights.directions[0] = {0.0f, 0.0f, 1.0f, 0.0f};
    lights.directions[1] = {0.577f, 0.577f, 0.577f, 0.0f};
    lights.directions[2] = {-0.577f, 0.577f, 0.577f, 0.0f};
    lights.directions[3] = {0.0f, -0.707f, -0.707f, 0.0f};
    lights.colours[0] = {180, 135, 78, 382.5f};
    lights.colours[1] = {180, 180, 180, 382.5f};
    lights.colours[2] = {124.5f, 156, 180, 382.5f};
    lights.colours[3] = {33, 52.5f, 127.5f, 382.5f};
    lights.ambient = {60, 60, 60, 127.5f};

    auto shared = std::make_shared<CalcSink::Shared>();
    shared->cancelAt = static_cast<std::uint32_t>(o.cancelAt);
    shared->times = o.times;
    Holder<vm::IProgressReportCallback> sink;
    if (FAILED(vm::createObject<vm::IProgressReportCallback, CalcSink>(sink.put(), shared, false)))
        return fail("setting up", E_OUTOFMEMORY);
    vm::ModelCalculationInputs inputs{run.images.get(),
                                      run.cameras.get(),
                                      run.tiePoints.get(),
                                      run.cache.get(),
                                      sink.get(),
                                      &depthSettings,
                                      &parameters,
                                      reinterpret_cast<const vm::ColouringParams*>(&lights),
                                      &vm::meshModelCleanup()};
    if (o.truth) {
        hr = fillTruthCache(inputs, depthSettings, run, truth);
        if (FAILED(hr))
            return fail("filling the depth maps", hr);
        // Making the camera set made the run's tie-point source anew.
        inputs.tiePoints = run.tiePoints.get();
    }
    Holder<vm::IReconstruction> model;
    std::uint32_t failed = 0;
    const std::uint32_t limit = static_cast<std::uint32_t>(o.maxVertices);
    switch (o.mode) {
    case 0:
        hr = vm::calculateModelNormal(inputs, settings.get(), model.put(), &failed);
        break;
    case 1:
        hr = vm::calculatePreviewMesh(&limit, inputs, settings.get(), model.put());
        break;
    case 2:
        hr = vm::calculatePreviewFromSparsePoints(component.get(), inputs, settings.get(), model.put());
        break;
    default:
        hr = vm::precomputeDepthMaps(inputs, settings.get());
        break;
    }
    CalcSink::printPartTimes(*shared);
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        std::printf("stages");
        for (std::uint32_t code : shared->stages)
            std::printf(" 0x%04" PRIX32, code);
        std::printf("\n");
    }
    std::printf("result 0x%08" PRIX32 "\n", static_cast<std::uint32_t>(hr));
    if (!model) {
        std::printf("model none\n");
        return SUCCEEDED(hr) ? 0 : 1;
    }
    HRESULT shown = printModel(model.get(), o.mode, failed);
    if (FAILED(shown))
        return fail("reading the model", shown);
    HRESULT coloured = S_OK;
    if (o.colour != 0 && SUCCEEDED(hr)) {
        coloured = colourTheModel(o.colour == 2, o.times, run, inputs, model.get());
        if (FAILED(coloured))
            hr = coloured;
    }
    if (o.ply && model->getModelCount() > 0)
        shown = writeJoinedModelPly(model.get(), o.ply);
    if (FAILED(shown))
        return fail("reading the model", shown);
    return SUCCEEDED(hr) ? 0 : 1;
}

} // namespace vmprobe
