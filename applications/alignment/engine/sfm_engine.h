// SfmEngine: the object that holds one alignment run. The align run of the
// front end creates it for its inputs, feeds it, calls its stages in a
// fixed order and finally has it write the finished components back. This
// header gives its interface (the stored slot order) and the engine object
// with its settings, locks and per-thread states. The run's state is held
// in types of their own: the cameras and their inputs (`CameraInputs`),
// the camera pairs (`PairGraph`), the tracks (`TrackStore`), the component
// slots (`ComponentSlots`), the matcher with its waiting queries
// (`MatcherState`) and the registration loop's plan (`RegistrationSchedule`).
//
// Threads: the stages run on the processing thread and fork OpenMP loops.
// The main lock guards the input-id map and camera numbering
// (`CameraInputs`), the pair map, queue, pools and match lists
// (`PairGraph`), the track pools and the changed-point batch
// (`TrackStore`), and the work list and link-node pool of the schedule
// while a parallel step appends to them. A component's stripe
// (`ComponentSlots::componentLock`) guards one component and is taken
// before the main lock; the slots' free list has its own lock, taken last.
// The problem lock is taken alone while an adjustment problem's cameras and
// rigs are stamped.
#pragma once

#include "applications/alignment/engine/alignment_run_record.h"
#include "applications/alignment/engine/alignment_settings.h"
#include "applications/alignment/engine/camera_inputs.h"
#include "applications/alignment/engine/component_slots.h"
#include "applications/alignment/engine/engine_records.h"
#include "applications/alignment/engine/matcher_state.h"
#include "applications/alignment/engine/pair_graph.h"
#include "applications/alignment/engine/registration_schedule.h"
#include "applications/alignment/engine/stage_times.h"
#include "applications/alignment/engine/track_store.h"
#include "applications/core/containers/chunked_array.h"
#include "applications/core/containers/hash_table.h"
#include "applications/imaging/input/alignment_front_end.h"
#include "platform/threading.h"

#include <atomic>
#include <cstdint>

namespace vm {

class GroundControlSet;
class RigPools;
struct PairGeometryContext;

// The engine's operations in their stored slot order.
struct ISfmEngine : IUnknown {
    static constexpr IID IID_ = makeGuid("C86944CA-F711-4473-A03D-AD40C9E6FC58");
    virtual HRESULT addInputWithFeatures(ISfmInput* input, const DetectorSettings* detector) = 0;
    virtual HRESULT addInputWithoutFeatures(ISfmInput* input) = 0;
    virtual HRESULT addRunComponentCameras(std::uint32_t componentIndex, IComponent* component) = 0;
    // 0, 1 (the component's cameras are to be marked) or a failure.
    virtual HRESULT importComponentMatches(IComponent* component) = 0;
    virtual HRESULT markComponentCameras(IComponent* component) = 0;
    virtual HRESULT loadAlignmentInputs() = 0;
    virtual HRESULT warnConflictingGroupPriors() = 0;
    // S_FALSE: the inputs already form one oriented component.
    virtual HRESULT addAlignmentConstraints(IControlPointStore* store) = 0;
    virtual HRESULT alignComponentsToGroundControl(IControlPointStore* store, ISfmPipeline* frontEnd) = 0;
    virtual HRESULT runMatchingPass(bool linkAfterRegistration) = 0;
    virtual HRESULT registerImages() = 0;
    virtual HRESULT finalizeComponents() = 0;
    virtual std::uint32_t countFinishedComponents() = 0;
    virtual HRESULT writeRunComponents(ISfmPipeline* frontEnd, const AlignmentRunRecord* record,
                                       ISfmRunOutput* output) = 0;
    virtual std::int32_t getLiveComponentCount() = 0;
    virtual std::int32_t getDistanceConstraintCount() = 0;
    virtual std::int32_t getControlPointCount() = 0;
    virtual std::uint8_t getMergeFirst() = 0;
    virtual const DetectorSettings* getRunDetectorSettings() = 0;
    // Has the front end's run output take the written components.
    virtual HRESULT finishRun(const AlignmentRunRecord* record) = 0;
    virtual HRESULT writeComponent(const GUID* runId, IUnknown* inputTable, SfmComponent* slot, IComponent** out) = 0;
};

class SfmEngine final : public ComObject<SfmEngine, ISfmEngine, IDescriptorMatchSink> {
public:
    SfmEngine() { pairGraph.setSettings(&settings); }
    ~SfmEngine() override;

    // Creation's initialisation; a second call gives E_UNEXPECTED. A
    // stored alignment setting outside its range is refused with
    // E_INVALIDARG and one log line naming it, before the settings are read.
    HRESULT init(std::uint32_t inputCount, ISfmPipeline* frontEnd, IPropertySet* settings,
                 IProgressReportCallback* progress);

    // ISfmEngine
    HRESULT addInputWithFeatures(ISfmInput* input, const DetectorSettings* detectorSettings) override;
    HRESULT addInputWithoutFeatures(ISfmInput* input) override;
    HRESULT addRunComponentCameras(std::uint32_t componentIndex, IComponent* component) override;
    // Defined with the import of run components.
    HRESULT importComponentMatches(IComponent* component) override;
    HRESULT markComponentCameras(IComponent* component) override;
    HRESULT loadAlignmentInputs() override;
    HRESULT warnConflictingGroupPriors() override;
    // Defined with the constraint set-up.
    HRESULT addAlignmentConstraints(IControlPointStore* store) override;
    // Defined with the ground-control re-run.
    HRESULT alignComponentsToGroundControl(IControlPointStore* store, ISfmPipeline* frontEnd) override;
    // Defined with the matching pass.
    HRESULT runMatchingPass(bool linkAfterRegistration) override;
    // Defined with the registration preparation.
    HRESULT registerImages() override;
    // Defined with the finalisation.
    HRESULT finalizeComponents() override;
    // Defined with the component writing.
    std::uint32_t countFinishedComponents() override;
    HRESULT writeRunComponents(ISfmPipeline* frontEnd, const AlignmentRunRecord* record,
                               ISfmRunOutput* output) override;
    std::int32_t getLiveComponentCount() override { return componentCount; }
    std::int32_t getDistanceConstraintCount() override { return distanceConstraintCount; }
    std::int32_t getControlPointCount() override { return controlPointCount; }
    std::uint8_t getMergeFirst() override { return mergeFirst; }
    const DetectorSettings* getRunDetectorSettings() override { return &detector; }
    HRESULT finishRun(const AlignmentRunRecord* record) override;
    HRESULT writeComponent(const GUID* runId, IUnknown* inputTable, SfmComponent* slot, IComponent** out) override;

    // IDescriptorMatchSink
    // Takes the lock for the whole call (defined with the match collection).
    HRESULT onDescriptorMatches(SfmFeature* query, ImageMatchCandidate* touched) override;

    // --- Loading (inputs/input_loading.cpp) ---
    // Takes the next camera index and enters the input id into the map
    // (takes the main lock).
    HRESULT numberCamera(std::uint32_t inputId, std::uint32_t* out);
    // The calibration prior, groups and working block of camera j.
    HRESULT loadCamera(std::uint32_t j, std::uint16_t fixedFlags);
    // Estimators, triangulator, adjustment workspace and (with features)
    // pair-geometry context of thread t.
    HRESULT setUpThreadState(std::uint32_t t, std::uint64_t largestFeatureCount);

    AlignmentSettings settings{};
    DetectorSettings detector{};
    std::int32_t componentCount = 0;
    std::atomic<std::int32_t> runStamp{0};
    std::atomic<std::int32_t> passStamp{0};
    std::atomic<std::int32_t> searchStamp{0};
    std::atomic<std::int32_t> problemCounter{0}; // stamps of adjustment problems
    std::atomic<std::int32_t> splitCounter{0}; // stamps of component splits
    CriticalSection mainLock{4000};
    CriticalSection problemLock{4000};
    ISfmPipeline* frontEnd = nullptr; // not referenced: the front end owns the engine
    // The front end's stage times of this run (null when it keeps none).
    StageTimes* stageTimes = nullptr;
    CameraInputs inputs;
    PairGraph pairGraph;
    TrackStore tracks;
    std::uint32_t threadCount = 0;
    EngineThreadState* threadStates = nullptr;
    // One per thread once loading met features (null before). The type
    // belongs to the pair folder above the engine, so the loading that
    // makes the array leaves here the function that destroys it.
    PairGeometryContext* pairContexts = nullptr;
    void (*pairContextsDestroyer)(PairGeometryContext* contexts, std::uint32_t count) = nullptr;
    ComponentSlots componentSlots;
    std::int32_t distanceConstraintCount = 0;
    std::int32_t controlPointCount = 0;
    Holder<IProgressReportCallback> progress;
    MatcherState matching;
    RegistrationSchedule schedule;
    // Set when registration split a component; the align run reads it.
    std::uint8_t componentsSplit = 0;
    // The registration's planned progress total (a split adds to it).
    std::atomic<std::uint32_t> progressTotal{0};
    std::uint8_t registrationPhase = 0; // from loading until finalisation
    std::uint32_t firstStamp = 0; // stamps of correspondence batches applied by the matching pass
    std::uint8_t mergeTest = 0;
    std::uint8_t inputsLoaded = 0;
    std::uint8_t mergeFirst = 0;
    std::uint8_t groundControlMode = 0;
    // The run's ground control, made by the constraint set-up, and its rigs
    // and rig instances (both owned). Their types belong to the constraint
    // folder above the engine: whoever makes one leaves its destroyer here.
    GroundControlSet* groundControl = nullptr;
    void (*groundControlDestroyer)(GroundControlSet* set) = nullptr;
    RigPools* rigPools = nullptr;
    void (*rigPoolsDestroyer)(RigPools* pools) = nullptr;
    std::uint32_t mergeCount = 0; // successful component merges

private:
    bool initialised_ = false;
};

// Creates and initialises an engine for `inputCount` inputs. E_INVALIDARG
// without a front end or settings store, E_OUTOFMEMORY, E_POINTER for a
// null out pointer; a failed engine is destroyed.
HRESULT createSfmEngine(ISfmEngine** out, std::uint32_t inputCount, ISfmPipeline* frontEnd, IPropertySet* settings,
                        IProgressReportCallback* progress);

// Reports `done` of `total` to the engine's progress callback, if any;
// answers the callback's failure (a cancel) and S_OK otherwise.
HRESULT reportEngineProgress(SfmEngine& engine, std::uint64_t done, std::uint64_t total);

} // namespace vm
