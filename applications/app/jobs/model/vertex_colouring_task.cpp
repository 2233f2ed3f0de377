/*
 * Colours a model's vertices on the processing queue, runs the one-step colour normalisation job,
 * and fills the point and triangle buffers for exports. A start function creates its task and
 * posts it. The colouring then resolves the model, gathers images and settings, calls
 * `colourModel`, rebuilds the display points, and last announces the change and posts the scene
 * commands. Colourings share one flag in the project's run state, which merges their title
 * refreshes. The buffer functions use none of this and work on the caller's arrays.
 */
#include "applications/app/jobs/model/vertex_colouring_task.h"

#include "applications/app/context/app_services.h"
#include "applications/app/context/context_run_state.h"
#include "applications/app/context/context_tasks.h"
#include "applications/app/jobs/common/delete_commands.h"
#include "applications/app/jobs/model/colouring_presets.h"
#include "applications/app/jobs/model/component_image_inputs.h"
#include "applications/app/jobs/model/model_job.h"
#include "applications/app/jobs/model/model_scene_commands.h"
#include "applications/app/jobs/model/model_tool_job.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/imaging/camera/camera_image_provider.h"
#include "applications/imaging/camera/camera_image_source.h"
#include "applications/imaging/camera/component_cameras.h"
#include "applications/mvs/colour/image_depth_ranges.h"
#include "applications/mvs/colour/model_colouring.h"
#include "applications/mvs/depthmaps/camera_tables.h"
#include "applications/mvs/depthmaps/point_visibility_lists.h"
#include "applications/mvs/model/model_calculation.h"

#include <atomic>
#include <cmath>

namespace vm {

namespace {

constexpr std::uint32_t kModelNotSelected = 7100;
constexpr std::uint32_t kExportStage = 0x4999;

// `init` checks and stores the inputs, `Invoke` wraps the work in a progress stage and handles the
// title, and `run` does the colouring.
class VertexColouringTask final : public ComObject<VertexColouringTask, ITask> {
public:
    HRESULT init(const AppServices& services, std::uint32_t mode, IModelDocument* model)
    {
        // The services that `Invoke` and `run` use without a further check are refused here when
        // missing. A null model is accepted, because `run` then looks up the active one.
        if (!services.queues || !services.events || !services.settings || !services.project || !services.stores ||
            !services.components || !services.views || mode > 1)
            return E_INVALIDARG;
        services_ = services;
        mode_ = mode;
        model_ = Holder<IModelDocument>(model);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // Progress goes to the sink of the queues, not to the callback passed in. The sink may be
        // missing, so each use of it is guarded.
        Holder<IProgressReportCallback> sink;
        (void)services_.queues->getProgressSink(sink.put());
        if (sink)
            sink->BeginStage(kVertexColouringStage, 1.0f);
        // `run` returns from many places. Calling it as one expression lets the stage end and the
        // title refresh follow on each of those paths, including failures.
        const HRESULT hr = answerOutOfMemory([&] { return run(sink.get()); });
        if (sink)
            sink->EndStage(hr, nullptr);
        // Colourings ending together post one title refresh.
        std::atomic<bool>& pending = services_.project->runState().titleRefreshPending;
        // `exchange` returns the old value, so just the task that turns the flag from false to
        // true posts the refresh. If three colourings end before the main thread gets to it, one
        // call is posted. The call clears the flag before it refreshes, so a colouring that ends
        // during the refresh posts a new one. If posting fails, the flag is cleared here, as
        // otherwise no later colouring would post again.
        if (!pending.exchange(true)) {
            Holder<IProjectState> project = services_.project;
            if (FAILED(postMainCall(*services_.queues.get(), [project]() {
                    project->runState().titleRefreshPending.store(false);
                    return project->refreshWindowTitle();
                })))
                pending.store(false);
        }
        return hr;
    }

private:
    friend class ComObject<VertexColouringTask, ITask>;
    ~VertexColouringTask() override = default;

    HRESULT run(IProgressReportCallback* sink)
    {
        // A local holder is used, so a model found here is not written back to `model_`.
        Holder<IModelDocument> model = model_;
        if (!model) {
            const HRESULT found = findActiveModelDocument(services_.components.get(), model.put());
            if (FAILED(found) || !model) {
                if (sink)
                    (void)sink->ReportError(found, stringIdArgument(kModelNotSelected), nullptr);
                return FAILED(found) ? found : E_FAIL;
            }
        }
        // The component is reached through the model's component id, which works the same for a
        // given model and for the active one.
        GUID componentId{};
        model->getComponentId(&componentId);
        Holder<IComponentEntry> entry;
        VM_RETURN_IF_FAILED(services_.components->findComponentEntryById(componentId, entry.put()));
        Holder<IComponent> component;
        VM_RETURN_IF_FAILED(entry->getComponent(component.put()));
        if (!component)
            return E_FAIL;
        Holder<IReconstruction> reconstruction;
        VM_RETURN_IF_FAILED(model->getReconstruction(reconstruction.put()));
        ISfmPipeline* frontEnd = services_.stores->sfmPipeline();
        IPropertySet* settings = services_.settings->userSettings();
        if (!frontEnd || !settings)
            return E_UNEXPECTED;
        // `colourModel` gets plain pointers into `inputs`, so this object has to stay alive until
        // that call returns.
        ComponentImageInputs inputs;
        VM_RETURN_IF_FAILED(makeComponentImageInputs(frontEnd, component.get(), inputs));
        ColouringParams params = defaultColouringParams();
        VM_RETURN_IF_FAILED(readColouringSettings(settings, component.get(), reconstruction->getModelCount(),
                                                  services_.views->renderScene(), sink, params));
        // Set after the settings are read, so the task's mode decides the preview flag whatever
        // the reading left in it.
        params.preview = static_cast<std::uint8_t>(mode_);
        // Just the full colouring (mode 0) prepares the devices; the preview skips this step and
        // cannot fail on it.
        if (mode_ == 0)
            VM_RETURN_IF_FAILED(prepareGpuDevices());

        // Two sub-stages split the outer stage opened by `Invoke`: 0.95 for the colouring and 0.05
        // for the display points, together 1.
        if (sink)
            sink->BeginStage(kVertexColouringStage, 0.95f);
        HRESULT hr = colourModel(params, inputs.provider.get(), inputs.ranges.get(), inputs.tiePoints.get(),
                                 reconstruction.get(), sink);
        if (sink)
            sink->EndStage(hr, nullptr);
        // Checked after `EndStage`, so a failed or cancelled colouring still closes its stage.
        // Returning here also leaves out the rebuild, the event and the scene commands.
        VM_RETURN_IF_FAILED(hr);
        // The model's display points take the new colours.
        if (sink)
            sink->BeginStage(kVertexColouringStage, 0.05f);
        hr = model->rebuildRenderSample();
        if (sink)
            sink->EndStage(hr, nullptr);
        VM_RETURN_IF_FAILED(hr);

        // The entry for the event is looked up again from the model itself. If no component holds
        // the model by now, the event is left out and the task still succeeds.
        Holder<IComponentEntry> holder;
        if (SUCCEEDED(services_.components->findComponentContaining(model.get(), holder.put())) && holder) {
            // Listeners get the entry first and the model second. The array is a local, so its
            // address is valid just for the duration of the broadcast.
            void* pair[2] = {holder.get(), model.get()};
            services_.events->broadcastAppEvent(kAppEventModelChanged, pair);
        }
        (void)services_.project->markProjectModified(true);
        // The colouring is already done at this point, so a scene command that cannot be created
        // or posted does not change the result. Hiding the points is posted before showing the
        // model.
        Holder<IUndoableCommand> hide;
        if (SUCCEEDED(createShowHidePointCloudCommand(hide.put(), services_.components.get(), false)))
            (void)services_.queues->postMainTask(hide.get());
        Holder<IUndoableCommand> show;
        if (SUCCEEDED(
                createShowSceneModelCommand(show.put(), services_.components.get(), entry.get(), model.get(), true)))
            (void)services_.queues->postMainTask(show.get());
        return hr;
    }

    AppServices services_;
    std::uint32_t mode_ = 0;
    Holder<IModelDocument> model_;
};

// Reports a single finished step under its own stage and touches no model or image.
class ColourNormalizationTask final : public ComObject<ColourNormalizationTask, ITask> {
public:
    HRESULT init(IAppQueues* queues)
    {
        if (!queues)
            return E_INVALIDARG;
        queues_.retain(queues);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        Holder<IProgressReportCallback> sink;
        (void)queues_->getProgressSink(sink.put());
        // Without a sink there is nothing to report, and the job counts as done.
        if (!sink)
            return S_OK;
        sink->BeginStage(kColourNormalizationStage, 1.0f);
        const HRESULT hr = sink->ReportProgress(1, 1);
        sink->EndStage(S_OK, nullptr);
        // A cancel request is passed on; another failure of the progress call is answered with
        // S_OK.
        return hr == E_ABORT ? hr : S_OK;
    }

private:
    friend class ComObject<ColourNormalizationTask, ITask>;
    ~ColourNormalizationTask() override = default;
    Holder<IAppQueues> queues_;
};

} // namespace

HRESULT createVertexColouringTask(ITask** out, const AppServices& services, std::uint32_t mode, IModelDocument* model)
{
    return createObject<ITask, VertexColouringTask>(out, services, mode, model);
}

HRESULT checkVertexColouringGpu(IAppShell* shell, std::uint32_t mode)
{
    // A missing shell is refused before the mode is looked at, so the preview needs one too.
    if (!shell)
        return E_INVALIDARG;
    if (mode != 0)
        return S_OK;
    const HRESULT verdict = checkGpuRequirements(shell->uiServices());
    // Success codes other than S_OK are folded into S_OK.
    return FAILED(verdict) ? verdict : S_OK;
}

HRESULT startVertexColouring(const AppServices& services, std::uint32_t mode, IModelDocument* model)
{
    VM_RETURN_IF_FAILED(checkVertexColouringGpu(services.shell.get(), mode));
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createVertexColouringTask(task.put(), services, mode, model));
    // `queues` needs no check here, because the task's `init` has already refused services without
    // it.
    return services.queues->postProcessingTask(task.get());
}

HRESULT createColourNormalizationTask(ITask** out, IAppQueues* queues)
{
    return createObject<ITask, ColourNormalizationTask>(out, queues);
}

HRESULT startColourNormalization(IAppQueues* queues)
{
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createColourNormalizationTask(task.put(), queues));
    // A null `queues` has already failed in the task's `init`, so it does not get this far.
    return queues->postProcessingTask(task.get());
}

std::uint8_t exportColourByte(float value)
{
    // Written as a negated comparison because a comparison with NaN is false, which sends NaN here
    // as well. Both limits must come before the cast: converting a float outside the byte's range
    // is undefined in C++. For example, -3 gives 0, 254.9 gives 254 and 300 gives 255.
    if (!(value > 0.0f))
        return 0;
    if (value >= 255.0f)
        return 255;
    return static_cast<std::uint8_t>(value);
}

HRESULT fillExportPoints(const float* positions, const float* colours, const double origin[3], std::uint64_t count,
                         IProgressReportCallback* progress, ExportPoint* out)
{
    // The arrays may be null when `count` is 0, but `origin` is read even then.
    if ((count && (!positions || !colours || !out)) || !origin)
        return E_INVALIDARG;
    if (progress)
        progress->BeginStage(kExportStage, 1.0f);
    const float shift[3] = {static_cast<float>(origin[0]), static_cast<float>(origin[1]),
                            static_cast<float>(origin[2])};
    // Rounds up, with at least one chunk so that an empty fill still reports 1 of 1. With
    // 5,000,000 points there are 2 chunks: the first ends at 4,194,304 and the second is cut to
    // 5,000,000 by the `min` below.
    const std::uint64_t chunks = count == 0 ? 1 : (count + kExportPointChunk - 1) / kExportPointChunk;
    HRESULT hr = S_OK;
    // A failing progress call ends the loop through `hr` instead of returning, so that `EndStage`
    // below still runs and receives the code.
    for (std::uint64_t chunk = 0; chunk < chunks && SUCCEEDED(hr); ++chunk) {
        const std::uint64_t end = std::min(count, (chunk + 1) * kExportPointChunk);
        for (std::uint64_t i = chunk * kExportPointChunk; i < end; ++i) {
            // Both inputs advance four floats per point, and the fourth float is not read. A
            // colour of (255, 128, 0) is packed as 0xFFFF8000.
            const float* p = positions + 4 * i;
            const float* c = colours + 4 * i;
            out[i] = ExportPoint{p[0] + shift[0], p[1] + shift[1], p[2] + shift[2],
                                 0xFF000000u | std::uint32_t(exportColourByte(c[0])) << 16 |
                                     std::uint32_t(exportColourByte(c[1])) << 8 | exportColourByte(c[2])};
        }
        if (progress)
            hr = progress->ReportProgress(static_cast<std::uint32_t>(chunk + 1), static_cast<std::uint32_t>(chunks));
    }
    if (progress)
        progress->EndStage(hr, nullptr);
    return hr;
}

HRESULT fillExportTriangles(const std::uint32_t* indices, std::uint64_t triangles, IProgressReportCallback* progress,
                            std::uint32_t* out)
{
    // A triangle takes 12 bytes. 357,913,941 of them make 4,294,967,292 bytes, just under 2^32,
    // and one more goes past it.
    if (triangles >= kExportTriangleLimit)
        return E_UNEXPECTED;
    if (triangles && (!indices || !out))
        return E_INVALIDARG;
    const std::uint64_t chunks = triangles == 0 ? 1 : (triangles + kExportTriangleChunk - 1) / kExportTriangleChunk;
    for (std::uint64_t chunk = 0; chunk < chunks; ++chunk) {
        const std::uint64_t end = std::min(triangles, (chunk + 1) * kExportTriangleChunk);
        for (std::uint64_t t = chunk * kExportTriangleChunk; t < end; ++t) {
            // (a, b, c) becomes (c, b, a), which reverses the winding. `out` must not be the same
            // array as `indices`, because out[3t] is written before indices[3t] is read.
            out[3 * t] = indices[3 * t + 2];
            out[3 * t + 1] = indices[3 * t + 1];
            out[3 * t + 2] = indices[3 * t];
        }
        // No stage is opened in this function, so a failing progress call can return at once.
        if (progress)
            VM_RETURN_IF_FAILED(
                progress->ReportProgress(static_cast<std::uint32_t>(chunk + 1), static_cast<std::uint32_t>(chunks)));
    }
    return S_OK;
}

} // namespace vm
