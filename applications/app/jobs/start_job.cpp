#include "applications/app/jobs/start_job.h"

#include "applications/app/context/per_component_job.h"
#include "applications/app/context/run_component_list.h"
#include "applications/app/jobs/alignment/align_task.h"
#include "applications/app/jobs/model/model_job.h"
#include "applications/app/jobs/model/texturing_job.h"
#include "applications/app/jobs/model/vertex_colouring_task.h"
#include "applications/core/tasks/job_command.h"
#include "applications/mvs/gpu/gpu_result_codes.h"

namespace vm {

namespace {

constexpr char16_t kAlignModeKey[] = u"StartAlignMode";
constexpr char16_t kBoxStyleKey[] = u"StartRecBoxStyle";
constexpr char16_t kRecModeKey[] = u"StartRecMode";
constexpr char16_t kColouringModeKey[] = u"StartColoringMode";
constexpr char16_t kSelectorKey[] = u"StartRecSelector";

constexpr float kAlignmentWeight = 0.3f;
constexpr float kPerComponentWeight = 0.7f;
constexpr float kRegionWeight = 0.01f;
constexpr float kColouringWeight = 0.2475f;
constexpr float kTexturingWeight = 0.2475f;
constexpr float kModelAndRestWeight = 0.99f;

// The full colouring, not the preview.
constexpr std::uint32_t kFullColouring = 0;

constexpr std::uint32_t kColourBit = 0x1;
constexpr std::uint32_t kTextureBit = 0x2;

// The entries' answers when their precondition refused the work (the
// entry has shown why).
bool refusedPrecondition(HRESULT hr) { return hr == kGpuNoDevice || hr == kGpuNoSufficientDevice; }

class StartEntryStep final : public ComObject<StartEntryStep, ITask> {
public:
    HRESULT init(StartStep step, const AppServices& run)
    {
        if (step == StartStep::Alignment || step == StartStep::Region)
            return E_INVALIDARG;
        if (!run.queues || !run.shell)
            return E_INVALIDARG;
        step_ = step;
        run_ = run;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // The entries post their work to the processing queue; posted from
        // this job's own run there, it runs at once, inside this step.
        const HRESULT hr = callEntry();
        return refusedPrecondition(hr) ? S_OK : hr;
    }

private:
    friend class ComObject<StartEntryStep, ITask>;
    ~StartEntryStep() override = default;

    HRESULT callEntry()
    {
        switch (step_) {
        case StartStep::PreviewModel:
            return startPreviewModel(run_);
        case StartStep::HighDetailModel:
            return startHighDetailModel(run_);
        case StartStep::VertexColouring:
            return startVertexColouring(run_, kFullColouring, nullptr);
        case StartStep::Texturing:
            // Never asks whether to unwrap an already textured model again.
            return startTexturing(run_, nullptr);
        case StartStep::NormalModel:
        default:
            return startNormalModel(run_);
        }
    }

    StartStep step_ = StartStep::NormalModel;
    AppServices run_;
};

class LandedStartJobBuilder final : public StartJobBuilder {
public:
    HRESULT createJob(std::uint32_t code, IUndoableCommand** out) override { return createJobCommand(out, code); }
    HRESULT createStep(StartStep step, std::int32_t preset, const AppServices& run, ITask** out) override
    {
        switch (step) {
        case StartStep::Alignment:
            return createAlignTask(out, preset, run);
        case StartStep::Region:
            return createRegionStepTask(out, run);
        default:
            return createStartEntryStep(out, step, run);
        }
    }
    HRESULT createPerComponentJob(IUndoableCommand* inner, std::uint32_t mode, const AppServices& run,
                                  IUndoableCommand** out) override
    {
        IComponentStore* list = run.components.get();
        if (list)
            list->AddRef();
        return createPerComponentJobWithMode(out, inner, mode, &list, run);
    }
    HRESULT addStep(IUndoableCommand* job, ITask* task, float weight) override { return addJobStep(job, task, weight); }
};

HRESULT addNewStep(StartJobBuilder& builder, IUndoableCommand* job, StartStep step, std::int32_t preset,
                   const AppServices& run, float weight)
{
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(builder.createStep(step, preset, run, task.put()));
    return builder.addStep(job, task.get(), weight);
}

HRESULT buildInnerJob(IUndoableCommand** out, const StartSettings& settings, const AppServices& run,
                      StartJobBuilder& builder)
{
    Holder<IUndoableCommand> inner;
    VM_RETURN_IF_FAILED(builder.createJob(0, inner.put()));
    if (settings.boxStyle == 0)
        VM_RETURN_IF_FAILED(addNewStep(builder, inner.get(), StartStep::Region, 0, run, kRegionWeight));
    const bool colour = (settings.colouringMode & kColourBit) != 0;
    const bool texture = (settings.colouringMode & kTextureBit) != 0;
    VM_RETURN_IF_FAILED(
        addNewStep(builder, inner.get(), startModelStep(settings.recMode), 0, run, startModelWeight(colour, texture)));
    if (colour)
        VM_RETURN_IF_FAILED(addNewStep(builder, inner.get(), StartStep::VertexColouring, 0, run, kColouringWeight));
    if (texture)
        VM_RETURN_IF_FAILED(addNewStep(builder, inner.get(), StartStep::Texturing, 0, run, kTexturingWeight));
    *out = inner.detach();
    return S_OK;
}

} // namespace

StartSettings readStartSettings(IPropertySet* settings)
{
    StartSettings read;
    if (!settings)
        return read;
    read.alignMode = settings->GetUInt32(kAlignModeKey, read.alignMode);
    read.boxStyle = settings->GetUInt32(kBoxStyleKey, read.boxStyle);
    read.recMode = settings->GetUInt32(kRecModeKey, read.recMode);
    read.colouringMode = settings->GetUInt32(kColouringModeKey, read.colouringMode);
    read.selector = settings->GetUInt32(kSelectorKey, read.selector);
    return read;
}

StartStep startModelStep(std::uint32_t recMode)
{
    switch (recMode) {
    case 0:
        return StartStep::PreviewModel;
    case 2:
        return StartStep::HighDetailModel;
    default:
        return StartStep::NormalModel;
    }
}

float startModelWeight(bool colour, bool texture)
{
    float weight = kModelAndRestWeight;
    if (texture)
        weight -= kTexturingWeight;
    if (colour)
        weight -= kColouringWeight;
    return weight;
}

HRESULT createStartEntryStep(ITask** out, StartStep step, const AppServices& run)
{
    return createObject<ITask, StartEntryStep>(out, step, run);
}

HRESULT buildStartJob(IUndoableCommand** out, const StartSettings& settings, const AppServices& run,
                      StartJobBuilder& builder)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IUndoableCommand> outer;
    VM_RETURN_IF_FAILED(builder.createJob(kStartJobCode, outer.put()));
    VM_RETURN_IF_FAILED(addNewStep(builder, outer.get(), StartStep::Alignment,
                                   static_cast<std::int32_t>(settings.alignMode), run, kAlignmentWeight));
    Holder<IUndoableCommand> inner;
    VM_RETURN_IF_FAILED(buildInnerJob(inner.put(), settings, run, builder));
    Holder<IUndoableCommand> perComponent;
    VM_RETURN_IF_FAILED(builder.createPerComponentJob(inner.get(), settings.selector, run, perComponent.put()));
    VM_RETURN_IF_FAILED(builder.addStep(outer.get(), perComponent.get(), kPerComponentWeight));
    *out = outer.detach();
    return S_OK;
}

HRESULT startReconstruction(const AppServices& services, StartJobBuilder& builder)
{
    if (!services.queues || !services.settings)
        return E_UNEXPECTED;
    const StartSettings settings = readStartSettings(services.settings->userSettings());
    Holder<IComponentStore> runList;
    VM_RETURN_IF_FAILED(createRunComponentList(runList.put(), services));
    Holder<IUndoableCommand> job;
    VM_RETURN_IF_FAILED(buildStartJob(job.put(), settings, runServices(services, runList.get()), builder));
    return services.queues->postProcessingTask(job.get());
}

HRESULT startReconstruction(const AppServices& services)
{
    LandedStartJobBuilder builder;
    return startReconstruction(services, builder);
}

} // namespace vm
