/*
 * Turns the registered components of an engine into final ones. Registration runs first; then the
 * finished component slots go on a shared work list, which parallel workers process with one
 * workspace per thread, either with full adjustment and splitting or with camera adjustment only.
 * Afterwards georeferenced components may be merged, and those without such a prior are aligned to
 * ground control. The steps pass their results through the engine, above all through its component
 * slots and work list, so their order matters. The first failing HRESULT ends the sequence.
 */
#include "applications/alignment/finalisation/finalisation.h"

#include "applications/alignment/adjustment/adjustment_constraints.h"
#include "applications/alignment/adjustment/point_passes.h"
#include "applications/alignment/constraints/absolute_orientation.h"
#include "applications/alignment/constraints/component_placement.h"
#include "applications/alignment/constraints/ground_control.h"
#include "applications/alignment/engine/camera_model_setup.h"
#include "applications/alignment/finalisation/ground_control_alignment.h"
#include "applications/alignment/growth/component_passes.h"
#include "applications/alignment/growth/registration_loop.h"
#include "applications/alignment/registration/component_adjustment.h"
#include "applications/alignment/registration/work_list_passes.h"
#include "applications/alignment/tracks/point_batches.h"
#include "applications/alignment/tracks/point_union.h"
#include "applications/bundle/cameramodels/intrinsics_step.h"
#include "applications/bundle/records/camera_model_type.h"
#include "applications/core/base/string_object.h"
#include "applications/core/containers/counted_buffer.h"
#include "applications/core/containers/growable_array.h"
#include "applications/core/tasks/parallel.h"
#include "applications/core/tasks/progress_report.h"

#include <atomic>
#include <mutex>

namespace vm {

namespace {

std::uint32_t cameraCount(const SfmComponent& component)
{
    std::uint32_t n = 0;
    for (const SfmCamera* c = component.firstCamera; c; c = c->nextInComponent)
        ++n;
    return n;
}

// The saved block wins over the working block. The result is null when neither has a model type,
// so callers must test it.
const CameraModelType* modelTypeOf(const SfmCamera& camera)
{
    if (camera.savedBlock && camera.savedBlock->modelType)
        return camera.savedBlock->modelType;
    return camera.workingBlock ? camera.workingBlock->modelType : nullptr;
}

// The work list starts again with every finished slot, each given its
// provisional code; `weight` cameras of work per camera.
HRESULT listFinishedComponents(SfmEngine& engine, std::uint32_t given, std::uint32_t weight, std::uint32_t& total)
{
    // Entries left from earlier passes must go first, because later code takes handedOut() as the
    // number of components to finalise.
    engine.schedule.workList.rewind();
    total = 0;
    for (std::uint32_t i = 0; i < engine.componentSlots.count(); ++i) {
        SfmComponent& slot = engine.componentSlots[i];
        if (slot.state != kSlotComponent)
            continue;
        slot.outputModelCode = std::int32_t(provisionalModelCode(slot, given));
        VM_RETURN_IF_FAILED(appendToWorkList(engine, &slot));
        // The total is in units of work for the progress report: a component of 3 cameras at
        // weight 10 adds 30.
        total += weight * cameraCount(slot);
    }
    return S_OK;
}

HRESULT logFinalizing(SfmEngine& engine, std::uint64_t count)
{
    if (!engine.progress)
        return S_OK;
    if (count == 1) {
        (void)engine.progress->Log(textArgument(kFinalizingOneMessage));
        return S_OK;
    }
    StringHolder text;
    VM_RETURN_IF_FAILED(formatString(text, kFinalizingManyMessage, int(count)));
    const char16_t* chars = nullptr;
    std::uint64_t length = 0;
    // The characters are used only while the string holder is alive, so the message is logged
    // before it goes out of scope.
    VM_RETURN_IF_FAILED(text->GetBuffer(&chars, &length));
    (void)engine.progress->Log(textArgument(chars));
    return S_OK;
}

// The points the filter queued for removal are dissolved; the others only
// lose the mark. The lists are emptied.
void dissolveRemovedPoints(SfmEngine& engine) { dissolveListedPoints(engine, &EngineThreadState::removalList); }

// The list is shared between the workers, so it is read under the engine's main lock. The workers
// pass indices below the listed count and therefore do not get null.
SfmComponent* workListEntry(SfmEngine& engine, std::uint64_t i)
{
    std::lock_guard<CriticalSection> lock(engine.mainLock);
    return i < engine.schedule.workList.handedOut() ? engine.schedule.workList[i] : nullptr;
}

} // namespace

// Folds the low 16 bits of the cameras' model codes into one. The first code is taken as it is,
// not joined with the initial 0, and a component without any typed camera gives 0.
std::uint32_t componentModelCode(const SfmComponent& component)
{
    std::uint32_t code = 0;
    bool first = true;
    for (const SfmCamera* c = component.firstCamera; c; c = c->nextInComponent) {
        const CameraModelType* type = modelTypeOf(*c);
        if (!type)
            continue;
        const std::uint32_t own = type->getModelCode() & 0xFFFFu;
        code = first ? own : joinModelCodes(code, own);
        first = false;
    }
    return code;
}

// Returns 0 only if all cameras have a saved block with flag 0x100 and prior distortion
// coefficients that are all zero. One camera that differs is enough for the given code, and a
// component without cameras gives 0.
std::uint32_t provisionalModelCode(const SfmComponent& component, std::uint32_t given)
{
    for (const SfmCamera* c = component.firstCamera; c; c = c->nextInComponent) {
        if (!c->savedBlock || !(c->savedBlock->fixFlags & 0x100))
            return given;
        const std::uint32_t model = cameraModelDistortion(std::uint32_t(c->priorDistortionModel));
        CameraIntrinsics prior = c->priorCalibration;
        const std::uint32_t n = distortionCoefficientCount(model);
        for (std::uint32_t i = 0; i < n; ++i)
            if (*intrinsics_detail::coefficient(prior, model, i) != 0.0)
                return given;
    }
    return 0;
}

bool hasGeoreferencedPrior(const SfmComponent& component)
{
    // Cameras posed by their pose groups' absolute priors give their
    // component the never-adjusted flag.
    return (component.flags & kComponentNotAdjusted) != 0;
}

HRESULT finalizeOptimised(SfmEngine& engine)
{
    std::uint32_t total = 0;
    // Of the ten units per camera, nine are added after its component's adjustment; the counter
    // handed to setUpComponentCameras has the tenth left. Three cameras make 30 units, 27 of them
    // from the loop below.
    VM_RETURN_IF_FAILED(
        listFinishedComponents(engine, std::uint32_t(engine.settings.distortionModel) & 0xFFu, 10, total));
    const std::uint64_t listed = engine.schedule.workList.handedOut();
    if (listed == 0)
        return S_OK;
    VM_RETURN_IF_FAILED(logFinalizing(engine, listed));
    std::atomic<std::uint32_t> done{0};
    VM_RETURN_IF_FAILED(setUpComponentCameras(engine, done, total));

    VM_RETURN_IF_FAILED(
        parallelFor(ParallelTeam(engine.threadCount), listed, 1, [&](std::uint64_t i, int thread) -> HRESULT {
            SfmComponent* component = workListEntry(engine, i);
            // Each worker thread has its own workspace, so components can be adjusted at the same
            // time without sharing scratch data.
            BundleAdjustmentWorkspace& workspace = engine.threadStates[thread].workspace;
            VM_RETURN_IF_FAILED(regroupCalibrationByValue(component));
            VM_RETURN_IF_FAILED(adjustComponentCameras(workspace, component));
            VM_RETURN_IF_FAILED(adjustComponentWithRejection(workspace, component));
            // Replaces the provisional code set while listing, now that the adjustment is over.
            component->outputModelCode = std::int32_t(componentModelCode(*component));
            // fetch_add returns the value before the addition, so the component's own share is
            // added again to get the current total.
            const std::uint32_t now = done.fetch_add(9 * cameraCount(*component)) + 9 * cameraCount(*component);
            if (engine.progress)
                return engine.progress->ReportProgress(now, total);
            return S_OK;
        }));
    VM_RETURN_IF_FAILED(reevaluateAllPoints(engine, engine.settings.squaredError));
    // The result is held back so that the points queued for removal are dissolved even if
    // splitting fails.
    const HRESULT split = splitComponentsLoop(engine);
    dissolveRemovedPoints(engine);
    return split;
}

// The short way: cameras are set up and adjusted once per component, without outlier rejection,
// point re-evaluation or splitting. Each camera counts as one unit, and the loop itself reports no
// progress.
HRESULT finalizeWithoutOptimisation(SfmEngine& engine)
{
    std::uint32_t total = 0;
    VM_RETURN_IF_FAILED(listFinishedComponents(engine, 1, 1, total));
    std::atomic<std::uint32_t> done{0};
    VM_RETURN_IF_FAILED(setUpComponentCamerasDivision(engine, done, total));
    const std::uint64_t listed = engine.schedule.workList.handedOut();
    if (listed == 0)
        return S_OK;
    return parallelFor(ParallelTeam(engine.threadCount), listed, 1, [&](std::uint64_t i, int thread) -> HRESULT {
        SfmComponent* component = workListEntry(engine, i);
        // Unlike the optimised way, the code is taken before regrouping and adjustment.
        component->outputModelCode = std::int32_t(componentModelCode(*component));
        VM_RETURN_IF_FAILED(regroupCalibrationByValue(component));
        return adjustComponentCameras(engine.threadStates[thread].workspace, component);
    });
}

HRESULT mergeGeoreferencedComponents(SfmEngine& engine)
{
    // The first georeferenced slot becomes the target, and later ones are merged into it in slot
    // order. With fewer than two nothing changes. If a merge fails, the earlier ones stay done.
    SfmComponent* target = nullptr;
    for (std::uint32_t i = 0; i < engine.componentSlots.count(); ++i) {
        SfmComponent& slot = engine.componentSlots[i];
        if (slot.state != kSlotComponent || !hasGeoreferencedPrior(slot))
            continue;
        if (!target) {
            target = &slot;
            continue;
        }
        VM_RETURN_IF_FAILED(mergeGeoreferencedComponent(engine, *target, slot));
    }
    return S_OK;
}

HRESULT attachGroundControlToComponents(SfmEngine& engine)
{
    GroundControlSet* control = nullptr;
    VM_RETURN_IF_FAILED(engineGroundControl(engine, &control));
    CountedBuffer<std::uint8_t> listedSlots;
    // One mark per slot keeps a component from being listed twice when several points or
    // observations lead to it.
    VM_RETURN_IF_FAILED(listedSlots.reallocateFilled(engine.componentSlots.count(), 0));
    GrowableArray<SfmComponent*> list;
    auto visitMeasurements = [&](const SfmControlPoint& point) -> HRESULT {
        for (const SfmControlObservation* o = point.observations; o; o = o->next) {
            if (o->camera >= engine.inputs.cameraCount)
                continue;
            // A camera outside any component has a null pointer here and adds nothing. Components
            // with a georeferenced prior are left out as well.
            SfmComponent* c = engine.inputs.cameras[o->camera].component;
            if (!c || c->index >= engine.componentSlots.count() || hasGeoreferencedPrior(*c) || listedSlots[c->index])
                continue;
            listedSlots[c->index] = 1;
            VM_RETURN_IF_FAILED(list.push(c));
        }
        return S_OK;
    };
    // End points of type 0 distances count whatever their own flags say, so a point that is not
    // known can still bring its components in. Negative or too large indices are skipped.
    for (const SfmDistanceConstraint& d : control->distances) {
        if (d.type != 0)
            continue;
        for (int e = 0; e < 2; ++e)
            if (d.endpoints[e] >= 0 && std::uint64_t(d.endpoints[e]) < control->points.size())
                VM_RETURN_IF_FAILED(visitMeasurements(control->points[std::uint64_t(d.endpoints[e])]));
    }
    for (const SfmControlPoint& p : control->points)
        if ((p.flags & kControlPointKnown) && !(p.flags & kControlPointExcluded))
            VM_RETURN_IF_FAILED(visitMeasurements(p));
    // Also guards &list[0] below, which needs at least one element.
    if (list.size() == 0)
        return S_OK;
    return georeferenceComponentsParallel(engine, *control, &list[0], list.size());
}

HRESULT finalizeRegisteredComponents(SfmEngine& engine)
{
    StageScope timing(engine.stageTimes, AlignmentStage::Finalisation);
    if (engine.progress)
        engine.progress->BeginStage(kStageFinalisation, 0.3f);
    const HRESULT hr = engine.settings.finalOptimisation ? finalizeOptimised(engine)
                                                         : finalizeWithoutOptimisation(engine);
    // The stage is closed before the result is tested, so a failed finalisation still ends the
    // stage it began.
    if (engine.progress)
        engine.progress->EndStage(hr, nullptr);
    VM_RETURN_IF_FAILED(hr);
    // Merging comes before the alignment to ground control, so that step sees the components as
    // they are after the merge.
    if (engine.settings.mergeGeoreferenced)
        VM_RETURN_IF_FAILED(mergeGeoreferencedComponents(engine));
    return attachGroundControlToComponents(engine);
}

HRESULT SfmEngine::finalizeComponents()
{
    inputsLoaded = 0;
    if (progress)
        progress->BeginStage(kStageRegistration, 0.7f);
    HRESULT hr = runRegistrationLoop(*this);
    if (SUCCEEDED(hr)) {
        // The scope sits inside the branch, so adjustment time is counted only for a successful
        // registration and stops before the stage is closed.
        StageScope timing(stageTimes, AlignmentStage::Adjustment);
        hr = finishRegistration(*this);
    }
    if (progress)
        progress->EndStage(hr, nullptr);
    // If registration or its adjustment failed, finalisation does not start, but the progress
    // stage has already been ended with the error.
    VM_RETURN_IF_FAILED(hr);
    return finalizeRegisteredComponents(*this);
}

} // namespace vm
