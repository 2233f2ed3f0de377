// The records of one alignment run, shared by every stage of the engine:
// cameras (one per input plus spares), features, tie points, camera pairs
// with their match lists, component slots and the per-thread state.
//
// Records live in arrays sized once or in chunked pools that never move;
// raw pointers link them for the whole run, so no record is ever copied to
// a new address. Pools hand freed records out again through free lists.
#pragma once

#include "applications/alignment/engine/alignment_settings.h"
#include "applications/alignment/engine/match_states.h"
#include "applications/alignment/twoview/calibrated_estimators.h"
#include "applications/bundle/records/bundle_records.h"
#include "applications/bundle/solver/bundle_adjuster.h"
#include "applications/bundle/solver/point_refiner.h"
#include "applications/core/base/object_model.h"
#include "applications/core/containers/chunked_array.h"
#include "applications/core/containers/counted_buffer.h"
#include "applications/core/containers/growable_array.h"
#include "applications/core/math/matrix.h"
#include "applications/imaging/input/alignment_front_end.h"
#include "applications/imaging/lens/camera_intrinsics.h"

#include <cstdint>

namespace vm {

class SfmEngine;
struct SfmCamera;
struct SfmComponent;
struct SfmPoint;
struct SfmRig;
struct SfmRigInstance;

// The one flag word of engine records (cameras, pairs, points share it).
inline constexpr std::uint32_t kPairSameComponent = 0x1; // both cameras in one component slot
inline constexpr std::uint32_t kPairRetired = 0x2; // freed or dead
inline constexpr std::uint32_t kPairQueued = 0x20; // waiting in the pair queue
inline constexpr std::uint32_t kPairKeptOnFree = 0x60; // the bits a freed pair keeps
// Pair flags of the match filter and the pair estimate.
inline constexpr std::uint32_t kPairFiltered = 0x80;
inline constexpr std::uint32_t kPairGeometryDone = 0x100;
inline constexpr std::uint32_t kPairSeedRatioValid = 0x200;
inline constexpr std::uint32_t kPairInliersMarked = 0x400;
inline constexpr std::uint32_t kPairGeometryEvaluated = 0x800;

// Ratio of a pair that has never been estimated.
inline constexpr float kNeverEstimatedRatio = 100.0f;
inline constexpr std::uint32_t kCameraSpare = 0x40; // not an input
inline constexpr std::uint32_t kCameraLaserScan = 0x10000; // a laser-scan view
inline constexpr std::uint32_t kPointRejected = 0x20000;
inline constexpr std::uint32_t kCameraNoDescriptors = 0x400000;
// Window problems with neighbours: the camera's intrinsics (0x8) or
// distortion (0x10) stay free even when it shares a calibration group.
inline constexpr std::uint32_t kCameraOwnIntrinsicsInWindow = 0x8;
inline constexpr std::uint32_t kCameraOwnDistortionInWindow = 0x10;

// Point flags.
inline constexpr std::uint32_t kPointPositionKnown = 0x1000;
inline constexpr std::uint32_t kPointPoorlyConditioned = 0x2000;
inline constexpr std::uint32_t kPointTriangulateAfresh = 0x4000;
inline constexpr std::uint32_t kPointBad = 0x40000; // tie point above the error threshold
inline constexpr std::uint32_t kPointNewlyBad = 0x80000;
inline constexpr std::uint32_t kPointWatched = 0x100000; // newly bad is counted when it turns bad
inline constexpr std::uint32_t kPointImportedMatch = 0x200000; // from a match of an imported component
inline constexpr std::uint32_t kPointQueuedForRemoval = 0x400000;
inline constexpr std::uint32_t kPointFailedBatch = 0x800000; // failed the last triangulation batch
inline constexpr std::uint32_t kPointControl = 0x1000000; // built from a control observation
inline constexpr std::uint32_t kPointControlBad = 0x2000000;
inline constexpr std::uint32_t kPointFromDepth = 0x4000000; // placed from a measured depth
// Points that never enter an adjustment problem.
inline constexpr std::uint32_t kPointOutOfProblems = 0x4200000;

// Problem-block flags beyond the adjuster's fix bits.
inline constexpr std::uint32_t kBlockRig = 0x200;
inline constexpr std::uint32_t kBlockPositionHeld = 0x10000;
inline constexpr std::uint32_t kBlockOrientationHeld = 0x20000;
inline constexpr std::uint32_t kBlockRigLinked = 0x80000;
inline constexpr std::uint32_t kBlockFixedIntrinsics = 0x13c;

// Component slot states.
inline constexpr std::int32_t kSlotSingleCamera = 1;
inline constexpr std::int32_t kSlotComponent = 2;
inline constexpr std::int32_t kSlotFree = 3;

// One feature of a camera: its descriptor, the tie point it belongs to and
// the bound below which a closer match must lie.
struct SfmFeature {
    const std::uint8_t* descriptor; // 48 bytes
    SfmPoint* point;
    SfmCamera* camera;
    std::uint32_t index;
    std::uint32_t minDistance;
    float x, y;
    // The camera's observation list: the link that points at the feature
    // and the next feature in it.
    SfmFeature** observationLink;
    SfmFeature* nextObservation;
    std::uint32_t flags; // bit 0: already sent to the matcher
    // The colour sampled where the feature was detected, red in the lowest
    // byte. Kept here because the input forgets its colour array once the
    // engine has taken the features, long before the points are written.
    std::uint32_t colour;
    // The list the descriptor index is built from and the camera's feature
    // order: the next feature, and the index of the feature's camera.
    SfmFeature* next;
    std::uint32_t cameraIndex;
    // In a clone's copy: the index of the root camera's record it copies.
    std::uint32_t rootIndex;
};

// One half of a remembered correspondence between two features whose point
// was cut at a window border: the feature, the other half, and the links
// of the feature's camera's link list.
struct FeatureLink {
    SfmFeature* feature;
    FeatureLink* partner;
    FeatureLink* next;
    FeatureLink* previous;
};

inline constexpr std::uint32_t kFeatureQueued = 0x1;

// Two features believed to show one point, in a pair's match list.
struct FeatureMatch {
    FeatureMatch* next;
    std::uint32_t first;
    std::uint32_t second;
    std::uint32_t flags;
    std::uint32_t distance; // descriptor distance
};

inline constexpr std::uint32_t kMatchInlier = 0x1;
inline constexpr std::uint32_t kMatchCarriedIntoPoint = 0x200000;

// Two features believed to show one scene point, as the matching stages
// collect them; the flags become those of a point started from it.
struct FeatureCorrespondence {
    SfmFeature* a;
    SfmFeature* b;
    std::uint32_t distance; // squared descriptor distance
    std::uint32_t flags;
};

// A node of a point's observation list.
struct PointObservationNode {
    PointObservationNode* next;
    SfmFeature* feature;
};

// A tie point: its homogeneous position and its observations.
struct SfmPoint {
    SfmPoint* next; // free list or the component's point list
    SfmPoint* previous;
    double position[4];
    PointObservationNode* observations;
    std::uint32_t observationCount;
    std::uint32_t flags;
    std::uint32_t stamp; // the problem that last collected it
    std::uint32_t problemIndex; // its position among that problem's points
    double controlWeight; // a control-observation point's weight in adjustments
    // Track building: the pass that last listed the point as changed and
    // its entry in the engine's changed-point list.
    std::int32_t passStamp;
    std::uint32_t passWord;
    std::uint32_t changedIndex;
    std::uint32_t splitWord;
    // Window detachment: the split that last divided the point and the
    // index its border camera's copy takes in the clone.
    std::int32_t windowSplitStamp;
    std::uint32_t copyIndex;
};

// The relative geometry a pair keeps: the epipolar matrix (points of the
// first camera to lines of the second) and the two lenses it holds for.
struct RelativePoseRecord {
    Matrix3 model;
    CameraIntrinsics intrinsicsA;
    CameraIntrinsics intrinsicsB;
    std::int32_t flagsA;
    std::int32_t flagsB;
};
static_assert(sizeof(RelativePoseRecord) == 256);

// Links of a pair in one of its cameras' pair lists.
struct PairLink {
    struct SfmCameraPair* previous;
    struct SfmCameraPair* next;
};

// Two cameras that share matches. Three match lists; the reference count
// says who still points at the pair: it goes back to the free list at 0.
struct SfmCameraPair {
    SfmCamera* cameras[2];
    PairLink links[2];
    FeatureMatch* matches[3];
    std::int32_t refCount;
    std::uint32_t flags;
    std::int32_t requiredInliers;
    std::uint32_t stamp;
    SfmCameraPair* nextFree;
    // Match filter and pair geometry. matches[0] holds the queries of the
    // first camera (after filtering: the kept run first), matches[1] those
    // of the second camera, matches[2] the control matches.
    SfmCameraPair* origin;
    std::int32_t cycle;
    std::uint32_t forwardCount;
    std::uint32_t reverseCount;
    std::uint32_t controlCount;
    std::uint32_t keptCount;
    std::uint32_t score;
    std::uint32_t inlierCount;
    std::uint32_t presetScore;
    std::uint32_t mergeSize;
    float expectedFraction;
    float keptFraction;
    float weight;
    float candidateScore;
    RelativePoseRecord pose; // used for inlier tests
    RelativePoseRecord rawPose; // as the estimator returned it
    std::int32_t consistency;
    float inlierRatio; // 100: never estimated
    float seedRatio;
    std::uint32_t rejectCode;
    std::uint32_t rejectValue;
    std::uint32_t rejectExtra;
    // Component repair: the tracks both cameras share and those of them seen
    // under a sufficient angle, the repair's visit stamp, the round stamp of
    // the round pair list and, for a pair that stands for another one
    // (kPairStandsFor), that pair.
    std::uint32_t sharedTrackCount;
    std::uint32_t wideTrackCount;
    std::int32_t visitStamp;
    std::int32_t roundStamp;
    SfmCameraPair* linkedPair;
};

// Pair flags of components.
inline constexpr std::uint32_t kPairLinkedFromComponent = 0x2000;
inline constexpr std::uint32_t kPairMarked = 0x80000;
inline constexpr std::uint32_t kPairChained = 0x100000;
inline constexpr std::uint32_t kPairStandsFor = 0x200000;
inline constexpr std::uint32_t kPairAccepted = 0x400000;
inline constexpr std::uint32_t kPairKeepOut = 0x800000;
inline constexpr std::uint32_t kPairHasControlMatches = 0x1000000;

// A node of a component's pending-pair or link list; the node holds one
// reference of its pair.
struct PairLinkNode {
    SfmCameraPair* pair;
    PairLinkNode* next;
};

// One component slot: single camera, component or free.
struct SfmComponent {
    SfmCamera* firstCamera;
    std::uint64_t working[5];
    SfmPoint listSentinel;
    SfmPoint pointSentinel;
    std::int32_t cameraCountInComponent;
    std::int32_t state;
    std::int32_t zero;
    std::int32_t minusOne;
    std::uint64_t counters[3];
    std::uint32_t flags;
    std::int32_t one;
    // Placement in the earth-centred frame: the local origin the component's
    // coordinates are relative to (zero until oriented) and its rigs.
    double origin[3];
    SfmRig* rigs;
    // Pairs waiting until the component changes, and the accepted pairs
    // whose links are still to be matched.
    PairLinkNode* pendingPairs;
    PairLinkNode* linkPairs;
    // Accumulated similarity of everything applied to the component.
    double rotation[9];
    double translation[3];
    double scale;
    std::int32_t outputModelCode;
    std::uint32_t index;
    SfmComponent* nextFree;
    // Dense calibration groups of the last pooling: intrinsics, distortion.
    std::int32_t intrinsicsGroupCount;
    std::int32_t distortionGroupCount;
    // The next window number to hand out (raised under the component's lock
    // stripe); it exceeds every number in use.
    std::int32_t windowCounter;
    // Clone cameras in the camera list; cameras waiting for an adjustment
    // (chained through their pending link, flag 0x80 each); the windows the
    // last adjustment pass adjusted and refined.
    std::int32_t cloneCount;
    SfmCamera* pendingCameras;
    struct AdjustmentWindow* adjustedWindows;
    struct AdjustmentWindow* refinedWindows;
    // The adjustment pass's marks: its marker and flags (0x4 the whole
    // component was adjusted).
    std::int32_t passMarker;
    std::uint32_t passFlags;
    // The AND of its cameras' given component flags (their prior words);
    // `flags` holds the OR of their components' flags.
    std::uint32_t givenFlags;
    // The registration cycle that last stamped the component (claims and
    // merges).
    std::uint32_t cycleStamp;
};

inline constexpr std::uint32_t kComponentPassFullAdjustment = 0x4;

// A window of a component's cameras adjusted on its own: its kind (the OR
// of its cameras' request bits) and its cameras, chained through their
// window link.
struct AdjustmentWindow {
    std::uint32_t kind;
    SfmCamera* cameras;
    AdjustmentWindow* next;
};

// Given component flag of a camera whose pose its pose group's priors give;
// a component whose every camera has it (its `givenFlags`) is never
// bundle-adjusted. (Bits 0x1 and 0x2 of `flags`, oriented and scale known,
// belong to the absolute orientation.)
inline constexpr std::uint32_t kComponentNotAdjusted = 0x100;

// Calibration flags of a camera (current and prior): two bits per
// parameter, the first "given", the second "known approximately".
inline constexpr std::uint32_t kCalibrationFocal = 0x3;
inline constexpr std::uint32_t kCalibrationDistortion = 0x30;
inline constexpr std::uint32_t kCalibrationPrincipalPoint = 0xC0;
inline constexpr std::uint32_t kCalibrationSkew = 0x1800;
inline constexpr std::uint32_t kCalibrationAspect = 0x6000;
// The current flags of a camera whose run-component record holds a
// finished calibration.
inline constexpr std::uint32_t kCalibrationFromComponent = 0x2851;
// The prior flags of a camera whose run component holds it.
inline constexpr std::uint32_t kCalibrationComponentPrior = 0x20;
// Run-component camera record flags: the record does not use its input;
// its calibration is the camera's current one.
inline constexpr std::uint32_t kRunRecordNotUsingInput = 0x4;
inline constexpr std::uint32_t kRunRecordCalibrated = 0x40;
// The prior distortion model word carries this bit.
inline constexpr std::int32_t kPriorModelWordBit = 0x400;
// A prior distortion model meaning "none".
inline constexpr std::int32_t kNoPriorDistortionModel = 0x7FFFFFFF;

// Calibration flags of a camera's prior.
inline constexpr std::uint32_t kPriorFocalKnown = 0x1;
inline constexpr std::uint32_t kPriorK1Known = 0x10;
inline constexpr std::uint32_t kPriorPrincipalPointKnown = 0x40;
inline constexpr std::uint32_t kPriorSkewKnown = 0x800;
inline constexpr std::uint32_t kPriorAspectKnown = 0x2000;

// Camera flags set by pooling: alone in its intrinsics / distortion group.
inline constexpr std::uint32_t kCameraAloneInIntrinsicsGroup = kCameraOwnIntrinsicsInWindow;
inline constexpr std::uint32_t kCameraAloneInDistortionGroup = kCameraOwnDistortionInWindow;

// One input of the run, or a spare.
struct SfmCamera {
    SfmCamera* nextInComponent;
    void* working[2];
    SfmComponent* component;
    SfmRigInstance* rigInstance;
    std::int32_t rigPoseIndex; // the camera's slot in its rig instance
    // Pose priors in the common frame (flags 0x800 and 0x400): the rotation
    // (world to camera, row-major) and the camera centre.
    double priorRotation[9];
    double priorPosition[3];
    AdjustedCamera* workingBlock;
    AdjustedCamera* savedBlock;
    SfmFeature* observations; // features that belong to a point
    SfmFeature* lastFeature;
    SfmCameraPair* pairs; // head of the pair list
    CameraIntrinsics calibration;
    std::uint32_t calibrationFlags;
    double priorDistortionWork[6];
    std::int32_t priorModelWord;
    CameraIntrinsics priorCalibration;
    std::int32_t priorDistortionModel;
    std::uint32_t priorFlags;
    DetectorSettings detector;
    std::uint64_t featureCount;
    SfmFeature* features;
    IUnknown* featureArrays[4];
    ISfmInput* input; // one reference
    IUnknown* runComponent; // one reference
    std::int32_t indexInRunComponent;
    std::int32_t runComponentIndex;
    std::uint32_t flags;
    std::uint32_t cameraIndex;
    std::uint32_t writtenIndex;
    std::uint32_t writeStamps[2];
    std::uint32_t matchGroup;
    std::uint32_t inputId;
    std::uint32_t width;
    std::uint32_t height;
    float xmin, xmax, ymin, ymax;
    // Adjustment problems: the stamp of the problem that collected the
    // camera, its block there and the observations counted on it.
    std::int32_t problemStamp;
    std::int32_t problemBlockIndex;
    std::uint32_t problemObservationCount;
    std::int32_t intrinsicsGroup; // calibration group of focal, centre, aspect, skew; -1 none
    std::int32_t distortionGroup; // -1 none
    SfmCamera* self; // points at itself from creation on
    SfmCamera* nextFree;
    std::int32_t visitMark; // stamp of the second stamp counter
    std::uint32_t cycleMark; // the registration cycle that last used the camera
    std::uint64_t queryPosition; // features sent to the matcher so far
    SfmFeature* firstFeature; // head of the feature list (linked by next)
    SfmFeature* nextQuery; // the next feature to send to the matcher; null when none is left
    // Component repair: the camera's window number (cameras with one number
    // have a consistent pose path), the split stamp, the split walk's reverse
    // link and the points counted while a component's groups are rebuilt.
    std::uint32_t windowNumber;
    std::int32_t splitStamp;
    SfmCamera* scratchLink;
    std::uint32_t normalPointCount;
    std::uint32_t trustedPointCount;
    // The camera's image measurements of control points (owned by the
    // run's ground control), numbered after its features.
    struct SfmControlObservation* controlObservations;
    std::uint32_t controlObservationCount;
    // Windows and clones: remembered correspondences to cameras outside
    // the camera's last window, the window and pending links, the request
    // bits registration left for the next adjustment, the stamp of the
    // window being detached and the dense calibration indexes of the last
    // group renumbering.
    FeatureLink* featureLinks;
    SfmCamera* windowLink;
    SfmCamera* pendingNext;
    std::uint32_t requestBits;
    std::int32_t windowStamp;
    std::int32_t denseIntrinsicsIndex;
    std::int32_t denseDistortionIndex;
    // Prior words from the constraint set-up: the component flags the camera
    // was given and its component's flags at that time.
    std::uint32_t givenComponentFlags;
    std::uint32_t componentFlagsAtSetUp;
    // A clone's own measured-depth table (its blocks point at it); freed
    // with the clone.
    float* cloneDepths;
    // Registration cycles: the claim a component holds on the camera (its
    // camera count plus the search order; 0xFFFFFFFF none) and that
    // component, the stamp of the camera's last turn on the queued-camera
    // list, and the camera a reachability search came from.
    std::uint32_t claimValue;
    SfmComponent* claimedComponent;
    std::uint32_t queueStamp;
    SfmCamera* searchParent;
    // The camera's focal and distortion group slots in its component (-1:
    // the camera has no such group).
    std::int32_t focalGroupSlot;
    std::int32_t distortionGroupSlot;
};

// The feature of a camera by index: its own features first, then the
// feature records of its control observations; null past both.
SfmFeature* featureAt(const SfmCamera& camera, std::uint64_t index);

// Camera flags of windows and clones.
inline constexpr std::uint32_t kCameraPending = 0x80;
inline constexpr std::uint32_t kCameraClone = kCameraSpare;
inline constexpr std::uint32_t kCameraFreeRecord = 0x10000000;

// Camera flags of components: anchored (both bits set).
inline constexpr std::uint32_t kCameraAnchored = 0x3000;

inline constexpr std::uint32_t kCameraRebuildQueryOrder = 0x1;

// A rig: the poses of its slots relative to slot 0 (slot 0 the identity),
// shared by all its instances. The adjuster keeps each slot's pose in a
// SensorPose (camera = slot pose applied after the rig pose).
struct SfmRig {
    SfmRig* next;
    SfmRigInstance* firstInstance;
    SfmComponent* component;
    GUID id;
    std::uint32_t slotCount;
    SensorPose* slotPoses;
    // Adjustment problems: the stamp of the last problem that met the rig
    // and the index of its first slot among that problem's rig slots.
    std::int32_t problemStamp;
    std::uint32_t firstSlotIndex;
};

// One shot of a rig: one camera per slot (null for an empty slot).
struct SfmRigInstance {
    SfmRigInstance* next;
    SfmRig* rig;
    SfmCamera** cameras;
    // Adjustment problems: the stamp of the problem that met the instance
    // and the block that carries its pose there (-1: a rig block is due).
    std::int32_t problemStamp;
    std::int32_t blockIndex;
};

// One thread's point triangulator: the robust start, the refinement of one
// point, the parallel-ray test and the classification by the largest error.
struct PointTriangulator {
    float threshold = 0.0f; // squared pixels
    const AdjustedCamera* cameras = nullptr; // indexed by camera index
    ConstraintRecord loss{}; // metric 0
    Holder<IPointRefiner> refiner;
    // 48 bytes per observation: the observation list (ImageObservation),
    // then three doubles of scratch per observation.
    CountedBuffer<std::uint8_t> scratch;
};

// One thread's builder of adjustment problems: camera blocks, points and
// observations in flat arrays reused from problem to problem.
struct BundleAdjustmentWorkspace {
    std::uint64_t blockCapacity = 0; // bytes
    AdjustedCamera* blocks = nullptr;
    // PointTrack array, AdjustedPoint array, ImageObservation array.
    CountedBuffer<std::uint8_t> pointBuffer;
    CountedBuffer<double> scratch;
    SfmEngine* engine = nullptr;
    std::int32_t problemStamp = 0;
    ConstraintRecord tieLoss{};
    ConstraintRecord controlLoss{};
    Holder<IBundleAdjuster> adjuster;
    ChunkedArray<SfmPoint*, 65536> problemPoints;
    GrowableArray<SfmCamera*> problemCameras;
    const AlignmentSettings* settings = nullptr;
    // Windows of the pending cameras: nodes and their free list.
    ChunkedArray<AdjustmentWindow, 16> windowPool;
    AdjustmentWindow* freeWindows = nullptr;

    BundleAdjustmentWorkspace() = default;
    BundleAdjustmentWorkspace(const BundleAdjustmentWorkspace&) = delete;
    BundleAdjustmentWorkspace& operator=(const BundleAdjustmentWorkspace&) = delete;
    ~BundleAdjustmentWorkspace() { freeBlock(blocks); }
};

// The settings every robust estimator object starts with.
struct RobustEstimatorSettings {
    std::int32_t rounds = 25;
    std::int32_t hypothesesPerRound = 50;
    std::int32_t blockSize = 50;
    double firstThreshold = 3.0;
    double secondThreshold = 24.0;
    std::int32_t extra[3] = {20, 40, 30};
};

inline constexpr std::uint32_t kThreadEstimatorCount = 9;
inline constexpr std::uint32_t kThreadScratchSlots = 4096;

// The estimators of seed attempts: the seed test of one plane and the
// essential matrix of calibrated lenses, without and with distortion.
struct SeedEstimators {
    HomographyDistortedEstimator seedTest;
    EssentialEstimator essential;
    EssentialDistortedEstimator essentialDistorted;
};

// What one OpenMP thread of the engine works with. Indexed only by the
// thread number of the engine's own loops, never from a nested region.
struct EngineThreadState {
    PointTriangulator triangulator;
    GrowableArray<SfmPoint*> removalList; // points queued by reevaluateAllPoints
    RobustEstimatorSettings estimators[kThreadEstimatorCount];
    RobustEstimatorSettings pairEstimators[3];
    void* scratch[kThreadScratchSlots];
    BundleAdjustmentWorkspace workspace;
    ChunkedArray<FeatureCorrespondence, 65536> correspondences; // collected without the lock
    ChunkedArray<SfmFeature*, 65536> queries; // features this thread collected for the matcher
    GrowableArray<SfmPoint*> failedPoints; // points that failed a triangulation batch
    GuidedMatchState guidedMatch;
    ProjectionMatchState projectionMatch;
    SeedEstimators seedEstimators;
};

// One work item of a growth cycle: the main pair, the pairs of its two
// sides (the pose pairs first) and the score threshold of the item.
struct GrowthWorkItem {
    SfmCameraPair* mainPair = nullptr;
    std::uint32_t posePairCount = 0;
    std::uint32_t scoreThreshold = 0;
    GrowableArray<SfmCameraPair*> pairs;
};

// A pair that is never created again once the map entry points at it.
using DeadPairMarker = SfmCameraPair;
// The shared point that rejected observations are linked to.
using RejectedPointMarker = SfmPoint;

} // namespace vm
