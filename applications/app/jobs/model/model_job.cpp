/*
 * Turns the current component, or a given one, into a mesh model and puts it in the scene. A start
 * function checks the GPU, creates a task and queues it; the task then calculates, adds the model
 * document and reports defects, in that order, and keeps the calculation's code to decide the
 * later steps. Depth-map and geometry settings are read when the task is created, the region box
 * and the remaining parameters when it runs. The free functions near the end turn settings and
 * scene matrices into the calculation's input and work without a task.
 */
#include "applications/app/jobs/model/model_job.h"

#include "applications/app/context/app_services.h"
#include "applications/app/context/scene_paths.h"
#include "applications/app/context/ui_services.h"
#include "applications/app/jobs/common/scene_pane_task.h"
#include "applications/app/jobs/model/colouring_presets.h"
#include "applications/app/jobs/model/model_scene_commands.h"
#include "applications/app/jobs/model/model_tool_job.h"
#include "applications/app/jobs/model/reset_ground_command.h"
#include "applications/app/project/component_entry.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/cache/object_cache.h"
#include "applications/core/tasks/application_context_interface.h"
#include "applications/core/tasks/task_posting.h"
#include "applications/core/tasks/task_queues.h"
#include "applications/core/templates/message_template.h"
#include "applications/imaging/camera/camera_image_provider.h"
#include "applications/imaging/camera/camera_image_source.h"
#include "applications/imaging/camera/component_cameras.h"
#include "applications/mvs/colour/colouring_params.h"
#include "applications/mvs/depthmaps/camera_tables.h"
#include "applications/mvs/depthmaps/depth_map_settings.h"
#include "applications/mvs/depthmaps/point_visibility_lists.h"
#include "applications/mvs/gpu/gpu_devices.h"
#include "applications/mvs/gpu/gpu_result_codes.h"
#include "applications/mvs/model/model_cleanup.h"

#include <cmath>
#include <cstring>
#include <functional>

namespace vm {

namespace {

constexpr std::uint32_t kProgramTitle = 6000;
constexpr std::uint32_t kNoGpuText = 6068;
constexpr std::uint32_t kGpuNotSufficientText = 6069;
constexpr std::uint32_t kReportTitle = 6226;
constexpr std::uint32_t kReportText = 6227;
constexpr std::uint32_t kTopologyDefectText = 6228;
constexpr std::uint32_t kFailedPartsText = 6229;
constexpr std::uint32_t kBadRegionText = 6230;
constexpr std::uint32_t kOkBoxFlags = 0x0;
constexpr char16_t kRegionBoxPath[] = u"reconstruction\\reconstructionBox";
constexpr char16_t kCleanMarkKey[] = u"sm_cleanMark";

// Tests three floats; the fourth element of a matrix row is not looked at.
bool finiteRow(const float* row) { return std::isfinite(row[0]) && std::isfinite(row[1]) && std::isfinite(row[2]); }

// One run of a model calculation. The members carry results from one phase to the next: calculate
// fills result_, addModelToScene wraps it in document_, and report reads the document's mark and
// the failed part count.
class ModelCalculationTask final : public ComObject<ModelCalculationTask, ITask> {
public:
    HRESULT init(ModelCommand command, const AppServices& services, IComponentEntry* entry)
    {
        // These services are used later without another null test, so a service that the run comes
        // to depend on belongs in this check.
        if (!services.settings || !services.queues || !services.project || !services.stores || !services.components ||
            !services.views || !services.shell)
            return E_INVALIDARG;
        IPropertySet* settings = services.settings->userSettings();
        if (!settings)
            return E_FAIL;
        // A stored depth-map setting outside its range stops the
        // calculation before it is queued.
        if (FAILED(checkDepthMapSettings(settings, nullptr)))
            return E_INVALIDARG;
        command_ = command;
        services_ = services;
        // Null is allowed and means the current component, which calculationEntry looks up when
        // the task runs and not when it is queued.
        entry_ = Holder<IComponentEntry>(entry);
        // The preset and geometry are fixed here, so changing those settings while the task waits
        // in the queue has no effect on it. Colouring, GPU selection and visibility range are read
        // later, in calculate.
        preset_ = readDepthMapPreset(command, settings);
        geometry_ = readGeometrySettings(command, settings);
        CalculationLimits limits{};
        mode_ = chooseCalculationMode(command, settings, &limits);
        maxVertexCount_ = limits.maxVertexCount;
        stage_ = command == ModelCommand::Preview        ? kPreviewModelStage
                 : command == ModelCommand::NormalDetail ? kNormalModelStage
                                                         : kHighDetailModelStage;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        return answerOutOfMemory([&] { return firstRun(); });
    }

private:
    friend class ComObject<ModelCalculationTask, ITask>;
    // A private destructor keeps callers from deleting the task directly; the friend declaration
    // above lets the reference counting base do it.
    ~ModelCalculationTask() override = default;

    // Prefers the entry given at creation. A failed lookup and a lookup that yields no entry both
    // become kNoCalculationComponent.
    HRESULT calculationEntry(Holder<IComponentEntry>& out)
    {
        if (entry_) {
            out = entry_;
            return S_OK;
        }
        if (FAILED(services_.components->getCurrentComponent(out.put())) || !out)
            return kNoCalculationComponent;
        return S_OK;
    }
    HRESULT firstRun();
    HRESULT calculate(IProgressReportCallback* sink);
    HRESULT addModelToScene();
    HRESULT report();

    ModelCommand command_ = ModelCommand::NormalDetail;
    AppServices services_;
    Holder<IComponentEntry> entry_;
    Holder<IComponent> component_;
    Holder<IReconstruction> result_;
    Holder<IModelDocument> document_;
    DepthMapSettings preset_{};
    MvsGeometryParams geometry_{};
    std::uint32_t mode_ = 0;
    std::uint32_t maxVertexCount_ = 0;
    std::uint32_t stage_ = 0;
    // Filled just by the normal calculation, mode 0; the other modes leave it at the zero that
    // calculate sets.
    std::uint32_t failedParts_ = 0;
    // The code calculate returned. It can be a success code other than S_OK, and is kept apart
    // because later steps have results of their own.
    HRESULT calculation_ = S_OK;
    // Tells a degenerate region from the other causes of E_INVALIDARG in calculate.
    bool badRegion_ = false;
};

// Runs the phases in order: empty the caches and the undo history, calculate inside two nested
// progress stages, then add the model and report. Cache, history and message failures are ignored,
// since none of them affects the model.
HRESULT ModelCalculationTask::firstRun()
{
    if (IMetadataCache* cache = services_.stores->metadataCache())
        (void)cache->clearMetadataCache();
    // The object cache belongs to the application object behind the stores.
    Holder<IObjectCache> objects;
    if (IApplicationContext* application = borrowInterface<IApplicationContext>(services_.stores.get()))
        if (SUCCEEDED(application->getObjectCache(objects.put())) && objects)
            (void)objects->Clear();
    (void)services_.project->postClearUndoHistory();

    Holder<IProgressReportCallback> sink;
    (void)services_.queues->getProgressSink(sink.put());
    if (sink)
        sink->BeginStage(stage_, 1.0f);
    // Results of an earlier run are released before the new calculation starts, so a failure
    // cannot leave an old model to be added.
    result_ = Holder<IReconstruction>();
    document_ = Holder<IModelDocument>();
    if (sink)
        sink->BeginStage(kModelCalculationStage, 1.0f);
    HRESULT hr = calculate(sink.get());
    // The missing pipeline, settings or cache also give E_INVALIDARG, hence the extra flag. The
    // error is reported while the stages are still open.
    if (hr == E_INVALIDARG && badRegion_ && sink)
        (void)sink->ReportError(hr, stringIdArgument(kBadRegionText), nullptr);
    calculation_ = hr;
    if (sink) {
        // One end for the inner calculation stage and one for the outer stage of the command. The
        // calls must balance the two BeginStage calls above, on failure as well.
        sink->EndStage(hr, nullptr);
        sink->EndStage(hr, nullptr);
    }
    // Success without a result is a normal outcome: the run that just computes depth maps produces
    // no model, and there is nothing to add.
    if (FAILED(hr) || !result_)
        return hr;
    hr = addModelToScene();
    if (FAILED(hr))
        return hr;
    if (failedParts_ > 0 || calculation_ == kModelTopologyDefective)
        (void)report();
    // Returns the calculation's code and not the S_OK of the scene step, so a caller can still see
    // kModelTopologyDefective.
    return calculation_;
}

HRESULT ModelCalculationTask::calculate(IProgressReportCallback* sink)
{
    failedParts_ = 0;
    Holder<IComponentEntry> entry;
    VM_RETURN_IF_FAILED(calculationEntry(entry));
    VM_RETURN_IF_FAILED(entry->getComponent(component_.put()));
    if (!component_)
        return kNoCalculationComponent;
    // A degenerate region ends the run before anything is prepared.
    MvsRegionBox box{};
    // Three outcomes matter: S_OK with a box, S_FALSE without one, and a failure. S_FALSE passes
    // the failure check and is told apart again where the parameters are filled. The flag has to
    // be set before the return below.
    const HRESULT region = readSceneRegionBox(services_.views->renderScene(), box);
    badRegion_ = FAILED(region);
    VM_RETURN_IF_FAILED(region);
    ISfmPipeline* frontEnd = services_.stores->sfmPipeline();
    IPropertySet* settings = services_.settings->userSettings();
    IFileDiskCache* cache = services_.stores->modelDocumentHost()->diskCache();
    if (!frontEnd || !settings || !cache)
        return E_INVALIDARG;
    // The helpers below build on one another: cameras feed the image source and the provider, and
    // the visibility lists feed the tie points. The holders must live until the calculation
    // returns, because it receives raw pointers.
    Holder<IComponentCameras> cameras;
    VM_RETURN_IF_FAILED(component_.queryTo(cameras));
    ColouringParams colouring = defaultColouringParams();
    VM_RETURN_IF_FAILED(
        readColouringSettings(settings, component_.get(), 0, services_.views->renderScene(), sink, colouring));
    Holder<ICameraImageSource> source;
    VM_RETURN_IF_FAILED(createCameraImageSource(source.put(), nullptr, frontEnd, cameras.get()));
    Holder<ICameraImageProvider> provider;
    VM_RETURN_IF_FAILED(createCameraImageProvider(provider.put(), frontEnd, cameras.get()));
    Holder<IPointVisibilityLists> lists;
    VM_RETURN_IF_FAILED(createPointVisibilityLists(lists.put(), component_.get()));
    Holder<IPointCameraLists> tiePoints;
    VM_RETURN_IF_FAILED(createPointCameraLists(tiePoints.put(), lists.get()));
    // Set here and not in init, because the component is known only once the task runs. It must be
    // in place before the calculation reads the preset through its pointer.
    VM_RETURN_IF_FAILED(component_->getId(&preset_.componentId));

    MvsParameters parameters = defaultMvsParameters();
    parameters.geometry = geometry_;
    parameters.visibilityRegionRange = settings->GetFloat(u"MvsVisibilityRegionRange", 2.0f);
    // A component without a similarity keeps the default transform. The copy is sized by the
    // destination, so SimilarityTransform must hold at least that many bytes in the same layout.
    if (const SimilarityTransform* similarity = component_->getSimilarity())
        std::memcpy(parameters.transform, similarity, sizeof parameters.transform);
    parameters.gpuDeviceMask = settings->GetUInt32(kSelectedGpuDevicesSetting, kAllGpuDevices);
    // S_FALSE fails this test, so without a region box the default parameters stand.
    if (region == S_OK) {
        parameters.hasRegionBox = 1;
        parameters.regionBox = box;
    }

    // Everything in here points to locals or members. The locals end with this function, so a
    // calculation must be finished with them when it returns.
    const ModelCalculationInputs inputs{provider.get(), source.get(), tiePoints.get(),    cache, sink, &preset_,
                                        &parameters,    &colouring,   &meshModelCleanup()};
    // The mode was chosen in init. Mode 2 works from the sparse points and is the one branch that
    // skips preparing GPU devices; modes outside 0 to 2 precompute depth maps and leave result_
    // null.
    switch (mode_) {
    case 0:
        VM_RETURN_IF_FAILED(prepareGpuDevices());
        return calculateModelNormal(inputs, settings, result_.put(), &failedParts_);
    case 1:
        VM_RETURN_IF_FAILED(prepareGpuDevices());
        return calculatePreviewMesh(&maxVertexCount_, inputs, settings, result_.put());
    case 2:
        return calculatePreviewFromSparsePoints(component_.get(), inputs, settings, result_.put());
    default:
        VM_RETURN_IF_FAILED(prepareGpuDevices());
        return precomputeDepthMaps(inputs, settings);
    }
}

// Wraps the result in a document, marks it and has it added on the main queue. It must run after
// calculation_ has been stored, because the mark depends on it.
HRESULT ModelCalculationTask::addModelToScene()
{
    if (!result_)
        return E_UNEXPECTED;
    Holder<IComponentEntry> entry;
    VM_RETURN_IF_FAILED(calculationEntry(entry));
    VM_RETURN_IF_FAILED(createModelDocument(services_.stores->modelDocumentHost(), document_.put(), result_.get()));
    // Mark 1 stands for defective topology and 2 for any other success. report tests for 1, so the
    // two places have to agree.
    VM_RETURN_IF_FAILED(document_->setCleanMark(calculation_ == kModelTopologyDefective ? 1 : 2));
    // The model joins the component, the sparse points are hidden and the
    // model is shown, as one undoable step on the main queue.
    Holder<ICommandGroup> group;
    VM_RETURN_IF_FAILED(createAddModelToSceneGroup(group.put(), services_, entry.get(), document_.get()));
    VM_RETURN_IF_FAILED(services_.queues->postMainTask(group.get()));
    // The post just queues the group. Without this wait, showObjectInScene could run before the
    // model is in the scene.
    VM_RETURN_IF_FAILED(waitForMainQueue());
    // In the window the first pane shows the new model in the 3-D scene;
    // without a window the task has nothing to show it in.
    if (services_.shell) {
        GUID id{};
        document_->getId(&id);
        (void)showObjectInScene(services_, id);
    }
    return S_OK;
}

// Joins up to two messages, the topology defect and the number of failed parts, and puts them into
// one surrounding text. Without UI services nothing is shown and the result is still S_OK.
HRESULT ModelCalculationTask::report()
{
    std::u16string text;
    StringHolder part;
    if (document_ && document_->getCleanMark() == 1 && SUCCEEDED(formatMessageById(part, kTopologyDefectText, 0)) &&
        stringText(part))
        text += stringText(part);
    if (failedParts_ > 0) {
        // The argument holds an address and a type tag, so the count is first copied into a
        // variable of the tagged type, which has to outlive the formatting call.
        const std::int32_t count = static_cast<std::int32_t>(failedParts_);
        const MessageArgument argument{"failedPartsCount", static_cast<std::uint32_t>(TemplateValueType::Int32),
                                       &count};
        StringHolder failed;
        if (formatMessageTemplate(kFailedPartsText, 1, &argument, failed))
            text += stringText(failed);
    }
    StringHolder title;
    StringHolder body;
    (void)formatMessageById(title, kReportTitle, 0);
    const MessageArgument argument{"msg", static_cast<std::uint32_t>(TemplateValueType::WideText), text.c_str()};
    const char16_t* shown = formatMessageTemplate(kReportText, 1, &argument, body);
    // If the surrounding template cannot be formatted, the joined text is shown by itself, and a
    // missing title becomes an empty one.
    if (UiServices* ui = services_.shell->uiServices())
        (void)ui->showMessage(stringText(title) ? stringText(title) : u"", shown ? shown : text.c_str(), kOkBoxFlags);
    return S_OK;
}

// The GPU check comes first, so an unsuitable machine is reported before a task exists or anything
// is queued. The null entry makes the task use the current component.
HRESULT startModelCommand(ModelCommand command, const AppServices& services)
{
    if (!services.queues)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(checkModelCommandGpu(command, services));
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createModelCalculationTask(task.put(), command, services, nullptr));
    return services.queues->postProcessingTask(task.get());
}

} // namespace

// With null settings the fallbacks apply: Preview gets level 0 and factor 4, NormalDetail 1 and 2,
// HighDetail 2 and 1.
DepthMapSettings readDepthMapPreset(ModelCommand command, IPropertySet* settings)
{
    auto number = [settings](const char16_t* key, std::int32_t fallback) {
        return settings ? settings->GetInt32(key, fallback) : fallback;
    };
    DepthMapSettings preset{};
    preset.depthMapQuality = static_cast<std::uint32_t>(number(u"MvsDepthMapQuality", 2));
    switch (command) {
    case ModelCommand::Preview:
        preset.qualityLevel = static_cast<std::uint32_t>(number(u"MvsPreviewQualityLevel", 0));
        preset.downscaleFactor = static_cast<std::uint32_t>(number(u"MvsPreviewDownscaleFactor", 4));
        break;
    case ModelCommand::NormalDetail:
        preset.qualityLevel = static_cast<std::uint32_t>(number(u"MvsNormalQualityLevel", 1));
        preset.downscaleFactor = static_cast<std::uint32_t>(number(u"MvsNormalDownscaleFactor", 2));
        break;
    case ModelCommand::HighDetail:
        preset.qualityLevel = static_cast<std::uint32_t>(number(u"MvsHighQualityLevel", 2));
        // Fixed for this command; unlike the other two, it has no setting for the factor.
        preset.downscaleFactor = 1;
        break;
    }
    // These two values are the same for the three commands and cannot be changed through settings.
    preset.maxWindowSide = 3800;
    preset.callerValue = 512;
    return preset;
}

MvsGeometryParams readGeometrySettings(ModelCommand command, IPropertySet* settings)
{
    // Starts from the defaults, so with null settings, or for fields not read below, the default
    // geometry remains.
    MvsGeometryParams g = defaultMvsParameters().geometry;
    if (settings) {
        // Keys are looked up exactly as spelled here. Respelling one would make existing stored
        // values unreachable and quietly bring in the fallback.
        g.detailMode = settings->GetInt32(u"MvsGeometryDetailMode", 2);
        g.detailAdaptationStart = settings->GetFloat(u"MvsGeometryDetailAdaptationStart", 0.45f);
        g.detailAdaptationScale = settings->GetFloat(u"MvsGeometryDetailAdaptationScale", 1000.0f);
        g.minimalSampleDistance = settings->GetFloat(u"MvsGeometryMinimalSampleDistance", 0.0f);
        g.laserScanMinSamplingDistance = settings->GetFloat(u"MvsGeometryLaserScanMinSamplingDistance", 0.002f);
        g.filteringRadius = settings->GetFloat(u"MvsGeometryFilteringRadius", 3.0f);
        // The stored value is a whole number and lands just below it: the fallback 2 becomes 1.99,
        // and 0 becomes -0.01.
        g.filteringStrength = static_cast<float>(settings->GetInt32(u"MvsGeometryFilteringStrength", 2)) - 0.01f;
        g.photoDepthmapQuality = settings->GetFloat(u"MvsGeometryPhotoDepthmapQuality", 1.0f);
        g.groupingFactorOfLowTexturedAreas = settings->GetFloat(u"MvsGeometryGroupingFactorOfLowTexturedAreas", 0.25f);
        g.photoDepthmapNoise = settings->GetFloat(u"MvsGeometryPhotoDepthmapNoise", 1.0f);
        g.noiseFactorOfLowTexturedAreas = settings->GetFloat(u"MvsGeometryNoiseFactorOfLowTexturedAreas", 2.0f);
        g.laserScanMaxSampleDistance = settings->GetFloat(u"MvsGeometryLaserScanMaxSampleDistance", 150.0f);
        g.laserScanMinIntensity = settings->GetFloat(u"MvsGeometryLaserScanMinIntenity", 0.03f);
        g.smoothingWeight = settings->GetFloat(u"MvsGeomterySmoothingWeight", 1.5f);
        g.smoothingDiscontinuity = settings->GetFloat(u"MvsGeomterySmoothingDiscontinuity", 4.0f);
    }
    // Asks for the limits with the same command and settings as the task's init. The mode is
    // dropped here, as just the decimation factor and the vertex count matter for the geometry.
    CalculationLimits limits{};
    (void)chooseCalculationMode(command, settings, &limits);
    g.decimationFactor = limits.decimationFactor;
    g.maxVertexCount = limits.maxVertexCount;
    return g;
}

// Scales to unit length: (3, 0, 4) has length 5 and gives (0.6, 0, 0.8). The input is read into
// doubles first, so in and out may be the same array, and the squares of large floats such as 1e30
// do not overflow. A zero vector stays zero, and an infinite component makes the whole result NaN.
void normalizeVector3f(const float in[3], float out[3])
{
    const double x = in[0], y = in[1], z = in[2];
    if (std::isinf(x) || std::isinf(y) || std::isinf(z)) {
        out[0] = out[1] = out[2] = std::nanf("");
        return;
    }
    const double length = std::sqrt(x * x + y * y + z * z);
    if (length == 0.0) {
        out[0] = out[1] = out[2] = 0.0f;
        return;
    }
    out[0] = static_cast<float>(x / length);
    out[1] = static_cast<float>(y / length);
    out[2] = static_cast<float>(z / length);
}

// Reads a row-wise 4x4 matrix: the lengths of rows 0 to 2 are the half extents, their directions
// give the axes, and row 3 is the centre. A first row of (2, 0, 0) yields half extent 2 and axis
// (1, 0, 0). Null, non-finite, zero-length or parallel rows give E_INVALIDARG and leave out
// untouched.
HRESULT regionBoxFromMatrix(const float matrix[16], MvsRegionBox& out)
{
    if (!matrix)
        return E_INVALIDARG;
    MvsRegionBox box{};
    for (int row = 0; row < 3; ++row) {
        const float* r = matrix + 4 * row;
        if (!finiteRow(r))
            return E_INVALIDARG;
        const double length = std::sqrt(double(r[0]) * r[0] + double(r[1]) * r[1] + double(r[2]) * r[2]);
        // Written as a negation so that a NaN length would be refused too. A zero row would mean a
        // box without thickness and without a direction for that axis.
        if (!(length > 0.0) || !std::isfinite(length))
            return E_INVALIDARG;
        box.halfExtents[row] = static_cast<float>(length);
    }
    if (!finiteRow(matrix + 12))
        return E_INVALIDARG;
    normalizeVector3f(matrix, box.axes);
    normalizeVector3f(matrix + 4, box.axes + 3);
    const float* a = box.axes;
    const float* b = box.axes + 3;
    // The third axis is the cross product of the first two, so the frame is right-handed even if
    // the matrix mirrors the box. The matrix's third row contributes its length and not its
    // direction. For (1, 0, 0) and (0, 1, 0) the product is (0, 0, 1).
    const double c[3] = {double(a[1]) * b[2] - double(a[2]) * b[1], double(a[2]) * b[0] - double(a[0]) * b[2],
                         double(a[0]) * b[1] - double(a[1]) * b[0]};
    const double length = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
    // Parallel first rows leave no third axis.
    if (!(length > 1e-6))
        return E_INVALIDARG;
    for (int i = 0; i < 3; ++i) {
        box.axes[6 + i] = static_cast<float>(c[i]);
        box.centre[i] = matrix[12 + i];
    }
    out = box;
    return S_OK;
}

// Entry (r, c) is row r of a times column c of b, summed in double. The result is collected in a
// local array, so out may be the same array as a or b.
void multiplyNodeMatrices(const float a[16], const float b[16], float out[16])
{
    float product[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) {
            double sum = 0.0;
            for (int k = 0; k < 4; ++k)
                sum += double(a[4 * r + k]) * b[4 * k + c];
            product[4 * r + c] = static_cast<float>(sum);
        }
    std::memcpy(out, product, sizeof product);
}

HRESULT readSceneRegionBox(IRenderScene* scene, MvsRegionBox& out)
{
    // S_FALSE is a success code: having no box is not an error, and out stays unchanged. Callers
    // must compare with S_OK before using the box.
    if (!scene || !hasSceneNode(scene, kRegionBoxPath))
        return S_FALSE;
    float local[16];
    float parent[16];
    VM_RETURN_IF_FAILED(getSceneTransform(scene, kRegionBoxPath, local));
    VM_RETURN_IF_FAILED(getSceneTransform(scene, kReconstructionNode, parent));
    float world[16];
    // Translations sit in row 3, so points are row vectors and the left matrix applies first. A
    // local centre of (1, 0, 0) under a parent that scales by 2 ends up at (2, 0, 0); swapping the
    // arguments would leave it at (1, 0, 0).
    multiplyNodeMatrices(local, parent, world);
    return regionBoxFromMatrix(world, out);
}

// Returns the verdict unchanged and, given UI services, explains two of the possible verdicts in a
// message box. A null ui gives the check without a message.
HRESULT checkGpuRequirements(UiServices* ui)
{
    std::int32_t memory = 0, major = 0, minor = 0;
    const HRESULT verdict = queryGpuAvailability(&memory, &major, &minor);
    // Zero means no message: other verdicts, failures included, are returned without one.
    const std::uint32_t textId = verdict == kGpuNoDevice             ? kNoGpuText
                                 : verdict == kGpuNoSufficientDevice ? kGpuNotSufficientText
                                                                     : 0;
    if (textId && ui) {
        // The arguments point at the three locals that the query filled, so those have to stay
        // alive until the text is formatted.
        const MessageArgument arguments[3] = {
            {"minGpuMemoryMB", static_cast<std::uint32_t>(TemplateValueType::Int32), &memory},
            {"minCudaComputeCapabilityMajor", static_cast<std::uint32_t>(TemplateValueType::Int32), &major},
            {"minCudaComputeCapabilityMinor", static_cast<std::uint32_t>(TemplateValueType::Int32), &minor},
        };
        StringHolder title;
        StringHolder text;
        (void)formatMessageById(title, kProgramTitle, 0);
        const char16_t* shown = formatMessageTemplate(textId, 3, arguments, text);
        (void)ui->showMessage(stringText(title) ? stringText(title) : u"Veldmark", shown ? shown : u"", kOkBoxFlags);
    }
    return verdict;
}

HRESULT checkModelCommandGpu(ModelCommand command, const AppServices& services)
{
    if (!services.settings || !services.shell)
        return E_INVALIDARG;
    IPropertySet* settings = services.settings->userSettings();
    // A preview made from sparse points needs no GPU, so the check is skipped. That is the default
    // for a preview, and it also applies when there are no settings.
    if (command == ModelCommand::Preview && (!settings || settings->GetBool(u"MvsPreviewUseSfm", true)))
        return S_OK;
    const HRESULT verdict = checkGpuRequirements(services.shell->uiServices());
    // Success codes other than S_OK are folded into S_OK, so callers see either a failure or a
    // plain yes.
    return FAILED(verdict) ? verdict : S_OK;
}

HRESULT createModelCalculationTask(ITask** out, ModelCommand command, const AppServices& services,
                                   IComponentEntry* entry)
{
    return createObject<ITask, ModelCalculationTask>(out, command, services, entry);
}

// Runs the task on the calling thread, bypassing the queue. The calculation task ignores both
// arguments and obtains its progress sink from the queues, so the null callback does not silence
// progress.
HRESULT runModelCalculationTask(ITask* task) { return task ? task->Invoke(0, nullptr) : E_INVALIDARG; }

HRESULT startPreviewModel(const AppServices& services) { return startModelCommand(ModelCommand::Preview, services); }
HRESULT startNormalModel(const AppServices& services)
{
    return startModelCommand(ModelCommand::NormalDetail, services);
}
HRESULT startHighDetailModel(const AppServices& services)
{
    return startModelCommand(ModelCommand::HighDetail, services);
}

} // namespace vm
