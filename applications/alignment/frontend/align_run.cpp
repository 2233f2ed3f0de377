// The align run and the ground-control re-run: each creates a fresh
// engine, feeds it, calls its stages in their fixed order inside weighted
// progress stages, and ends every stage it began with the result of the
// last call inside it. E_ABORT passes up unchanged. Both run their
// processing thread's random draws from a fresh thread's state, so a run
// draws the same whatever the thread ran before.
#include "applications/alignment/frontend/sfm_pipeline.h"

#include "applications/document/component/component.h"
#include "platform/runtime_random.h"

#include <chrono>
#include <cstring>
#include <mutex>

namespace vm {
namespace {

using Clock = std::chrono::steady_clock;

// The steady clock does not jump when the system time is set, so a duration cannot turn negative.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A run without a progress callback is allowed; this helper and endStage hold the null checks so
// that the stages need none. The weight is the share within the enclosing stage.
void beginStage(IProgressReportCallback* progress, std::uint32_t code, float weight)
{
    if (progress)
        progress->BeginStage(code, weight);
}

void endStage(IProgressReportCallback* progress, HRESULT result)
{
    if (progress)
        progress->EndStage(result, nullptr);
}

// A copy of the run components, so the engine is called without the lock.
HRESULT snapshot(SfmPipeline& frontEnd, InterfaceArray<IComponent>& out)
{
    // The guard covers the copying alone. The engine calls that follow can take long and may call
    // back into the front end.
    std::lock_guard<CriticalSection> guard(frontEnd.lock());
    const InterfaceArray<IComponent>& components = frontEnd.runComponents();
    // Sized first, then filled by index, so a component keeps the position that passRunComponents
    // later hands to the engine.
    VM_RETURN_IF_FAILED(out.reset(components.size()));
    for (std::uint64_t i = 0; i < components.size(); ++i)
        VM_RETURN_IF_FAILED(out.set(i, components[i]));
    return S_OK;
}

// Tells the engine which run component its cameras came from, using the array position as the
// component's number. It stops at the first failure, leaving the earlier components added.
HRESULT passRunComponents(const InterfaceArray<IComponent>& components, ISfmEngine* engine)
{
    for (std::uint64_t i = 0; i < components.size(); ++i)
        VM_RETURN_IF_FAILED(engine->addRunComponentCameras(static_cast<std::uint32_t>(i), components[i]));
    return S_OK;
}

// Imports the continued components and registers, in the order the
// engine's merge-first flag asks for.
HRESULT importAndRegister(const InterfaceArray<IComponent>& components, ISfmEngine* engine)
{
    HRESULT result = S_OK;
    // Null entries and components without the import flag are passed over; with none left, the
    // result stays S_OK and registration starts from the inputs alone.
    for (IComponent* component : components) {
        if (!component || !(component->getFlags() & kComponentImportMatches))
            continue;
        result = engine->importComponentMatches(component);
        // S_FALSE is a success code, so the FAILED test below would let it through unnoticed. It
        // selects the fallback of marking the component's cameras, whose own result then replaces
        // it.
        if (result == S_FALSE)
            result = engine->markComponentCameras(component);
        if (FAILED(result))
            return result;
    }
    if (engine->getMergeFirst()) {
        result = engine->runMatchingPass(false);
        if (SUCCEEDED(result))
            result = engine->registerImages();
    } else {
        result = engine->registerImages();
        // The flag is read a second time on purpose: it was false when this branch was taken, so
        // the matching pass follows only if the flag changed during registration.
        if (SUCCEEDED(result) && engine->getMergeFirst())
            result = engine->runMatchingPass(true);
    }
    return result;
}

// One log line per stage, in stage order, after the run's own lines.
void logStageTimes(IProgressReportCallback* progress, const StageTimes& times)
{
    if (!progress)
        return;
    for (std::uint32_t i = 0; i < kAlignmentStageCount; ++i) {
        const auto stage = static_cast<AlignmentStage>(i);
        (void)progress->Log(textArgument(kStageTimeLogFormat), alignmentStageName(stage), times.seconds(stage));
    }
}

} // namespace

HRESULT SfmPipeline::alignImages(IProgressReportCallback* progress)
{
    const RuntimeRandScope random(kRuntimeRandInitialState);
    AlignmentRunRecord record;
    // Zeroed as a whole, so fields that are not set below reach finishRun as 0.
    std::memset(&record, 0, sizeof record);
    Holder<IPropertySet> settings;
    Holder<IControlPointStore> controlPoints;
    {
        // The holders keep both stores alive for the whole run, even if a setter replaces them in
        // the front end meanwhile.
        std::lock_guard<CriticalSection> guard(lock_);
        settings = settings_;
        controlPoints = controlPoints_;
    }
    // Without a settings store the run uses preset 0 and does not restrict itself to merging.
    const std::uint32_t preset = settings ? settings->GetUInt32(u"activeSfmPresset", 0) : 0;
    record.preset = static_cast<std::int32_t>(preset);
    const bool mergeOnly = settings ? settings->GetBool(u"s228", false) : false;

    beginStage(progress, preset == 0 ? kStageAlignDefaultPreset : kStageAlignOtherPreset, 1.0f);
    const Clock::time_point start = Clock::now();
    runStages_.reset();
    StageScope loading(&runStages_, AlignmentStage::Loading);

    InterfaceArray<ISfmInput> inputs;
    InterfaceArray<IComponent> components;
    Holder<ISfmEngine> engine;
    // From here each step runs only if the ones before it succeeded. There is no early return, so
    // a failure still reaches the lines that close the stages below.
    HRESULT result = seam_->collectRunInputs(*this, mergeOnly, inputs);
    if (SUCCEEDED(result))
        result = snapshot(*this, components);
    // The engine is created for a fixed number of inputs, so they have to be collected before this
    // call.
    if (SUCCEEDED(result))
        result = seam_->createSfmEngine(engine.put(), static_cast<std::uint32_t>(inputs.size()), this, settings.get(),
                                        progress);
    // A success code without an object becomes a failure here, before the engine is dereferenced.
    if (SUCCEEDED(result) && !engine)
        result = E_FAIL;
    if (SUCCEEDED(result)) {
        {
            // The inner block ends the Detection timing as soon as feeding returns. The feeding
            // time in the record is measured from the run's start, so it also includes collecting
            // inputs and creating the engine.
            StageScope detection(&runStages_, AlignmentStage::Detection);
            result = seam_->feedInputs(this, engine.get(), static_cast<std::uint32_t>(inputs.size()), inputs.data(),
                                       progress);
        }
        record.feedingSeconds = secondsSince(start);
        if (SUCCEEDED(result))
            result = engine->loadAlignmentInputs();
        if (SUCCEEDED(result))
            result = passRunComponents(components, engine.get());
        if (SUCCEEDED(result))
            result = engine->warnConflictingGroupPriors();
        if (SUCCEEDED(result)) {
            result = engine->addAlignmentConstraints(controlPoints.get());
            // Both counts are taken whatever the call returned, so they are also set when
            // registration is skipped.
            record.controlPointCount = engine->getControlPointCount();
            record.distanceConstraintCount = engine->getDistanceConstraintCount();
            // S_FALSE: already one oriented component; nothing to register.
            if (result == S_OK) {
                // The two nested stages weigh 0.3 and 0.7 and together fill the outer stage of
                // 1.0.
                beginStage(progress, kStageImportAndRegister, 0.3f);
                result = importAndRegister(components, engine.get());
                endStage(progress, result);
                if (SUCCEEDED(result)) {
                    beginStage(progress, kStageFinalize, 0.7f);
                    result = engine->finalizeComponents();
                    endStage(progress, result);
                }
            }
        }
    }
    // Taken before finishRun, which receives the record, so the writing time is not part of it.
    record.runSeconds = secondsSince(start);
    // S_FALSE from the constraints passes this test too: the run is finished and kept although
    // nothing was registered.
    if (SUCCEEDED(result)) {
        StageScope writing(&runStages_, AlignmentStage::Writing);
        result = engine->finishRun(&record);
        if (SUCCEEDED(result)) {
            // The engine is replaced only after a successful finish, so after a failed run the
            // previous one stays available.
            std::lock_guard<CriticalSection> guard(lock_);
            lastEngine_ = engine;
        }
    }
    // Closed by hand, since the destructor would run after the stage times have been logged.
    loading.close();
    endStage(progress, result);
    logStageTimes(progress, runStages_);
    return result;
}

// Starts from the cameras that the run components already use and adds their inputs without
// features, so there is no detection, matching or registration. The engine is local to the call:
// lastEngine_ keeps the engine of the last align run.
HRESULT SfmPipeline::realignToGroundControl(IProgressReportCallback* progress)
{
    const RuntimeRandScope random(kRuntimeRandInitialState);
    Holder<IPropertySet> settings;
    Holder<IControlPointStore> controlPoints;
    {
        std::lock_guard<CriticalSection> guard(lock_);
        settings = settings_;
        controlPoints = controlPoints_;
    }
    beginStage(progress, kStageRealign, 1.0f);
    runStages_.reset();
    StageScope loading(&runStages_, AlignmentStage::Loading);
    InterfaceArray<ISfmInput> inputs;
    InterfaceArray<IComponent> components;
    Holder<ISfmEngine> engine;
    HRESULT result = seam_->collectComponentInputs(*this, inputs);
    if (SUCCEEDED(result))
        result = snapshot(*this, components);
    if (SUCCEEDED(result))
        result = seam_->createSfmEngine(engine.put(), static_cast<std::uint32_t>(inputs.size()), this, settings.get(),
                                        progress);
    if (SUCCEEDED(result) && !engine)
        result = E_FAIL;
    // The result is tested before the index, so a failed engine creation skips the loop and a
    // failed input ends it.
    for (std::uint64_t i = 0; SUCCEEDED(result) && i < inputs.size(); ++i)
        result = engine->addInputWithoutFeatures(inputs[i]);
    if (SUCCEEDED(result))
        result = engine->loadAlignmentInputs();
    if (SUCCEEDED(result))
        result = passRunComponents(components, engine.get());
    // Needs the run components passed just before: the alignment refuses a camera that has none.
    if (SUCCEEDED(result))
        result = engine->alignComponentsToGroundControl(controlPoints.get(), this);
    endStage(progress, result);
    return result;
}

} // namespace vm
