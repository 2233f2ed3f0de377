#include "applications/alignment/constraints/constraint_setup.h"

#include "applications/alignment/constraints/absolute_orientation.h"
#include "applications/alignment/constraints/component_placement.h"
#include "applications/alignment/constraints/control_links.h"
#include "applications/alignment/constraints/observation_frames.h"
#include "applications/alignment/constraints/pose_prior_groups.h"
#include "applications/alignment/constraints/rig_containers.h"
#include "applications/alignment/constraints/rig_setup.h"
#include "applications/alignment/engine/engine_parallel.h"
#include "applications/alignment/tracks/point_union.h"
#include "applications/bundle/solver/camera_model_type.h"
#include "applications/core/tasks/progress_report.h"

#include <cmath>
#include <cstring>
#include <mutex>

namespace vm {

namespace {

bool isLivePoint(const SfmEngine& engine, const SfmPoint* p)
{
    return p && p != &engine.rejectedPointMarker && !(p->flags & kPointRejected);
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

HRESULT createDepthPoint(SfmEngine& engine, SfmCamera& camera, SfmFeature* feature, std::uint32_t flags,
                         double depth, SfmPoint** out)
{
    *out = nullptr;
    PointObservationNode* node = nullptr;
    VM_RETURN_IF_FAILED(takeObservationNode(engine, &node));
    SfmPoint* point = nullptr;
    if (FAILED(allocPoint(engine, &point))) {
        returnObservationNode(engine, node);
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
        refreshControlFeature(engine, o);
        SfmPoint* point = nullptr;
        VM_RETURN_IF_FAILED(createDepthPoint(engine, camera, &o.feature, kPointFromControlDepth, d, &point));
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
        if (isLivePoint(engine, f.point)) {
            backprojectDepth(block, f.x, f.y, d, f.point->position);
        } else if (!f.point) {
            SfmPoint* point = nullptr;
            VM_RETURN_IF_FAILED(createDepthPoint(engine, camera, &f, kPointFromDepth, d, &point));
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
    const std::uint32_t intrinsics =
        ((block.fixFlags & kFixFocal) && block.intrinsics.focal == camera.priorCalibration.focal) ? 0x03 : 0x00;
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

// Exact calibration values fix their parameters: focal (0x1 -> 0x4),
// principal point (0x40 -> 0x8), skew (0x800 -> 0x20), aspect
// (0x2000 -> 0x10) and distortion (0x10 -> 0x100).
std::uint32_t fixedFromPriorFlags(std::uint32_t flags)
{
    std::uint32_t fixed = 0;
    if (flags & 0x1)
        fixed |= 0x4;
    if (flags & 0x40)
        fixed |= 0x8;
    if (flags & 0x800)
        fixed |= 0x20;
    if (flags & 0x2000)
        fixed |= 0x10;
    if (flags & 0x10)
        fixed |= 0x100;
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
    if (priorFlags & kPriorRotation) {
        std::memcpy(camera.priorRotation, prior, sizeof camera.priorRotation);
        camera.flags |= kCameraOrientationPrior;
    }
    if (priorFlags & kPriorPosition) {
        std::memcpy(camera.priorPosition, prior + 9, sizeof camera.priorPosition);
        camera.flags |= kCameraPositionPrior;
    }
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
};

// The component key of cameras whose poses come from the pose groups'
// priors.
constexpr GUID kPoseGroupComponentKey = makeGuid("00000000-8106-45C4-90C8-6189591AEF58");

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

// A camera's rig membership: the instance's id, the rig camera of its pose
// and whether the rig has a baseline.
struct RigMembership {
    bool member = false;
    GUID instanceId{};
    RigCamera rigCamera{};
    bool baseline = false;
};

HRESULT placeInRigInstance(SfmEngine& engine, CameraVisit& visit, SfmCamera& camera, RigMembership& out)
{
    GUID rigId{}, instanceId{};
    std::int32_t poseIndex = -1;
    if (!camera.input || !engine.frontEnd || FAILED(camera.input->getRig(&rigId, &instanceId, &poseIndex)) ||
        rigId == GUID_NULL)
        return S_OK;
    Holder<IRigDefinition> definition;
    Holder<IRigInstance> instanceObject;
    if (FAILED(engine.frontEnd->findRigDefinition(&rigId, definition.put())) || !definition ||
        FAILED(engine.frontEnd->findRigInstance(&instanceId, instanceObject.put())) || !instanceObject)
        return S_OK;
    const std::uint32_t count = definition->getRigCameraCount();
    if (poseIndex < 0 || std::uint32_t(poseIndex) >= count)
        return E_INVALIDARG; // a pose index from metadata outside the rig
    VM_RETURN_IF_FAILED(definition->getRigCamera(std::uint32_t(poseIndex), &out.rigCamera));

    const GuidNameKey rigKey{rigId, nullptr};
    SfmRig* rig = nullptr;
    if (auto* node = visit.rigs.find(rigKey)) {
        rig = node->value;
        if (rig->slotCount != count)
            return E_INVALIDARG;
    } else {
        VM_RETURN_IF_FAILED(createRigFromDefinition(*visit.pools, definition.get(), &rig));
        VM_RETURN_IF_FAILED(visit.rigs.insert(rigKey, rig));
        rig->component = camera.component;
        rig->next = camera.component->rigs;
        camera.component->rigs = rig;
    }
    const GuidNameKey instanceKey{instanceId, nullptr};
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
    VM_RETURN_IF_FAILED(rigHasBaseline(definition.get(), r, t, &out.baseline));
    out.member = true;
    out.instanceId = instanceId;
    return S_OK;
}

// Moves every camera and rig of `from` into `into`; `from` becomes free.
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
    engine.releaseComponent(&from);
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

HRESULT visitCamera(SfmEngine& engine, PosePriorContext& context, CameraVisit& visit, SfmCamera& camera)
{
    CameraPriors priors;
    VM_RETURN_IF_FAILED(collectCameraPriors(context, camera, priors));
    const std::uint32_t groupFlags = priors.groupFlags;
    const std::uint32_t priorFlags = priors.priorFlags;
    AdjustedCamera& block = *camera.workingBlock;

    // Rig instances of cameras that belong to no pose group or run component.
    RigMembership rig;
    if (!(groupFlags & (kPriorInitial | kPriorExact)) && !(priorFlags & kPriorExact) && !camera.runComponent)
        VM_RETURN_IF_FAILED(placeInRigInstance(engine, visit, camera, rig));
    std::uint32_t parameterFlags = 0;
    bool own = true;
    if (rig.member) {
        parameterFlags = rig.rigCamera.priorFlags;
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
        // The camera sits in the rig's frame.
        std::memcpy(block.rotation.m, rc.rotation, sizeof block.rotation.m);
        block.translation = {rc.translation[0], rc.translation[1], rc.translation[2]};
        own = rig.baseline;
    }
    // Pose groups: cameras whose relative poses are given (exactly by their
    // group, or derived from the groups' priors).
    const bool derived = (priorFlags & kPriorExact) != 0;
    const bool keyedGroup = !derived && (groupFlags & kPriorExact);
    std::uint32_t componentFlags = 0;
    GuidNameKey key{GUID_NULL, nullptr};
    bool keyed = rig.member;
    if (rig.member)
        key = GuidNameKey{rig.instanceId, nullptr};
    if (derived || keyedGroup) {
        parameterFlags = 0x2951;
        if (derived) {
            componentFlags = 0x100 | kComponentOriented | 0x8;
            takePose(block, priors.prior);
            key = GuidNameKey{kPoseGroupComponentKey, nullptr};
        } else {
            componentFlags = 0x200 | ((groupFlags & kPriorRigid) ? kComponentScaleKnown : 0);
            takePose(block, priors.group);
            key = priors.groupKey;
        }
        keyed = true;
        own = !(camera.flags & kCameraLaserScan);
        camera.flags |= kCameraRigMember;
        VM_RETURN_IF_FAILED(joinPoseGroup(visit, camera, key));
    }
    if (camera.flags & kCameraLaserScan)
        componentFlags |= kComponentScaleKnown;
    camera.component->flags |= componentFlags;
    camera.component->givenFlags = componentFlags; // the camera is still alone in it
    camera.givenComponentFlags = componentFlags;
    camera.componentFlagsAtSetUp = camera.component->flags;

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

    if (!keyed) {
        camera.matchGroup = camera.cameraIndex | kOwnMatchGroupBit;
    } else {
        camera.flags |= 0x1;
        if (auto* node = visit.components.find(key)) {
            if (node->value != camera.component)
                mergeComponentInto(engine, *camera.component, *node->value);
        } else {
            VM_RETURN_IF_FAILED(visit.components.insert(key, camera.component));
        }
        camera.matchGroup = own ? (camera.cameraIndex | kOwnMatchGroupBit) : camera.component->index;
    }
    if ((parameterFlags & 0x100) && keyed) {
        // One centre: the views of a pose group, or a rig camera whose flag
        // word gives exactly its pose.
        bool sameCentre = false;
        if (!camera.runComponent) {
            if (rig.member && groupFlags == 0)
                sameCentre = rig.rigCamera.priorFlags == 0x100 || rig.rigCamera.priorFlags == 0x200;
            else
                sameCentre = ((derived ? priorFlags : groupFlags) & (kPriorInitial | kPriorExact)) != 0;
        }
        VM_RETURN_IF_FAILED(linkPoseKeyCameras(engine, visit, camera, key, sameCentre));
    }

    const CameraModelType* type = chooseCameraModelType(camera);
    if (!type) {
        reportFailure(engine, E_INVALIDARG, kUnsupportedCameraModelMessage);
        return E_INVALIDARG;
    }
    block.modelType = type;
    *camera.savedBlock = block;
    return S_OK;
}

} // namespace

HRESULT collectCameraPriorsAndRigs(SfmEngine& engine)
{
    GroundControlSet* control = nullptr;
    VM_RETURN_IF_FAILED(engineGroundControl(engine, &control));
    PosePriorContext context;
    initPosePriorContext(context, &engine.settings, &engine, engine.componentSlotCount, engine.components,
                         engine.progress.get(), &control->localFrame);
    VM_RETURN_IF_FAILED(collectPosePriorGroups(context));

    CameraVisit visit;
    VM_RETURN_IF_FAILED(engineRigPools(engine, &visit.pools));
    HRESULT visited = S_OK;
    for (std::uint32_t i = 0; i < engine.componentSlotCount && SUCCEEDED(visited); ++i) {
        SfmComponent& slot = engine.components[i];
        if (slot.state == kSlotFree || !slot.firstCamera)
            continue;
        visited = visitCamera(engine, context, visit, *slot.firstCamera);
    }
    std::uint32_t remaining = 0;
    for (std::uint32_t i = 0; i < engine.componentSlotCount; ++i) {
        SfmComponent& slot = engine.components[i];
        if (slot.state == kSlotFree || !slot.firstCamera)
            continue;
        ++remaining;
        if ((slot.flags & kComponentOriented) || slot.state == kSlotComponent)
            centreComponent(slot);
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
    VM_RETURN_IF_FAILED(reexpressObservations(engine));
    return parallelFor(engine.cameraCount, 1, 0, [&](std::uint64_t i, int) -> HRESULT {
        SfmCamera& camera = engine.cameras[i];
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
    componentCount = std::int32_t(cameraCount);
    VM_RETURN_IF_FAILED(collectCameraPriorsAndRigs(*this));
    GroundControlSet* control = nullptr;
    VM_RETURN_IF_FAILED(engineGroundControl(*this, &control));
    if (store) {
        store->lock();
        HRESULT hr = S_OK;
        if (store->getControlPointCount() > 0)
            hr = collectGroundControl(*this, store, *control);
        store->unlock();
        VM_RETURN_IF_FAILED(hr);
    }
    VM_RETURN_IF_FAILED(updateObservationGeometry(*this));
    if (componentCount != 1)
        return S_OK;
    for (std::uint32_t i = 0; i < componentSlotCount; ++i) {
        SfmComponent& slot = components[i];
        if (slot.state == kSlotFree)
            continue;
        if (slot.state != kSlotComponent || !allCamerasFromScans(slot))
            return S_OK;
        VM_RETURN_IF_FAILED(addDepthPointsForComponent(*this, slot));
        VM_RETURN_IF_FAILED(linkControlPointObservations(*this, *control));
        bool absolute = (slot.flags & kComponentOriented) != 0;
        for (const SfmCamera* c = slot.firstCamera; c; c = c->nextInComponent)
            absolute = absolute ||
                       (c->flags & (kCameraSeesGroundControl | kCameraPositionPrior | kCameraOrientationPrior));
        if (absolute) {
            OrientationThreadState state;
            VM_RETURN_IF_FAILED(orientComponentInEngine(*this, *control, slot, state));
        }
        return S_FALSE;
    }
    return S_OK;
}

} // namespace vm
