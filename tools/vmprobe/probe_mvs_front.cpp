// `vmprobe mvs-front SCENE --points POINTS --cache DIR --out OUT [--quality Q]
// [--devices N] [--mask M] [--stop-after K] [--decimation D] [--drop NAME]`:
// the front of a model calculation over a scene: its records and cache
// keys, then the depth-map stage as the calculation runs it (camera set,
// missing maps on the GPU worker groups, filter passes with their states),
// what the stage left in the disk cache, and the depth-sample stage over it
// (the stored object and the pieces behind it).
#include "applications/imaging/diskcache/disk_cache.h"
#include "applications/mvs/model/depth_map_stage.h"
#include "applications/mvs/records/calculation_context.h"
#include "applications/mvs/samples/depth_sample_stage.h"
#include "platform/cuda/cuda_runtime.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_depth_maps_run.h"
#include "tools/vmprobe/probe_depth_samples.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_numbers.h"

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace vmprobe {
namespace {

// Runs the first stages of a model calculation on a scene and prints a line-by-line listing of
// what each step decided, so two runs can be compared as text. runMvsFront parses the options,
// loads the inputs, opens the disk cache and fills one CalculationContext, which the later steps
// read and extend. The order matters: the camera set is prepared before a view can be dropped, the
// to-compute count is taken after the drop and before the depth-map stage, and the sample stage
// runs only if that stage succeeded. FrontSink carries progress back and is the sole way a run is
// cancelled from here.
const char kUsage[] =
    "usage: vmprobe mvs-front SCENE --points POINTS --cache DIR --out OUT [--quality Q] [--devices N]\n"
    "                         [--mask M] [--stop-after K] [--decimation D] [--drop NAME]\n";

// Used as the component id in the settings, so every run presents the same id instead of a freshly
// generated one.
constexpr GUID kRunId = makeGuid("00000000-0000-0000-0000-000000000001");
// 2 GiB per device entry. The ull suffix is needed because 2 << 30 does not fit a signed 32-bit
// int.
constexpr std::uint64_t kDeviceBytes = 2ull << 30;

struct Options {
    DepthMapRunInputs run;
    const char* out = nullptr;
    std::uint64_t devices = 2;
    // All 32 bits set by default. The option is read as a decimal number, so bits 0 and 1 are
    // written as 3.
    std::uint64_t mask = 0xFFFFFFFFu;
    std::uint64_t stopAfter = 0; // 0: never
    double decimation = 1.0;
    const char* drop = nullptr;
};

// Expects argv[0] to be the scene, so the caller strips the command name first. A false return
// makes the caller print the usage text and exit with 2. When an option is repeated, the last
// value wins.
bool parseOptions(int argc, char** argv, Options& o)
{
    if (argc < 1)
        return false;
    o.run.command = "mvs-front";
    o.run.scene = argv[0];
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        // An option given as the last word has no value, so its branch is skipped and it ends in
        // the final else, refused like an unknown option.
        const bool more = i + 1 < argc;
        if (std::strcmp(a, "--points") == 0 && more) {
            o.run.points = argv[++i];
        } else if (std::strcmp(a, "--cache") == 0 && more) {
            o.run.cache = argv[++i];
        } else if (std::strcmp(a, "--out") == 0 && more) {
            o.out = argv[++i];
        } else if (std::strcmp(a, "--quality") == 0 && more) {
            if (!parseDecimalCount(argv[++i], 4, &o.run.quality) || o.run.quality < 1)
                return false;
        } else if (std::strcmp(a, "--devices") == 0 && more) {
            if (!parseDecimalCount(argv[++i], 16, &o.devices) || o.devices < 1)
                return false;
        } else if (std::strcmp(a, "--mask") == 0 && more) {
            // The bound keeps the 64-bit value within 32 bits, so the later cast to the device
            // mask loses nothing.
            if (!parseDecimalCount(argv[++i], 0xFFFFFFFFu, &o.mask))
                return false;
        } else if (std::strcmp(a, "--stop-after") == 0 && more) {
            if (!parseDecimalCount(argv[++i], 0xFFFFFFFFu, &o.stopAfter) || o.stopAfter < 1)
                return false;
        } else if (std::strcmp(a, "--decimation") == 0 && more) {
            // Written as !(x > 0.0) rather than x <= 0.0 so that a NaN would be refused as well.
            if (!parseFiniteNumber(argv[++i], o.decimation) || !(o.decimation > 0.0) || o.decimation > 1e6)
                return false;
        } else if (std::strcmp(a, "--drop") == 0 && more) {
            o.drop = argv[++i];
        } else {
            return false;
        }
    }
    return o.run.points && o.run.cache && o.out;
}

// Cancels once the depth-map phase has reported `stopAfter` maps done.
// Stages are begun and ended by the calling thread; progress comes from
// every thread, and the workers' child sinks share the cancel.
class FrontSink final : public vm::ComObject<FrontSink, vm::IProgressReportCallback> {
public:
    void BeginStage(std::uint32_t code, float) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        stages_.push_back(code);
        // Mirrors the top of the stage stack in an atomic, so ReportProgress can test the current
        // stage from a worker thread without taking the lock.
        current_.store(code);
    }
    HRESULT ReportProgress(std::uint32_t done, std::uint32_t) override
    {
        // Compares with >= because a report may jump past the exact count. With --stop-after 3, a
        // report of 2 goes on, while a report of 3 or more sets the flag and the same call already
        // returns E_ABORT. The flag is never cleared, so every later report aborts too.
        if (stopAfter_ && current_.load() == vm::kDepthMapPhaseCode && done >= stopAfter_)
            cancelled_->store(true);
        return cancelled_->load() ? E_ABORT : S_OK;
    }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return cancelled_->load() ? E_ABORT : S_OK; }
    HRESULT Log(vm::TextOrStringId, ...) override { return S_OK; }
    bool IsCancelled() override { return cancelled_->load(); }
    void EndStage(HRESULT, std::int32_t*) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (!stages_.empty())
            stages_.pop_back();
        // Ending a nested stage makes the enclosing one current again; 0 stands for no open stage.
        current_.store(stages_.empty() ? 0 : stages_.back());
    }
    HRESULT ReportError(HRESULT code, vm::TextOrStringId message, const char16_t*) override
    {
        // The message argument holds either a string id or a pointer to UTF-16 text. Only the
        // pointer form may be dereferenced, so an id is printed as an empty text beside the error
        // code.
        const std::string text = message && !vm::isStringIdArgument(message)
                                     ? vm::utf16ToUtf8(reinterpret_cast<const char16_t*>(message))
                                     : std::string();
        std::fprintf(stderr, "vmprobe mvs-front: error 0x%08" PRIX32 " %s\n", static_cast<std::uint32_t>(code),
                     text.c_str());
        return S_OK;
    }
    HRESULT CreateChildSink(vm::IProgressReportCallback** out) override
    {
        if (!out)
            return E_POINTER;
        vm::Holder<FrontSink> child(new (std::nothrow) FrontSink);
        if (!child)
            return E_OUTOFMEMORY;
        // Copies the parent's pointer, not the address of its own flag, so children of children
        // also reach the root's flag. The root sink must therefore outlive all of them. The
        // child's stopAfter_ stays 0: it obeys a cancel but never starts one.
        child->cancelled_ = cancelled_;
        *out = child.detach();
        return S_OK;
    }

    // Call this before the sink is handed to a stage; the value is a plain integer that worker
    // threads read without a lock.
    void stopAfter(std::uint64_t k) { stopAfter_ = k; }

private:
    std::mutex lock_;
    std::vector<std::uint32_t> stages_;
    std::atomic<std::uint32_t> current_{0};
    std::uint64_t stopAfter_ = 0;
    std::atomic<bool> own_{false};
    std::atomic<bool>* cancelled_ = &own_;
};

// Writes two lowercase digits per byte in memory order, high half first: the bytes 0x1F 0xA0 give
// "1fa0". Multi-byte numbers thus appear in the machine's byte order.
std::string hexOf(const void* data, std::size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    const auto* b = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        out += digits[b[i] >> 4];
        out += digits[b[i] & 15];
    }
    return out;
}

// A null key or one that cannot be formatted gives "-", which keeps the number of columns in the
// keys line constant.
std::string keyText(vm::IGuidValue* key)
{
    char16_t text[vm::kCacheKeyChars] = {};
    if (!key || FAILED(key->FormatText(text, vm::kCacheKeyChars)))
        return "-";
    return vm::utf16ToUtf8(text);
}

// Prints the code on standard output, as part of the listing, and returns the exit code so callers
// can write return fail(hr). Exit code 2 is kept for command-line mistakes.
int fail(HRESULT hr)
{
    std::printf("result 0x%08" PRIX32 "\n", static_cast<std::uint32_t>(hr));
    return 1;
}

// OUT/samples.tbds (a copy of the stored depth-sample object) and
// OUT/pieces.txt (the pieces behind it).
HRESULT writeDepthSampleFiles(vm::CalculationContext& context, const char* out)
{
    // The stored object is looked up under the grid key when the context has a region box,
    // otherwise under the region key.
    vm::IGuidValue* key = context.hasRegionBox == 1 ? context.gridKey.get() : context.regionKey.get();
    vm::Holder<IStream> entry;
    HRESULT hr = context.cache->openEntryStream(vm::kMvsDepthSamplesCode, key, vm::kMvsWholeCalculationItem,
                                                entry.put());
    vm::GrowableArray<std::uint8_t> bytes;
    // Reads until the stream delivers 0 bytes; got starts at 1 only to enter the loop. An entry of
    // 70000 bytes could arrive as 65536, then 4464, then 0. If opening failed, the loop body never
    // runs.
    for (std::uint32_t got = 1; SUCCEEDED(hr) && got > 0;) {
        const std::uint64_t used = bytes.size();
        hr = bytes.reserve(used + 65536);
        // The data pointer is fetched again on each pass because reserve may have moved the
        // buffer. The read lands beyond the current size but inside the reserved capacity, and
        // setSize then takes in just the bytes received.
        if (SUCCEEDED(hr))
            hr = entry->Read(bytes.data() + used, 65536, &got);
        if (SUCCEEDED(hr))
            (void)bytes.setSize(used + got);
    }
    const std::string folder(out);
    const std::string block = folder + "/samples.tbds";
    const std::string pieces = folder + "/pieces.txt";
    if (SUCCEEDED(hr))
        hr = writeRawFile(block.c_str(), bytes.data(), bytes.size());
    vm::Holder<vm::IDepthSampleSource> object;
    if (SUCCEEDED(hr))
        hr = context.depthSamples ? context.depthSamples->QueryInterface(iidOf<vm::IDepthSampleSource>(),
                                                                         reinterpret_cast<void**>(object.put()))
                                  : E_FAIL;
    if (SUCCEEDED(hr))
        hr = writeDepthSamplePieces(object.get(), pieces.c_str());
    if (FAILED(hr))
        reportFailure("writing", block.c_str(), hr);
    return hr;
}

} // namespace

int runMvsFront(int argc, char** argv)
{
    Options o;
    if (!parseOptions(argc - 1, argv + 1, o)) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    DepthMapRun run;
    if (!readDepthMapInputs(o.run, run))
        return 1;
    int dropped = -1;
    if (o.drop) {
        const auto it = std::find(run.names.begin(), run.names.end(), std::string(o.drop));
        if (it == run.names.end()) {
            std::fprintf(stderr, "vmprobe mvs-front: no view '%s'\n", o.drop);
            return 2;
        }
        // An index into the names, compared below with the image numbers of the camera set, so it
        // relies on the names being in image order. -1 means nothing is dropped.
        dropped = static_cast<int>(it - run.names.begin());
    }
    std::error_code error;
    // The error_code overload does not throw, and a folder that already exists is no error.
    std::filesystem::create_directories(o.out, error);

    HRESULT hr = vm::createDiskCache(vm::kDiskCacheGivenFolder, widePath(o.run.cache).c_str(), run.cache.put());
    if (SUCCEEDED(hr))
        hr = makeTiePointSource(run);
    if (FAILED(hr))
        return fail(hr);
    // Fills the table with identical entries, so the device count follows --devices and not the
    // machine.
    vm::cuda::setDeviceTable(std::vector<vm::cuda::DeviceDescription>(
        o.devices, vm::cuda::DeviceDescription{"CPU", 7, 5, kDeviceBytes}));

    vm::DepthMapSettings settings{};
    settings.componentId = kRunId;
    settings.qualityLevel = 1;
    settings.depthMapQuality = static_cast<std::uint32_t>(o.run.quality);
    settings.downscaleFactor = 1;
    settings.maxWindowSide = 3800;
    settings.callerValue = 512;
    vm::MvsParameters parameters = vm::defaultMvsParameters();
    parameters.geometry.decimationFactor = static_cast<float>(o.decimation);
    parameters.gpuDeviceMask = static_cast<std::uint32_t>(o.mask);

    vm::Holder<FrontSink> sink(new FrontSink);
    sink->stopAfter(o.stopAfter);
    // These are raw pointers to locals. All of them are declared before the context, so they are
    // destroyed after it.
    vm::ModelCalculationInputs inputs{run.images.get(), run.cameras.get(), run.tiePoints.get(), run.cache.get(),
                                      sink.get(),       &settings,         &parameters,         nullptr};
    vm::CalculationContext context;
    hr = vm::initCalculationContext(context, inputs);
    if (FAILED(hr))
        return fail(hr);

    // Dumps the raw bytes of the structure, so any change to its layout changes this line even if
    // the values stay the same.
    std::printf("params %s\n", hexOf(&parameters, sizeof parameters).c_str());
    for (std::uint32_t j = 0; j < run.cameras->GetCount(); ++j) {
        vm::CameraDescription record;
        hr = vm::cacheKeyCameraRecord(run.cameras.get(), j, &record);
        if (FAILED(hr))
            return fail(hr);
        // A success code other than S_OK skips the camera without failing the run, so the printed
        // camera numbers can have gaps.
        if (hr == S_OK)
            std::printf("camera %u %s\n", j, hexOf(&record, sizeof record).c_str());
    }
    std::printf("keys %s %s %s\n", keyText(context.depthMapKey.get()).c_str(), keyText(context.regionKey.get()).c_str(),
                keyText(context.gridKey.get()).c_str());

    // The camera set as the stage will find it, for the drop and the count.
    hr = vm::prepareCameraSet(context, settings, nullptr);
    if (FAILED(hr))
        return fail(hr);
    // The stage loads the camera set again into the context and drops this
    // one: the probe keeps its own reference for the listing after the stage.
    vm::Holder<vm::IDepthMapWorkList> cameraSet;
    cameraSet.retain(context.cameraSet.get());
    const std::uint32_t entries = cameraSet->getItemCount();
    if (dropped >= 0)
        for (std::uint32_t e = 0; e < entries; ++e)
            if (cameraSet->getItemImage(e) == std::uint32_t(dropped)) {
                (void)context.depthMaps->removeResult(e);
                (void)run.cache->removeEntry(vm::kMvsDepthResultCode, context.depthMapKey.get(), e);
            }
    vm::GrowableArray<std::uint32_t> toCompute;
    hr = vm::listImagesToCompute(context, toCompute);
    if (FAILED(hr))
        return fail(hr);
    std::printf("to-compute %" PRIu64 "\n", toCompute.size());

    // Kept apart from hr because a failed or cancelled stage does not end the run: the listing
    // below still shows what it left behind.
    const HRESULT stage = vm::runDepthMapStage(context, 1.0f);
    std::printf("stage 0x%08" PRIX32 "\n", static_cast<std::uint32_t>(stage));

    for (std::uint32_t e = 0; e < entries; ++e) {
        std::string kinds;
        // Collects the filter kinds that have a state for this entry: both give "0,1", none prints
        // as "-".
        for (std::int32_t kind = 0; kind < 2; ++kind)
            if (vm::hasFilterState(context, kind, e))
                kinds += (kinds.empty() ? "" : ",") + std::to_string(kind);
        std::printf("entry %u image %u present %d kinds %s\n", e, cameraSet->getItemImage(e),
                    vm::isDepthMapPresent(context, e) ? 1 : 0, kinds.empty() ? "-" : kinds.c_str());
    }
    std::string markers;
    // Here the item number is the filter kind, not an entry, so there is at most one marker per
    // kind for the whole key.
    for (std::uint32_t kind = 0; kind < 2; ++kind)
        if (run.cache->exists(vm::kMvsFilterStateCode, context.depthMapKey.get(), kind) == S_OK)
            markers += " " + std::to_string(kind);
    std::printf("markers%s\n", markers.empty() ? " -" : markers.c_str());
    HRESULT samples = E_FAIL;
    if (SUCCEEDED(stage)) {
        bool built = false;
        samples = vm::runDepthSampleStage(context, 1.0f, &built);
        std::printf("samples %s 0x%08" PRIX32 "\n", built ? "built" : "loaded", static_cast<std::uint32_t>(samples));
        // The write result replaces the stage result, so files that could not be written also lead
        // to exit code 1.
        if (SUCCEEDED(samples))
            samples = writeDepthSampleFiles(context, o.out);
    }
    vm::destroyCalculationContext(context);
    return SUCCEEDED(stage) && SUCCEEDED(samples) ? 0 : 1;
}

} // namespace vmprobe
