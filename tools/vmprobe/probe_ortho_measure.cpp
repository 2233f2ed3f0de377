// vmprobe ortho-measure: the volumes and areas of one projection between
// two levels, or the volume task over every ortho document of a project
// with its listener, settings texts and cached values; vmprobe ortho-points:
// a projection sampled into the point cloud, every part written as points.
#include "applications/alignment/frontend/sfm_pipeline.h"
#include "applications/app/exports/template_exporter.h"
#include "applications/app/exports/template_functions.h"
#include "applications/app/jobs/ortho/ortho_point_cloud_source.h"
#include "applications/app/jobs/ortho/ortho_report_provider.h"
#include "applications/app/jobs/ortho/ortho_resolution_task.h"
#include "applications/app/jobs/ortho/ortho_volume_task.h"
#include "applications/core/geometry/box_tables.h"
#include "applications/core/streams/file_stream.h"
#include "applications/document/component/component.h"
#include "applications/document/component/input_record_table.h"
#include "applications/document/ortho/ortho_document.h"
#include "applications/document/ortho/ortho_parameters.h"
#include "applications/ortho/ortho_point_cloud.h"
#include "applications/ortho/ortho_volumes.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_camera_record.h"
#include "tools/vmprobe/probe_depth_maps_run.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_ortho.h"
#include "tools/vmprobe/probe_stored_model.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

using vm::Holder;

// Pinhole cameras with one focal length, as the scene files give them.
constexpr vm::CameraModelCode kEstimateCameraCode = 0x102;

// A failure is written twice: the step name with its code on stderr, and a bare `result` line on
// stdout beside the normal output. The 1 becomes the caller's own return value, hence `return
// fail(...)`; E_INVALIDARG prints as `result 0x80070057`.
int fail(const char* what, HRESULT hr)
{
    std::fprintf(stderr, "vmprobe ortho-measure: %s failed (0x%08X)\n", what, static_cast<unsigned>(hr));
    std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
    return 1;
}

// Accepts text that strtod consumes to its end. An empty argument leaves end at text and is
// refused; so is "1.5m", where end stops at the m. out is 1.5 by then, so it must not be used
// after false.
bool parseNumber(const char* text, double& out)
{
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == 0;
}

// Prints a volume result as one `event` line. The event code tells what data points to, so it has
// to be checked before the cast; other codes and a null pointer are answered with S_OK, as they
// are no error here.
class PrintingListener final : public vm::ComObject<PrintingListener, vm::IAppEventListener> {
public:
    HRESULT onAppEvent(std::uint32_t code, void* data) override
    {
        if (code != vm::kAppEventOrthoVolumes || !data)
            return S_OK;
        const auto* r = static_cast<const vm::OrthoVolumeResult*>(data);
        const char16_t* unit = vm::stringText(r->unit);
        std::printf("event %.17g %.17g %.17g %.17g %s\n", r->cut, r->fill, r->area2d, r->area3d,
                    unit ? vm::utf16ToUtf8(unit).c_str() : "");
        return S_OK;
    }
};

// Measures straight on the loaded projection, with no task, listener or settings store involved,
// which gives plain numbers to hold against those of measureProject.
int measureSource(const std::string& source, bool levels, double a, double b)
{
    LoadedOrtho loaded;
    HRESULT hr = loadOrthoSource(source, loaded);
    if (FAILED(hr))
        return fail("load", hr);
    vm::OrthoFrame frame{};
    if (FAILED(hr = loaded.projection->GetFrame(&frame)))
        return fail("frame", hr);
    double lower = 0, upper = 0;
    // Without --levels both inputs are 0. The range measured is the lower and upper pair that
    // comes back from here, which also depends on the frame, not a and b themselves.
    vm::orthoVolumeLevels(frame, levels ? a : 0, levels ? b : 0, &lower, &upper);
    vm::OrthoVolumeValues v;
    if (FAILED(hr = vm::computeOrthoVolumes(nullptr, loaded.projection.get(), lower, upper, &v)))
        return fail("measure", hr);
    std::printf("cut %.17g fill %.17g area2d %.17g area3d %.17g\n", v.cut, v.fill, v.area2d, v.area3d);
    return 0;
}

// Gathers the ortho documents of the project's components, runs one volume task over their ids,
// then prints what the run left behind: the texts in the store and the volumes held by the first
// document. The listener's lines come before these.
int measureProject(const std::string& project, bool levels, double a, double b, bool save)
{
    ProjectSession session;
    // Locals are destroyed in reverse order, so the documents, set, store, listener and task
    // declared below are released before stop() runs, on early returns too. A new holder of
    // something from the session belongs below this guard for the same reason.
    struct Stop {
        ProjectSession& s;
        ~Stop() { s.stop(); }
    } stop{session};
    HRESULT hr = session.openInPlace(project.c_str());
    if (FAILED(hr))
        return fail("open", hr);
    std::vector<Holder<vm::IOrthoDocument>> orthos;
    Holder<vm::IDocumentSet> set;
    if (FAILED(hr = vm::createDocumentSet(set.put())))
        return fail("set", hr);
    for (std::int32_t c = 0; c < session.context->getComponentCount(); ++c) {
        Holder<vm::ComponentEntry> entry;
        if (FAILED(hr = session.entry(c, entry.put())))
            return fail("component", hr);
        for (std::uint32_t k = 0; k < entry->getOrthoProjectionCount(); ++k) {
            Holder<vm::IOrthoDocument> ortho;
            if (FAILED(hr = entry->getOrthoDocument(k, ortho.put())))
                return fail("ortho document", hr);
            GUID id{};
            ortho->getId(&id);
            if (FAILED(hr = set->add(id)))
                return fail("set", hr);
            // The set carries ids; this holder keeps the document itself alive, so that its
            // volumes can be read from the same object after the run.
            orthos.push_back(ortho);
        }
    }
    // With no document there is no failing call whose code could be passed on, hence E_FAIL. The
    // check also guards orthos.front() further down.
    if (orthos.empty())
        return fail("ortho document", E_FAIL);
    // The store is made when no levels are given. With --levels it stays null, the task receives a
    // null pointer for it, and the `text` lines are left out.
    Holder<vm::IPropertySet> store;
    if (!levels && FAILED(hr = vm::createPropertySet(store.put())))
        return fail("store", hr);
    Holder<vm::IAppEventListener> listener;
    if (FAILED(hr = vm::createObject<vm::IAppEventListener, PrintingListener>(listener.put())))
        return fail("listener", hr);
    Holder<vm::ITask> task;
    if (FAILED(hr = vm::createOrthoVolumeTask(task.put(), session.context, set.get(), store.get(), listener.get(),
                                              levels ? a : 0, levels ? b : 0)))
        return fail("task", hr);
    hr = session.onProcessingPumped([&] { return task->Invoke(0, nullptr); });
    session.pump();
    if (FAILED(hr))
        return fail("run", hr);
    if (store) {
        for (const char16_t* key :
             {vm::kOrthoCutVolumeKey, vm::kOrthoFillVolumeKey, vm::kOrthoArea2DKey, vm::kOrthoArea3DKey}) {
            // A key that is absent gives no line, which keeps it apart from a key that holds an
            // empty text.
            if (!store->Contains(key))
                continue;
            const char16_t* text = store->GetString(key, u"");
            std::printf("text %s %s\n", vm::utf16ToUtf8(key).c_str(), vm::utf16ToUtf8(text ? text : u"").c_str());
        }
    }
    double cached[4] = {0, 0, 0, 0};
    (void)orthos.front()->getVolumes(cached);
    std::printf("cached %.17g %.17g %.17g %.17g\n", cached[0], cached[1], cached[2], cached[3]);
    // Saving comes after the printing, so a failed save still leaves the measured values on
    // stdout.
    if (save && FAILED(hr = session.saveInPlace()))
        return fail("save", hr);
    return 0;
}

// A component under `id` in the session's project: identity similarity and,
// with a work frame (origin, then the rotation row by row), georeferenced in
// that frame; otherwise not georeferenced.
HRESULT registerComponent(vm::ApplicationContext* context, const GUID& id, const double* work)
{
    Holder<vm::IComponent> component;
    VM_RETURN_IF_FAILED(vm::createEmptyComponent(component.put()));
    component->setId(id);
    component->setSimilarity(vm::SimilarityTransform::identity());
    if (work) {
        // The origin is read from work[0] to work[2] and the rotation from work[3] to work[11], so
        // the caller's array must hold twelve numbers. The flag is OR-ed in to keep those the
        // component already has.
        component->setOrigin(work);
        component->setGeoRotation(work + 3);
        component->setFlags(component->getFlags() | vm::kComponentGeoreferenced);
    }
    Holder<vm::ComponentEntry> entry;
    VM_RETURN_IF_FAILED(vm::createComponentEntry(entry.put()));
    VM_RETURN_IF_FAILED(entry->initComponentEntry(component.get(), 0, {}));
    return context->addComponent(entry.get(), -1);
}

// The component of the estimate: camera i from SCENE/NAME.camera of the
// scene's image i (input i), the tie points with their observations.
HRESULT estimateComponent(const std::string& scene, const DepthMapRun& run, vm::IComponent** out)
{
    const DepthMapPoints& p = run.points;
    Holder<vm::IInputRecordTable> table;
    VM_RETURN_IF_FAILED(vm::createInputRecordTable(table.put()));
    Holder<vm::IComponent> component;
    // The sizes are fixed here: one camera per image name, one point per tie point, one
    // observation per track image. The loops below write into these arrays without looking at n,
    // so what they write must agree with these counts.
    VM_RETURN_IF_FAILED(vm::createComponent(GUID{}, kEstimateCameraCode, run.names.size(), p.points.size(), 0,
                                            p.trackImages.size(), table.get(), component.put()));
    for (std::size_t i = 0; i < run.names.size(); ++i) {
        double numbers[kCameraNumbers];
        const std::string path = scene + "/" + run.names[i] + ".camera";
        if (!loadCameraFile("ortho-estimate", path.c_str(), numbers))
            return E_FAIL;
        VM_RETURN_IF_FAILED(
            component->setCamera(std::uint32_t(i), cameraFileRecord(numbers, static_cast<std::uint32_t>(i))));
    }
    vm::TrackPoint* points = nullptr;
    vm::PointObservation* observations = nullptr;
    std::int32_t n = 0;
    VM_RETURN_IF_FAILED(component->getPoints(&points, &n));
    VM_RETURN_IF_FAILED(component->getObservations(&observations, &n));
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
        // A point's observations lie side by side in the shared array: the point keeps the start,
        // then the loop moves the cursor past its entries. With tracks of 3 and 2 images the first
        // point starts at entry 0, the second at entry 3, and the cursor ends at 5. The counts
        // together must not exceed trackImages.size().
        t.observations = observations;
        for (std::uint32_t i = 0; i < p.tracks[k].count; ++i)
            *observations++ = vm::PointObservation{p.trackImages[p.tracks[k].first + i], 0, 0.0f, 0.0f};
    }
    *out = component.detach();
    return S_OK;
}

} // namespace

int runOrthoPoints(int argc, char** argv)
{
    if (argc < 2)
        return fail("arguments", E_INVALIDARG);
    // maxPart stays a double while the options are parsed, so that the range 1 to 4294967295 can
    // be tested before the cast to 32 bits further down. The cast cuts a fraction: 2.9 becomes 2.
    double distance = 0, maxPart = vm::kDefaultMaxPointsPerPart;
    std::string ply;
    bool haveDistance = false, haveWork = false;
    double work[12] = {};
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--distance" && i + 1 < argc && parseNumber(argv[i + 1], distance))
            haveDistance = true, ++i;
        else if (option == "--work-frame" && i + 12 < argc) {
            haveWork = true;
            // parseNumber stands first in the &&, so it runs for each of the twelve arguments, and
            // one bad number keeps haveWork false to the end.
            for (int k = 0; k < 12; ++k)
                haveWork = parseNumber(argv[i + 1 + k], work[k]) && haveWork;
            if (!haveWork)
                return fail("option", E_INVALIDARG);
            // Steps over the twelve numbers; the loop's own ++i passes the option word. With the
            // option at argv[2] the numbers are argv[3] to argv[14], so argc must be at least 15,
            // which is what i + 12 < argc asks.
            i += 12;
        } else if (option == "--max-part" && i + 1 < argc && parseNumber(argv[i + 1], maxPart) && maxPart >= 1 &&
                   maxPart <= 4294967295.0)
            ++i;
        else if (option == "--ply" && i + 1 < argc)
            ply = argv[++i];
        else
            return fail("option", E_INVALIDARG);
    }
    if (!haveDistance || ply.empty())
        return fail("arguments", E_INVALIDARG);
    LoadedOrtho loaded;
    HRESULT hr = loadOrthoSource(argv[1], loaded);
    if (FAILED(hr))
        return fail("load", hr);
    // A project's projection lies in its own component; a fixture's gets one
    // registered under its source id in a session of its own.
    ProjectSession own;
    struct Stop {
        ProjectSession& s;
        ~Stop() { s.stop(); }
    } stop{own};
    vm::ApplicationContext* context = loaded.session ? loaded.session->context : nullptr;
    if (!context) {
        GUID source{};
        // The chain stops at the first failure with hr holding its code. The session has to be
        // started first, because the last call registers the component in its context.
        if (FAILED(hr = own.start()) || FAILED(hr = loaded.projection->GetSourceModelId(&source)) ||
            FAILED(hr = registerComponent(own.context, source, haveWork ? work : nullptr)))
            return fail("component", hr);
        context = own.context;
    } else if (haveWork) {
        // The work frame is used just where a component is registered above, so for a source that
        // brings its own session the option is refused instead of being silently dropped.
        return fail("arguments", E_INVALIDARG);
    }
    Holder<vm::IReconstruction> cloud;
    if (FAILED(hr = vm::createProjectOrthoPointCloud(cloud.put(), context, loaded.projection.get(), distance,
                                                     static_cast<std::uint32_t>(maxPart))))
        return fail("point cloud", hr);
    Holder<vm::IOrthoPointCloudSampling> sampling;
    if (FAILED(hr = cloud.queryTo(sampling)))
        return fail("sampling", hr);
    vm::OrthoPartLayout layout;
    if (FAILED(hr = sampling->GetPartLayout(&layout)))
        return fail("layout", hr);
    std::uint64_t points = 0;
    if (FAILED(hr = writeModelPartsPly(cloud.get(), ply.c_str(), &points)))
        return fail("ply", hr);
    std::printf("spacing %.17g offsets %.17g %.17g counts %.17g %.17g parts %u points %llu\n", layout.spacing,
                layout.offsetX, layout.offsetY, layout.realX, layout.realY, cloud->getModelCount(),
                static_cast<unsigned long long>(points));
    return 0;
}

// Puts the inputs of the resolution estimate together by hand: the view frame from box and
// direction, a component from camera files and tie points, and a model that carries the downscale
// factor. The task is then invoked directly and its results are read from the store.
int runOrthoEstimate(int argc, char** argv)
{
    if (argc < 2)
        return fail("arguments", E_INVALIDARG);
    DepthMapRunInputs in;
    in.command = "ortho-estimate";
    in.scene = argv[1];
    in.decodeOnUse = true;
    double box[16] = {};
    // -1 lies outside 0 to 23, so a missing --direction fails the same check as a wrong one.
    // downscale has to be a whole number, which the floor comparison tests: 2 passes, 2.5 does
    // not.
    double direction = -1, downscale = 1;
    bool haveBox = false;
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--points" && i + 1 < argc) {
            in.points = argv[++i];
        } else if (option == "--box" && i + 16 < argc) {
            haveBox = true;
            for (int k = 0; k < 16; ++k)
                haveBox = parseNumber(argv[i + 1 + k], box[k]) && haveBox;
            i += 16;
        } else if (option == "--direction" && i + 1 < argc && parseNumber(argv[i + 1], direction)) {
            ++i;
        } else if (option == "--downscale" && i + 1 < argc && parseNumber(argv[i + 1], downscale) && downscale >= 1 &&
                   downscale <= 4294967295.0 && std::floor(downscale) == downscale) {
            ++i;
        } else {
            return fail("option", E_INVALIDARG);
        }
    }
    // The range is negated as a whole so that NaN, for which both comparisons are false, is
    // refused before the cast to an unsigned number.
    if (!in.points || !haveBox || !(direction >= 0 && direction <= 23))
        return fail("arguments", E_INVALIDARG);
    DepthMapRun run;
    if (!readDepthMapInputs(in, run))
        return fail("scene", E_FAIL);
    vm::Matrix4f matrix{};
    for (int k = 0; k < 16; ++k)
        matrix.m[k] = static_cast<float>(box[k]);
    vm::BoxTables tables;
    // orthoViewFrameFromBox reads these tables, so they have to be filled before the call.
    vm::initBoxTables(tables);
    vm::OrthoViewFrame frame{};
    HRESULT hr = vm::orthoViewFrameFromBox(tables, matrix, static_cast<std::uint32_t>(direction), frame);
    if (FAILED(hr))
        return fail("frame", hr);

    // The stored component: the scene's images as its input list, their
    // camera files as its cameras, the tie points with their observations.
    Holder<vm::ISfmPipeline> inputs;
    if (FAILED(hr = vm::createSfmPipeline(inputs.put(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr)))
        return fail("input list", hr);
    // Inputs are added in the order of run.names, the same order in which estimateComponent
    // numbers the cameras. Input i and camera i are thus the same image; changing one order alone
    // would pair images with the wrong cameras.
    for (const std::string& name : run.names) {
        const std::u16string path = vm::utf8ToUtf16(std::string(in.scene) + "/" + name);
        if (FAILED(hr = inputs->addInput(path.c_str(), nullptr, 0, nullptr)))
            return fail("input", hr);
    }
    Holder<vm::IComponent> component;
    if (FAILED(hr = estimateComponent(in.scene, run, component.put())))
        return fail("component", hr);
    Holder<vm::IComponentCameras> componentCameras;
    Holder<vm::ICameraImageSource> cameras;
    if (FAILED(hr = component.queryTo(componentCameras)) ||
        FAILED(hr = vm::createCameraImageSource(cameras.put(), nullptr, inputs.get(), componentCameras.get())))
        return fail("camera source", hr);
    // The model: without parts it is not completely textured, so its depth
    // maps' downscale factor (--downscale, default 1) applies.
    Holder<vm::IReconstruction> model;
    if (FAILED(hr = vm::createReconstructionForImport(nullptr, model.put())))
        return fail("model", hr);
    vm::IModelData* data = vm::queryModelData(model.get());
    if (!data)
        return fail("model", E_NOINTERFACE);
    data->getHeaderForWrite()->downscaleFactor = static_cast<std::uint32_t>(downscale);

    ProjectSession session;
    // The input list, component, camera source and model are declared above the session and
    // outlive it; the store and the task are declared below and are released before it stops.
    struct Stop {
        ProjectSession& s;
        ~Stop() { s.stop(); }
    } stop{session};
    Holder<vm::IPropertySet> store;
    Holder<vm::ITask> task;
    if (FAILED(hr = session.start()) || FAILED(hr = vm::createPropertySet(store.put())) ||
        FAILED(hr = vm::createResolutionEstimateTask(task.put(), session.context, store.get(), cameras.get(),
                                                     component.get(), model.get(), matrix, frame)))
        return fail("task", hr);
    // hr is not tested before the printing: a failed task still gives its `result` line, with 0
    // for the values that are absent from the store.
    hr = task->Invoke(0, nullptr);
    std::printf("result 0x%08X pixel %.9g width %u height %u\n", static_cast<unsigned>(hr),
                static_cast<double>(store->GetFloat(vm::kOrthoPixelSizeKey, 0.0f)),
                store->GetUInt32(vm::kOrthoWidthKey, 0), store->GetUInt32(vm::kOrthoHeightKey, 0));
    // The comparison is with S_OK itself, so another success code such as S_FALSE also returns 1.
    return hr == S_OK ? 0 : 1;
}

// Takes exactly a project, a template and an output file. The ortho documents of the project's
// components are handed to one data provider, and the exporter fills the template from it and the
// base functions.
int runOrthoReport(int argc, char** argv)
{
    if (argc != 4)
        return fail("arguments", E_INVALIDARG);
    std::string text;
    if (!readBoundedText(argv[2], text, 1u << 24))
        return fail("template", E_FAIL);
    // A bare template is the body of a format of its own.
    if (text.find("<body") == std::string::npos)
        text = "<body>" + text + "</body>";
    ProjectSession session;
    struct Stop {
        ProjectSession& s;
        ~Stop() { s.stop(); }
    } stop{session};
    HRESULT hr = session.openInPlace(argv[1]);
    if (FAILED(hr))
        return fail("open", hr);
    std::vector<Holder<vm::IOrthoDocument>> orthos;
    // The provider takes an array of plain pointers. The holders in orthos keep those documents
    // alive until the function ends, so both vectors must be filled together.
    std::vector<vm::IOrthoDocument*> documents;
    for (std::int32_t c = 0; c < session.context->getComponentCount(); ++c) {
        Holder<vm::ComponentEntry> entry;
        if (FAILED(hr = session.entry(c, entry.put())))
            return fail("component", hr);
        for (std::uint32_t k = 0; k < entry->getOrthoProjectionCount(); ++k) {
            Holder<vm::IOrthoDocument> ortho;
            if (FAILED(hr = entry->getOrthoDocument(k, ortho.put())))
                return fail("ortho document", hr);
            documents.push_back(ortho.get());
            orthos.push_back(ortho);
        }
    }
    Holder<vm::ITemplateDataProvider> provider, base;
    if (FAILED(hr = vm::createOrthoReportDataObject(provider.put(), session.context, documents.data(),
                                                    static_cast<std::uint32_t>(documents.size()))) ||
        FAILED(hr = vm::createBaseTemplateFunctions(base.put())))
        return fail("provider", hr);
    float weights[3] = {0, 0, 0};
    // A failure here does not stop the export; the code is kept and, at the end, takes precedence
    // over the export's own in the `result` line.
    const HRESULT weighed = provider->GetWeights(&weights[0], &weights[1], &weights[2]);
    Holder<vm::ITemplateExporter> exporter;
    if (FAILED(hr = vm::createTemplateExporter(exporter.put())) || FAILED(hr = exporter->AddProvider(base.get())) ||
        FAILED(hr = exporter->AddProvider(provider.get())))
        return fail("exporter", hr);
    const std::u16string out = vm::utf8ToUtf16(std::filesystem::absolute(argv[3]).string());
    // VM_RETURN_IF_FAILED leaves the lambda, not the function, so a stream that cannot be created
    // still reaches the `result` line. The stream is local to the lambda, so this reference to it
    // is dropped before the result is printed.
    hr = session.onProcessing([&] {
        Holder<IStream> stream;
        VM_RETURN_IF_FAILED(
            vm::createFileStream(stream.put(), out.c_str(), vm::kFileStreamWrite | vm::kFileStreamCreate));
        return exporter->Export(text.c_str(), out.c_str(), stream.get(), nullptr, nullptr);
    });
    std::printf("result 0x%08X weights %.9g %.9g %.9g\n", static_cast<unsigned>(FAILED(weighed) ? weighed : hr),
                weights[0], weights[1], weights[2]);
    return SUCCEEDED(hr) && SUCCEEDED(weighed) ? 0 : 1;
}

// levels is kept apart from a and b, so `--levels 0 0` differs from leaving the option out: the
// numbers passed on are the same, but measureProject then makes no store and prints no texts. A
// lone or malformed number after --levels ends in the option error.
int runOrthoMeasure(int argc, char** argv)
{
    if (argc < 2)
        return fail("arguments", E_INVALIDARG);
    bool task = false, levels = false, save = false;
    double a = 0, b = 0;
    for (int i = 2; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--task")
            task = true;
        else if (option == "--save")
            save = true;
        else if (option == "--levels" && i + 2 < argc && parseNumber(argv[i + 1], a) && parseNumber(argv[i + 2], b)) {
            levels = true;
            i += 2;
        } else
            return fail("option", E_INVALIDARG);
    }
    // measureSource has no saving step, so --save without --task is refused instead of being
    // ignored.
    if (save && !task)
        return fail("arguments", E_INVALIDARG);
    return task ? measureProject(argv[1], levels, a, b, save) : measureSource(argv[1], levels, a, b);
}

} // namespace vmprobe
