/*
 * Turns unwrap settings into a job that gives a model new texture coordinates, with a newer and a
 * legacy algorithm behind the same task interface. Both jobs share a base that refreshes the
 * model's statistics, builds the texel-size field, stores the resulting figures and tells the
 * application. The order matters: the statistics feed the chart parameters, these feed the unwrap,
 * and the model's figures are written after the unwrap has succeeded. The entry functions at the
 * end convert lengths to model units, choose the algorithm and post the job or hand it back.
 */
#include "applications/app/jobs/model/unwrap_job.h"

#include "applications/app/context/app_services.h"
#include "applications/app/jobs/common/delete_commands.h"
#include "applications/app/jobs/model/model_scene_commands.h"
#include "applications/app/jobs/model/model_small_tasks.h"
#include "applications/app/jobs/model/model_tool_job.h"
#include "applications/app/jobs/model/unwrap_runs.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/imaging/camera/camera_image_source.h"
#include "applications/imaging/camera/component_cameras.h"
#include "applications/texturing/unwrap/legacy_unwrap.h"
#include "applications/texturing/unwrap/model_camera_set.h"

#include <string>

namespace vm {
namespace {

// String id of the error that startUnwrap reports when there is no model to work on.
constexpr std::uint32_t kModelNotSelected = 7100;

// Copies char by char without decoding UTF-8, so the text has to be ASCII to come out right.
std::u16string widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// What both jobs have in common. The derived init fills the services, settings and model; prepare
// must run before the other steps, which rely on reconstruction_ and figures_.
class UnwrapJobBase {
protected:
    // Brings the model's statistics up to date if needed and takes the figures from the model
    // afterwards. Reading them earlier would give the values from before the refresh.
    HRESULT prepare(IProgressReportCallback* sink)
    {
        VM_RETURN_IF_FAILED(model_->getReconstruction(reconstruction_.put()));
        if (!reconstruction_)
            return E_UNEXPECTED;
        if (!statisticsFresh()) {
            Holder<ITask> statistics;
            VM_RETURN_IF_FAILED(
                createUnwrapStatisticsTask(statistics.put(), services_, model_.get(), settings_.largeTriangleFactor));
            VM_RETURN_IF_FAILED(statistics->Invoke(0, sink));
        }
        figures_ = {model_->getUnwrappedArea(), model_->getAverageEdgeLength(), model_->getMinimalTexelSize()};
        return S_OK;
    }

    // The services the base uses without further checks. The settings stores are missing from the
    // list because the jobs carry their own copy of the values.
    static bool usable(const AppServices& services)
    {
        return services.queues && services.events && services.project && services.stores && services.components;
    }

    // A figure of 0 counts as not yet computed. The removal threshold must equal the setting
    // exactly: statistics made with a factor of 10 are computed again when the setting is 5.
    bool statisticsFresh()
    {
        return model_->getUnwrappedArea() != 0.0 && model_->getAverageEdgeLength() != 0.0 &&
               model_->getMinimalTexelSize() != 0.0 &&
               model_->getUnwrapLargeTriangleRemovalThr() == settings_.largeTriangleFactor;
    }

    // Records how the unwrap was made. The checkerboard style marks the model as unwrapped but not
    // textured; the texturing job replaces it later. The first failing setter ends the sequence,
    // with the earlier values already written.
    HRESULT storeFigures(double texelSize, double utilization)
    {
        VM_RETURN_IF_FAILED(model_->setUnwrappingStyle(settings_.style));
        VM_RETURN_IF_FAILED(model_->setChartsGutterSize(settings_.gutter));
        VM_RETURN_IF_FAILED(model_->setTexelSize(texelSize));
        VM_RETURN_IF_FAILED(model_->setTexturesUtilization(utilization));
        VM_RETURN_IF_FAILED(model_->setTexturingStyle(kTexturingStyleCheckerboard));
        // The bounds stored are those derived from settings and figures together, the same
        // calculation the unwrap used, rather than the raw settings.
        if (settings_.style == UWS_ADAPTIVE_TEXEL_SIZE) {
            const UnwrapParameters p = unwrapChartParameters(settings_, figures_);
            VM_RETURN_IF_FAILED(model_->setMinimalAdaptiveTexelSize(p.minTexelSize));
            VM_RETURN_IF_FAILED(model_->setMaximalAdaptiveTexelSize(p.maxTexelSize));
        }
        return S_OK;
    }

    // The adaptive style's texel-size field over the model's component.
    HRESULT adaptiveField(ITexelSizeField** out)
    {
        GUID componentId{};
        model_->getComponentId(&componentId);
        Holder<IComponentEntry> entry;
        VM_RETURN_IF_FAILED(services_.components->findComponentEntryById(componentId, entry.put()));
        Holder<IComponent> component;
        VM_RETURN_IF_FAILED(entry->getComponent(component.put()));
        // The component can be null even after a successful call, and the pipeline may be absent;
        // both are needed for the cameras below.
        if (!component || !services_.stores->sfmPipeline())
            return E_FAIL;
        Holder<IComponentCameras> cameras;
        VM_RETURN_IF_FAILED(component.queryTo(cameras));
        Holder<ICameraImageSource> source;
        VM_RETURN_IF_FAILED(
            createCameraImageSource(source.put(), nullptr, services_.stores->sfmPipeline(), cameras.get()));
        // Relates the component's space to the model's, which the camera set needs because the
        // texel sizes are measured on the model.
        SimilarityTransform similarity{};
        VM_RETURN_IF_FAILED(componentToModelSimilarity(reconstruction_.get(), component.get(), &similarity));
        Holder<IModelCameraSet> cameraSet;
        VM_RETURN_IF_FAILED(createModelCameraSet(cameraSet.put(), source.get(), &similarity));
        const UnwrapParameters p = unwrapChartParameters(settings_, figures_);
        return createUnwrapTexelField(reconstruction_.get(), component.get(), cameraSet.get(), p.maxTexelSize, out);
    }

    // Called after everything is stored, since listeners may read the model at once. Failures are
    // ignored, and the project is marked modified even if no component contains the model.
    void announce()
    {
        Holder<IComponentEntry> entry;
        if (SUCCEEDED(services_.components->findComponentContaining(model_.get(), entry.put())) && entry) {
            void* pair[2] = {entry.get(), model_.get()};
            services_.events->broadcastAppEvent(kAppEventModelChanged, pair);
            Holder<IUndoableCommand> show;
            if (SUCCEEDED(createShowSceneModelCommand(show.put(), services_.components.get(), entry.get(), model_.get(),
                                                      true)))
                (void)services_.queues->postMainTask(show.get());
        }
        (void)services_.project->markProjectModified(true);
    }

    AppServices services_;
    UnwrapSettings settings_;
    Holder<IModelDocument> model_;
    // Null until prepare has run.
    Holder<IReconstruction> reconstruction_;
    // A snapshot taken by prepare: unwrapped area, average edge length and minimal texel size, in
    // that order.
    UnwrapModelFigures figures_{};
};

class UnwrapJob final : public ComObject<UnwrapJob, ITask>, UnwrapJobBase {
public:
    // Settings are copied, so changes made while the job waits in the queue do not reach it.
    HRESULT init(const AppServices& services, const UnwrapSettings& settings, IModelDocument* model)
    {
        if (!usable(services) || !model)
            return E_INVALIDARG;
        services_ = services;
        settings_ = settings;
        model_.retain(model);
        return S_OK;
    }
    // The sink comes from the queues, not from the argument. A cancel noticed after a successful
    // run still gives E_ABORT, although the model may already hold the new unwrap.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        Holder<IProgressReportCallback> sink;
        (void)services_.queues->getProgressSink(sink.put());
        if (sink)
            sink->BeginStage(kUnwrapJobStage, 1.0f);
        HRESULT hr = answerOutOfMemory([&] { return run(sink.get()); });
        if (SUCCEEDED(hr) && sink && sink->IsCancelled())
            hr = E_ABORT;
        if (sink)
            sink->EndStage(hr, nullptr);
        return hr;
    }

private:
    friend class ComObject<UnwrapJob, ITask>;
    ~UnwrapJob() override = default;

    HRESULT run(IProgressReportCallback* sink)
    {
        VM_RETURN_IF_FAILED(prepare(sink));
        if (sink)
            (void)sink->ReportProgress(1, 10);
        // Stays null for the other styles, so runUnwrapStyle gets a field in the adaptive case
        // alone.
        Holder<ITexelSizeField> field;
        if (settings_.style == UWS_ADAPTIVE_TEXEL_SIZE)
            VM_RETURN_IF_FAILED(adaptiveField(field.put()));
        if (sink)
            sink->BeginStage(kUnwrapStyleStage, 0.8f);
        UnwrapRunResult result;
        // The result is kept instead of returned at once, so that the inner stage is closed on
        // failure too.
        const HRESULT hr = runUnwrapStyle(settings_, figures_, reconstruction_.get(), field.get(), sink, &result);
        if (sink)
            sink->EndStage(hr, nullptr);
        VM_RETURN_IF_FAILED(hr);
        // With a maximal texture count the run itself picks the page side, so the pages must take
        // it from the layout; the other styles use the side from the settings.
        const std::uint32_t side = settings_.style == UWS_MAXIMAL_TEXTURE_COUNT ? result.layout.side
                                                                                : settings_.maxTextureSide;
        VM_RETURN_IF_FAILED(storeCheckerboardPages(reconstruction_.get(), side, result.textures));
        VM_RETURN_IF_FAILED(storeFigures(result.texelSize, result.fills.meanCoveredFill));
        announce();
        return S_OK;
    }
};

// Lets runLegacyUnwrapAttempts try one page side and texel size after another on the same model
// and learn how many pages each try needs.
class LegacyAttempts final : public ILegacyUnwrapAttempt {
public:
    LegacyAttempts(const UnwrapParameters& base, IReconstruction* model, IProgressReportCallback* sink)
        : base_(base), model_(model), sink_(sink)
    {
    }
    HRESULT attempt(std::uint32_t side, double texelSize, std::uint32_t* textures) override
    {
        // Each try starts from a fresh copy of the base parameters. The adaptive values are
        // cleared because a try has one texel size for the whole model.
        UnwrapParameters p = base_;
        p.textureSide = side;
        p.texelSize = static_cast<float>(texelSize);
        p.minTexelSize = 0.0f;
        p.maxTexelSize = 0.0f;
        p.adaptiveTexelSize = false;
        VM_RETURN_IF_FAILED(unwrapLegacyFromParameters(p, model_, nullptr, sink_, &result));
        *textures = result.pageCount;
        return S_OK;
    }
    bool cancelRequested() override { return sink_ && sink_->IsCancelled(); }

    // Overwritten by each try; unwrapByStyle reads the covered share from it after the last one.
    LegacyUnwrapResult result{};

private:
    UnwrapParameters base_;
    // Borrowed, like the sink: the object lives on the stack of unwrapByStyle, whose caller holds
    // both.
    IReconstruction* model_;
    IProgressReportCallback* sink_;
};

class LegacyUnwrapJob final : public ComObject<LegacyUnwrapJob, ITask>, UnwrapJobBase {
public:
    HRESULT init(const AppServices& services, const UnwrapSettings& settings, IModelDocument* model)
    {
        if (!usable(services) || !model)
            return E_INVALIDARG;
        services_ = services;
        settings_ = settings;
        model_.retain(model);
        return S_OK;
    }
    // Opens no stage of its own; run opens one or two side by side, depending on the statistics.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        Holder<IProgressReportCallback> sink;
        (void)services_.queues->getProgressSink(sink.put());
        return answerOutOfMemory([&] { return run(sink.get()); });
    }

private:
    friend class ComObject<LegacyUnwrapJob, ITask>;
    ~LegacyUnwrapJob() override = default;

    HRESULT run(IProgressReportCallback* sink)
    {
        float weight = 1.0f;
        // Fetched ahead of prepare so that a model without geometry fails before a stage is
        // opened.
        VM_RETURN_IF_FAILED(model_->getReconstruction(reconstruction_.put()));
        if (!reconstruction_)
            return E_UNEXPECTED;
        // Stale statistics get a stage of 0.3 and leave 0.7 for the unwrap; fresh ones leave it
        // the full 1.0.
        if (!statisticsFresh()) {
            if (sink)
                sink->BeginStage(kUnwrapStyleStage, 0.3f);
            HRESULT hr = prepare(sink);
            if (SUCCEEDED(hr) && sink && sink->IsCancelled())
                hr = E_ABORT;
            if (sink)
                sink->EndStage(hr, nullptr);
            VM_RETURN_IF_FAILED(hr);
            weight = 0.7f;
        } else {
            // The statistics are fresh here, so this only reads the figures and needs no stage.
            VM_RETURN_IF_FAILED(prepare(sink));
        }
        if (sink)
            sink->BeginStage(kUnwrapStyleStage, weight);
        double texel = 0.0;
        double utilization = 0.0;
        HRESULT hr = unwrapByStyle(sink, &texel, &utilization);
        // A cancel seen here returns before storeFigures and announce, so the model's figures are
        // not updated.
        if (SUCCEEDED(hr) && sink && sink->IsCancelled())
            hr = E_ABORT;
        if (sink)
            sink->EndStage(hr, nullptr);
        VM_RETURN_IF_FAILED(hr);
        VM_RETURN_IF_FAILED(storeFigures(texel, utilization));
        announce();
        return S_OK;
    }

    // Unwraps by the chosen style and answers the texel size and the covered share of the pages
    // for storeFigures.
    HRESULT unwrapByStyle(IProgressReportCallback* sink, double* texel, double* utilization)
    {
        UnwrapParameters base = unwrapChartParameters(settings_, figures_);
        if (settings_.style == UWS_MAXIMAL_TEXTURE_COUNT) {
            LegacyAttempts attempts(base, reconstruction_.get(), sink);
            // The call needs a place for the side it settled on; the value is not used afterwards.
            std::uint32_t side = 0;
            VM_RETURN_IF_FAILED(runLegacyUnwrapAttempts(attempts, figures_.area, figures_.optimalTexelSize,
                                                        settings_.maxTextureSide, settings_.maxTextureCount, &side,
                                                        texel));
            *utilization = attempts.result.coveredTexelShare;
            return S_OK;
        }
        if (settings_.style != UWS_FIXED_TEXEL_SIZE && settings_.style != UWS_ADAPTIVE_TEXEL_SIZE)
            return E_INVALIDARG;
        Holder<ITexelSizeField> field;
        // The style picks which sizes count: a fixed size clears the bounds, the adaptive style
        // clears the single size and brings a field. The texel size answered for an adaptive
        // unwrap is therefore 0, with the bounds stored separately.
        if (settings_.style == UWS_FIXED_TEXEL_SIZE) {
            base.minTexelSize = 0.0f;
            base.maxTexelSize = 0.0f;
        } else {
            base.texelSize = 0.0f;
            VM_RETURN_IF_FAILED(adaptiveField(field.put()));
        }
        LegacyUnwrapResult result{};
        VM_RETURN_IF_FAILED(unwrapLegacyFromParameters(base, reconstruction_.get(), field.get(), sink, &result));
        *texel = base.texelSize;
        *utilization = result.coveredTexelShare;
        return S_OK;
    }
};

// The length is taken by value, so `out` may point to the same variable, as the calls in
// readUnwrapSettings do.
HRESULT toModelUnits(IModelDocument* model, double toolLength, double* out)
{
    return model->scaleLengthInverse(toolLength, out);
}

} // namespace

HRESULT createUnwrapJob(ITask** out, const AppServices& services, const UnwrapSettings& settings, IModelDocument* model)
{
    return createObject<ITask, UnwrapJob>(out, services, settings, model);
}

HRESULT createLegacyUnwrapJob(ITask** out, const AppServices& services, const UnwrapSettings& settings,
                              IModelDocument* model)
{
    return createObject<ITask, LegacyUnwrapJob>(out, services, settings, model);
}

// Answers with a finished job, not with the values read. The texturing job uses it for its unwrap
// step and invokes the result directly.
HRESULT readUnwrapSettings(const AppServices& services, IPropertySet* settings, IModelDocument* model, ITask** out)
{
    if (!services.queues || !services.settings || !settings || !model)
        return E_INVALIDARG;
    UnwrapSettings values;
    std::vector<std::string> notes;
    VM_RETURN_IF_FAILED(readUnwrapSettingValues(settings, &values, &notes));
    // Remarks from reading the settings go to the log; a failed write does not stop the unwrap.
    for (const std::string& note : notes)
        (void)services.queues->writeLogText(widen(note).c_str());
    // Only these three lengths depend on the model's scale; the other settings go to the job as
    // read.
    VM_RETURN_IF_FAILED(toModelUnits(model, values.fixedTexelSize, &values.fixedTexelSize));
    VM_RETURN_IF_FAILED(toModelUnits(model, values.minTexelSize, &values.minTexelSize));
    VM_RETURN_IF_FAILED(toModelUnits(model, values.maxTexelSize, &values.maxTexelSize));
    // The algorithm is chosen from the application's store, not from `settings`, so a private copy
    // with limits does not affect the choice. Without a store the newer algorithm is used.
    IPropertySet* application = services.settings->userSettings();
    const bool legacy = application && application->GetBool(u"unwrapUseLegacyUnwrapAlgorithm", false);
    return legacy ? createLegacyUnwrapJob(out, services, values, model) : createUnwrapJob(out, services, values, model);
}

// With `submit` the job is posted and `out` may be null; otherwise `out` is required and receives
// the reference.
HRESULT startUnwrap(const AppServices& services, IPropertySet* settings, IModelDocument* model, bool submit,
                    ITask** out)
{
    if (!services.queues || !services.components)
        return E_INVALIDARG;
    Holder<IModelDocument> target(model);
    if (!target) {
        const HRESULT found = findActiveModelDocument(services.components.get(), target.put());
        if (FAILED(found) || !target) {
            const HRESULT failure = FAILED(found) ? found : E_FAIL;
            Holder<IProgressReportCallback> sink;
            (void)services.queues->getProgressSink(sink.put());
            // No job exists yet to report this, so the error is sent from here and an unwrap stage
            // is opened and closed at once with the failure.
            if (sink) {
                (void)sink->ReportError(failure, stringIdArgument(kModelNotSelected), nullptr);
                sink->BeginStage(kUnwrapJobStage, 1.0f);
                sink->EndStage(failure, nullptr);
            }
            return failure;
        }
    }
    Holder<ITask> job;
    VM_RETURN_IF_FAILED(readUnwrapSettings(services, settings, target.get(), job.put()));
    if (!submit) {
        if (!out)
            return E_POINTER;
        *out = job.detach();
        return S_OK;
    }
    return services.queues->postProcessingTask(job.get());
}

} // namespace vm
