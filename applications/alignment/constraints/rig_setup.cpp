/*
 * Builds pooled rigs and their instances, tests a rig for a baseline, recentres a component and
 * links camera pairs. A rig comes first, because an instance sizes its camera array from the rig's
 * slot count. Both builders hand their record back to the pools if a later step fails, so a caller
 * sees a finished object or null. Poses map x to R x + t throughout, which puts a camera's centre
 * at -R^T t.
 */
#include "applications/alignment/constraints/rig_setup.h"

#include "applications/document/component/component.h"

#include <cstring>
#include <mutex>

namespace vm {

namespace {

PoseRecord poseOf(const RigCamera& camera)
{
    PoseRecord p{};
    // Copies the raw matrix, so the source must have the same element type, order and size as
    // Matrix3::m. `extra` stays 0 from the initialiser.
    std::memcpy(p.rotation.m, camera.rotation, sizeof p.rotation.m);
    p.translation = {camera.translation[0], camera.translation[1], camera.translation[2]};
    return p;
}

// Solves R x + t = 0 for x. With R the identity and t = (1, 2, 3) the centre is (-1, -2, -3).
Vector3 centreOf(const Matrix3& r, const Vector3& t)
{
    const Vector3 c = vectorOf(transposedProduct(r, columnOf(t)));
    return {-c.x, -c.y, -c.z};
}

// The origin of the run component a camera came from, or zero.
Vector3 runComponentOrigin(const SfmCamera& camera)
{
    if (!camera.runComponent)
        return {0, 0, 0};
    Holder<IComponent> run;
    if (FAILED(camera.runComponent->QueryInterface(iidOf<IComponent>(), reinterpret_cast<void**>(run.put()))) ||
        !run)
        return {0, 0, 0};
    const double* o = run->getOrigin();
    return o ? Vector3{o[0], o[1], o[2]} : Vector3{0, 0, 0};
}

} // namespace

HRESULT createRigFromDefinition(RigPools& pools, IRigDefinition* definition, SfmRig** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!definition)
        return E_INVALIDARG;
    SfmRig* rig = nullptr;
    VM_RETURN_IF_FAILED(pools.takeRig(&rig));
    const std::uint32_t n = definition->getRigCameraCount();
    HRESULT hr = definition->getRigId(&rig->id);
    // The slots must exist before the loop writes poses into them. A definition without cameras
    // yields a rig without slots and still succeeds.
    if (SUCCEEDED(hr))
        hr = pools.setRigSlotCount(rig, n);
    RigCamera first{};
    for (std::uint32_t i = 0; SUCCEEDED(hr) && i < n; ++i) {
        RigCamera camera{};
        hr = definition->getRigCamera(i, &camera);
        if (FAILED(hr))
            break;
        if (i == 0)
            first = camera;
        const PoseRecord relative = relativePoseTo(poseOf(camera), poseOf(first));
        // The first pose is written as an exact identity, since R R^T computed in floating point
        // can be off by rounding. With unrotated cameras at t = (1, 0, 0) and (3, 0, 0), slot 1
        // gets (2, 0, 0).
        rig->slotPoses[i].rotation = i == 0 ? Matrix3::identity() : relative.rotation;
        rig->slotPoses[i].translation = i == 0 ? Vector3{0, 0, 0} : relative.translation;
    }
    if (FAILED(hr)) {
        // Also frees the slot poses, so a failure at any step above needs no other cleanup.
        pools.releaseRig(rig);
        return hr;
    }
    *out = rig;
    return S_OK;
}

HRESULT createRigInstance(RigPools& pools, SfmRig* rig, SfmRigInstance** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!rig)
        return E_INVALIDARG;
    SfmRigInstance* instance = nullptr;
    VM_RETURN_IF_FAILED(pools.takeRigInstance(&instance));
    const HRESULT hr = pools.setInstanceSlots(instance, rig->slotCount);
    if (FAILED(hr)) {
        pools.releaseRigInstance(instance);
        return hr;
    }
    // The instance only points at the rig, and releasing a rig does not look for its instances.
    // The rig must outlive them, and its slot count must not grow past the array made here.
    instance->rig = rig;
    *out = instance;
    return S_OK;
}

// The given pose must be in the same frame as the definition's cameras, as the centres are
// compared directly. A definition with no cameras has no baseline.
HRESULT rigHasBaseline(IRigDefinition* definition, const Matrix3& rotation, const Vector3& translation,
                       bool* baseline)
{
    if (!baseline)
        return E_POINTER;
    *baseline = false;
    if (!definition)
        return E_INVALIDARG;
    const Vector3 own = centreOf(rotation, translation);
    const std::uint32_t n = definition->getRigCameraCount();
    for (std::uint32_t i = 0; i < n; ++i) {
        RigCamera camera{};
        VM_RETURN_IF_FAILED(definition->getRigCamera(i, &camera));
        const PoseRecord p = poseOf(camera);
        const Vector3 c = centreOf(p.rotation, p.translation);
        const double dx = c.x - own.x, dy = c.y - own.y, dz = c.z - own.z;
        // The limit applies to the squared distance: 0.03 apart gives 0.0009 and does not count,
        // 0.04 gives 0.0016 and does.
        if (dx * dx + dy * dy + dz * dz > 0.001) {
            *baseline = true;
            return S_OK;
        }
    }
    return S_OK;
}

// Call it once for a set of poses. A second run would add the run components' origins again and
// overwrite the stored origin with a new mean.
void centreComponent(SfmComponent& component)
{
    Vector3 sum{0, 0, 0};
    std::uint32_t n = 0;
    for (SfmCamera* camera = component.firstCamera; camera; camera = camera->nextInComponent) {
        if (!camera->workingBlock)
            continue;
        const Vector3 c = centreOf(camera->workingBlock->rotation, camera->workingBlock->translation);
        const Vector3 o = runComponentOrigin(*camera);
        sum = {sum.x + c.x + o.x, sum.y + c.y + o.y, sum.z + c.z + o.z};
        ++n;
    }
    // Without a single working block there is no mean, and the stored origin stays as it was.
    if (n == 0)
        return;
    const Vector3 origin{sum.x / n, sum.y / n, sum.z / n};
    // A separate pass, because the mean must be complete before any pose moves. Unrotated cameras
    // centred at x = 1 and x = 3 give origin 2, and their centres become -1 and 1.
    for (SfmCamera* camera = component.firstCamera; camera; camera = camera->nextInComponent) {
        AdjustedCamera* block = camera->workingBlock;
        if (!block)
            continue;
        const Vector3 o = runComponentOrigin(*camera);
        const Vector3 shift = vectorOf(
            product(block->rotation, columnOf(Vector3{origin.x - o.x, origin.y - o.y, origin.z - o.z})));
        block->translation = {block->translation.x + shift.x, block->translation.y + shift.y,
                              block->translation.z + shift.z};
        // The saved block may be the working block itself, which needs no copy.
        if (camera->savedBlock && camera->savedBlock != block) {
            camera->savedBlock->rotation = block->rotation;
            camera->savedBlock->translation = block->translation;
            camera->savedBlock->intrinsics = block->intrinsics;
        }
    }
    component.origin[0] = origin.x;
    component.origin[1] = origin.y;
    component.origin[2] = origin.z;
}

HRESULT linkRigCameras(SfmEngine& engine, SfmCamera* a, SfmCamera* b)
{
    if (!a || !b || a == b)
        return E_INVALIDARG;
    constexpr std::uint32_t kLinkFlags = kPairStandsFor | kPairMarked | kPairSameComponent;
    // Held until return, so finding the pair and changing it happen as one step for others that
    // take this lock.
    std::lock_guard<CriticalSection> lock(engine.mainLock);
    SfmCameraPair* pair = engine.pairGraph.findPair(a->cameraIndex, b->cameraIndex);
    if (!pair || (pair->flags & kPairRetired)) {
        // The new pair goes in front of the retired one's entry, which then
        // leaves the map: a failure leaves the map as it was.
        SfmCameraPair* fresh = nullptr;
        VM_RETURN_IF_FAILED(engine.pairGraph.createPair(a, b, &fresh));
        if (pair)
            (void)engine.pairGraph.removePairMapEntry(a->cameraIndex, b->cameraIndex, pair);
        fresh->flags = kLinkFlags;
        engine.pairGraph.linkPairToCameras(fresh);
        return S_OK;
    }
    // The link flags include this one, so linking the same two cameras again ends here and adds
    // neither a reference nor a second list entry.
    if (pair->flags & kPairSameComponent) {
        pair->flags |= kPairMarked;
        return S_OK;
    }
    ++pair->refCount;
    pair->flags |= kLinkFlags;
    engine.pairGraph.linkPairToCameras(pair);
    return S_OK;
}

} // namespace vm
