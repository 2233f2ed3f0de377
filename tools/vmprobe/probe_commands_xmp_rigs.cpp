// XMP sidecars out and rigs: `xmp-export` (the sidecars of a project's
// component, on a context without a window), `rig-detect` (rigs from image
// names), `rig-file` (rig setup files read and written back) and
// `pano-import` (360-degree panoramas as cube rigs, on a context without a
// window).
#include "tools/vmprobe/probe_command_tables.h"

#include "applications/app/context/application_context.h"
#include "applications/app/jobs/exports/xmp_export_tasks.h"
#include "applications/app/jobs/imports/panorama_import_task.h"
#include "applications/app/jobs/rigs/rig_detection.h"
#include "applications/app/project/open_scene_command.h"
#include "applications/app/project/rig_setup_file.h"
#include "applications/core/streams/temporary_file_write.h"
#include "applications/core/tasks/closures.h"
#include "platform/file_system.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_context_output.h"
#include "tools/vmprobe/probe_context_run.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

using vm::Holder;

// Runs four probes for XMP sidecars and camera rigs and prints their results as lines a script can
// compare. Export and panorama import start a headless context, run their task on one of its
// queues through runObserved and pump until it is done; a guard shuts the context down on each way
// out. Rig detection and the rig file commands work without a context, on paths and files alone.
// Detection replaces GUIDs by small numbers in order of appearance, which keeps the output the
// same from run to run when the GUIDs differ.
struct GuidLess {
    bool operator()(const GUID& a, const GUID& b) const { return std::memcmp(&a, &b, sizeof a) < 0; }
};

// Resolves against the current folder and doesn't require the file to exist, so it serves output
// paths too.
std::u16string absoluteWide(const char* path) { return vm::utf8ToUtf16(std::filesystem::absolute(path).string()); }

// A null text becomes an empty string, which lets callers print optional names without a test of
// their own.
std::string utf8(const char16_t* text) { return text ? vm::utf16ToUtf8(text) : std::string(); }

// Appends the numbers of a comma-separated list to out. It returns true even for an empty text, so
// --selection with an empty value counts as a selection of nothing, not as no selection.
bool parseList(const std::string& text, std::vector<std::uint32_t>& out)
{
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        // Empty pieces are skipped: "3,,7," gives 3 at positions 0 to 1, nothing at 2, then 7 at 3
        // to 4, and ends as start reaches the length 5.
        if (end > start)
            out.push_back(
                static_cast<std::uint32_t>(std::strtoul(text.substr(start, end - start).c_str(), nullptr, 10)));
        // Steps over the comma. After the last piece this lies past the end, which stops the loop.
        start = end + 1;
    }
    return true;
}

// Runs `body` as a task of `queue` ("main" or processing) and pumps until
// everything is idle; the body's result.
template <class Body>
HRESULT runObserved(vm::ApplicationContext* context, bool main, Body body)
{
    // Both flags and body live on this stack frame and the task refers to them, so the function
    // has to stay here until the task has run.
    std::atomic<bool> done{false};
    std::atomic<HRESULT> result{E_FAIL};
    auto run = [&]() -> HRESULT {
        const HRESULT r = body();
        // The result is stored before done. In the other order the waiting thread could see done
        // and still read the initial E_FAIL.
        result.store(r);
        done.store(true);
        return r;
    };
    auto* call = new (std::nothrow) vm::CallTask<decltype(run)>(std::move(run));
    if (!call)
        return E_OUTOFMEMORY;
    Holder<vm::ITask> task(static_cast<vm::ITask*>(call));
    // The main queue is served by the pumping below, so work meant for it must be posted before
    // the pump starts.
    const HRESULT posted = main ? context->postMainTask(task.get()) : context->postProcessingTask(task.get());
    // If posting failed nobody would set done, so there is nothing to wait for.
    if (FAILED(posted))
        return posted;
    runUntilIdle(context, &done);
    return result.load();
}

// Options are parsed completely before the context starts, so bad usage costs no start-up. Exit
// code 2 covers bad usage and a failed start, 1 a failure after that.
int runXmpExport(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("usage: vmprobe xmp-export PROJECT [--component K] [--image-list PATH] [--selection I,J,...] "
                   "[--set KEY=VALUE]...\n",
                   stderr);
        return 2;
    }
    std::int32_t componentIndex = 0;
    std::u16string imageList;
    bool hasSelection = false;
    std::vector<std::uint32_t> selection;
    std::vector<Setting> settings;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--component" && i + 1 < argc) {
            // A text that isn't a number gives 0, which is also the default component.
            componentIndex = std::atoi(argv[++i]);
        } else if (arg == "--image-list" && i + 1 < argc) {
            imageList = absoluteWide(argv[++i]);
        } else if (arg == "--selection" && i + 1 < argc) {
            // From here on an empty list and an absent one differ; hasSelection carries that
            // difference to the export task.
            hasSelection = parseList(argv[++i], selection);
        } else if (arg == "--set" && i + 1 < argc) {
            const std::string pair = argv[++i];
            const std::size_t equals = pair.find('=');
            // Splits at the first equals sign, so the value may contain more of them; an empty key
            // is refused.
            if (equals == std::string::npos || equals == 0) {
                std::fputs("vmprobe xmp-export: --set wants KEY=VALUE\n", stderr);
                return 2;
            }
            // Only collected here, since there is no context yet to store settings in.
            settings.push_back({vm::utf8ToUtf16(pair.substr(0, equals)), pair.substr(equals + 1)});
        } else {
            // An option whose value is missing also ends here, because its own test asks for a
            // following argument.
            std::fprintf(stderr, "vmprobe xmp-export: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    HeadlessContext session;
    if (!session.start("xmp-export"))
        return 2;
    vm::ApplicationContext* context = session.context;
    // Declared after session and before the holders below. Locals are destroyed in reverse order,
    // so the component and entry are released first, then the guard ends, then the session.
    ContextShutdown shutdown{context};
    if (FAILED(context->startNewProject()))
        return 1;
    const std::u16string path = absoluteWide(argv[1]);
    // The open task is both made and invoked inside one processing task, and the call returns when
    // the queues have settled.
    const HRESULT opened = runObserved(context, false, [&]() -> HRESULT {
        Holder<vm::ITask> open;
        VM_RETURN_IF_FAILED(vm::createOpenTask(context, &session.services.projectFiles(), path.c_str(), open.put()));
        return open->Invoke(0, nullptr);
    });
    if (FAILED(opened)) {
        std::printf("open failed 0x%08X\n", static_cast<unsigned>(opened));
        return 1;
    }
    // Applied once the project is open and before the export task is made. The first setting that
    // can't be stored ends the run without an export.
    for (const Setting& setting : settings)
        if (FAILED(applySetting(context->userSettings(), setting))) {
            std::fputs("vmprobe xmp-export: the setting cannot be stored\n", stderr);
            return 1;
        }
    Holder<vm::IComponentEntry> entry;
    Holder<vm::IComponent> component;
    // The tests run left to right and stop at the first failure, so the entry is known to be
    // non-null before it is asked for its component.
    if (FAILED(context->getComponent(componentIndex, entry.put())) || !entry ||
        FAILED(entry->getComponent(component.put())) || !component) {
        std::printf("no component %d\n", componentIndex);
        return 1;
    }
    // Unlike the open, this runs on the main queue.
    const HRESULT hr = runObserved(context, true, [&]() -> HRESULT {
        Holder<vm::ITask> task;
        // A null selection means none was given, while a pointer to an empty list is passed on as
        // such.
        VM_RETURN_IF_FAILED(vm::createXmpExportTask(context, component.get(), imageList.c_str(),
                                                    hasSelection ? &selection : nullptr, task.put()));
        return task->Invoke(0, nullptr);
    });
    std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
    return SUCCEEDED(hr) ? 0 : 1;
}

// Paths go to the detector as typed, without being made absolute, and nothing here opens the
// files.
int runRigDetect(int argc, char** argv)
{
    vm::RigDetectionParams params;
    bool chosen = false;
    std::vector<std::u16string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--tuple" && i + 1 < argc) {
            // Grouping type 0 goes with a tuple size and 1 with a pattern. If both options are
            // given, the later one decides the type.
            params.groupingType = 0;
            params.tupleSize = std::atoi(argv[++i]);
            chosen = true;
        } else if (arg == "--pattern" && i + 1 < argc) {
            params.groupingType = 1;
            params.pattern = vm::utf8ToUtf16(argv[++i]);
            chosen = true;
        } else if (arg == "--by-name") {
            // Doesn't set chosen, because it only says how cameras are grouped; given alone it
            // leads to the usage text.
            params.cameraGroupingType = 1;
        } else {
            // Whatever matched no option is taken as a path.
            paths.push_back(vm::utf8ToUtf16(arg));
        }
    }
    if (!chosen) {
        std::fputs("usage: vmprobe rig-detect (--tuple N | --pattern P [--by-name]) PATH...\n", stderr);
        return 2;
    }
    Holder<vm::IRigList> list;
    Holder<vm::IRigMapping> mapping;
    std::u16string filter;
    if (FAILED(vm::createRigListObject(list.put())) || FAILED(vm::createRigMapping(mapping.put())) ||
        FAILED(vm::rigDetectionFilter(filter)))
        return 1;
    // GuidLess orders by raw bytes, which is enough for lookups but says nothing about the order
    // of appearance; that is what the stored numbers are for.
    std::map<GUID, int, GuidLess> rigs;
    std::map<GUID, int, GuidLess> instances;
    std::map<GUID, std::map<GUID, int, GuidLess>, GuidLess> instancesOfRig;
    const HRESULT hr = vm::detectRigsInPaths(
        params, paths, filter, list.get(), mapping.get(), [&](const vm::RigDetectionEvent& e) {
            // A path that joined no rig has no ids to number, so it must leave before the maps are
            // touched.
            if (!e.mapped) {
                std::printf("skip %s\n", utf8(e.path).c_str());
                return;
            }
            // emplace keeps an existing entry, so a known rig returns its old number. The size
            // taken before insertion numbers new ones: the first rig gets 0, the next new one 1,
            // and the first again 0.
            const int r = rigs.emplace(e.rig, static_cast<int>(rigs.size())).first->second;
            const int n = instances.emplace(e.instance, static_cast<int>(instances.size())).first->second;
            // Several images share one instance. Keying by instance id counts it once, so the
            // inner map's size is the number of distinct instances of the rig.
            instancesOfRig[e.rig][e.instance] = n;
            std::printf("map %s rig %d instance %d camera %d", utf8(e.path).c_str(), r, n, e.camera);
            // The names come in pairs; when only one is present, the other prints as empty.
            if (e.rigName || e.poseName)
                std::printf(" name %s %s", utf8(e.rigName).c_str(), utf8(e.poseName).c_str());
            std::printf("\n");
        });
    if (FAILED(hr)) {
        std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
        return 1;
    }
    // The map runs in GUID byte order, which can differ between runs. Sorting by number puts rig 0
    // first, matching the map lines above.
    std::vector<std::pair<int, GUID>> ordered;
    for (const auto& [id, number] : rigs)
        ordered.emplace_back(number, id);
    std::sort(ordered.begin(), ordered.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [number, id] : ordered) {
        Holder<vm::IRigDefinition> rig;
        // A rig that was reported but has no definition in the mapping ends the run without a
        // result line.
        if (FAILED(mapping->getRigDefinition(id, rig.put())) || !rig)
            return 1;
        const char16_t* name = rig->getRigName();
        // A null name and an empty one both print as a dash, so the field is never blank.
        std::printf("rig %d name %s cameras %u instances %zu\n", number, name && *name ? utf8(name).c_str() : "-",
                    rig->getRigCameraCount(), instancesOfRig[id].size());
    }
    std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
    return 0;
}

// A rig of the poses read, for the writer.
HRESULT rigOfPoses(const std::vector<vm::RigCamera>& poses, vm::IRigDefinition** out)
{
    // The holder owns the rig until the last pose is set. If a step fails, the half-filled rig is
    // released and out is not written.
    Holder<vm::IRigDefinition> rig;
    VM_RETURN_IF_FAILED(vm::createRigDefinition(rig.put(), GUID{}, static_cast<std::uint32_t>(poses.size())));
    // The rig was created with room for poses.size() cameras, so each index here has its slot.
    for (std::uint32_t i = 0; i < poses.size(); ++i)
        VM_RETURN_IF_FAILED(rig->setRigCamera(i, &poses[i]));
    *out = rig.detach();
    return S_OK;
}

int runRigFile(int argc, char** argv)
{
    // The argument count must match exactly, and argv[2] and argv[3] are read only after these
    // tests have passed.
    const bool read = argc == 3 && std::strcmp(argv[1], "read") == 0;
    const bool copy = argc == 4 && std::strcmp(argv[1], "copy") == 0;
    if (!read && !copy) {
        std::fputs("usage: vmprobe rig-file read FILE | rig-file copy IN OUT\n", stderr);
        return 2;
    }
    std::vector<vm::RigCamera> poses;
    const HRESULT hr = vm::readRigSetupFilePath(absoluteWide(argv[2]).c_str(), poses);
    // The loop condition includes hr, so a failed read prints no poses even if some had been
    // filled in.
    if (read)
        for (std::size_t i = 0; SUCCEEDED(hr) && i < poses.size(); ++i) {
            const vm::RigCamera& p = poses[i];
            std::printf("pose %zu flags 0x%X R", i, p.priorFlags);
            // 17 significant digits are enough to get the same double back when the text is read
            // again.
            for (double v : p.rotation)
                std::printf(" %.17g", v);
            std::printf(" C");
            for (double v : p.translation)
                std::printf(" %.17g", v);
            std::printf("\n");
        }
    // A failed read skips the copy and is reported by the same result line as a failed write.
    HRESULT result = hr;
    if (copy && SUCCEEDED(hr)) {
        Holder<vm::IRigDefinition> rig;
        result = rigOfPoses(poses, rig.put());
        const std::u16string out = absoluteWide(argv[3]);
        // OUT is written only after a complete rig exists, and the writer fills the stream it is
        // handed. The rig is captured by reference and outlives the call.
        if (SUCCEEDED(result))
            result = vm::writeFileThroughTemporary(
                out.c_str(), [&rig](IStream* stream) { return vm::writeRigSetupFile(stream, rig.get()); });
    }
    std::printf("result 0x%08X\n", static_cast<unsigned>(result));
    return SUCCEEDED(result) ? 0 : 1;
}

// Turns the arguments into a file list, imports it on the processing queue, and then prints what
// the task made and what the project now holds.
int runPanoramaImport(int argc, char** argv)
{
    std::uint32_t projection = 0;
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--projection" && i + 1 < argc)
            projection = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        else
            files.push_back(std::filesystem::absolute(arg));
    }
    if (files.empty()) {
        std::fputs("usage: vmprobe pano-import [--projection P] FILE...\n", stderr);
        return 2;
    }
    // The names are given relative to the first panorama's folder, as the
    // open dialog gives them.
    const std::filesystem::path folder = files[0].parent_path();
    // Builds names that each end in a null, with one more null to close the list. For /p/a.jpg and
    // /p/b.jpg that is 5 + 1 + 5 + 1 + 1 = 13 units.
    std::u16string list;
    for (const std::filesystem::path& file : files) {
        // Worked out from the path text alone. A file in another folder keeps its place through
        // leading .. parts, so the first file's folder serves for all.
        list += vm::utf8ToUtf16(file.lexically_relative(folder).string());
        list.push_back(u'\0');
    }
    list.push_back(u'\0');
    // parent_path leaves off the final slash, so it is added to let folder and name be joined
    // directly.
    const std::u16string folderText = vm::utf8ToUtf16(folder.string() + "/");
    HeadlessContext session;
    if (!session.start("pano-import"))
        return 2;
    vm::ApplicationContext* context = session.context;
    ContextShutdown shutdown{context};
    if (FAILED(context->startNewProject()))
        return 1;
    Holder<vm::ITask> task;
    // The length is passed along because the list contains nulls; a reader stopping at the first
    // one would see just one name.
    HRESULT hr = vm::createPanoramaImportTask(context, list.c_str(), list.size(), folderText.c_str(), projection,
                                              task.put());
    // If the task couldn't be made, hr keeps that error and nothing is posted.
    if (SUCCEEDED(hr))
        hr = runObserved(context, false, [&]() -> HRESULT { return task->Invoke(0, nullptr); });
    std::vector<vm::PanoramaFaceNames> faces;
    std::u16string rigFile;
    // Asked even after a failed run, as long as a task exists, so files already made can still be
    // listed.
    if (task && SUCCEEDED(vm::panoramaImportResults(task.get(), faces, rigFile))) {
        // The index runs on across panoramas: with six faces each, the second panorama starts at
        // 6.
        std::uint32_t index = 0;
        for (const vm::PanoramaFaceNames& panorama : faces)
            for (const std::u16string& face : panorama)
                std::printf("face %u %s\n", index++, utf8(face.c_str()).c_str());
        if (!rigFile.empty())
            std::printf("rig %s\n", utf8(rigFile.c_str()).c_str());
    }
    // The inputs are read from the project itself, which shows whether the faces were really
    // added. Without a pipeline the count is 0 and the loop is skipped.
    vm::ISfmPipeline* frontEnd = context->sfmPipeline();
    const std::uint32_t count = frontEnd ? frontEnd->getInputCount() : 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        Holder<vm::ISfmInput> input;
        // An input that can't be fetched is left out, but the numbers of the others stay their
        // real positions.
        if (SUCCEEDED(frontEnd->getInput(i, input.put())) && input)
            std::printf("input %u %s\n", i, utf8(input->getPath()).c_str());
    }
    std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
    return SUCCEEDED(hr) ? 0 : 1;
}

} // namespace

// The usage lines here repeat those printed by the handlers, so an option change has to be made in
// both.
const ProbeCommand kXmpRigCommands[] = {
    {"xmp-export",
     "usage: vmprobe xmp-export PROJECT [--component K] [--image-list PATH] [--selection I,J,...] "
     "[--set KEY=VALUE]...\n"
     "Opens PROJECT on a context without a window, stores each --set (true/false as booleans, whole numbers\n"
     "as integers, else text) in the application settings and runs the XMP export of component K (default\n"
     "0) on the main queue, with an image list and a selection of input ids when given; waits for the\n"
     "queues and prints \"result 0xCODE\".\n",
     runXmpExport},
    {"rig-detect",
     "usage: vmprobe rig-detect (--tuple N | --pattern P [--by-name]) PATH...\n"
     "Detects rigs over the PATHs (n-tuples of N, or the naming rule P with cameras by file order or,\n"
     "with --by-name, by file name) and prints per path \"map PATH rig R instance I camera C\" (R and I\n"
     "number the GUIDs by first appearance; \"name RIG POSE\" follows for a naming rule) or \"skip PATH\",\n"
     "then per rig \"rig R name NAME cameras N instances M\" (NAME \"-\" when none) and \"result 0xCODE\".\n",
     runRigDetect},
    {"rig-file",
     "usage: vmprobe rig-file read FILE | rig-file copy IN OUT\n"
     "read prints per pose \"pose I flags 0xF R r00 ... r22 C c0 c1 c2\" (%.17g); copy reads IN and writes\n"
     "its poses to OUT with the rig setup writer. Both end with \"result 0xCODE\".\n",
     runRigFile},
    {"pano-import",
     "usage: vmprobe pano-import [--projection P] FILE...\n"
     "Imports the panoramas (layout P, default 0) on a context without a window: each cut into six cube\n"
     "faces beside it, one rig file, the faces' sidecars and their add; waits for the queues and prints\n"
     "\"face I PATH\", \"rig PATH\", \"input I PATH\" and \"result 0xCODE\".\n",
     runPanoramaImport},
};
// Four rows give 4; the division follows the array when a row is added or removed.
const std::size_t kXmpRigCommandsCount = sizeof kXmpRigCommands / sizeof kXmpRigCommands[0];

} // namespace vmprobe
