// SfmEngine: the object that holds one alignment run. The align run of the
// front end creates it for its inputs, feeds it, calls its stages in a
// fixed order and finally has it write the finished components back. This
// header gives its interface (the stored slot order), the engine object
// with its shared containers, locks and per-thread states, and the pair
// bookkeeping every stage shares. The component slots (`ComponentSlots`)
// and the matcher with its waiting queries (`MatcherState`) are types of
// their own that the engine holds.
//
// Threads: the stages run on the processing thread and fork OpenMP loops.
// The main lock guards the input-id map, camera numbering, the pools and
// free lists, the pair map and match lists; a component's stripe
// (`ComponentSlots::componentLock`) guards one component and is taken
// before the main lock; the problem lock is taken alone while an
// adjustment problem's cameras and rigs are stamped.
#pragma once

#include "applications/alignment/engine/alignment_run_record.h"
#include "applications/alignment/engine/alignment_settings.h"
#include "applications/alignment/engine/component_slots.h"
#include "applications/alignment/engine/engine_records.h"
#include "applications/alignment/engine/matcher_state.h"
#include "applications/alignment/engine/stage_times.h"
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

// A node of the pair map.
struct PairMapNode {
    std::uint32_t lo;
    std::uint32_t hi;
    SfmCameraPair* pair;
    PairMapNode* next;
};

// The bucket of a camera pair: (hi 1207 + lo 129765) in 32 bits.
inline std::uint32_t pairMapHash(std::uint32_t lo, std::uint32_t hi) { return hi * 1207u + lo * 129765u; }

class SfmEngine final : public ComObject<SfmEngine, ISfmEngine, IDescriptorMatchSink> {
public:
    SfmEngine() = default;
    ~SfmEngine() override;

    // Creation's initialisation; a second call gives E_UNEXPECTED.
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

    // --- Pair bookkeeping (callers hold the main lock) ---
    void linkPairToCameras(SfmCameraPair* pair);
    void unlinkPairFromCameras(SfmCameraPair* pair);
    // Takes a reference, links the pair and queues it unless both cameras
    // share a component slot. E_OUTOFMEMORY when the queue cannot grow (the
    // pair stays linked and referenced; the caller releases it).
    HRESULT activatePair(SfmCameraPair* pair);
    // Appends the pair to the queue of pairs waiting for geometry (the
    // caller has set its flags and handed it a reference).
    HRESULT queuePair(SfmCameraPair* pair);
    void freePair(SfmCameraPair* pair);
    void releasePairReference(SfmCameraPair* pair);
    void retirePairReference(SfmCameraPair* pair);
    // The pair's cameras find the dead-pair marker from now on.
    void killPair(SfmCameraPair* pair);
    // The map entry of two camera indexes (either order), or null.
    SfmCameraPair* findPair(std::uint32_t a, std::uint32_t b) const;
    // A new pair of two cameras from the pool, entered in the map with one
    // reference held by the map. E_INVALIDARG for equal cameras.
    HRESULT createPair(SfmCamera* a, SfmCamera* b, SfmCameraPair** out);
    HRESULT rehashPairMap(std::uint64_t buckets);
    // Takes the map entry of two camera indexes (either order) that names
    // `pair` out of the map; the pair itself is left as it is. False when
    // there is no such entry.
    bool removePairMapEntry(std::uint32_t a, std::uint32_t b, const SfmCameraPair* pair);
    std::uint64_t pairMapBucketCount() const { return pairBucketCount_; }
    std::uint64_t pairMapCount() const { return pairMapCount_; }
    std::uint64_t pairQueueCount() const { return pairQueueCount_; }
    SfmCameraPair* pairQueueAt(std::uint64_t i) { return pairQueue_[i]; }
    // The candidate list in place: its slots, and shortening it to n.
    SfmCameraPair*& pairQueueSlot(std::uint64_t i) { return pairQueue_[i]; }
    void truncatePairQueue(std::uint64_t n) { pairQueueCount_ = n < pairQueueCount_ ? n : pairQueueCount_; }

    // --- Loading (inputs/input_loading.cpp) ---
    // Takes the next camera index and enters the input id into the map
    // (under the main lock).
    HRESULT numberCamera(std::uint32_t inputId, std::uint32_t* out);
    // The calibration prior, groups and working block of camera j.
    HRESULT loadCamera(std::uint32_t j, std::uint16_t fixedFlags);
    // Estimators, triangulator, adjustment workspace and (with features)
    // pair-geometry context of thread t.
    HRESULT setUpThreadState(std::uint32_t t, std::uint64_t largestFeatureCount);
    // Gives camera j the engine-owned feature array (an earlier one is freed).
    void adoptFeatures(std::uint32_t j, SfmFeature* features, std::uint64_t count);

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
    IdMap<std::uint32_t> inputIdMap;
    AdjustedCamera* savedBlocks = nullptr;
    AdjustedCamera* workingBlocks = nullptr;
    std::uint32_t cameraCapacity = 0;
    SfmCamera* cameras = nullptr;
    SfmCamera* freeCameras = nullptr;
    std::uint32_t cameraCount = 0;
    ChunkedArray<FeatureMatch, 65536> matchPool;
    FeatureMatch* freeMatches = nullptr;
    ChunkedArray<SfmCameraPair, 4096> pairPool;
    SfmCameraPair* freePairs = nullptr;
    ChunkedArray<SfmPoint, 65536> pointPool;
    SfmPoint* freePoints = nullptr;
    ChunkedArray<PointObservationNode, 65536> observationPool;
    PointObservationNode* freeObservations = nullptr;
    ChunkedArray<FeatureLink, 65536> linkPool;
    FeatureLink* freeLinks = nullptr;
    // The batch of the next triangulation: points created or changed since
    // the last one (entries of points that went away hold the marker).
    ChunkedArray<SfmPoint*, 65536> changedPoints;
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
    DeadPairMarker deadPairMarker{};
    MatcherState matching;
    // Registration scheduling: the pairs selected for the next cycles, the
    // pairs waiting for more matches, the seed pairs of one cycle (each
    // list holds a reference of its pairs), the node pool of the
    // components' pending and link lists, the cameras of one breadth-first
    // search, the floors of the last selection and the progress of joined
    // cameras.
    ChunkedArray<SfmCameraPair*, 4096> selectedPairs;
    ChunkedArray<SfmCameraPair*, 4096> waitingPairs;
    ChunkedArray<SfmCameraPair*, 4096> seedPairs;
    ChunkedArray<PairLinkNode, 1024> linkNodePool;
    PairLinkNode* freeLinkNodes = nullptr;
    GrowableArray<SfmCamera*> searchCameras;
    std::uint32_t lastInlierFloor = 0;
    float lastRatioFloor = 0.0f;
    std::uint64_t registrationDone = 0;
    // The components the current pass works on (appended under the main
    // lock; a loop may read entries while others are appended).
    ChunkedArray<SfmComponent*, 64> workList;
    // Pairs between a component made by a split and the component it left,
    // to be examined again (flags 0x48 set).
    GrowableArray<SfmCameraPair*> reexaminePairs;
    // Set when registration split a component; the align run reads it.
    std::uint8_t componentsSplit = 0;
    // The registration's planned progress total (a split adds to it).
    std::atomic<std::uint32_t> progressTotal{0};
    std::uint8_t registrationPhase = 0; // from loading until finalisation
    std::uint32_t firstStamp = 0; // stamps of correspondence batches applied by the matching pass
    RejectedPointMarker rejectedPointMarker{};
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
    // Registration loop: the thresholds it relaxes while it runs (minimum
    // score, growth floor, seed ratio limit and the two relaxed values),
    // whether the growth floor reached its end, the cycle counter, the
    // cameras whose next features go to the matcher, the work items of one
    // growth cycle and the pairs its parallel steps share, the second list
    // of pairs to filter again, the links to check again, the two
    // camera-set forests (a parent index per camera) and the pairs chosen
    // for guided matching (no references held).
    std::uint32_t minimumScore = 0;
    std::uint32_t growthScoreFloor = 0;
    float seedRatioLimit = 0.0f;
    float relaxedValue1 = 0.0f;
    float relaxedValue2 = 0.0f;
    std::uint8_t relaxedToFloor = 0;
    std::uint8_t registrationStarted = 0;
    std::uint32_t cycleCounter = 0;
    GrowableArray<SfmCamera*> queuedCameras;
    ChunkedArray<GrowthWorkItem, 64> workItems;
    GrowableArray<SfmCameraPair*> cyclePairs;
    GrowableArray<SfmCameraPair*> refilterPairsLater;
    PairLinkNode* recheckLinks = nullptr;
    GrowableArray<std::uint32_t> cameraSets[2];
    GrowableArray<SfmCameraPair*> guidedPairs;
    std::uint32_t mergeCount = 0; // successful component merges

private:
    bool initialised_ = false;
    SfmFeature** featureBlocks_ = nullptr; // the arrays addInputWithFeatures made, by camera
    PairMapNode** pairBuckets_ = nullptr;
    std::uint64_t pairBucketCount_ = 0;
    std::uint64_t pairMapCount_ = 0;
    ChunkedArray<PairMapNode, 1024> pairNodes_;
    PairMapNode* freePairNodes_ = nullptr;
    ChunkedArray<SfmCameraPair*, 4096> pairQueue_;
    std::uint64_t pairQueueCount_ = 0;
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
