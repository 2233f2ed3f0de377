/*
 * Compares the pose priors of each component's first camera with one another and with the poses
 * already accepted, and resolves the absolute prior for a single image. Its stages share one
 * context: early ones store a transform per prior group, later ones use these to predict poses and
 * record the groups or rig instances that disagree. The stage order therefore matters, and the
 * context must be initialised first. Priors arrive in centre form, are chained in translation form
 * and are compared in centre form again.
 */
#include "applications/alignment/constraints/pose_prior_groups.h"

#include "applications/coordsys/coordinate_system.h"
#include "applications/core/tasks/progress_report.h"

#include <cstring>

namespace vm {

namespace {

using Pose12 = double[12];

// Elements 0 to 8 hold the rotation, and the vector follows at 9 to 11.
Matrix3 rotationOf(const double pose[12])
{
    Matrix3 r{};
    std::memcpy(r.m, pose, sizeof r.m);
    return r;
}

Vector3 vectorAt(const double pose[12]) { return {pose[9], pose[10], pose[11]}; }

Vector3 apply(const Matrix3& m, const Vector3& v) { return vectorOf(product(m, columnOf(v))); }
Vector3 applyTransposed(const Matrix3& m, const Vector3& v) { return vectorOf(transposedProduct(m, columnOf(v))); }

// Centre form into translation form: (R, -R c).
PoseRecord translationForm(const double pose[12])
{
    PoseRecord p{};
    p.rotation = rotationOf(pose);
    const Vector3 rc = apply(p.rotation, vectorAt(pose));
    p.translation = {-rc.x, -rc.y, -rc.z};
    return p;
}

// Translation form into centre form: (R, -R^T t).
void centreForm(const PoseRecord& p, double out[12])
{
    std::memcpy(out, p.rotation.m, sizeof p.rotation.m);
    const Vector3 c = applyTransposed(p.rotation, p.translation);
    out[9] = -c.x;
    out[10] = -c.y;
    out[11] = -c.z;
}

// compose(A, B) = (Ra Rb, Ra tb + ta).
PoseRecord compose(const PoseRecord& a, const PoseRecord& b)
{
    PoseRecord out{};
    out.rotation = product(a.rotation, b.rotation);
    const Vector3 r = apply(a.rotation, b.translation);
    out.translation = {r.x + a.translation.x, r.y + a.translation.y, r.z + a.translation.z};
    return out;
}

// relative(A, B) = (Ra^T Rb, Ra^T (tb - ta)): compose(A, relative(A, B)) = B.
PoseRecord relative(const PoseRecord& a, const PoseRecord& b)
{
    PoseRecord out{};
    out.rotation = transposedProduct(a.rotation, b.rotation);
    out.translation = applyTransposed(
        a.rotation, Vector3{b.translation.x - a.translation.x, b.translation.y - a.translation.y,
                            b.translation.z - a.translation.z});
    return out;
}

// The saved block wins over the working one. A camera with neither gets the identity rotation and
// a zero translation, so callers receive a usable pose in every case.
PoseRecord acceptedCamera(const SfmCamera& camera)
{
    PoseRecord p{};
    const AdjustedCamera* block = camera.savedBlock ? camera.savedBlock : camera.workingBlock;
    if (block) {
        p.rotation = block->rotation;
        p.translation = block->translation;
    } else {
        p.rotation = Matrix3::identity();
    }
    return p;
}

// The group prior of an input: pose in centre form, flags and key.
HRESULT readGroupPrior(IImageInput* input, double pose[12], std::uint32_t* flags, GuidNameKey* key)
{
    std::uint64_t reserved = 0;
    *key = GuidNameKey{GUID_NULL, nullptr};
    VM_RETURN_IF_FAILED(input->getSidecarPose(pose, flags, &key->guid, &reserved));
    key->name = input->getLabel();
    return S_OK;
}

// The absolute prior with its coordinate system (released by the holder).
HRESULT readAbsolutePrior(IImageInput* input, double pose[12], std::uint32_t* flags, Holder<ICoordinateSystem>& system)
{
    return input->getPosePrior(pose, flags, system.put());
}

// Kind 1 marks an absolute prior, whose system may raise the run's local-frame flag. Group priors
// pass kind 0 and no system, which yields S_FALSE, a success code, and leaves the pose in the
// group's own frame.
HRESULT toEngineFrame(PosePriorContext& context, double pose[12], int kind, ICoordinateSystem* system)
{
    bool unused = false;
    // The local variable only gives the reference something to bind to when the context has no
    // local-frame flag.
    return convertPriorPose(pose, kind == 1, system, context.localFrame ? *context.localFrame : unused,
                            context.progress);
}

template <class Visit>
HRESULT forEachFirstCamera(PosePriorContext& context, Visit visit)
{
    for (std::uint32_t i = 0; i < context.componentCount; ++i) {
        SfmComponent& component = context.components[i];
        // Skipping components without a first camera or input here lets the visitors use
        // camera.input without testing it.
        if (component.state == kSlotFree || !component.firstCamera || !component.firstCamera->input)
            continue;
        VM_RETURN_IF_FAILED(visit(*component.firstCamera));
    }
    return S_OK;
}

HRESULT addKey(GuidNameMap<std::uint8_t>& set, const GuidNameKey& key)
{
    if (set.find(key))
        return S_OK;
    return set.insert(key, 1);
}

// Missing settings count as priors being on.
bool priorsOn(const PosePriorContext& context) { return !context.settings || context.settings->cameraPrior != 0; }

} // namespace

HRESULT convertPriorPose(double pose[12], bool queryLocal, ICoordinateSystem* system, bool& localFrame,
                         IProgressReportCallback* progress)
{
    if (!system)
        return S_FALSE;
    if (queryLocal) {
        bool local = false;
        // The flag is only ever raised, so one local system is remembered however many others
        // follow. It may already be set when the conversion below fails.
        if (SUCCEEDED(system->isLocalSystem(&local)) && local)
            localFrame = true;
    }
    // Works on a copy, so a failed conversion leaves the caller's position untouched as well as
    // the rotation.
    double position[3] = {pose[9], pose[10], pose[11]};
    double frame[9];
    const HRESULT hr = coordsys::storedPositionToCommonWithFrame(system, position, frame);
    if (FAILED(hr)) {
        if (progress)
            (void)progress->ReportError(hr, textArgument(kCameraPositionInvalidMessage), nullptr);
        return hr;
    }
    pose[9] = position[0];
    pose[10] = position[1];
    pose[11] = position[2];
    Matrix3 l{};
    std::memcpy(l.m, frame, sizeof l.m);
    const Matrix3 r = product(rotationOf(pose), l);
    std::memcpy(pose, r.m, sizeof r.m);
    return S_OK;
}

bool posesAgree(const double a[12], const double b[12])
{
    for (int i = 0; i < 12; ++i) {
        const double d = a[i] - b[i];
        // Written as a negated comparison so that a NaN counts as disagreement. A difference of
        // 3e-8 squares to 9e-16 and passes, while 4e-8 squares to 1.6e-15 and fails; rotation
        // entries and centre coordinates share this limit.
        if (!(d * d <= 1e-15))
            return false;
    }
    return true;
}

Vector3 getRigOffset(const SfmCamera& camera)
{
    if (!camera.rigInstance || !camera.rigInstance->rig)
        return {0, 0, 0};
    const SfmRig& rig = *camera.rigInstance->rig;
    // Index 0 stands for the reference camera, which has no offset. Testing for values at or below
    // 0 first keeps a negative index from reaching the unsigned cast.
    if (camera.rigPoseIndex <= 0 || std::uint32_t(camera.rigPoseIndex) >= rig.slotCount || !rig.slotPoses)
        return {0, 0, 0};
    // camera = slot after reference: c_cam - c_ref = -R_cam^T t_slot.
    const PoseRecord accepted = acceptedCamera(camera);
    const Vector3 o = applyTransposed(accepted.rotation, rig.slotPoses[camera.rigPoseIndex].translation);
    return {-o.x, -o.y, -o.z};
}

// The maps are not emptied here, so each run needs a fresh context; otherwise keys from an earlier
// run would still be found.
void initPosePriorContext(PosePriorContext& context, const AlignmentSettings* settings, SfmEngine* engine,
                          std::uint32_t componentCount, SfmComponent* components, IProgressReportCallback* progress,
                          bool* localFrame)
{
    context.conflict = false;
    context.settings = settings;
    context.engine = engine;
    context.componentCount = componentCount;
    context.components = components;
    context.progress = progress;
    context.localFrame = localFrame;
}

// Derives G with compose(group pose, G) = absolute pose from the first camera that has both priors
// exact. With identity rotations, group centre (1, 0, 0) and absolute centre (11, 0, 0), the
// translations are -1 and -11, so G shifts x by -10. Another camera of the group at (2, 0, 0) then
// gets -2 - 10 = -12, which is centre (12, 0, 0).
HRESULT collectGroupTransforms(PosePriorContext& context)
{
    return forEachFirstCamera(context, [&](SfmCamera& camera) -> HRESULT {
        IImageInput* input = camera.input;
        Pose12 p1, p2;
        std::uint32_t f1 = 0, f2 = 0;
        GuidNameKey key{};
        VM_RETURN_IF_FAILED(readGroupPrior(input, p1, &f1, &key));
        if (!(f1 & kPriorExact))
            return S_OK;
        Holder<ICoordinateSystem> system;
        VM_RETURN_IF_FAILED(readAbsolutePrior(input, p2, &f2, system));
        if (!(f2 & kPriorExact))
            return S_OK;
        // The first camera in component order decides the group's transform; later ones do not
        // replace or average it.
        if (context.absoluteGroupTransforms.find(key))
            return S_OK;
        if (f1 & kPriorPosition)
            VM_RETURN_IF_FAILED(toEngineFrame(context, p1, 0, nullptr));
        VM_RETURN_IF_FAILED(toEngineFrame(context, p2, 1, system.get()));
        return context.absoluteGroupTransforms.insert(key, relative(translationForm(p1), translationForm(p2)));
    });
}

// The first camera seen with an instance fixes the rig expected for it, and later cameras are
// compared with that one. Needs the absolute group transforms to be collected already, because
// they decide how a mismatch is recorded.
HRESULT checkRigInstances(PosePriorContext& context)
{
    GuidNameMap<GUID> rigOfInstance;
    return forEachFirstCamera(context, [&](SfmCamera& camera) -> HRESULT {
        IImageInput* input = camera.input;
        GUID rig{}, instance{};
        std::int32_t poseIndex = 0;
        // An input that cannot report a rig takes no part in the check and is not an error.
        if (FAILED(input->getRig(&rig, &instance, &poseIndex)))
            return S_OK;
        const GuidNameKey instanceKey{instance, nullptr};
        auto* known = rigOfInstance.find(instanceKey);
        if (!known)
            return rigOfInstance.insert(instanceKey, rig);
        if (known->value == rig)
            return S_OK;
        Pose12 p;
        std::uint32_t f = 0;
        GuidNameKey key{};
        VM_RETURN_IF_FAILED(readGroupPrior(input, p, &f, &key));
        if (f & kPriorExact) {
            // A group already tied to the absolute frame raises the overall conflict; one without
            // such a tie is only listed as conflicting.
            if (context.absoluteGroupTransforms.find(key))
                context.conflict = true;
            else
                VM_RETURN_IF_FAILED(addKey(context.conflictingGroups, key));
            return S_OK;
        }
        // Without an exact group prior there is no group to blame, so the instance itself is
        // recorded.
        return addKey(context.conflictingRigInstances, instanceKey);
    });
}

HRESULT collectLockedGroupTransforms(PosePriorContext& context)
{
    return forEachFirstCamera(context, [&](SfmCamera& camera) -> HRESULT {
        Pose12 p;
        std::uint32_t f = 0;
        GuidNameKey key{};
        VM_RETURN_IF_FAILED(readGroupPrior(camera.input, p, &f, &key));
        if ((f & (kPriorExact | kPriorRigid)) != (kPriorExact | kPriorRigid))
            return S_OK;
        if (context.lockedGroupTransforms.find(key))
            return S_OK;
        if (f & kPriorPosition)
            VM_RETURN_IF_FAILED(toEngineFrame(context, p, 0, nullptr));
        // The accepted pose is already in translation form, so only the prior is converted. The
        // transform ties the group to where its first rigid camera was actually placed, not to an
        // absolute prior.
        return context.lockedGroupTransforms.insert(key, relative(translationForm(p), acceptedCamera(camera)));
    });
}

HRESULT findConflictingPriorGroups(PosePriorContext& context)
{
    bool flagged = false;
    return forEachFirstCamera(context, [&](SfmCamera& camera) -> HRESULT {
        if (!camera.rigInstance)
            return S_OK;
        IImageInput* input = camera.input;
        Pose12 p;
        std::uint32_t f = 0;
        GuidNameKey key{};
        VM_RETURN_IF_FAILED(readGroupPrior(input, p, &f, &key));
        // One contradiction settles a group, so its remaining cameras are not examined.
        if (context.conflictingGroups.find(key) || !(f & kPriorExact))
            return S_OK;
        if (f & kPriorPosition)
            VM_RETURN_IF_FAILED(toEngineFrame(context, p, 0, nullptr));
        Pose12 accepted;
        centreForm(acceptedCamera(camera), accepted);
        // Starts as "no prediction", so that with camera priors off the rigid check below still
        // runs.
        HRESULT r = S_FALSE;
        if (priorsOn(context)) {
            Pose12 q;
            r = predictAbsolutePose(context, key, p, input, q);
            if (r == S_OK) {
                const Vector3 offset = getRigOffset(camera);
                q[9] -= offset.x;
                q[10] -= offset.y;
                q[11] -= offset.z;
                if (!posesAgree(q, accepted)) {
                    VM_RETURN_IF_FAILED(addKey(context.conflictingGroups, key));
                    if (!flagged) {
                        context.conflict = true;
                        flagged = true;
                    }
                }
                // A camera with an absolute prediction is judged by that alone and never reaches
                // the rigid check.
                return S_OK;
            }
        }
        if (f & kPriorRigid) {
            // The camera that supplied the locked transform reproduces its own accepted pose up to
            // rounding, so a contradiction has to come from another camera of the group. This case
            // lists the group without raising the overall conflict.
            if (auto* g = context.lockedGroupTransforms.find(key)) {
                Pose12 q;
                centreForm(compose(translationForm(p), g->value), q);
                if (!posesAgree(q, accepted))
                    VM_RETURN_IF_FAILED(addKey(context.conflictingGroups, key));
            }
        }
        // A failed prediction is reported only here, after the rigid check; S_FALSE becomes S_OK
        // so that the walk goes on normally.
        return FAILED(r) ? r : S_OK;
    });
}

HRESULT collectPosePriorGroups(PosePriorContext& context)
{
    // The last stage reads what the three before it stored, and the rig check reads the absolute
    // transforms, so these calls cannot be reordered freely.
    if (priorsOn(context))
        VM_RETURN_IF_FAILED(collectGroupTransforms(context));
    VM_RETURN_IF_FAILED(checkRigInstances(context));
    VM_RETURN_IF_FAILED(collectLockedGroupTransforms(context));
    return findConflictingPriorGroups(context);
}

// The image's own exact absolute prior takes precedence over the group's transform. out must not
// overlap relativePrior, because it is filled by the first read before relativePrior is used.
HRESULT predictAbsolutePose(PosePriorContext& context, const GuidNameKey& key, const double relativePrior[12],
                            IImageInput* input, double out[12])
{
    std::uint32_t f2 = 0;
    Holder<ICoordinateSystem> system;
    VM_RETURN_IF_FAILED(readAbsolutePrior(input, out, &f2, system));
    if (f2 & kPriorExact)
        return toEngineFrame(context, out, 1, system.get());
    if (auto* g = context.absoluteGroupTransforms.find(key)) {
        centreForm(compose(translationForm(relativePrior), g->value), out);
        return S_OK;
    }
    std::memcpy(out, relativePrior, 12 * sizeof(double));
    return S_FALSE;
}

HRESULT resolveAbsolutePosePrior(PosePriorContext& context, IImageInput* input, const GuidNameKey& key,
                                 const double relativePrior[12], std::uint32_t relativeFlags, double out[12],
                                 std::uint32_t* outFlags)
{
    const Matrix3 identity = Matrix3::identity();
    // The identity pose with flags 0 is the answer when neither the image nor its group offers a
    // prior.
    std::memcpy(out, identity.m, sizeof identity.m);
    out[9] = out[10] = out[11] = 0.0;
    std::uint32_t a = 0;
    HRESULT result = S_OK;
    if (priorsOn(context)) {
        Pose12 pose;
        std::uint32_t f2 = 0;
        Holder<ICoordinateSystem> system;
        // A failed read counts as having no absolute prior and does not become the result; only a
        // failed conversion does. In that case out holds the unconverted pose, so callers must
        // check the result before using it.
        if (SUCCEEDED(readAbsolutePrior(input, pose, &f2, system)) && (f2 & (kPriorPosition | kPriorRotation))) {
            result = toEngineFrame(context, pose, 1, system.get());
            std::memcpy(out, pose, sizeof pose);
            a = f2;
        }
    }
    // An exact group prior replaces an absolute prior that is not exact, but never an exact one.
    if (SUCCEEDED(result) && !(a & kPriorExact) && (relativeFlags & 0xFFFF & kPriorExact)) {
        if (auto* g = context.absoluteGroupTransforms.find(key)) {
            centreForm(compose(translationForm(relativePrior), g->value), out);
            // Assigned rather than or-ed: an absolute prior with flags 0x3 that is replaced by the
            // group's prediction ends with 0x400, not 0x403.
            a = kPriorExact;
        }
    }
    *outFlags = a;
    return result;
}

} // namespace vm
