// `vmprobe project-cameras`, `drop-classify` and `image-list-export`: the
// project opened through the program's open dispatch on a context without
// a window, printed component by component.
#include "tools/vmprobe/probe_camera_import.h"

#include "applications/app/context/application_context.h"
#include "applications/app/jobs/exports/image_list_export.h"
#include "applications/app/jobs/imports/component_import_task.h"
#include "applications/app/jobs/imports/file_drop.h"
#include "applications/app/project/component_entry.h"
#include "applications/app/project/open_scene_command.h"
#include "applications/core/text/guid_text.h"
#include "applications/document/controlpoints/control_point_store.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_context_run.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

using vm::Holder;

// A relative path is resolved against the current directory here, so what the program receives no
// longer depends on it.
std::u16string absoluteWide(const char* path)
{
    return vm::utf8ToUtf16(std::filesystem::absolute(path).string().c_str());
}

// Null becomes an empty string, so the result can go straight to %s; the temporary lives until the
// printf that uses it has returned.
std::string utf8(const char16_t* text) { return text ? vm::utf16ToUtf8(text) : std::string(); }

std::string utf8(vm::IString* text) { return text ? vm::utf16ToUtf8(vm::stringText(text)) : std::string(); }

// Prints one line per input that can be fetched. The number is the input's own index, so a skipped
// input leaves a gap and does not renumber the rest. A context with no pipeline prints nothing.
void printInputs(vm::ApplicationContext* context)
{
    vm::ISfmPipeline* frontEnd = context->sfmPipeline();
    if (!frontEnd)
        return;
    for (std::uint32_t i = 0; i < frontEnd->getInputCount(); ++i) {
        Holder<vm::ISfmInput> input;
        if (SUCCEEDED(frontEnd->getInput(i, input.put())) && input)
            std::printf("input %u %s\n", i, utf8(input->getPath()).c_str());
    }
}

// Each number brings its own leading space and no newline follows, so callers can place the matrix
// in the middle of a line. 17 significant digits bring a double back exactly when the text is
// read.
void printMatrix(const double* m, int count)
{
    for (int i = 0; i < count; ++i)
        std::printf(" %.17g", m[i]);
}

// Prints the component line, a line per camera and, with points set, a line per point followed by
// its observations. Each line repeats the component index k, so the output of several components
// can be told apart.
void printComponent(std::int32_t k, vm::IComponentEntry* entry, bool points)
{
    Holder<vm::IComponent> component;
    if (FAILED(entry->getComponent(component.put())) || !component)
        return;
    // The id, name and point count start out empty and their result codes are dropped, so a getter
    // that fails without writing shows as zeros or an empty name and the line is still printed.
    GUID id{};
    (void)component->getId(&id);
    char idText[vm::kGuidTextBytes] = {};
    (void)vm::formatGuid(id, idText, sizeof idText);
    Holder<vm::IString> name;
    (void)entry->getName(name.put());
    std::int32_t pointCount = 0;
    (void)component->getPointCount(&pointCount);
    const vm::SimilarityTransform* s = component->getSimilarity();
    std::printf("component %d id %s name %s cameras %u points %d model 0x%X transform %.17g", k, idText,
                utf8(name.get()).c_str(), component->getCameraCount(), pointCount,
                static_cast<unsigned>(component->getCameraModelCode()), s->scale);
    printMatrix(s->rotation.m, 9);
    std::printf(" %.17g %.17g %.17g\n", s->translation.x, s->translation.y, s->translation.z);
    for (std::uint32_t i = 0; i < component->getCameraCount(); ++i) {
        vm::CameraRecord c{};
        // A camera that cannot be read is left out while i keeps counting, so the printed camera
        // numbers stay the component's own.
        if (FAILED(component->getCamera(i, &c)))
            continue;
        const vm::CameraIntrinsics& n = c.intrinsics;
        // The input index is printed signed, so an index with all bits set shows as -1.
        std::printf("camera %d %u input %d flags 0x%X f %.17g px %.17g py %.17g aspect %.17g skew %.17g k %.17g %.17g "
                    "%.17g %.17g t1 %.17g t2 %.17g R",
                    k, i, static_cast<std::int32_t>(c.inputIndex), c.cameraFlags, n.focal, n.cx, n.cy, n.aspect, n.skew,
                    n.k1, n.k2, n.k3, n.k4, n.p1, n.p2);
        printMatrix(c.rotation.m, 9);
        std::printf(" t %.17g %.17g %.17g\n", c.translation.x, c.translation.y, c.translation.z);
    }
    if (!points)
        return;
    vm::TrackPoint* stored = nullptr;
    std::int32_t count = 0;
    if (FAILED(component->getPoints(&stored, &count)))
        return;
    for (std::int32_t j = 0; j < count; ++j) {
        const vm::TrackPoint& p = stored[j];
        // Swaps the lowest and third bytes so that the text reads as RRGGBB: a stored 0x00112233
        // gives 0x33 << 16 | 0x2200 | 0x11, printed as 0x332211. The top byte is dropped.
        const std::uint32_t rgb = (p.colour & 0xFF) << 16 | (p.colour & 0xFF00) | (p.colour >> 16 & 0xFF);
        std::printf("point %d %d %.17g %.17g %.17g %.17g colour 0x%06X flags 0x%X\n", k, j, p.position[0],
                    p.position[1], p.position[2], p.position[3], rgb, p.pointFlags);
        // A null observations pointer ends the loop at once, whatever observationCount says.
        for (std::uint32_t o = 0; p.observations && o < p.observationCount; ++o)
            std::printf("obs %d %d %u %.9g %.9g\n", k, j, p.observations[o].cameraIndex, p.observations[o].x,
                        p.observations[o].y);
    }
}

// Prints the control points, each followed by its measurements. The store stays locked for the
// whole walk because the points and their measurement lists are read in place through pointers.
// Nothing between lock and unlock returns; a return added there would leave the store locked.
void printControlPoints(vm::ApplicationContext* context)
{
    vm::IControlPointStore* store = context->controlPointStore();
    if (!store)
        return;
    store->lock();
    for (std::uint32_t i = 0; i < store->getControlPointCount(); ++i) {
        vm::ControlPoint* point = store->controlPointAt(i);
        if (!point)
            continue;
        // "none" stands for a point without a coordinate system and also for one whose system
        // cannot give its name.
        std::string system = "none";
        if (point->coordinateSystem) {
            Holder<vm::IString> systemName;
            if (SUCCEEDED(point->coordinateSystem->getName(systemName.put())))
                system = utf8(systemName.get());
        }
        std::printf("cp %d %s %.17g %.17g %.17g %s\n", point->id, utf8(store->getControlPointName(i)).c_str(),
                    point->position[0], point->position[1], point->position[2], system.c_str());
        if (const vm::PointMeasurementList* list = point->measurements)
            for (std::uint32_t e = 0; e < list->count; ++e) {
                const vm::PointMeasurementEntry& m = list->entries()[e];
                // Measurements are tied to their point by its id; the loop index i is not printed,
                // so empty slots do not show.
                std::printf("meas %d %u %.9g %.9g\n", point->id, m.inputId, m.x, m.y);
            }
    }
    store->unlock();
}

} // namespace

// Wraps body in a task, posts it and pumps the queues until the task reports through done and
// result. The task refers to body, done and result, which live in this frame, so the frame has to
// outlive it. That is also why callers can capture their own locals by reference.
HRESULT ProbeSession::onProcessing(std::function<HRESULT()> body)
{
    std::atomic<bool> done{false};
    // Starts as a failure, so a result that was not written does not read as success.
    std::atomic<HRESULT> result{E_FAIL};
    auto run = [&body]() -> HRESULT { return body(); };
    auto* call = new (std::nothrow) vm::CallTask<decltype(run)>(std::move(run));
    if (!call)
        return E_OUTOFMEMORY;
    if (!postObservedTask(context, Holder<vm::ITask>(static_cast<vm::ITask*>(call)), done, result))
        return E_FAIL;
    runUntilIdle(context, &done);
    return result.load();
}

// Creates the open task and invokes it inside one processing call, so a failure of either step
// comes back as the same HRESULT. The path is held in a local that stays alive during that call.
bool openThroughDispatch(ProbeSession& session, const char* file)
{
    vm::ApplicationContext* context = session.context;
    const std::u16string path = absoluteWide(file);
    const HRESULT opened = session.onProcessing([&]() -> HRESULT {
        Holder<vm::ITask> open;
        VM_RETURN_IF_FAILED(vm::createOpenTask(context, &session.services.projectFiles(), path.c_str(), open.put()));
        return open->Invoke(0, nullptr);
    });
    // Handles what the open has left in the queues before its result is judged, so that callers
    // find the project settled; this runs after a failed open too.
    runUntilIdle(context, nullptr);
    if (FAILED(opened)) {
        std::printf("open failed 0x%08X\n", static_cast<unsigned>(opened));
        return false;
    }
    return true;
}

// Exit code 2 means bad usage or no session, 1 a failed open or import, 0 a finished listing. The
// options are checked before the session begins, so a mistyped one ends the run before a project
// is opened.
int runProjectCameras(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: vmprobe project-cameras FILE [--points] [--control-points] "
                             "[--import-component PATH]...\n");
        return 2;
    }
    bool points = false;
    bool controlPoints = false;
    std::vector<std::u16string> imports;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--points") == 0) {
            points = true;
        } else if (std::strcmp(argv[i], "--control-points") == 0) {
            controlPoints = true;
        } else if (std::strcmp(argv[i], "--import-component") == 0 && i + 1 < argc) {
            imports.push_back(absoluteWide(argv[++i]));
        } else {
            // An --import-component with no path after it also lands here, because its branch asks
            // for i + 1 < argc.
            std::fprintf(stderr, "vmprobe project-cameras: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    ProbeSession session;
    if (!session.begin("project-cameras"))
        return 2;
    vm::ApplicationContext* context = session.context;
    if (!openThroughDispatch(session, argv[1]))
        return 1;
    // Imports run in the order given and the queues are pumped after each, so a later one works on
    // the project as the earlier ones left it. The first failure ends the run before anything is
    // listed.
    for (const std::u16string& file : imports) {
        const HRESULT imported = session.onProcessing([&]() -> HRESULT {
            Holder<vm::ITask> task;
            VM_RETURN_IF_FAILED(vm::createComponentImportTaskForFile(context, file.c_str(), task.put()));
            return task->Invoke(0, nullptr);
        });
        runUntilIdle(context, nullptr);
        if (FAILED(imported)) {
            std::printf("import failed 0x%08X\n", static_cast<unsigned>(imported));
            return 1;
        }
    }
    printInputs(context);
    for (std::int32_t k = 0; k < context->getComponentCount(); ++k) {
        Holder<vm::IComponentEntry> entry;
        if (SUCCEEDED(context->getComponent(k, entry.put())) && entry)
            printComponent(k, entry.get(), points);
    }
    if (controlPoints)
        printControlPoints(context);
    return 0;
}

// Runs without a session. Each path is classified by itself, then all of them together with the
// same patterns, so the output shows both the single categories and the verdict on the drop as a
// whole.
int runDropClassify(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: vmprobe drop-classify PATH...\n");
        return 2;
    }
    std::u16string patterns;
    if (FAILED(vm::dropImagePatterns(patterns))) {
        std::fprintf(stderr, "vmprobe drop-classify: no image patterns\n");
        return 2;
    }
    std::vector<std::u16string> paths;
    for (int i = 1; i < argc; ++i) {
        // The path is taken as typed, not made absolute as in the other two probes.
        paths.push_back(vm::utf8ToUtf16(argv[i]));
        const std::int32_t category = vm::classifyDropPath(paths.back(), patterns);
        if (category == vm::kDropSidecar)
            std::printf("file sidecar %s\n", argv[i]);
        else
            std::printf("file %d %s\n", category, argv[i]);
    }
    const std::int32_t drop = vm::checkDroppedFiles(paths, patterns);
    if (drop == vm::kDropNotImportable)
        std::printf("drop refuse\n");
    else
        std::printf("drop accept %d\n", drop);
    return 0;
}

int runImageListExport(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: vmprobe image-list-export FILE OUT [--component K] [--selection I,J,...]\n");
        return 2;
    }
    // Any negative index means that no component was chosen; the task then receives a null
    // component.
    std::int32_t componentIndex = -1;
    // Kept apart from selection.empty(): "--selection ," gives an empty list that is passed on as
    // such, while without the option the task gets a null pointer.
    bool hasSelection = false;
    std::vector<std::uint32_t> selection;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--component") == 0 && i + 1 < argc) {
            componentIndex = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--selection") == 0 && i + 1 < argc) {
            hasSelection = true;
            std::string list = argv[++i];
            std::size_t start = 0;
            while (start < list.size()) {
                std::size_t end = list.find(',', start);
                if (end == std::string::npos)
                    end = list.size();
                // Empty entries are skipped: "3,,7" gives 3 and 7. After the last entry end equals
                // list.size(), so start moves one past it and the loop ends.
                if (end > start)
                    selection.push_back(
                        static_cast<std::uint32_t>(std::strtoul(list.substr(start, end - start).c_str(), nullptr, 10)));
                start = end + 1;
            }
        } else {
            std::fprintf(stderr, "vmprobe image-list-export: unknown option %s\n", argv[i]);
            return 2;
        }
    }
    ProbeSession session;
    if (!session.begin("image-list-export"))
        return 2;
    if (!openThroughDispatch(session, argv[1]))
        return 1;
    vm::ApplicationContext* context = session.context;
    // Declared outside the block below so that the reference lasts until the export task has run.
    Holder<vm::IComponent> component;
    if (componentIndex >= 0) {
        Holder<vm::IComponentEntry> entry;
        if (FAILED(context->getComponent(componentIndex, entry.put())) || !entry ||
            FAILED(entry->getComponent(component.put()))) {
            std::printf("no component %d\n", componentIndex);
            return 1;
        }
    }
    const std::u16string out = absoluteWide(argv[2]);
    Holder<vm::ITask> task;
    HRESULT hr = vm::createImageListExportTask(context, out.c_str(), component.get(),
                                               hasSelection ? &selection : nullptr, task.put());
    // Invoked directly on the calling thread, not through onProcessing. The pump and the result
    // line follow even when the task could not be created, so hr then shows the creation error.
    if (SUCCEEDED(hr))
        hr = task->Invoke(0, nullptr);
    runUntilIdle(context, nullptr);
    std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
    return SUCCEEDED(hr) ? 0 : 1;
}

} // namespace vmprobe
