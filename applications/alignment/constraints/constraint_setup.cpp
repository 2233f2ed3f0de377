#include "applications/alignment/constraints/constraint_setup.h"

#include "applications/alignment/adjustment/adjustment_constraints.h"
#include "applications/alignment/constraints/absolute_orientation.h"
#include "applications/alignment/constraints/component_placement.h"
#include "applications/alignment/constraints/control_links.h"
#include "applications/alignment/constraints/observation_frames.h"
#include "applications/alignment/constraints/pose_prior_groups.h"
#include "applications/alignment/constraints/rig_containers.h"
#include "applications/alignment/constraints/rig_setup.h"
#include "applications/alignment/engine/engine_records.h"
#include "applications/alignment/tracks/point_union.h"
#include "applications/bundle/records/bundle_records.h"
#include "applications/bundle/records/camera_model_type.h"
#include "applications/core/tasks/parallel.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/document/component/component.h"

#include <cmath>
#include <cstring>
#include <mutex>

namespace vm {

namespace {

bool isLivePoint(const TrackStore& tracks, const SfmPoint* p)
{
    return p && p != &tracks.rejectedPointMarker && !(p->flags & kPointRejected);
}

bool usableDepth(float d) { return std::isfinite(d) && d > 0.0f; }

} // namespace

void backprojectDepth(const AdjustedCamera& block, float x, float y, double depth, double out[4])
{
    const double f = block.intrinsics.focal;
    const double k = block.intrinsics.k1;
    const double xd = x, yd = y;
    const double s = f * f + k * (xd * xd + yd * yd);
    const double c[3] = {xd * f * depth / s - block.translation.x, yd * f * depth / s - block.translation.y,
                         depth - block.translation.z};
    const Matrix3& r = block.rotation;
    for (int i = 0; i < 3; ++i)
        out[i] = r(0, i) * c[0] + r(1, i) * c[1] + r(2, i) * c[2];
    out[3] = 1.0;
}

HRESULT createDepthPoint(TrackStore& tracks, SfmCamera& camera, SfmFeature* feature, std::uint32_t flags, double depth,
                         SfmPoint** out)
{
    *out = nullptr;
    PointObservationNode* node = nullptr;
    VM_RETURN_IF_FAILED(takeObservationNode(tracks, &node));
    SfmPoint* point = nullptr;
    if (FAILED(allocPoint(tracks, &point))) {
        returnObservationNode(tracks, node);
        return E_OUTOFMEMORY;
    }
    *point = SfmPoint{};
    node->feature = feature;
    node->next = nullptr;
    point->observations = node;
    point->observationCount = 1;
    point->flags = flags;
    feature->point = point;
    linkToCamera(feature);
    appendToComponent(point, &camera);
    backprojectDepth(*camera.workingBlock, feature->x, feature->y, depth, point->position);
    *out = point;
    return S_OK;
}

HRESULT createPointsFromControlDepths(SfmEngine& engine, SfmCamera& camera)
{
    const AdjustedCamera& block = *camera.workingBlock;
    if (!block.depthTable || block.depthCount <= camera.featureCount || !camera.controlObservations)
        return S_OK;
    const std::uint64_t n = std::min<std::uint64_t>(block.depthCount - camera.featureCount,
                                                    camera.controlObservationCount);
    for (std::uint64_t k = 0; k < n; ++k) {
        SfmControlObservation& o = camera.controlObservations[k];
        const float d = block.depthTable[camera.featureCount + k];
        if (o.feature.point || !usableDepth(d))
            continue;
        refreshControlFeature(engine.inputs, o);
        SfmPoint* point = nullptr;
        VM_RETURN_IF_FAILED(createDepthPoint(engine.tracks, camera, &o.feature, kPointFromControlDepth, d, &point));
        if (o.controlPoint)
            point->controlWeight = o.controlPoint->weight[0];
    }
    return S_OK;
}

HRESULT createPointsFromFeatureDepths(SfmEngine& engine, SfmCamera& camera)
{
    const AdjustedCamera& block = *camera.workingBlock;
    if (!block.depthTable || !camera.features)
        return S_OK;
    const std::uint64_t n = std::min<std::uint64_t>(block.depthCount, camera.featureCount);
    for (std::uint64_t i = 0; i < n; ++i) {
        SfmFeature& f = camera.features[i];
        const float d = block.depthTable[i];
        if (!usableDepth(d))
            continue;
        if (isLivePoint(engine.tracks, f.point)) {
            backprojectDepth(block, f.x, f.y, d, f.point->position);
        } else if (!f.point) {
            SfmPoint* point = nullptr;
            VM_RETURN_IF_FAILED(createDepthPoint(engine.tracks, camera, &f, kPointFromDepth, d, &point));
        }
    }
    return S_OK;
}

HRESULT addDepthPointsForComponent(SfmEngine& engine, SfmComponent& component)
{
    for (SfmCamera* c = component.firstCamera; c; c = c->nextInComponent) {
        if ((c->flags & kCameraNoDepthPoints) || !c->workingBlock || !c->workingBlock->depthTable)
            continue;
        VM_RETURN_IF_FAILED(createPointsFromControlDepths(engine, *c));
        VM_RETURN_IF_FAILED(createPointsFromFeatureDepths(engine, *c));
    }
    return S_OK;
}

bool allCamerasFromScans(const SfmComponent& component)
{
    if (!component.firstCamera)
        return false;
    for (const SfmCamera* c = component.firstCamera; c; c = c->nextInComponent)
        if ((c->flags & (kCameraLaserScan | kCameraRigMember)) != (kCameraLaserScan | kCameraRigMember))
            return false;
    return true;
}

const CameraModelType* chooseCameraModelType(const SfmCamera& camera)
{
    const AdjustedCamera& block = *camera.workingBlock;
    std::uint32_t family = 0;
    if (camera.rigInstance && camera.rigPoseIndex > 0)
        family |= 0x01;
    if (block.depthCount > 0 && block.depthTable)
        family |= 0x02;
    const std::uint32_t intrinsics = ((block.fixFlags & kFixFocal) &&
                                      block.intrinsics.focal == camera.priorCalibration.focal)
                                         ? 0x03
                                         : 0x00;
    const std::uint32_t distortion = ((block.fixFlags & kFixDistortion) && block.intrinsics.k1 == 0.0) ? 0x00 : 0x01;
    const CameraModelCode code = (family << 24) | (intrinsics << 8) | distortion;
    if (family >= 0x02 && (code & 0xFFFFFFu) != 0x000300u)
        return nullptr;
    return getCameraModelType(code);
}

namespace {

void reportFailure(SfmEngine& engine, HRESULT code, const char16_t* message)
{
    if (engine.progress)
        (void)engine.progress->ReportError(code, textArgument(message), nullptr);
}

} // namespace

HRESULT setCameraModelType(SfmEngine& engine, SfmCamera& camera)
{
    const CameraModelType* type = chooseCameraModelType(camera);
    if (!type) {
        reportFailure(engine, E_INVALIDARG, kUnsupportedCameraModelMessage);
        return E_INVALIDARG;
    }
    camera.workingBlock->modelType = type;
    *camera.savedBlock = *camera.workingBlock;
    return S_OK;
}

void takeCameraPrior(SfmCamera& camera, const double pose[12], std::uint32_t flags)
{
    if (flags & kPriorRotation) {
        std::memcpy(camera.priorRotation, pose, sizeof camera.priorRotation);
        camera.flags |= kCameraOrientationPrior;
    }
    if (flags & kPriorPosition) {
        std::memcpy(camera.priorPosition, pose + 9, sizeof camera.priorPosition);
        camera.flags |= kCameraPositionPrior;
    }
}

bool needsAbsoluteOrientation(const SfmComponent& component)
{
    if (component.flags & kComponentOriented)
        return true;
    for (const SfmCamera* c = component.firstCamera; c; c = c->nextInComponent)
        if (c->flags & (kCameraSeesGroundControl | kCameraPositionPrior | kCameraOrientationPrior))
            return true;
    return false;
}

HRESULT collectRunGroundControl(SfmEngine& engine, IControlPointStore* store, GroundControlSet** out)
{
    GroundControlSet* control = nullptr;
    VM_RETURN_IF_FAILED(engineGroundControl(engine, &control));
    if (store) {
        store->lock();
        HRESULT hr = S_OK;
        if (store->getControlPointCount() > 0)
            hr = collectGroundControl(engine, store, *control);
        store->unlock();
        VM_RETURN_IF_FAILED(hr);
    }
    VM_RETURN_IF_FAILED(updateObservationGeometry(engine));
    *out = control;
    return S_OK;
}

namespace {

// Exact calibration values fix their parameters: focal, principal point,
// skew, aspect and distortion (known from the first coefficient).
std::uint32_t fixedFromPriorFlags(std::uint32_t flags)
{
    std::uint32_t fixed = 0;
    if (flags & kPriorFocalKnown)
        fixed |= kFixFocal;
    if (flags & kPriorPrincipalPointKnown)
        fixed |= kFixPrincipalPoint;
    if (flags & kPriorSkewKnown)
        fixed |= kFixSkew;
    if (flags & kPriorAspectKnown)
        fixed |= kFixAspect;
    if (flags & kPriorK1Known)
        fixed |= kFixDistortion;
    return fixed;
}

// The camera's priors in the engine frame and its group flags. A failure is
// reported by the conversion and returned.
struct CameraPriors {
    double group[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}; // centre form
    std::uint32_t groupFlags = 0;
    GuidNameKey groupKey{GUID_NULL, nullptr};
    double prior[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    std::uint32_t priorFlags = 0;
};

HRESULT collectCameraPriors(PosePriorContext& context, SfmCamera& camera, CameraPriors& out)
{
    IImageInput* input = camera.input;
    if (!input)
        return S_OK;
    double* group = out.group;
    std::uint32_t groupFlags = 0;
    GuidNameKey& key = out.groupKey;
    std::uint64_t reserved = 0;
    if (FAILED(input->getSidecarPose(group, &groupFlags, &key.guid, &reserved)))
        groupFlags = 0;
    key.name = input->getLabel();
    if (groupFlags & (kPriorInitial | kPriorExact)) {
        // A group pose in the input's system comes into the engine frame.
        double unused[12];
        std::uint32_t unusedFlags = 0;
        Holder<ICoordinateSystem> system;
        if (SUCCEEDED(input->getPosePrior(unused, &unusedFlags, system.put())) && system) {
            bool ignored = false;
            VM_RETURN_IF_FAILED(convertPriorPose(group, false, system.get(), ignored, context.progress));
        }
    }
    double* prior = out.prior;
    std::uint32_t priorFlags = 0;
    VM_RETURN_IF_FAILED(resolveAbsolutePosePrior(context, input, key, group, groupFlags, prior, &priorFlags));
    takeCameraPrior(camera, prior, priorFlags);
    out.groupFlags = groupFlags;
    out.priorFlags = priorFlags;
    return S_OK;
}

// What the visit of the cameras keeps: the rigs and instances made so far
// and the component that holds each key.
struct CameraVisit {
    RigPools* pools = nullptr;
    GuidNameMap<SfmRig*> rigs;
    GuidNameMap<SfmRigInstance*> instances;
    GuidNameMap<SfmComponent*> components;
    GuidNameMap<SfmCamera*> groupFirstCameras; // the first camera of each pose group
    GuidNameMap<SfmCamera*> poseKeyCameras; // the first camera with a given pose of each key
    GuidNameMap<SfmCamera*> runCameras; // the first camera met of each run component
    IUnknown* lastRun = nullptr; // the run component met last
    bool standaloneRunMet = false;
};

// The component key of cameras whose poses come from the pose groups'
// priors.
constexpr GUID kPoseGroupComponentKey = makeGuid("00000000-8106-45C4-90C8-6189591AEF58");
// The key of cameras whose calibration is fixed by their input.
constexpr GUID kFixedCalibrationKey = makeGuid("86CABA14-CCEB-462A-A01E-4F8FFAA87914");
// The key of cameras in no group.
constexpr GUID kNoneKey{0xFFFFFFFFu, 0x8000, 0x0000, {0, 0, 0, 0, 0, 0, 0, 0}};

// The key of the cameras of one run component: its number, then fixed bytes.
GUID runComponentKey(std::uint32_t number)
{
    return GUID{number, 0xC5ED, 0x4A76, {0x94, 0xA1, 0xDE, 0x1A, 0xF2, 0x20, 0xCF, 0xDD}};
}

// The camera takes the pose (centre form) in translation form.
void takePose(AdjustedCamera& block, const double pose[12])
{
    std::memcpy(block.rotation.m, pose, sizeof block.rotation.m);
    const Vector3 c{pose[9], pose[10], pose[11]};
    const Vector3 rc = vectorOf(product(block.rotation, columnOf(c)));
    block.translation = {-rc.x, -rc.y, -rc.z};
}

// One more camera slot for a pose group's instance, keeping its cameras.
HRESULT growInstance(RigPools& pools, SfmRigInstance& instance, std::uint32_t oldCount, std::uint32_t newCount)
{
    CountedBuffer<SfmCamera*> kept;
    VM_RETURN_IF_FAILED(kept.reallocateFilled(oldCount, 0));
    for (std::uint32_t i = 0; i < oldCount; ++i)
        kept[i] = instance.cameras ? instance.cameras[i] : nullptr;
    VM_RETURN_IF_FAILED(pools.setInstanceSlots(&instance, newCount));
    for (std::uint32_t i = 0; i < oldCount; ++i)
        instance.cameras[i] = kept[i];
    return S_OK;
}

// A camera of a pose group: the first of its group starts a rig (id zero)
// and an instance with the camera at pose 0; later ones take the next pose,
// relative to the first camera.
HRESULT joinPoseGroup(CameraVisit& visit, SfmCamera& camera, const GuidNameKey& key)
{
    AdjustedCamera& block = *camera.workingBlock;
    if (auto* node = visit.groupFirstCameras.find(key)) {
        SfmCamera& first = *node->value;
        SfmRigInstance* instance = first.rigInstance;
        SfmRig* rig = instance->rig;
        const std::uint32_t n = rig->slotCount;
        VM_RETURN_IF_FAILED(visit.pools->setRigSlotCount(rig, n + 1));
        VM_RETURN_IF_FAILED(growInstance(*visit.pools, *instance, n, n + 1));
        const AdjustedCamera& f = *first.workingBlock;
        const Matrix3 relative = productWithTransposed(block.rotation, f.rotation);
        const Vector3 moved = vectorOf(product(relative, columnOf(f.translation)));
        rig->slotPoses[n].rotation = relative;
        rig->slotPoses[n].translation = {block.translation.x - moved.x, block.translation.y - moved.y,
                                         block.translation.z - moved.z};
        instance->cameras[n] = &camera;
        camera.rigInstance = instance;
        camera.rigPoseIndex = std::int32_t(n);
        return S_OK;
    }
    SfmRig* rig = nullptr;
    VM_RETURN_IF_FAILED(visit.pools->takeRig(&rig));
    rig->id = GUID_NULL;
    rig->firstInstance = nullptr;
    VM_RETURN_IF_FAILED(visit.pools->setRigSlotCount(rig, 1));
    SfmRigInstance* instance = nullptr;
    VM_RETURN_IF_FAILED(visit.pools->takeRigInstance(&instance));
    instance->rig = rig;
    instance->next = nullptr;
    VM_RETURN_IF_FAILED(visit.pools->setInstanceSlots(instance, 1));
    instance->cameras[0] = &camera;
    rig->firstInstance = instance;
    rig->component = camera.component;
    rig->next = camera.component->rigs;
    camera.component->rigs = rig;
    camera.rigInstance = instance;
    camera.rigPoseIndex = 0;
    block.fixFlags &= ~(0x1u | 0x2u | kBlockPositionHeld | kBlockOrientationHeld);
    return visit.groupFirstCameras.insert(key, &camera);
}

// A camera's rig membership as its input reports it: the definition and the
// instance object when the front end knows both.
struct RigLookup {
    GUID rigId{};
    GUID instanceId{};
    std::int32_t poseIndex = -1;
    Holder<IRigDefinition> definition;
    Holder<IRigInstance> instanceObject;
    bool found() const { return definition && instanceObject; }
};

void lookUpRig(SfmEngine& engine, SfmCamera& camera, RigLookup& out)
{
    if (!camera.input || FAILED(camera.input->getRig(&out.rigId, &out.instanceId, &out.poseIndex)) ||
        out.rigId == GUID_NULL || !engine.frontEnd)
        return;
    if (FAILED(engine.frontEnd->findRigDefinition(&out.rigId, out.definition.put())) || !out.definition ||
        FAILED(engine.frontEnd->findRigInstance(&out.instanceId, out.instanceObject.put())) || !out.instanceObject) {
        out.definition.reset();
        out.instanceObject.reset();
    }
}

// A camera's place in a rig instance: the instance's id, the rig camera of
// its pose and whether the rig has a baseline.
struct RigMembership {
    bool member = false;
    GUID instanceId{};
    RigCamera rigCamera{};
    bool baseline = false;
};

HRESULT readRigCamera(const RigLookup& lookup, RigCamera* out)
{
    const std::uint32_t count = lookup.definition->getRigCameraCount();
    if (lookup.poseIndex < 0 || std::uint32_t(lookup.poseIndex) >= count)
        return E_INVALIDARG; // a pose index from metadata outside the rig
    return lookup.definition->getRigCamera(std::uint32_t(lookup.poseIndex), out);
}

HRESULT placeInRigInstance(SfmEngine& engine, CameraVisit& visit, SfmCamera& camera, const RigLookup& lookup,
                           RigMembership& out)
{
    IRigDefinition* definition = lookup.definition.get();
    const std::uint32_t count = definition->getRigCameraCount();
    const std::int32_t poseIndex = lookup.poseIndex;
    const GuidNameKey rigKey{lookup.rigId, nullptr};
    SfmRig* rig = nullptr;
    if (auto* node = visit.rigs.find(rigKey)) {
        rig = node->value;
        if (rig->slotCount != count)
            return E_INVALIDARG;
    } else {
        VM_RETURN_IF_FAILED(createRigFromDefinition(*visit.pools, definition, &rig));
        VM_RETURN_IF_FAILED(visit.rigs.insert(rigKey, rig));
        rig->component = camera.component;
        rig->next = camera.component->rigs;
        camera.component->rigs = rig;
    }
    const GuidNameKey instanceKey{lookup.instanceId, nullptr};
    SfmRigInstance* instance = nullptr;
    if (auto* node = visit.instances.find(instanceKey)) {
        instance = node->value;
        if (instance->rig != rig)
            return E_INVALIDARG;
    } else {
        VM_RETURN_IF_FAILED(createRigInstance(*visit.pools, rig, &instance));
        VM_RETURN_IF_FAILED(visit.instances.insert(instanceKey, instance));
        instance->next = rig->firstInstance;
        rig->firstInstance = instance;
    }
    switch (placeCameraInRigSlot(*instance, rig->slotCount, poseIndex, &camera)) {
    case RigSlotResult::placed:
        break;
    case RigSlotResult::outOfRange:
        return E_INVALIDARG;
    case RigSlotResult::occupied:
        reportFailure(engine, E_INVALIDARG, kDuplicatedRigPoseMessage);
        return E_INVALIDARG;
    }
    camera.rigInstance = instance;
    camera.rigPoseIndex = poseIndex;
    camera.workingBlock->fixFlags |= kBlockRig;

    Matrix3 r{};
    std::memcpy(r.m, out.rigCamera.rotation, sizeof r.m);
    const Vector3 t{out.rigCamera.translation[0], out.rigCamera.translation[1], out.rigCamera.translation[2]};
    VM_RETURN_IF_FAILED(rigHasBaseline(definition, r, t, &out.baseline));
    out.member = true;
    out.instanceId = lookup.instanceId;
    return S_OK;
}

// The camera leaves its run component: it is aligned afresh.
void dropRunComponent(SfmCamera& camera)
{
    if (camera.runComponent)
        camera.runComponent->Release();
    camera.runComponent = nullptr;
    camera.indexInRunComponent = -1;
    camera.runComponentIndex = -1;
}

// Whether another component holding the key has a camera of a rig instance
// other than the camera's.
SfmComponent* componentWithOtherInstance(CameraVisit& visit, const GuidNameKey& key, const SfmCamera& camera)
{
    auto* node = visit.components.find(key);
    if (!node || node->value == camera.component)
        return nullptr;
    for (const SfmCamera* c = node->value->firstCamera; c; c = c->nextInComponent)
        if (c->rigInstance && c->rigInstance != camera.rigInstance)
            return node->value;
    return nullptr;
}

// A camera whose pose is given relative to the others of its key: with
// one centre shared and the setting "s203" off it makes no depth points;
// the first camera of the key (which must share its component) is linked
// with it, and cameras that do not share a centre take the first one's
// match group.
HRESULT linkPoseKeyCameras(SfmEngine& engine, CameraVisit& visit, SfmCamera& camera, const GuidNameKey& key,
                           bool sameCentre)
{
    if (sameCentre && !engine.settings.sameCentreRigs)
        camera.flags |= kCameraNoDepthPoints;
    auto* node = visit.poseKeyCameras.find(key);
    if (!node) {
        VM_RETURN_IF_FAILED(visit.poseKeyCameras.insert(key, &camera));
        if (!sameCentre)
            camera.matchGroup = camera.cameraIndex | kOwnMatchGroupBit;
        return S_OK;
    }
    SfmCamera& first = *node->value;
    if (first.component != camera.component)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(linkRigCameras(engine, &first, &camera));
    if (!sameCentre)
        camera.matchGroup = first.cameraIndex | kOwnMatchGroupBit;
    return S_OK;
}

// The set-up of one camera, section by section; the members carry what one
// section derives for the next.
struct CameraSetUp {
    SfmEngine& engine;
    PosePriorContext& context;
    CameraVisit& visit;
    SfmCamera& camera;
    AdjustedCamera& block;
    const CameraPriors& priors;
    std::uint32_t groupFlags;
    const std::uint32_t priorFlags;
    GuidNameKey groupKey;
    const double* groupPose;
    RigLookup lookup;
    Holder<IComponent> run;
    std::uint32_t componentFlags = 0;
    std::uint32_t parameterFlags = 0;
    RigMembership rig;
    GuidNameKey key{kNoneKey, nullptr};
    GuidNameKey mergeKey{kNoneKey, nullptr};
    bool own = true;

    CameraSetUp(SfmEngine& e, PosePriorContext& c, CameraVisit& v, SfmCamera& cam, const CameraPriors& p)
        : engine(e), context(c), visit(v), camera(cam), block(*cam.workingBlock), priors(p), groupFlags(p.groupFlags),
          priorFlags(p.priorFlags), groupKey(p.groupKey), groupPose(p.group)
    {
    }

    // Claims of the prior groups take a camera out of its run component.
    void leaveClaimedRun()
    {
        lookUpRig(engine, camera, lookup);
        if (camera.runComponent &&
            (context.conflictingGroups.find(groupKey) || ((priorFlags & kPriorExact) && context.conflict) ||
             (lookup.rigId != GUID_NULL &&
              context.conflictingRigInstances.find(GuidNameKey{lookup.instanceId, nullptr}))))
            dropRunComponent(camera);
    }

    // The run component's record of the camera, and whether runs of other
    // kinds meet here.
    void readRunRecord()
    {
        CameraRecord source{};
        bool hasSource = false;
        if (camera.runComponent &&
            SUCCEEDED(camera.runComponent->QueryInterface(iidOf<IComponent>(), reinterpret_cast<void**>(run.put()))) &&
            run) {
            hasSource = camera.indexInRunComponent >= 0 &&
                        SUCCEEDED(run->getCamera(std::uint32_t(camera.indexInRunComponent), &source));
            const CLSID* type = run->getClassId();
            const bool standalone = type && *type == kAlignmentComponentClassId;
            if ((standalone && visit.lastRun && visit.lastRun != run.get()) || (!standalone && visit.standaloneRunMet))
                engine.mergeFirst = 1;
            visit.lastRun = run.get();
            visit.standaloneRunMet = visit.standaloneRunMet || standalone;
        }
        if (hasSource && (source.cameraFlags & kRunRecordCalibrated)) {
            block.carried[1] |= kRunRecordCalibrated;
            groupFlags |= kPriorExact;
            groupKey = GuidNameKey{kFixedCalibrationKey, camera.input ? camera.input->getLabel() : nullptr};
        }
    }

    void deriveFlags()
    {
        if (groupFlags & kPriorExact) {
            componentFlags = 0x200 | ((groupFlags & kPriorRigid) ? kComponentScaleKnown : 0);
            parameterFlags = 0x2951;
        }
        if (priorFlags & kPriorExact) {
            componentFlags |= 0x100;
            parameterFlags = 0x2951;
            groupFlags = priorFlags;
            groupPose = priors.prior;
        }
    }

    // Rig instances: a rig camera whose pose is exact in a pose group is
    // fixed completely and needs no rig.
    HRESULT placeInRig()
    {
        if (!lookup.found())
            return S_OK;
        VM_RETURN_IF_FAILED(readRigCamera(lookup, &rig.rigCamera));
        parameterFlags |= rig.rigCamera.priorFlags;
        if ((componentFlags & 0x300) && (parameterFlags & 0x100)) {
            block.fixFlags = 0x3013f;
            block.rigLink = nullptr;
            groupKey.guid = kFixedCalibrationKey;
        } else {
            VM_RETURN_IF_FAILED(placeInRigInstance(engine, visit, camera, lookup, rig));
            const RigCamera& rc = rig.rigCamera;
            if (parameterFlags & 0x1) {
                block.intrinsics.focal = rc.intrinsics[0];
                block.intrinsics.cx = rc.intrinsics[1];
                block.intrinsics.cy = rc.intrinsics[2];
                block.intrinsics.aspect = rc.intrinsics[3];
                block.intrinsics.skew = rc.intrinsics[4];
            }
            if (parameterFlags & 0x10)
                std::memcpy(&block.intrinsics.k1, &rc.intrinsics[5], 6 * sizeof(double));
        }
        return S_OK;
    }

    // The component key, and the key cameras merge by.
    void chooseKeys()
    {
        if (priorFlags & kPriorExact) {
            key = GuidNameKey{kPoseGroupComponentKey, nullptr};
            componentFlags |= kComponentOriented | 0x8;
        } else if (groupFlags & (kPriorExact | kPriorInitial)) {
            key = groupKey;
        } else if (rig.member) {
            key = GuidNameKey{rig.instanceId, nullptr};
        }
        if (camera.flags & kCameraLaserScan)
            componentFlags |= kComponentScaleKnown;
        mergeKey = key;
        own = true;
        if (run) {
            mergeKey = GuidNameKey{runComponentKey(std::uint32_t(camera.runComponentIndex)), nullptr};
            const std::uint32_t runFlags = run->getFlags();
            if (!context.conflict && (runFlags & 0x100) && (runFlags & 0x20000))
                mergeKey = GuidNameKey{kPoseGroupComponentKey, nullptr};
            if (runFlags & 0x10000)
                own = false;
        } else if (rig.member && groupFlags == 0) {
            // The camera sits in the rig's frame.
            std::memcpy(block.rotation.m, rig.rigCamera.rotation, sizeof block.rotation.m);
            block.translation = {rig.rigCamera.translation[0], rig.rigCamera.translation[1],
                                 rig.rigCamera.translation[2]};
            own = rig.baseline;
        } else {
            takePose(block, groupPose);
        }
    }

    // Pose groups: cameras whose relative poses are given (derived from the
    // groups' priors, or exactly by their group).
    HRESULT joinPoseGroups()
    {
        if (priorFlags & kPriorExact) {
            if (camera.flags & kCameraLaserScan)
                own = false;
            camera.flags |= kCameraRigMember;
            VM_RETURN_IF_FAILED(joinPoseGroup(visit, camera, GuidNameKey{kPoseGroupComponentKey, nullptr}));
        } else if (groupFlags & kPriorExact) {
            if (camera.flags & kCameraLaserScan)
                own = false;
            camera.flags |= kCameraRigMember;
            VM_RETURN_IF_FAILED(joinPoseGroup(visit, camera, groupKey));
        } else if (groupFlags & kPriorInitial) {
            if (!camera.rigInstance) {
                engine.mergeFirst = 1;
            } else if (SfmComponent* other = componentWithOtherInstance(visit, mergeKey, camera)) {
                engine.mergeFirst = 1;
                other->flags |= 0x20;
            } else {
                camera.flags |= kCameraRigMember;
                if (camera.flags & kCameraLaserScan)
                    own = false;
            }
        }
        camera.component->flags |= componentFlags;
        camera.component->givenFlags = componentFlags; // the camera is still alone in it
        camera.givenComponentFlags = componentFlags;
        camera.componentFlagsAtSetUp = camera.component->flags;
        return S_OK;
    }

    // The parameters and pose parts the priors hold fixed.
    void fixHeldParameters()
    {
        if (own)
            engine.mergeFirst = 1;
        block.fixFlags |= fixedFromPriorFlags(parameterFlags | (camera.priorFlags & ~0x700u));
        if ((parameterFlags & 0x100) && camera.rigPoseIndex != 0)
            block.fixFlags |= 0x3;
        if (componentFlags & 0x100) {
            if (componentFlags & kComponentOriented)
                block.fixFlags |= kBlockOrientationHeld;
            if (componentFlags & kComponentScaleKnown)
                block.fixFlags |= kBlockPositionHeld;
        }
        if (block.fixFlags & kBlockPositionHeld)
            camera.flags |= 0x1000;
        if (block.fixFlags & kBlockOrientationHeld)
            camera.flags |= 0x2000;
    }

    // The camera's component joins the one already holding its merge key,
    // and the camera takes its match group.
    HRESULT mergeByKey()
    {
        if (mergeKey.guid == kNoneKey && !mergeKey.name) {
            camera.matchGroup = camera.cameraIndex | kOwnMatchGroupBit;
        } else {
            camera.flags |= 0x1;
            if (auto* node = visit.components.find(mergeKey)) {
                if (node->value != camera.component)
                    mergeComponentInto(engine, *camera.component, *node->value);
            } else {
                VM_RETURN_IF_FAILED(visit.components.insert(mergeKey, camera.component));
                if (run) {
                    // A run component whose cameras went to several components.
                    const GuidNameKey runKey{runComponentKey(std::uint32_t(camera.runComponentIndex)), nullptr};
                    if (auto* met = visit.runCameras.find(runKey)) {
                        if (met->value->component != camera.component)
                            camera.component->flags |= 0x10;
                    }
                }
            }
            camera.matchGroup = own ? (camera.cameraIndex | kOwnMatchGroupBit) : camera.component->index;
        }
        if (run) {
            const GuidNameKey runKey{runComponentKey(std::uint32_t(camera.runComponentIndex)), nullptr};
            if (!visit.runCameras.find(runKey))
                VM_RETURN_IF_FAILED(visit.runCameras.insert(runKey, &camera));
        }
        return S_OK;
    }

    HRESULT linkSameCentre()
    {
        if (!((parameterFlags & 0x100) && !(key.guid == kNoneKey && !key.name)))
            return S_OK;
        // One centre: the views of a pose group, or a rig camera whose flag
        // word gives exactly its pose.
        bool sameCentre = false;
        if (!run) {
            if (rig.member && groupFlags == 0)
                sameCentre = rig.rigCamera.priorFlags == 0x100 || rig.rigCamera.priorFlags == 0x200;
            else
                sameCentre = (groupFlags & (kPriorInitial | kPriorExact)) != 0;
        }
        return linkPoseKeyCameras(engine, visit, camera, key, sameCentre);
    }
};

HRESULT visitCamera(SfmEngine& engine, PosePriorContext& context, CameraVisit& visit, SfmCamera& camera,
                    bool& priorFailure)
{
    CameraPriors priors;
    {
        const HRESULT hr = collectCameraPriors(context, camera, priors);
        if (FAILED(hr)) {
            priorFailure = true;
            return hr;
        }
    }
    CameraSetUp setUp(engine, context, visit, camera, priors);
    setUp.leaveClaimedRun();
    setUp.readRunRecord();
    setUp.deriveFlags();
    VM_RETURN_IF_FAILED(setUp.placeInRig());
    setUp.chooseKeys();
    VM_RETURN_IF_FAILED(setUp.joinPoseGroups());
    setUp.fixHeldParameters();
    VM_RETURN_IF_FAILED(setUp.mergeByKey());
    VM_RETURN_IF_FAILED(setUp.linkSameCentre());
    return setCameraModelType(engine, camera);
}

} // namespace

void mergeComponentInto(SfmEngine& engine, SfmComponent& from, SfmComponent& into)
{
    into.state = kSlotComponent;
    into.flags |= from.flags;
    into.givenFlags &= from.givenFlags;
    for (SfmCamera* c = from.firstCamera; c;) {
        SfmCamera* next = c->nextInComponent;
        c->component = &into;
        c->nextInComponent = into.firstCamera;
        into.firstCamera = c;
        ++into.cameraCountInComponent;
        c = next;
    }
    SfmRig** tail = &into.rigs;
    while (*tail)
        tail = &(*tail)->next;
    *tail = from.rigs;
    for (SfmRig* r = from.rigs; r; r = r->next)
        r->component = &into;
    from.rigs = nullptr;
    from.firstCamera = nullptr;
    from.cameraCountInComponent = 0;
    from.flags = 0;
    --engine.componentCount;
    engine.componentSlots.releaseComponent(&from);
}

HRESULT collectCameraPriorsAndRigs(SfmEngine& engine)
{
    GroundControlSet* control = nullptr;
    VM_RETURN_IF_FAILED(engineGroundControl(engine, &control));
    PosePriorContext context;
    initPosePriorContext(context, &engine.settings, &engine, engine.componentSlots.count(),
                         engine.componentSlots.data(), engine.progress.get(), &control->localFrame);
    VM_RETURN_IF_FAILED(collectPosePriorGroups(context));

    CameraVisit visit;
    VM_RETURN_IF_FAILED(engineRigPools(engine, &visit.pools));
    HRESULT visited = S_OK;
    bool priorFailure = false;
    for (std::uint32_t i = 0; i < engine.componentSlots.count() && SUCCEEDED(visited); ++i) {
        SfmComponent& slot = engine.componentSlots[i];
        if (slot.state == kSlotFree || !slot.firstCamera)
            continue;
        visited = visitCamera(engine, context, visit, *slot.firstCamera, priorFailure);
    }
    // A failed prior conversion still leaves the components centred and
    // grouped; the other failures end the set-up at once.
    if (FAILED(visited) && !priorFailure)
        return visited;
    std::uint32_t remaining = 0;
    HRESULT grouped = S_OK;
    for (std::uint32_t i = 0; i < engine.componentSlots.count(); ++i) {
        SfmComponent& slot = engine.componentSlots[i];
        if (slot.state == kSlotFree || !slot.firstCamera)
            continue;
        ++remaining;
        if ((slot.flags & kComponentOriented) || slot.state == kSlotComponent)
            centreComponent(slot);
        // Cameras of one lens group are numbered within their component, and
        // those whose calibrations differ part.
        grouped = renumberCalibrationGroups(&slot);
        if (FAILED(grouped))
            return grouped;
        if (slot.firstCamera->nextInComponent) {
            grouped = regroupCalibrationByValue(&slot);
            if (FAILED(grouped))
                return grouped;
        }
    }
    if (remaining > 1)
        engine.mergeFirst = 1;
    return visited;
}

HRESULT updateObservationGeometry(SfmEngine& engine)
{
    // Cameras whose stored calibration is richer than the working division
    // model see their measurements through it; the others keep the measured
    // positions. Control observations not yet bound take their working
    // position into their feature record.
    VM_RETURN_IF_FAILED(reexpressObservations(engine.inputs));
    return parallelFor(ParallelTeam::ofThisThread(), engine.inputs.cameraCount, 1,
                       [&](std::uint64_t i, int) -> HRESULT {
                           SfmCamera& camera = engine.inputs.cameras[i];
                           for (std::uint32_t k = 0; k < camera.controlObservationCount; ++k) {
                               SfmControlObservation& o = camera.controlObservations[k];
                               if (!o.feature.point) {
                                   o.feature.x = o.x;
                                   o.feature.y = o.y;
                               }
                           }
                           return S_OK;
                       });
}

HRESULT SfmEngine::addAlignmentConstraints(IControlPointStore* store)
{
    componentCount = std::int32_t(inputs.cameraCount);
    VM_RETURN_IF_FAILED(collectCameraPriorsAndRigs(*this));
    GroundControlSet* control = nullptr;
    VM_RETURN_IF_FAILED(collectRunGroundControl(*this, store, &control));
    if (componentCount != 1)
        return S_OK;
    for (std::uint32_t i = 0; i < componentSlots.count(); ++i) {
        SfmComponent& slot = componentSlots[i];
        if (slot.state == kSlotFree)
            continue;
        if (slot.state != kSlotComponent || !allCamerasFromScans(slot))
            return S_OK;
        VM_RETURN_IF_FAILED(addDepthPointsForComponent(*this, slot));
        VM_RETURN_IF_FAILED(linkControlPointObservations(*this, *control));
        if (needsAbsoluteOrientation(slot)) {
            OrientationThreadState state;
            VM_RETURN_IF_FAILED(orientComponentInEngine(*this, *control, slot, state));
        }
        return S_FALSE;
    }
    return S_OK;
}

} // namespace vm
