// vmprobe align: the front end's align run over the photographs of a
// folder, as the application runs it: the images added in name order, the
// optional one calibration group of the import, the alignment settings as
// the run's settings store, then alignImages; the largest component of the
// run is printed (and saved). With --times the run's stage times follow as
// "stage NAME SECONDS" lines, the probe's own work before the run counted as
// loading and after it as writing.
#include "applications/alignment/engine/stage_times.h"
#include "applications/alignment/frontend/sfm_pipeline.h"
#include "applications/app/jobs/imports/calibration_groups.h"
#include "applications/core/properties/property_set.h"
#include "applications/document/component/alignment_component.h"
#include "applications/imaging/diskcache/disk_cache.h"
#include "tools/vmprobe/probe_command.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_photo_folder.h"
#include "tools/vmprobe/probe_sfm_settings.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace vmprobe {
namespace {

using vm::Holder;
using Clock = std::chrono::steady_clock;

// The pointers refer to argv's own strings, so nothing is copied and argv must outlive the run.
// settings keeps the --set values in command-line order, and align stores them in that order.
struct AlignArguments {
    const char* folder = nullptr;
    const char* out = nullptr;
    bool sameCamera = false;
    bool times = false;
    std::vector<const char*> settings;
};

// The stage times of one run, read before the front end goes away.
struct RunTimes {
    // Indexed by the AlignmentStage value. The entries stay at zero when the front end gives no
    // stage times, and runAlign later adds the probe's own seconds to two of them.
    double stages[vm::kAlignmentStageCount] = {};
    Clock::time_point runStart{};
    Clock::time_point runEnd{};
    // Set once align has gone through the run step, whether or not the run succeeded. An earlier
    // return leaves it false, and runAlign then prints no stage lines, since runStart and runEnd
    // would hold no real times.
    bool ran = false;
};

double secondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// Stage times are optional: when the interface or its times are missing, the function returns
// quietly and leaves the zeros in place, so a missing clock does not fail the run.
void readStageTimes(vm::ISfmPipeline* frontEnd, RunTimes& times)
{
    Holder<vm::IStageTimesHolder> holder;
    if (FAILED(frontEnd->QueryInterface(iidOf<vm::IStageTimesHolder>(), reinterpret_cast<void**>(holder.put()))) ||
        !holder || !holder->getStageTimes())
        return;
    for (std::uint32_t i = 0; i < vm::kAlignmentStageCount; ++i)
        times.stages[i] = holder->getStageTimes()->seconds(static_cast<vm::AlignmentStage>(i));
}

// An option that needs a value but comes last falls through to the final else, because the folder
// test refuses a leading dash; a second folder ends there too. The word after --set or --out is
// taken as it stands, even if it starts with a dash. A repeated --out keeps the last value.
bool parseArguments(int argc, char** argv, AlignArguments& a)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--same-camera") == 0)
            a.sameCamera = true;
        else if (std::strcmp(argv[i], "--times") == 0)
            a.times = true;
        else if (std::strcmp(argv[i], "--set") == 0 && i + 1 < argc)
            a.settings.push_back(argv[++i]);
        else if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc)
            a.out = argv[++i];
        else if (argv[i][0] != '-' && !a.folder)
            a.folder = argv[i];
        else
            return false;
    }
    return a.folder != nullptr;
}

// The run component with the most cameras (the first of equals); null
// when the run left none.
Holder<vm::IComponent> largestRunComponent(vm::ISfmPipeline* frontEnd)
{
    Holder<vm::IComponent> best;
    std::int32_t bestCameras = 0;
    const std::uint64_t count = frontEnd->getRunComponentCount();
    for (std::uint64_t i = 0; i < count; ++i) {
        Holder<vm::IComponent> component;
        vm::CameraRecord* cameras = nullptr;
        std::int32_t n = 0;
        if (FAILED(frontEnd->getRunComponent(i, component.put())) || !component ||
            FAILED(component->getCameras(&cameras, &n)) || !cameras)
            continue;
        // The strict comparison against a start of 0 decides both edge cases. With 5, 8 and 8
        // cameras the second component stays the best, and a component without cameras is not
        // chosen, so a run of only empty ones gives null.
        if (n > bestCameras) {
            bestCameras = n;
            best = component;
        }
    }
    return best;
}

// Returns the exit code: 2 for a setting that cannot be stored, 1 for a failed step, 0 on success;
// an error from addFolderInputs is passed on as it is. times is filled through the reference so
// that the caller has it even when the run fails.
int align(const AlignArguments& a, const std::string& cacheFolder, RunTimes& times)
{
    Holder<vm::IPropertySet> settings;
    HRESULT hr = vm::createPropertySet(settings.put());
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe align: no settings: 0x%08X\n", unsigned(hr));
        return 1;
    }
    for (const char* argument : a.settings)
        if (!storeSfmSettingArgument(settings.get(), argument))
            return 2;

    // Declared before the front end so that on an early return the front end, which was given the
    // cache, is destroyed first.
    Holder<vm::IFileDiskCache> cache;
    Holder<vm::ISfmPipeline> frontEnd;
    hr = vm::createDiskCache(vm::kDiskCacheGivenFolder, widePath(cacheFolder).c_str(), cache.put());
    if (SUCCEEDED(hr))
        hr = vm::createSfmPipeline(frontEnd.put(), settings.get(), nullptr, nullptr, cache.get(), nullptr, nullptr);
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe align: cannot make the front end: 0x%08X\n", unsigned(hr));
        return 1;
    }
    std::vector<std::string> names;
    if (const int rc = addFolderInputs("align", frontEnd.get(), a.folder, names))
        return rc;
    // The grouping works on the images already in the front end, so it has to follow
    // addFolderInputs. Without --same-camera the call is skipped and hr keeps its success value.
    if (a.sameCamera && FAILED(hr = vm::applyConstantCalibrationGroups(frontEnd.get(), 0, nullptr))) {
        std::fprintf(stderr, "vmprobe align: cannot group the images: 0x%08X\n", unsigned(hr));
        return 1;
    }
    // From here hr is carried through the sink and the run: each step starts only if the one
    // before succeeded, and the one check after the run reports whichever failed first.
    hr = frontEnd->setSfmSettingsStore(settings.get());

    Holder<MessagePrintingSink> sink;
    if (SUCCEEDED(hr))
        hr = vm::createObject<MessagePrintingSink, MessagePrintingSink>(sink.put());
    times.runStart = Clock::now();
    if (SUCCEEDED(hr))
        hr = frontEnd->alignImages(sink.get());
    times.runEnd = Clock::now();
    times.ran = true;
    // Done before the failure check, so a failed run still hands its stage times to the caller.
    readStageTimes(frontEnd.get(), times);
    // Empties stdout before a message may go to stderr, so that the two keep their order when they
    // share one destination.
    std::fflush(stdout);
    if (FAILED(hr)) {
        std::fprintf(stderr, "vmprobe align: the align run failed: 0x%08X\n", unsigned(hr));
        return 1;
    }
    Holder<vm::IComponent> component = largestRunComponent(frontEnd.get());
    if (!component) {
        std::fputs("vmprobe align: the run left no component\n", stderr);
        return 1;
    }
    vm::CameraRecord* cameras = nullptr;
    std::int32_t cameraCount = 0;
    (void)component->getCameras(&cameras, &cameraCount);
    for (std::int32_t c = 0; c < cameraCount; ++c) {
        const vm::CameraRecord& camera = cameras[c];
        // inputIndex is used as a position in names, which addFolderInputs filled; a camera whose
        // index has no name is left out of the listing.
        if (camera.inputIndex >= names.size())
            continue;
        // The centre -R^T t.
        double centre[3];
        // Entry k is column k of the rotation times the translation, negated, which is row k of
        // the transpose. With an identity rotation and t = (1, 2, 3) the centre is (-1, -2, -3).
        for (int k = 0; k < 3; ++k)
            centre[k] = -(camera.rotation(0, k) * camera.translation.x + camera.rotation(1, k) * camera.translation.y +
                          camera.rotation(2, k) * camera.translation.z);
        // Seventeen significant digits are enough to read the same double back.
        std::printf("%s %.17g %.17g %.17g\n", names[camera.inputIndex].c_str(), centre[0], centre[1], centre[2]);
    }
    if (a.out) {
        hr = vm::saveComponentFile(component.get(), widePath(a.out).c_str());
        if (FAILED(hr)) {
            std::fprintf(stderr, "vmprobe align: cannot save %s: 0x%08X\n", a.out, unsigned(hr));
            return 1;
        }
    }
    // The order matters: our reference to the component goes first, then the front end drops its
    // run components and is released, and only then is the cache it worked with closed.
    component.reset();
    (void)frontEnd->resetRunComponents(0);
    frontEnd.reset();
    (void)cache->close();
    return 0;
}

} // namespace

int runAlign(int argc, char** argv)
{
    AlignArguments arguments;
    if (!parseArguments(argc, argv, arguments)) {
        std::fputs("usage: vmprobe align DIR [--same-camera] [--set KEY=TYPE:VALUE]... [--out FILE] [--times]\n",
                   stderr);
        return 2;
    }
    const Clock::time_point start = Clock::now();
    RunTimes times;
    const int rc = withTemporaryFolder("align", "vmprobe-align",
                                       [&](const std::string& folder) { return align(arguments, folder, times); });
    // Depends on the run having been reached, not on rc, so a failed run still prints its stages.
    if (arguments.times && times.ran) {
        const Clock::time_point end = Clock::now();
        // Added to what the run measured itself, not put in its place. With the start at 0 s, the
        // run from 1.5 s to 10 s and the end at 10.4 s, loading grows by 1.5 and writing by 0.4.
        times.stages[static_cast<int>(vm::AlignmentStage::Loading)] += secondsBetween(start, times.runStart);
        times.stages[static_cast<int>(vm::AlignmentStage::Writing)] += secondsBetween(times.runEnd, end);
        for (std::uint32_t i = 0; i < vm::kAlignmentStageCount; ++i)
            std::printf("stage %s %.3f\n", vm::alignmentStageName(static_cast<vm::AlignmentStage>(i)), times.stages[i]);
        std::fflush(stdout);
    }
    return rc;
}

} // namespace vmprobe
