// vmprobe ortho-measure: the volumes and areas of one projection between
// two levels, or the volume task over every ortho document of a project
// with its listener, settings texts and cached values; vmprobe ortho-points:
// a projection sampled into the point cloud, every part written as points.
#include "applications/app/exports/template_exporter.h"
#include "applications/app/exports/template_functions.h"
#include "applications/app/jobs/ortho_point_cloud_source.h"
#include "applications/app/jobs/ortho_report_provider.h"
#include "applications/app/jobs/ortho_volume_task.h"
#include "applications/core/geometry/box_tables.h"
#include "applications/core/streams/file_stream.h"
#include "applications/document/component/component.h"
#include "applications/document/ortho/ortho_document.h"
#include "applications/ortho/ortho_point_cloud.h"
#include "applications/ortho/ortho_resolution_estimate.h"
#include "applications/ortho/ortho_volumes.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_depth_maps_run.h"
#include "tools/vmprobe/probe_files.h"
#include "tools/vmprobe/probe_ortho.h"
#include "tools/vmprobe/probe_stored_model.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace vmprobe {

namespace {

using vm::Holder;

int fail(const char* what, HRESULT hr)
{
    std::fprintf(stderr, "vmprobe ortho-measure: %s failed (0x%08X)\n", what, static_cast<unsigned>(hr));
    std::printf("result 0x%08X\n", static_cast<unsigned>(hr));
    return 1;
}

bool parseNumber(const char* text, double& out)
{
    char* end = nullptr;
    out = std::strtod(text, &end);
    return end != text && *end == 0;
}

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
    vm::orthoVolumeLevels(frame, levels ? a : 0, levels ? b : 0, &lower, &upper);
    vm::OrthoVolumeValues v;
    if (FAILED(hr = vm::computeOrthoVolumes(nullptr, loaded.projection.get(), lower, upper, &v)))
        return fail("measure", hr);
    std::printf("cut %.17g fill %.17g area2d %.17g area3d %.17g\n", v.cut, v.fill, v.area2d, v.area3d);
    return 0;
}

int measureProject(const std::string& project, bool levels, double a, double b, bool save)
{
    ProjectSession session;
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
            orthos.push_back(ortho);
        }
    }
    if (orthos.empty())
        return fail("ortho document", E_FAIL);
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
            if (!store->Contains(key))
                continue;
            const char16_t* text = store->GetString(key, u"");
            std::printf("text %s %s\n", vm::utf16ToUtf8(key).c_str(), vm::utf16ToUtf8(text ? text : u"").c_str());
        }
    }
    double cached[4] = {0, 0, 0, 0};
    (void)orthos.front()->getVolumes(cached);
    std::printf("cached %.17g %.17g %.17g %.17g\n", cached[0], cached[1], cached[2], cached[3]);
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
        component->setOrigin(work);
        component->setGeoRotation(work + 3);
        component->setFlags(component->getFlags() | vm::kComponentGeoreferenced);
    }
    Holder<vm::ComponentEntry> entry;
    VM_RETURN_IF_FAILED(vm::createComponentEntry(entry.put()));
    VM_RETURN_IF_FAILED(entry->initComponentEntry(component.get(), 0, {}));
    return context->addComponent(entry.get(), -1);
}

} // namespace

int runOrthoPoints(int argc, char** argv)
{
    if (argc < 2)
        return fail("arguments", E_INVALIDARG);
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
            for (int k = 0; k < 12; ++k)
                haveWork = parseNumber(argv[i + 1 + k], work[k]) && haveWork;
            if (!haveWork)
                return fail("option", E_INVALIDARG);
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
        if (FAILED(hr = own.start()) || FAILED(hr = loaded.projection->GetSourceModelId(&source)) ||
            FAILED(hr = registerComponent(own.context, source, haveWork ? work : nullptr)))
            return fail("component", hr);
        context = own.context;
    } else if (haveWork) {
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

int runOrthoEstimate(int argc, char** argv)
{
    if (argc < 2)
        return fail("arguments", E_INVALIDARG);
    DepthMapRunInputs in;
    in.command = "ortho-estimate";
    in.scene = argv[1];
    in.decodeOnUse = true;
    double box[16] = {};
    double direction = -1, downscale = 0;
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
        } else if (option == "--downscale" && i + 1 < argc && parseNumber(argv[i + 1], downscale) && downscale >= 1) {
            ++i;
        } else {
            return fail("option", E_INVALIDARG);
        }
    }
    if (!in.points || !haveBox || !(direction >= 0 && direction <= 23))
        return fail("arguments", E_INVALIDARG);
    DepthMapRun run;
    if (!readDepthMapInputs(in, run))
        return fail("scene", E_FAIL);
    vm::Matrix4f matrix{};
    for (int k = 0; k < 16; ++k)
        matrix.m[k] = static_cast<float>(box[k]);
    vm::BoxTables tables;
    vm::initBoxTables(tables);
    vm::OrthoViewFrame frame{};
    HRESULT hr = vm::orthoViewFrameFromBox(tables, matrix, static_cast<std::uint32_t>(direction), frame);
    if (FAILED(hr))
        return fail("frame", hr);
    std::vector<vm::EstimateCameraRecord> cameras;
    for (const vm::MvsCamera& camera : run.cameras->cameras) {
        const vm::CameraDescription& d = camera.source;
        const vm::PinholeCamera pinhole{d.undistortedMatrix, d.rotation, d.translation};
        vm::EstimateCameraRecord record{};
        if (FAILED(hr = vm::estimateCameraRecord(pinhole, d.width, d.height, &record)))
            return fail("camera", hr);
        cameras.push_back(record);
    }
    std::vector<vm::EstimateTiePoint> points;
    for (std::size_t k = 0; k < run.points.points.size(); ++k) {
        const vm::TiePoint& p = run.points.points[k];
        const vm::TiePointTrack& t = run.points.tracks[k];
        points.push_back({{p.x, p.y, p.z, p.w}, 0, t.first, t.count});
    }
    vm::OrthoEstimateInput input;
    vm::setEstimateFrame(matrix, frame, input);
    input.cameras = cameras.data();
    input.cameraCount = static_cast<std::uint32_t>(cameras.size());
    input.points = points.data();
    input.pointCount = static_cast<std::uint32_t>(points.size());
    input.observations = run.points.trackImages.data();
    input.observationCount = run.points.trackImages.size();
    // --downscale stands for a model that is not completely textured, whose
    // depth maps were computed at that downscale.
    vm::OrthoResolutionEstimate estimate;
    hr = vm::estimateOrthoResolution(input, downscale >= 1 ? static_cast<float>(downscale) : 1.0f, &estimate);
    std::printf("result 0x%08X pixel %.9g width %u height %u\n", static_cast<unsigned>(hr), estimate.pixelSize,
                estimate.width, estimate.height);
    return hr == S_OK ? 0 : 1;
}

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
    const HRESULT weighed = provider->GetWeights(&weights[0], &weights[1], &weights[2]);
    Holder<vm::ITemplateExporter> exporter;
    if (FAILED(hr = vm::createTemplateExporter(exporter.put())) || FAILED(hr = exporter->AddProvider(base.get())) ||
        FAILED(hr = exporter->AddProvider(provider.get())))
        return fail("exporter", hr);
    const std::u16string out = vm::utf8ToUtf16(std::filesystem::absolute(argv[3]).string());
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
    if (save && !task)
        return fail("arguments", E_INVALIDARG);
    return task ? measureProject(argv[1], levels, a, b, save) : measureSource(argv[1], levels, a, b);
}

} // namespace vmprobe
