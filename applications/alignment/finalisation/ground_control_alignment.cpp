/*
 * Carries existing run components onto ground control in one pass led by
 * alignComponentsToGroundControl: engine slots are grouped by the GUID of their cameras' run
 * component, the control is collected and linked, the slots are oriented, and the result goes back
 * to the run components. The stages share the engine's component slots and its ground control set,
 * and the order matters because orientation works on the grouped slots and the write-back reads
 * the similarity accumulated in them. The rest brings one georeferenced component into the local
 * frame of another and splices its lists into it under the main lock.
 */
#include "applications/alignment/finalisation/ground_control_alignment.h"

#include "applications/alignment/constraints/absolute_orientation.h"
#include "applications/alignment/constraints/component_placement.h"
#include "applications/alignment/constraints/constraint_setup.h"
#include "applications/alignment/constraints/control_links.h"
#include "applications/alignment/constraints/ground_control.h"
#include "applications/alignment/constraints/pose_prior_groups.h"
#include "applications/alignment/constraints/rig_containers.h"
#include "applications/alignment/constraints/rig_setup.h"
#include "applications/alignment/engine/camera_model_setup.h"
#include "applications/alignment/finalisation/finalisation.h"
#include "applications/alignment/output/component_frame.h"
#include "applications/core/math/ellipsoid.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/document/component/component.h"

#include <cstring>
#include <mutex>

namespace vm {

namespace {

// The query's HRESULT is dropped, so a camera without a run component and one whose object lacks
// the interface both give an empty holder. Callers test the holder and choose the error
// themselves.
Holder<IComponent> runComponentOf(const SfmCamera& camera)
{
    Holder<IComponent> run;
    if (camera.runComponent)
        (void)camera.runComponent->QueryInterface(iidOf<IComponent>(), reinterpret_cast<void**>(run.put()));
    return run;
}

SimilarityTransform accumulatedOf(const SfmComponent& c)
{
    SimilarityTransform s{};
    std::memcpy(s.rotation.m, c.rotation, sizeof s.rotation.m);
    s.translation = {c.translation[0], c.translation[1], c.translation[2]};
    s.scale = c.scale;
    return s;
}

void applySimilarity(IComponent& run, const SimilarityTransform& s)
{
    const double t[3] = {s.translation.x, s.translation.y, s.translation.z};
    run.applyComponentSimilarity(s.scale, s.rotation.m, t);
}

// The camera's pose prior in the engine frame, with the local-system query.
HRESULT takePosePrior(SfmEngine& engine, GroundControlSet& control, SfmCamera& camera, std::uint32_t& runFlags)
{
    // A missing prior is not an error: with the setting off, no input, a failed query or neither a
    // position nor a rotation flag, the camera simply stays without one. A failed frame
    // conversion, in contrast, ends the whole preparation.
    if (!engine.settings.cameraPrior || !camera.input)
        return S_OK;
    double pose[12] = {};
    std::uint32_t flags = 0;
    Holder<ICoordinateSystem> system;
    if (FAILED(camera.input->getPosePrior(pose, &flags, system.put())) || !(flags & (kPriorPosition | kPriorRotation)))
        return S_OK;
    VM_RETURN_IF_FAILED(convertPriorPose(pose, true, system.get(), control.localFrame, engine.progress.get()));
    takeCameraPrior(camera, pose, flags);
    // An exact prior sets both bits that the caller tests, 0x100 and 0x20000, so it passes that
    // test whatever the run component's own flags were. The caller's value is a local copy;
    // nothing is written to the run component here.
    if (flags & kPriorExact)
        runFlags |= 0x20100;
    return S_OK;
}

} // namespace

// Walks the slots once to group them by run component, then again to fetch origins. The first slot
// met for a run component becomes the target, and later slots with the same GUID are merged into
// it.
HRESULT prepareComponentsFromRunComponents(SfmEngine& engine)
{
    GroundControlSet* control = nullptr;
    VM_RETURN_IF_FAILED(engineGroundControl(engine, &control));
    GuidNameMap<SfmComponent*> byRun;
    for (std::uint32_t i = 0; i < engine.componentSlots.count(); ++i) {
        SfmComponent& slot = engine.componentSlots[i];
        if (slot.state == kSlotFree || !slot.firstCamera)
            continue;
        // Just the first camera of a slot is read, so this relies on slots that still hold one
        // camera each. The reference is to the camera, not the slot, which keeps it usable after
        // the slot has been merged away.
        SfmCamera& c = *slot.firstCamera;
        Holder<IComponent> run = runComponentOf(c);
        if (!run)
            return E_INVALIDARG;
        GUID id{};
        VM_RETURN_IF_FAILED(run->getId(&id));
        std::uint32_t runFlags = run->getFlags();
        c.flags |= kCameraPositionHeld | kCameraOrientationHeld;
        VM_RETURN_IF_FAILED(takePosePrior(engine, *control, c, runFlags));
        // Both bits are required. They may come from the run component, from an exact prior, or
        // one from each. The slot flags are set before the merge below so that they are in place
        // when the slot is handed over.
        if ((runFlags & 0x100) && (runFlags & 0x20000))
            slot.flags |= 0x8;
        if (c.flags & kCameraLaserScan)
            slot.flags |= kComponentScaleKnown;
        // The name part stays null, so the GUID alone decides which slots belong together.
        const GuidNameKey key{id, nullptr};
        if (auto* node = byRun.find(key)) {
            mergeComponentInto(engine, slot, *node->value);
        } else {
            // The indices are swapped to store the transpose: rotation[1] takes frame[3] and
            // rotation[5] takes frame[7]. Without a frame in the run component the slot keeps the
            // rotation it had.
            if (const double* frame = run->getGeoRotation())
                for (int r = 0; r < 3; ++r)
                    for (int k = 0; k < 3; ++k)
                        slot.rotation[3 * r + k] = frame[3 * k + r];
            VM_RETURN_IF_FAILED(byRun.insert(key, &slot));
        }
        VM_RETURN_IF_FAILED(setCameraModelType(engine, c));
    }
    // A separate loop, because the flags and states tested here are those the slots have once all
    // merging is done. A slot that fails the test, or whose run component has no origin, keeps its
    // origin.
    for (std::uint32_t i = 0; i < engine.componentSlots.count(); ++i) {
        SfmComponent& slot = engine.componentSlots[i];
        if (slot.state == kSlotFree || !slot.firstCamera ||
            !((slot.flags & kComponentOriented) || slot.state == kSlotComponent))
            continue;
        Holder<IComponent> run = runComponentOf(*slot.firstCamera);
        if (const double* o = run ? run->getOrigin() : nullptr)
            std::memcpy(slot.origin, o, sizeof slot.origin);
    }
    return S_OK;
}

// Reaches the components through the input cameras and handles each once, at its first camera in
// input order. Errors inside the loop are kept in hr instead of being returned at once, because
// the stamp must still advance afterwards.
HRESULT writeBackGroundControlAlignment(SfmEngine& engine, ISfmPipeline* frontEnd)
{
    const std::int32_t stamp = engine.runStamp.load();
    bool found = false;
    HRESULT hr = S_OK;
    for (std::uint32_t i = 0; i < engine.inputs.cameraCount && SUCCEEDED(hr); ++i) {
        SfmCamera& camera = engine.inputs.cameras[i];
        SfmComponent* slot = camera.component;
        if (!slot || slot->passMarker == stamp)
            continue;
        // Marked before the flag test, so a component that is skipped is not examined again for
        // its other cameras.
        slot->passMarker = stamp;
        if (!(slot->flags & (kComponentOriented | kComponentScaleKnown)))
            continue;
        found = true;
        Holder<IComponent> run = runComponentOf(camera);
        if (!run) {
            hr = E_UNEXPECTED;
            break;
        }
        const SimilarityTransform accumulated = accumulatedOf(*slot);
        // The accumulated similarity has to be applied before the frame is computed, since
        // computeComponentFrame is handed the run component and the frame's own similarity is
        // applied on top of it afterwards.
        applySimilarity(*run.get(), accumulated);
        ComponentFrame frame;
        hr = computeComponentFrame(engine, frontEnd, run.get(), *slot, &frame);
        if (FAILED(hr))
            break;
        run->setSceneScale(float(frame.displayScale));
        run->setGeoRotation(frame.localFrame);
        run->setOrigin(frame.origin);
        applySimilarity(*run.get(), frame.similarity);
        SimilarityTransform total{};
        // The later transform is the left operand: frame after accumulated, and that product after
        // the similarity the run component already had. The second call reuses total as both
        // output and input.
        composeSimilarity(total, frame.similarity, accumulated);
        const SimilarityTransform* previous = run->getSimilarity();
        if (previous)
            composeSimilarity(total, total, *previous);
        run->setSimilarity(total);
    }
    // Advancing the stamp makes the markers set above stale, so the next pass that compares them
    // starts with unvisited components, even after a failure here.
    engine.runStamp.fetch_add(1);
    VM_RETURN_IF_FAILED(hr);
    if (!found) {
        if (engine.progress)
            (void)engine.progress->ReportError(E_FAIL, textArgument(kNoGroundControlComponentMessage), nullptr);
        return E_FAIL;
    }
    return S_OK;
}

// Both frames map earth-centred offsets to local axes. A point p goes to et * (transposed(eb) * p
// + d), where d is the old origin minus the new one. With parallel axes and origins 10 apart in x,
// a local x of 0.5 becomes 10.5.
HRESULT reexpressComponentFrame(SfmEngine& engine, SfmComponent& component, const double target[3])
{
    GroundControlSet* control = nullptr;
    VM_RETURN_IF_FAILED(engineGroundControl(engine, &control));
    const Ellipsoid ellipsoid(control->localFrame ? 1 : 0);
    const Vector3 ob{component.origin[0], component.origin[1], component.origin[2]};
    const Vector3 ot{target[0], target[1], target[2]};
    const Matrix3 eb = ellipsoid.localFrameAtEcef(ob);
    const Matrix3 et = ellipsoid.localFrameAtEcef(ot);
    const Vector3 d{ob.x - ot.x, ob.y - ot.y, ob.z - ot.z};
    const Matrix3 turn = productWithTransposed(et, eb);
    for (SfmCamera* c = component.firstCamera; c; c = c->nextInComponent) {
        // Position and orientation priors are tested separately, as a camera may have just one of
        // them, and the values behind an unset flag are left alone.
        if (c->flags & kCameraPositionPrior) {
            const Vector3 p{c->priorPosition[0], c->priorPosition[1], c->priorPosition[2]};
            const Vector3 back = vectorOf(transposedProduct(eb, columnOf(p)));
            const Vector3 q = vectorOf(product(et, columnOf(Vector3{back.x + d.x, back.y + d.y, back.z + d.z})));
            c->priorPosition[0] = q.x;
            c->priorPosition[1] = q.y;
            c->priorPosition[2] = q.z;
        }
        if (c->flags & kCameraOrientationPrior) {
            Matrix3 r{};
            std::memcpy(r.m, c->priorRotation, sizeof r.m);
            // The rotation acts on local coordinates from the right, so it is first taken back to
            // earth-centred axes through eb and then to the target's axes through the transpose of
            // et. No origin offset enters.
            const Matrix3 moved = productWithTransposed(product(r, eb), et);
            std::memcpy(c->priorRotation, moved.m, sizeof c->priorRotation);
        }
    }
    // The same mapping as for the position priors, written as one similarity: turn is et *
    // transposed(eb), the translation is et * d, and the scale stays 1 because a change of frame
    // keeps lengths.
    transformComponent(component, SimilarityTransform{turn, vectorOf(product(et, columnOf(d))), 1.0});
    std::memcpy(component.origin, target, sizeof component.origin);
    return S_OK;
}

HRESULT mergeGeoreferencedComponent(SfmEngine& engine, SfmComponent& a, SfmComponent& b)
{
    if (&a == &b)
        return E_INVALIDARG;
    std::lock_guard<CriticalSection> lock(engine.mainLock);
    // Done before any list is touched: if it fails, the two components are still separate.
    VM_RETURN_IF_FAILED(reexpressComponentFrame(engine, b, a.origin));
    // The heads are saved now because the loop below puts cameras in front of a's list and b's
    // list is emptied. They are needed for the link at the end.
    SfmCamera* formerHead = a.firstCamera;
    SfmCamera* absorbedHead = b.firstCamera;
    for (SfmCamera* c = b.firstCamera; c;) {
        // The successor is read first, since nextInComponent is overwritten when the camera moves.
        // Moving to the front reverses b's order: 0, 1, 2 and 3, 4, 5 become 5, 4, 3, 0, 1, 2.
        SfmCamera* next = c->nextInComponent;
        // Shifts b's group numbers past a's: with 3 groups in a, b's group 0 becomes 3. Negative
        // indices mean no group and stay. The counts of a must not grow until this loop has ended,
        // or later cameras would be shifted too far.
        if (c->denseIntrinsicsIndex >= 0)
            c->denseIntrinsicsIndex += a.intrinsicsGroupCount;
        if (c->denseDistortionIndex >= 0)
            c->denseDistortionIndex += a.distortionGroupCount;
        c->component = &a;
        c->nextInComponent = a.firstCamera;
        a.firstCamera = c;
        if (c->flags & kCameraPending) {
            c->pendingNext = a.pendingCameras;
            a.pendingCameras = c;
        }
        c = next;
    }
    // Walks to the null link that ends the target list and hangs the other list there. The source
    // head is cleared so that no node is reachable from two components.
    auto appendNodes = [](PairLinkNode*& into, PairLinkNode*& from) {
        PairLinkNode** tail = &into;
        while (*tail)
            tail = &(*tail)->next;
        *tail = from;
        from = nullptr;
    };
    appendNodes(a.pendingPairs, b.pendingPairs);
    appendNodes(a.linkPairs, b.linkPairs);
    SfmPoint& from = b.pointSentinel;
    SfmPoint& into = a.pointSentinel;
    // Points form a ring closed by the sentinel, so a null or self-referring next means there is
    // nothing to move. Otherwise the whole chain is spliced in before a's sentinel, which keeps
    // its order and puts it after a's own points.
    if (from.next && from.next != &from) {
        SfmPoint* first = from.next;
        SfmPoint* last = from.previous;
        first->previous = into.previous;
        into.previous->next = first;
        last->next = &into;
        into.previous = last;
        from.next = from.previous = &from;
    }
    SfmRig** tail = &a.rigs;
    while (*tail)
        tail = &(*tail)->next;
    *tail = b.rigs;
    for (SfmRig* r = b.rigs; r; r = r->next)
        r->component = &a;
    b.rigs = nullptr;
    a.intrinsicsGroupCount += b.intrinsicsGroupCount;
    a.distortionGroupCount += b.distortionGroupCount;
    a.cameraCountInComponent += b.cameraCountInComponent;
    a.cloneCount += b.cloneCount;
    a.state = kSlotComponent;
    a.flags |= b.flags;
    // Just the low 16 bits of each code take part in the join; 0x200 and 0x100, for example, give
    // 0x400.
    a.outputModelCode = std::int32_t(
        joinModelCodes(std::uint32_t(a.outputModelCode) & 0xFFFFu, std::uint32_t(b.outputModelCode) & 0xFFFFu));
    --engine.componentCount;
    // b lets go of the cameras before its slot is released, as they now belong to a.
    b.firstCamera = nullptr;
    b.cameraCountInComponent = 0;
    b.pendingCameras = nullptr;
    b.flags = 0;
    engine.componentSlots.releaseComponent(&b);
    // The two parts stay tied: a camera of each is linked as rig cameras.
    if (formerHead && absorbedHead)
        return linkRigCameras(engine, formerHead, absorbedHead);
    return S_OK;
}

// Needs a control point store. Errors from any step end the run before the write-back, so the run
// components are then not given a new transform.
HRESULT SfmEngine::alignComponentsToGroundControl(IControlPointStore* store, ISfmPipeline* frontEndIn)
{
    if (!store)
        return E_INVALIDARG;
    groundControlMode = 1;
    // Counting starts at one component per camera; merging lowers the number.
    componentCount = std::int32_t(inputs.cameraCount);
    VM_RETURN_IF_FAILED(prepareComponentsFromRunComponents(*this));
    GroundControlSet* control = nullptr;
    VM_RETURN_IF_FAILED(collectRunGroundControl(*this, store, &control));
    bool linked = false;
    OrientationThreadState state;
    for (std::uint32_t i = 0; i < componentSlots.count(); ++i) {
        SfmComponent& slot = componentSlots[i];
        if (slot.state != kSlotComponent)
            continue;
        // The links cover every control point: made once for all components.
        if (!linked) {
            VM_RETURN_IF_FAILED(linkControlPointObservations(*this, *control));
            linked = true;
        }
        // Slots that need no absolute orientation skip this step but still take part in the
        // attachment and write-back below.
        if (needsAbsoluteOrientation(slot))
            VM_RETURN_IF_FAILED(orientComponentInEngine(*this, *control, slot, state));
    }
    VM_RETURN_IF_FAILED(attachGroundControlToComponents(*this));
    return writeBackGroundControlAlignment(*this, frontEndIn ? frontEndIn : frontEnd);
}

} // namespace vm
