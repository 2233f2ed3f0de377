/*
 * Builds and runs the job that unwraps, textures and recolours a model, and holds the commands
 * that start it. A command settles on a model, reads its parameters from a property set and makes
 * one task, which is posted to the processing queue, handed back or invoked on the spot. The task
 * works out from the model and the settings which steps to run, then runs them in a fixed order,
 * since texturing needs the coordinates of the unwrap and recolouring needs the finished texture.
 * The steps share the model's reconstruction and write their results into it. Scene changes are
 * posted to the main queue after the last step has succeeded.
 */
#include "applications/app/jobs/model/texturing_job.h"

#include "applications/app/context/app_services.h"
#include "applications/app/context/message_boxes.h"
#include "applications/app/jobs/common/delete_commands.h"
#include "applications/app/jobs/model/colouring_presets.h"
#include "applications/app/jobs/model/component_image_inputs.h"
#include "applications/app/jobs/model/model_job.h"
#include "applications/app/jobs/model/model_scene_commands.h"
#include "applications/app/jobs/model/model_tool_job.h"
#include "applications/app/jobs/model/unwrap_job.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/document/modelstore/model_object.h"
#include "applications/imaging/camera/camera_image_provider.h"
#include "applications/imaging/camera/camera_image_source.h"
#include "applications/imaging/camera/component_cameras.h"
#include "applications/mvs/colour/image_depth_ranges.h"
#include "applications/mvs/depthmaps/camera_tables.h"
#include "applications/mvs/depthmaps/point_visibility_lists.h"
#include "applications/texturing/task/texture_recolouring.h"
#include "applications/texturing/task/texturing_task.h"

#include <algorithm>

namespace vm {
namespace {

// String ids for the two message boxes of textureModel.
constexpr std::uint32_t kModelNotSelectedCaption = 6251;
constexpr std::uint32_t kModelNotSelectedText = 6252;
constexpr std::uint32_t kAlreadyTexturedCaption = 6253;
constexpr std::uint32_t kAlreadyTexturedText = 6254;
// The answers textureModel compares with the message box's result; they equal IDYES and IDNO of
// Win32. Cancel has no constant because whatever is not Yes or No stops the command.
constexpr std::int32_t kAnswerYes = 6;
constexpr std::int32_t kAnswerNo = 7;

// Runs `step` in an inner stage of the job's code with `weight`; the stage
// ends with the step's result.
template <class F>
HRESULT inStage(IProgressReportCallback* sink, float weight, F step)
{
    // The sink may be null, in which case the step runs without progress and without a cancel
    // check.
    if (sink)
        sink->BeginStage(kTexturingJobStage, weight);
    HRESULT hr = step();
    // A step that finished although the user cancelled is turned into E_ABORT, so the caller's
    // failure check skips the steps after it. A step that failed by itself keeps its own code.
    if (SUCCEEDED(hr) && sink && sink->IsCancelled())
        hr = E_ABORT;
    if (sink)
        sink->EndStage(hr, nullptr);
    return hr;
}

// One texturing run over one model. It holds references to all it needs, because it may wait in
// the processing queue long after the command that made it has returned.
class TexturingJobTask final : public ComObject<TexturingJobTask, ITask> {
public:
    // Checks the services that the later steps use without a check of their own. The views and the
    // shell are not required here, as the job does not touch them.
    HRESULT init(const AppServices& services, IUnknown* sceneTarget, IPropertySet* settings, IModelDocument* model,
                 const TexturingParams& params, bool forceUnwrap)
    {
        if (!services.queues || !services.events || !services.settings || !services.project || !services.stores ||
            !services.components || !sceneTarget || !settings || !model)
            return E_INVALIDARG;
        forceUnwrap_ = forceUnwrap;
        services_ = services;
        model_.retain(model);
        sceneTarget_.retain(sceneTarget);
        settings_.retain(settings);
        params_ = params;
        return S_OK;
    }
    // Progress goes to the sink that the queues hand out; both arguments are ignored. The outer
    // stage is closed with the result of the run, whether it succeeded or failed.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        Holder<IProgressReportCallback> sink;
        (void)services_.queues->getProgressSink(sink.put());
        if (sink)
            sink->BeginStage(kTexturingJobStage, 1.0f);
        const HRESULT hr = answerOutOfMemory([&] { return run(sink.get()); });
        if (sink)
            sink->EndStage(hr, nullptr);
        // Even a failed job may have unwrapped the model already.
        if (!services_.project->isProjectModified())
            (void)services_.project->markProjectModified(true);
        return hr;
    }

private:
    friend class ComObject<TexturingJobTask, ITask>;
    ~TexturingJobTask() override = default;

    // The three steps in order, each starting only if the one before succeeded. A failure leaves
    // what earlier steps wrote to the model in place, and the scene is then not told.
    HRESULT run(IProgressReportCallback* sink)
    {
        Holder<IReconstruction> reconstruction;
        VM_RETURN_IF_FAILED(model_->getReconstruction(reconstruction.put()));
        if (!reconstruction)
            return E_UNEXPECTED;
        VM_RETURN_IF_FAILED(prepareGpuDevices());
        const std::int32_t mode = params_.texturingStyle;
        // Checked before the unwrap, so an unsupported style fails while the model is still
        // untouched.
        if (mode != 1 && mode != 2)
            return E_FAIL;
        // Read from the job's own property set, not from params_.flags, so these two values decide
        // here whether the recolouring step runs and how it fills in.
        const bool recolour = settings_->GetBool(u"MvsGeometryTexturingDoRecolor", true);
        const bool fillIn = settings_->GetBool(u"MvsGeometryTexturingDoFillIn", true);
        // The weights also choose the steps: a share of 0 skips one. A model without coordinates
        // and with recolouring on gets 0.2, 0.7 and 0.1, so all three run.
        const TexturingJobWeights weights = texturingJobWeights(modelHasTextureCoordinates(model_.get()), forceUnwrap_,
                                                                recolour);

        if (weights.unwrap > 0.0f)
            VM_RETURN_IF_FAILED(inStage(sink, weights.unwrap, [&] {
                // Inside the lambda the macro returns from the lambda alone, so inStage still
                // closes the stage before the failure reaches run.
                Holder<ITask> unwrap;
                VM_RETURN_IF_FAILED(readUnwrapSettings(services_, settings_.get(), model_.get(), unwrap.put()));
                return unwrap->Invoke(0, sink);
            }));
        // The style is stored after texturing succeeded. It must come after the unwrap, which sets
        // the style to checkerboard on its own success.
        VM_RETURN_IF_FAILED(inStage(sink, weights.texturing, [&] {
            VM_RETURN_IF_FAILED(texture(reconstruction.get(), sink));
            return model_->setTexturingStyle(static_cast<std::uint32_t>(mode));
        }));
        // The render sample is rebuilt last because recolouring changes the vertex colours it is
        // made after.
        if (weights.recolour > 0.0f)
            VM_RETURN_IF_FAILED(inStage(sink, weights.recolour, [&] {
                VM_RETURN_IF_FAILED(recolourTexturedModel(fillIn ? 1 : 0, reconstruction.get(), sink));
                return model_->rebuildRenderSample();
            }));

        // Nothing from here on changes the result: a model that no component contains is textured
        // all the same, and failed commands are passed over.
        Holder<IComponentEntry> holder;
        if (SUCCEEDED(services_.components->findComponentContaining(model_.get(), holder.put())) && holder) {
            // Without a main window the broadcast has nobody to tell; the
            // job is done all the same.
            void* pair[2] = {holder.get(), model_.get()};
            // The pair lies on the stack and its pointers are borrowed; holder and model_ keep
            // both objects alive during the call.
            services_.events->broadcastAppEvent(kAppEventModelChanged, pair);
            Holder<IUndoableCommand> hide;
            if (SUCCEEDED(createShowHidePointCloudCommand(hide.put(), services_.components.get(), false)))
                (void)services_.queues->postMainTask(hide.get());
            Holder<IUndoableCommand> show;
            if (SUCCEEDED(createShowSceneModelCommand(show.put(), services_.components.get(), holder.get(),
                                                      model_.get(), true)))
                (void)services_.queues->postMainTask(show.get());
        }
        return S_OK;
    }

    // The photographs, cameras and tie points of the model's component
    // handed to the texturing driver.
    HRESULT texture(IReconstruction* reconstruction, IProgressReportCallback* sink)
    {
        GUID componentId{};
        model_->getComponentId(&componentId);
        Holder<IComponentEntry> entry;
        VM_RETURN_IF_FAILED(services_.components->findComponentEntryById(componentId, entry.put()));
        Holder<IComponent> component;
        VM_RETURN_IF_FAILED(entry->getComponent(component.put()));
        ISfmPipeline* frontEnd = services_.stores->sfmPipeline();
        if (!component || !frontEnd)
            return E_UNEXPECTED;
        // The inputs live on this stack frame and are lent to the driver as raw pointers, so they
        // must outlast the call below. One provider fills two of the driver's parameters.
        ComponentImageInputs inputs;
        VM_RETURN_IF_FAILED(makeComponentImageInputs(frontEnd, component.get(), inputs));
        return texturingTask(params_, inputs.provider.get(), inputs.provider.get(), inputs.ranges.get(),
                             inputs.tiePoints.get(), reconstruction, sink);
    }

    bool forceUnwrap_ = false;
    AppServices services_;
    Holder<IModelDocument> model_;
    Holder<IUnknown> sceneTarget_;
    Holder<IPropertySet> settings_;
    TexturingParams params_{};
};

// The scene the shown model goes to: the render scene, else the views
// that will have one.
IUnknown* sceneTargetOf(ISceneViews* views)
{
    // The pointer is borrowed from the views. Null views give null, which the init of the job
    // refuses with E_INVALIDARG.
    if (!views)
        return nullptr;
    if (IRenderScene* scene = views->renderScene())
        return scene;
    return views;
}

} // namespace

// Each set of shares adds up to 1, so the inner stages fill the outer one. A forced unwrap without
// recolouring gives 0.2 + 0.8 + 0.0.
TexturingJobWeights texturingJobWeights(bool hasTextureCoordinates, bool forceUnwrap, bool recolour)
{
    if (hasTextureCoordinates && !forceUnwrap)
        return recolour ? TexturingJobWeights{0.0f, 0.9f, 0.1f} : TexturingJobWeights{0.0f, 1.0f, 0.0f};
    return recolour ? TexturingJobWeights{0.2f, 0.7f, 0.1f} : TexturingJobWeights{0.2f, 0.8f, 0.0f};
}

// One part with a texture map is enough: with three parts of which one is mapped the answer is
// true, and the job then unwraps only when forced. A null model or unreadable geometry counts as
// having none.
bool modelHasTextureCoordinates(IModelDocument* model)
{
    Holder<IReconstruction> reconstruction;
    if (!model || FAILED(model->getReconstruction(reconstruction.put())) || !reconstruction)
        return false;
    for (std::uint32_t i = 0; i < reconstruction->getModelCount(); ++i) {
        Holder<IModelObject> part;
        // A part that cannot be read is passed over instead of ending the search.
        if (SUCCEEDED(reconstruction->getModel(i, part.put())) && part && part->hasTextureMap())
            return true;
    }
    return false;
}

// Fills a local record and copies it to `out` at the very end, so a failure leaves the caller's
// value as it was.
HRESULT readTexturingParams(const AppServices& services, IPropertySet* settings, IModelDocument* model,
                            TexturingParams& out)
{
    if (!services.queues || !services.components || !services.views || !settings || !model)
        return E_INVALIDARG;
    GUID componentId{};
    model->getComponentId(&componentId);
    Holder<IComponentEntry> entry;
    VM_RETURN_IF_FAILED(services.components->findComponentEntryById(componentId, entry.put()));
    Holder<IComponent> component;
    VM_RETURN_IF_FAILED(entry->getComponent(component.put()));
    Holder<IReconstruction> reconstruction;
    VM_RETURN_IF_FAILED(model->getReconstruction(reconstruction.put()));
    // A model without a reconstruction is read as having 0 parts; it is the job that later fails
    // on it.
    const std::uint32_t parts = reconstruction ? reconstruction->getModelCount() : 0;
    Holder<IProgressReportCallback> sink;
    (void)services.queues->getProgressSink(sink.put());
    TextureExportSettings record{};
    VM_RETURN_IF_FAILED(
        readTextureExportSettings(settings, component.get(), parts, services.views->renderScene(), sink.get(), record));
    TexturingParams params{};
    params.exportAtlasDownscale = record.atlasDownscale;
    params.colouring = record.colouring;
    params.texturingType = settings->GetInt32(u"MvsColoringTexturingType", 1);
    params.texturingStyle = settings->GetInt32(u"MvsColoringTexturingStyle", 2);
    // The budget is cut to whole GiB: 5.9 becomes 5 and 0.5 becomes 0. Zero and negative values
    // give 0 before the cast, since converting a negative float such as -1 to unsigned is
    // undefined.
    params.memoryGiBCount = record.memoryBudgetGiB > 0.0f ? static_cast<std::uint32_t>(record.memoryBudgetGiB) : 0u;
    // Moves bit 1 and bit 2 of the record to the texturing flags and drops the others; a record
    // value of 3 sets both fill-in and recolour.
    params.flags = ((record.flags & 1u) ? kTexturingFillIn : 0u) | ((record.flags & 2u) ? kTexturingRecolour : 0u);
    out = params;
    return S_OK;
}

HRESULT createTexturingJobTask(ITask** out, const AppServices& services, IUnknown* sceneTarget, IPropertySet* settings,
                               IModelDocument* model, const TexturingParams& params, bool forceUnwrap)
{
    return createObject<ITask, TexturingJobTask>(out, services, sceneTarget, settings, model, params, forceUnwrap);
}

HRESULT createBatchTexturingJob(ITask** out, const AppServices& services, IModelDocument* model,
                                const TexturingParams& params)
{
    return createModelPanelTexturingJob(out, services, model, params, false);
}

HRESULT createUnwrapPanelTexturingJob(ITask** out, const AppServices& services, IModelDocument* model,
                                      const TexturingParams& params)
{
    return createModelPanelTexturingJob(out, services, model, params, true);
}

// Settings and views are checked here because they are dereferenced to build the arguments, before
// the job's init can look at them.
HRESULT createModelPanelTexturingJob(ITask** out, const AppServices& services, IModelDocument* model,
                                     const TexturingParams& params, bool forceUnwrap)
{
    if (!services.settings || !services.views)
        return E_INVALIDARG;
    return createTexturingJobTask(out, services, sceneTargetOf(services.views.get()), services.settings->userSettings(),
                                  model, params, forceUnwrap);
}

// `out` is cleared first and filled last, so a caller sees either null or a copy with both limits
// set.
HRESULT createTexturingLimitSettings(IPropertySet* store, std::uint32_t count, std::uint32_t side, IPropertySet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!store)
        return E_INVALIDARG;
    Holder<IPropertySet> copy;
    VM_RETURN_IF_FAILED(clonePropertySet(store, copy.put()));
    // Keeps the casts below from turning negative: 0xFFFFFFFF is stored as 2147483647, not as -1.
    constexpr std::uint32_t kLargest = 0x7FFFFFFF;
    VM_RETURN_IF_FAILED(copy->SetInt32(u"unwrapMaxTexResolution", std::int32_t(std::min(side, kLargest))));
    VM_RETURN_IF_FAILED(copy->SetInt32(u"unwrapMaximalTexCount", std::int32_t(std::min(count, kLargest))));
    *out = copy.detach();
    return S_OK;
}

// The limited copy is used twice: for the parameters and as the job's own settings, from which the
// forced unwrap reads its limits. Passing the user's store to the job instead would lose them.
HRESULT retextureWithinLimits(const AppServices& services, std::uint32_t count, std::uint32_t side,
                              IModelDocument* model, IProgressReportCallback* sink)
{
    if (!services.settings || !services.views || !model)
        return E_INVALIDARG;
    Holder<IPropertySet> settings;
    VM_RETURN_IF_FAILED(createTexturingLimitSettings(services.settings->userSettings(), count, side, settings.put()));
    TexturingParams params{};
    VM_RETURN_IF_FAILED(readTexturingParams(services, settings.get(), model, params));
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createTexturingJobTask(task.put(), services, sceneTargetOf(services.views.get()),
                                               settings.get(), model, params, true));
    return task->Invoke(0, sink);
}

// Folds other success codes, such as S_FALSE, into S_OK; failures pass unchanged.
HRESULT checkTexturingGpu(IAppShell* shell)
{
    if (!shell)
        return E_INVALIDARG;
    const HRESULT verdict = checkGpuRequirements(shell->uiServices());
    return FAILED(verdict) ? verdict : S_OK;
}

HRESULT textureModel(bool ask, const AppServices& services, IModelDocument* model, ITask** batchJob)
{
    if (!services.queues || !services.settings || !services.components || !services.shell)
        return E_INVALIDARG;
    const HRESULT verdict = checkTexturingGpu(services.shell.get());
    if (FAILED(verdict))
        return batchJob ? verdict : S_OK;
    Holder<IModelDocument> target(model);
    if (!target) {
        const HRESULT found = findActiveModelDocument(services.components.get(), target.put());
        // A lookup that succeeds without finding a model is a failure too, answered with E_FAIL.
        if (FAILED(found) || !target) {
            (void)showMessageBoxKind(services, kModelNotSelectedText, kModelNotSelectedCaption, kBoxClose, 240);
            return FAILED(found) ? found : E_FAIL;
        }
    }
    IPropertySet* settings = services.settings->userSettings();
    if (!settings)
        return E_UNEXPECTED;
    TexturingParams params{};
    // Read before the question below, so settings that cannot be read end the command without
    // asking the user anything.
    VM_RETURN_IF_FAILED(readTexturingParams(services, settings, target.get(), params));
    bool unwrap = false;
    const std::uint32_t state = target->getTexturingStyle();
    // When no question is asked `unwrap` stays false and existing coordinates are kept. A model
    // without coordinates needs no question, as the job unwraps it anyway.
    if (ask && modelHasTextureCoordinates(target.get()) && state != 3 && state != 4) {
        const std::int32_t answer = showMessageBoxKind(services, kAlreadyTexturedText, kAlreadyTexturedCaption,
                                                       kBoxYesNoCancel | kBoxDontShowAgain, 310);
        if (answer == kAnswerYes)
            unwrap = true;
        else if (answer != kAnswerNo)
            return S_OK;
    }
    Holder<ITask> job;
    VM_RETURN_IF_FAILED(createModelPanelTexturingJob(job.put(), services, target.get(), params, unwrap));
    // The reference passes to the caller, who must release it; nothing is queued in this case.
    if (batchJob) {
        *batchJob = job.detach();
        return S_OK;
    }
    return services.queues->postProcessingTask(job.get());
}

HRESULT textureModelAsking(const AppServices& services) { return textureModel(true, services, nullptr); }

HRESULT startTexturing(const AppServices& services, IModelDocument* model)
{
    return textureModel(false, services, model);
}

// The job is set whenever textureModel succeeds here: with `ask` false there is no cancelled
// question, and with a job pointer given a failed GPU check returns its failure instead of S_OK.
HRESULT runBatchTexturing(const AppServices& services, IModelDocument* model)
{
    Holder<ITask> job;
    VM_RETURN_IF_FAILED(textureModel(false, services, model, job.put()));
    return job->Invoke(0, nullptr);
}

} // namespace vm
