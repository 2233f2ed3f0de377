/*
 * Finds the similarity that places a component in a local frame of the world, from control points
 * and camera priors, and applies it to cameras, points and rigs. Control observations and position
 * priors both become rays paired with a known point; the estimator, a closed-form fit or a single
 * fully known camera then gives the transform from the local frame to the component. Its inverse
 * is applied to the component, whose origin and flags record the result. Poses follow x_cam = R x
 * + t, and a similarity maps x to s M x + v. A separate closed-form routine computes a placement
 * from weighted point pairs and distances.
 */
#include "applications/alignment/constraints/absolute_orientation.h"

#include "applications/alignment/absolute/rotation_fit.h"
#include "applications/bundle/records/camera_model_type.h"
#include "applications/bundle/records/robust_reweighting.h"
#include "applications/bundle/solver/pose_set_refiner.h"
#include "applications/core/math/ellipsoid.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vm {

namespace {

Vector3 add(const Vector3& a, const Vector3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vector3 sub(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vector3 scaled(const Vector3& a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double length(const Vector3& a) { return std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z); }
Vector3 apply(const Matrix3& m, const Vector3& v) { return vectorOf(product(m, columnOf(v))); }
// For a rotation the transpose is the inverse, so this turns a vector from camera axes back to
// component axes.
Vector3 applyTransposed(const Matrix3& m, const Vector3& v) { return vectorOf(transposedProduct(m, columnOf(v))); }

// Solves R x + t = 0 for x, which gives -R^T t.
Vector3 cameraCentre(const AdjustedCamera& block)
{
    return scaled(applyTransposed(block.rotation, block.translation), -1.0);
}

// Reads the component's running transform into the matrix type; storeAccumulated writes it back in
// the same layout.
SimilarityTransform accumulatedOf(const SfmComponent& c)
{
    SimilarityTransform s{};
    std::memcpy(s.rotation.m, c.rotation, sizeof c.rotation);
    s.translation = {c.translation[0], c.translation[1], c.translation[2]};
    s.scale = c.scale;
    return s;
}

void storeAccumulated(SfmComponent& c, const SimilarityTransform& s)
{
    std::memcpy(c.rotation, s.rotation.m, sizeof c.rotation);
    c.translation[0] = s.translation.x;
    c.translation[1] = s.translation.y;
    c.translation[2] = s.translation.z;
    c.scale = s.scale;
}

// Moves a camera along with the space around it. With R' = R M^T and t' = s t - R' v, a moved
// point gets camera coordinates s (R x + t), so its direction from the camera, and with it its
// projection, is unchanged.
void transformBlock(AdjustedCamera& block, const SimilarityTransform& s)
{
    const Matrix3 r = productWithTransposed(block.rotation, s.rotation);
    // Uses the new rotation, since v is given in the new space.
    const Vector3 rt = apply(r, s.translation);
    block.rotation = r;
    block.translation = sub(scaled(block.translation, s.scale), rt);
}

// x -> (1/s) M^T (x - v): the inverse of a similarity.
SimilarityTransform inverseOf(const SimilarityTransform& s)
{
    SimilarityTransform out{};
    invertSimilarity(s, out);
    return out;
}

} // namespace

// The result is used as e (x - origin), taking a world offset to local axes. The flag selects
// which ellipsoid the frame is derived from.
Matrix3 localFrameAt(const Vector3& origin, bool localFrame)
{
    return Ellipsoid(localFrame ? 1 : 0).localFrameAtEcef(origin);
}

// Turns what is known about one camera into ray and point pairs. Items already in the array are
// kept, so a caller can gather a whole component by calling this for each camera.
HRESULT appendAbsoluteOrientationItems(const SfmCamera& camera, const CameraControlObservations* observations,
                                       GrowableArray<RayPointCorrespondence>& items)
{
    const AdjustedCamera* block = camera.workingBlock;
    if (!block)
        return E_INVALIDARG;
    // Back projection needs a camera model, so a block without one gives no control rays. The
    // position prior below needs just the pose.
    if (observations && block->modelType) {
        for (std::uint32_t i = 0; i < observations->count; ++i) {
            const SfmControlObservation& o = observations->items[i];
            // Observations without a control point, or whose control point has no known position,
            // say nothing about the world.
            if (!o.controlPoint || !(o.controlPoint->flags & kControlPointKnown))
                continue;
            RayPointCorrespondence r{};
            const float xy[2] = {o.x, o.y};
            double centre[3], ray[3];
            backProjectObservation(*block, xy, centre, ray);
            r.origin = {centre[0], centre[1], centre[2]};
            r.direction = {ray[0], ray[1], ray[2]};
            std::memcpy(r.point, o.controlPoint->position, sizeof r.point);
            r.camera = camera.cameraIndex;
            r.secondIndex = o.featureIndex;
            r.imagePoint[0] = o.x;
            r.imagePoint[1] = o.y;
            // The address of the observation is never zero, which sets control rays apart from
            // prior rays; later steps sort the items by this word alone.
            r.callerWord = reinterpret_cast<std::uint64_t>(&o);
            VM_RETURN_IF_FAILED(items.push(r));
        }
    }
    if (camera.flags & kCameraPositionPrior) {
        const Vector3 c = cameraCentre(*block);
        // A position prior becomes three rays along the camera's axes, which are the rows of its
        // rotation. The rays meet in the camera centre, so the prior point can lie on all three
        // only if it coincides with that centre.
        for (int k = 0; k < 3; ++k) {
            RayPointCorrespondence r{};
            const Vector3 axis{block->rotation(k, 0), block->rotation(k, 1), block->rotation(k, 2)};
            r.direction = axis;
            // Starting 1000 units behind the centre turns an offset into an angle. A prior 17.5
            // units off to the side of a ray is seen about 1 degree away from it; starting at the
            // centre itself would leave no usable direction.
            r.origin = sub(c, scaled(axis, 1000.0));
            r.point[0] = camera.priorPosition[0];
            r.point[1] = camera.priorPosition[1];
            r.point[2] = camera.priorPosition[2];
            r.point[3] = 1.0;
            r.camera = camera.cameraIndex;
            // Zero marks the item as coming from a prior.
            r.callerWord = 0;
            VM_RETURN_IF_FAILED(items.push(r));
        }
    }
    return S_OK;
}

// Applies the similarity to everything that lives in the component's space, so that projections
// stay the same. The cameras' priors are not touched, because they are given in the target space.
void transformComponent(SfmComponent& component, const SimilarityTransform& s)
{
    for (SfmCamera* camera = component.firstCamera; camera; camera = camera->nextInComponent) {
        if (camera->workingBlock)
            transformBlock(*camera->workingBlock, s);
        // Both pointers may name the same block, which must not be transformed twice.
        if (camera->savedBlock && camera->savedBlock != camera->workingBlock)
            transformBlock(*camera->savedBlock, s);
    }
    SfmPoint* sentinel = &component.pointSentinel;
    for (SfmPoint* p = sentinel->next; p && p != sentinel; p = p->next) {
        const Vector3 x{p->position[0], p->position[1], p->position[2]};
        // Works on homogeneous coordinates and leaves the fourth one alone. With s = 3, no
        // rotation, v = (1, 0, 0) and the point (4, 0, 0, 2), x becomes 3 * 4 + 1 * 2 = 14, and 14
        // / 2 = 7 is indeed 3 * 2 + 1.
        const Vector3 moved = add(scaled(apply(s.rotation, x), s.scale), scaled(s.translation, p->position[3]));
        p->position[0] = moved.x;
        p->position[1] = moved.y;
        p->position[2] = moved.z;
    }
    // Slot poses are relative to the rig, so a rotation or shift of the world leaves them alone
    // and only their lengths change with the scale. Slot 0 is left out.
    for (SfmRig* rig = component.rigs; rig; rig = rig->next)
        for (std::uint32_t i = 1; i < rig->slotCount; ++i)
            rig->slotPoses[i].translation = scaled(rig->slotPoses[i].translation, s.scale);
    // Keeps the component's record of all transforms so far in step with the geometry just moved.
    SimilarityTransform accumulated = accumulatedOf(component);
    composeSimilarity(accumulated, s, accumulated);
    storeAccumulated(component, accumulated);
}

// Improves a given transform in place, using ray items and the position priors of the component's
// cameras. The priors are read from the cameras, so items should not contain prior rays as well,
// or they would count twice; count may be zero when there are priors alone.
HRESULT refineAbsoluteOrientation(const AlignmentSettings& settings, const AdjustedCamera* cameras,
                                  const SfmComponent& component, RayPointCorrespondence* items, std::uint32_t count,
                                  SimilarityTransform& transform)
{
    ConstraintRecord metric{};
    // The width of the robust loss follows the alignment's error limit, at twice its value.
    VM_RETURN_IF_FAILED(setupRobustLoss(3, 2.0f * settings.maxError, &metric));
    Holder<IPoseSetRefiner> refiner;
    HRESULT hr = createSimilarityPoseSetRefiner(refiner.put(), &metric);
    if (FAILED(hr))
        return hr;
    refiner->parameters()->maxIterations = static_cast<std::uint32_t>(settings.poseRefineIterations);
    // One set of weights per axis serves all cameras. The axes are those of the frame the priors
    // are in, which is the local one by the time this is called.
    const double weights[3] = {double(settings.cameraPrecisionX), double(settings.cameraPrecisionY),
                               double(settings.cameraPrecisionZ)};
    for (const SfmCamera* camera = component.firstCamera; camera; camera = camera->nextInComponent) {
        if (!(camera->flags & kCameraPositionPrior))
            continue;
        hr = refiner->addCameraCentrePrior(camera->cameraIndex, camera->priorPosition, weights);
        if (FAILED(hr))
            return hr;
    }
    // The refiner has its own similarity type, so the transform is copied in as the starting value
    // and copied back afterwards.
    Similarity3 s{};
    std::memcpy(s.rotation, transform.rotation.m, sizeof s.rotation);
    s.translation[0] = transform.translation.x;
    s.translation[1] = transform.translation.y;
    s.translation[2] = transform.translation.z;
    s.scale = transform.scale;
    (void)refiner->run(&s, cameras, items, count, nullptr, 0);
    std::memcpy(transform.rotation.m, s.rotation, sizeof s.rotation);
    transform.translation = {s.translation[0], s.translation[1], s.translation[2]};
    transform.scale = s.scale;
    return hr;
}

// Derives the transform from one camera whose world pose is known. Equating R x + t with Rp (p -
// cp) gives x = R^T Rp p - (R^T Rp cp + R^T t), which takes the prior position exactly onto the
// camera centre.
SimilarityTransform estimateFromPriorCamera(const AdjustedCamera& camera, const Matrix3& priorRotation,
                                            const Vector3& priorPosition)
{
    SimilarityTransform s{};
    s.rotation = transposedProduct(camera.rotation, priorRotation);
    // A single pose carries no information about size, so the scale stays 1.
    s.scale = 1.0;
    s.translation = scaled(add(apply(s.rotation, priorPosition), applyTransposed(camera.rotation, camera.translation)),
                           -1.0);
    return s;
}

namespace {

// The centre of the items' bounding box (not finite for an empty or
// unbounded set).
Vector3 boundingBoxCentre(const RayPointCorrespondence* r, std::uint64_t n)
{
    // Starting from inverted infinite bounds lets the first point set both. With no points the sum
    // is inf - inf, which is not a number, and the caller's test for finite values catches it.
    Vector3 lo{HUGE_VAL, HUGE_VAL, HUGE_VAL}, hi{-HUGE_VAL, -HUGE_VAL, -HUGE_VAL};
    for (std::uint64_t i = 0; i < n; ++i) {
        // A fourth coordinate of zero sends a bound to infinity for each nonzero coordinate, so
        // the centre is no longer finite.
        const double w = r[i].point[3];
        const Vector3 p{r[i].point[0] / w, r[i].point[1] / w, r[i].point[2] / w};
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
    }
    return scaled(add(lo, hi), 0.5);
}

// The items' points and the cameras' priors into the local frame e at origin.
void moveIntoLocalFrame(SfmComponent& component, RayPointCorrespondence* r, std::uint64_t n, const Matrix3& e,
                        const Vector3& origin)
{
    for (std::uint64_t i = 0; i < n; ++i) {
        const double w = r[i].point[3];
        // The origin is subtracted before the rotation, so the large world coordinates cancel
        // first and the rotation works on small numbers.
        const Vector3 p = apply(e, sub(Vector3{r[i].point[0] / w, r[i].point[1] / w, r[i].point[2] / w}, origin));
        r[i].point[0] = p.x;
        r[i].point[1] = p.y;
        r[i].point[2] = p.z;
        // The division by w has been done, so the point must now carry 1.
        r[i].point[3] = 1.0;
    }
    for (SfmCamera* camera = component.firstCamera; camera; camera = camera->nextInComponent) {
        if (camera->flags & kCameraPositionPrior) {
            const Vector3 p = apply(
                e, sub(Vector3{camera->priorPosition[0], camera->priorPosition[1], camera->priorPosition[2]}, origin));
            // The camera's own prior is overwritten, not a copy, because the fit and the
            // refinement read the priors from the cameras later.
            camera->priorPosition[0] = p.x;
            camera->priorPosition[1] = p.y;
            camera->priorPosition[2] = p.z;
        }
        if (camera->flags & kCameraOrientationPrior) {
            Matrix3 rp{};
            std::memcpy(rp.m, camera->priorRotation, sizeof rp.m);
            // With local coordinates q = e (p - origin), the rotation from world to camera becomes
            // Rp e^T, so that Rp e^T q still gives the same camera direction.
            rp = productWithTransposed(rp, e);
            std::memcpy(camera->priorRotation, rp.m, sizeof rp.m);
        }
    }
}

// The least-squares similarity taking the position priors (in the local
// frame) onto the centres of their cameras: x_component = s R p + t, the
// rotation from the correlation of both sets about their centroids and the
// scale from their spreads. Unlike the robust estimate from the prior rays,
// whose hypotheses score alike along a strip of cameras and so are picked
// by the last bits of the centres, it moves only as much as its inputs do.
// found is false when the priors or the centres all coincide.
void fitPriorCentres(const SfmComponent& component, SimilarityTransform& estimate, bool& found)
{
    found = false;
    std::uint32_t count = 0;
    Vector3 priorSum{0, 0, 0}, centreSum{0, 0, 0};
    for (const SfmCamera* camera = component.firstCamera; camera; camera = camera->nextInComponent) {
        if (!(camera->flags & kCameraPositionPrior))
            continue;
        ++count;
        priorSum = add(priorSum, {camera->priorPosition[0], camera->priorPosition[1], camera->priorPosition[2]});
        centreSum = add(centreSum, cameraCentre(*camera->workingBlock));
    }
    // Fewer than three positions leave a turn about the line through them open.
    if (count < 3)
        return;
    // Taking both sets about their means removes the translation, so rotation and scale can be
    // solved first.
    const Vector3 priorMean = scaled(priorSum, 1.0 / count), centreMean = scaled(centreSum, 1.0 / count);
    Matrix3 h{};
    double priorSpread = 0.0, centreSpread = 0.0;
    for (const SfmCamera* camera = component.firstCamera; camera; camera = camera->nextInComponent) {
        if (!(camera->flags & kCameraPositionPrior))
            continue;
        const Vector3 p = sub({camera->priorPosition[0], camera->priorPosition[1], camera->priorPosition[2]},
                              priorMean);
        const Vector3 c = sub(cameraCentre(*camera->workingBlock), centreMean);
        const double pp[3] = {p.x, p.y, p.z}, cc[3] = {c.x, c.y, c.z};
        // Rows follow the centres and columns the priors, so the rotation taken from h turns
        // priors towards centres; swapping them would give its inverse.
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 3; ++k)
                h.m[3 * r + k] += cc[r] * pp[k];
        priorSpread += p.x * p.x + p.y * p.y + p.z * p.z;
        centreSpread += c.x * c.x + c.y * c.y + c.z * c.z;
    }
    // Zero spread would mean dividing by zero below. The condition is written as a negated whole
    // so that a spread that is not a number is refused too.
    if (!(priorSpread > 0.0 && centreSpread > 0.0 && std::isfinite(priorSpread) && std::isfinite(centreSpread)))
        return;
    const Matrix3 rotation = detail::rotationFromCorrelation(h);
    double along = 0.0; // sum of c . R p
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k)
            along += h.m[3 * r + k] * rotation.m[3 * r + k];
    // The least-squares scale for the chosen rotation. If the centres are the turned priors at
    // half size, along is half of priorSpread and s is 0.5.
    const double s = along / priorSpread;
    // A zero or negative scale would collapse or mirror the component, so found stays false and
    // the caller turns to the rays.
    if (!(std::isfinite(s) && s > 0.0))
        return;
    estimate.rotation = rotation;
    estimate.scale = s;
    // Chosen so that the mean of the priors lands on the mean of the centres.
    estimate.translation = sub(centreMean, scaled(apply(rotation, priorMean), s));
    found = true;
}

// The robust estimate from the rays, refined against the priors; found is
// false when no hypothesis has support.
HRESULT estimateFromRays(const AlignmentSettings& settings, const AdjustedCamera* cameras, SfmComponent& component,
                         RayAlignmentEstimator& estimator, RayPointCorrespondence* r, std::uint64_t n,
                         SimilarityTransform& estimate, bool& found)
{
    // Stays false on each early return; S_OK with found false means there was no usable
    // hypothesis, not an error.
    found = false;
    RayEstimatorState& state = estimator.state;
    state.hypothesesPerRound = 20;
    // The limits are written as 1 - cos of an angle: about 0.00015 for 1 degree and 0.0014 for 3
    // degrees.
    state.T1 = 1.0f - std::cos(float(1.0 * 3.14159265358979323846 / 180.0));
    state.T2 = 1.0f - std::cos(float(3.0 * 3.14159265358979323846 / 180.0));
    // All n items form a single group, and the same array is passed for both item arguments of the
    // estimator.
    const RayGrouping grouping{std::uint32_t(n), std::uint32_t(n), 0, {0, 0, 0}};
    SimilarityHypothesis result{};
    // Once the scale is known only rotation and translation are solved, so the rays cannot change
    // the component's size.
    const HRESULT hr = (component.flags & kComponentScaleKnown)
                           ? estimateRigidFromRays(estimator, grouping, r, std::uint32_t(n), r, std::uint32_t(n),
                                                   result)
                           : estimateSimilarityFromRays(estimator, grouping, r, std::uint32_t(n), r, std::uint32_t(n),
                                                        result);
    if (FAILED(hr))
        return hr;
    if (hr == S_FALSE || result.inlierCount == 0)
        return S_OK;
    estimate = result.transform;
    found = true;
    // The prior items only steered the estimate; the refinement takes the
    // priors themselves.
    std::uint64_t kept = n;
    // Removes prior items by moving the last one into the gap. The index stays put after a move
    // because the item moved in has not been looked at yet. With words 0, a, 0 the first slot is
    // filled twice, ends up holding a, and kept is 1. The order of the items is lost.
    for (std::uint64_t i = 0; i < kept;) {
        if (r[i].callerWord == 0)
            r[i] = r[--kept];
        else
            ++i;
    }
    return refineAbsoluteOrientation(settings, cameras, component, r, std::uint32_t(kept), estimate);
}

} // namespace

// Gathers the items, moves them and the priors into a local frame, and picks one of three ways to
// estimate the transform. S_OK alone does not mean success; outcome.oriented does. The component's
// geometry is not changed here, but the cameras' priors are.
HRESULT estimateAbsoluteOrientation(const AlignmentSettings& settings, const AdjustedCamera* cameras,
                                    GroundControlSet& control, SfmComponent& component,
                                    RayAlignmentEstimator& estimator, GrowableArray<RayPointCorrespondence>& items,
                                    AbsoluteOrientationOutcome& outcome)
{
    // Every early return below leaves this neutral result, with oriented false.
    outcome = AbsoluteOrientationOutcome{SimilarityTransform::identity(), {0, 0, 0}, Matrix3::identity(), false};
    SfmCamera* priorCamera = nullptr; // the last one with an orientation prior
    std::uint32_t positionPriors = 0;
    (void)items.setSize(0);
    for (SfmCamera* camera = component.firstCamera; camera; camera = camera->nextInComponent) {
        if (camera->flags & kCameraOrientationPrior)
            priorCamera = camera;
        if (camera->flags & kCameraPositionPrior)
            ++positionPriors;
        VM_RETURN_IF_FAILED(appendAbsoluteOrientationItems(*camera, control.camera(camera->cameraIndex), items));
    }
    const std::uint64_t n = items.size();
    // A position prior gives three items. One alone is therefore too few, two give six and pass,
    // and one is enough when some camera also has an orientation prior.
    if (!(n >= 4 || (priorCamera && n >= 2)))
        return S_OK;

    // The local frame at the centre of the items' bounding box.
    RayPointCorrespondence* r = items.data();
    const Vector3 origin = boundingBoxCentre(r, n);
    if (!(std::isfinite(origin.x) && std::isfinite(origin.y) && std::isfinite(origin.z)))
        return S_OK;
    const Matrix3 e = localFrameAt(origin, control.localFrame);
    // From here on items and priors are both relative to origin, and the estimates below map this
    // local frame to the component.
    moveIntoLocalFrame(component, r, n, e, origin);

    SimilarityTransform estimate{};
    // One camera with both priors settles everything when few others have a
    // position; a camera with only an orientation prior does not.
    if (priorCamera && (priorCamera->flags & kCameraPositionPrior) && positionPriors < 3) {
        // The priors are read after the move, so pose and position are already in the local frame.
        Matrix3 rp{};
        std::memcpy(rp.m, priorCamera->priorRotation, sizeof rp.m);
        const Vector3 cp{priorCamera->priorPosition[0], priorCamera->priorPosition[1], priorCamera->priorPosition[2]};
        estimate = estimateFromPriorCamera(*priorCamera->workingBlock, rp, cp);
    } else {
        // Position priors alone (no control rays): the closed-form fit,
        // refined against the priors.
        bool priorsOnly = true;
        // Stops at the first control ray; even one sends the whole set to the robust estimator
        // instead of the closed-form fit.
        for (std::uint64_t i = 0; i < n && priorsOnly; ++i)
            priorsOnly = r[i].callerWord == 0;
        bool found = false;
        if (priorsOnly) {
            fitPriorCentres(component, estimate, found);
            // The item count is zero because the refinement adds the priors from the cameras
            // itself.
            if (found)
                VM_RETURN_IF_FAILED(refineAbsoluteOrientation(settings, cameras, component, r, 0, estimate));
        }
        // Reached when there are control rays, and also when the fit gave up, for example with two
        // priors.
        if (!found)
            VM_RETURN_IF_FAILED(estimateFromRays(settings, cameras, component, estimator, r, n, estimate, found));
        if (!found)
            return S_OK;
    }
    // The caller inverts this transform, which divides by the scale, so a zero or unbounded scale
    // must not get through.
    if (!(std::isfinite(estimate.scale) && estimate.scale > 0.0))
        return S_OK;
    outcome.toComponent = estimate;
    outcome.origin = origin;
    outcome.frame = e;
    outcome.oriented = true;
    return S_OK;
}

// Brings a component into its local world frame. Callers have to look at kComponentOriented, since
// S_OK is also returned when there was too little to go on.
HRESULT orientComponentAbsolutely(const AlignmentSettings& settings, const AdjustedCamera* cameras,
                                  GroundControlSet& control, SfmComponent& component, RayAlignmentEstimator& estimator,
                                  GrowableArray<RayPointCorrespondence>& items)
{
    if (component.flags & kComponentOriented) {
        const Vector3 origin{component.origin[0], component.origin[1], component.origin[2]};
        // A component that is already oriented keeps its size and origin and is only turned into
        // the local frame at that origin.
        transformComponent(component, {localFrameAt(origin, control.localFrame), {0, 0, 0}, 1.0});
        return S_OK;
    }
    AbsoluteOrientationOutcome outcome{};
    const HRESULT hr = estimateAbsoluteOrientation(settings, cameras, control, component, estimator, items, outcome);
    if (FAILED(hr) || !outcome.oriented) {
        // Origin and flag are reset together, so a stale origin never goes with a component that
        // is not oriented.
        component.flags &= ~kComponentOriented;
        component.origin[0] = component.origin[1] = component.origin[2] = 0.0;
        return hr;
    }
    // The estimate leads from the local frame to the component, while the geometry has to go the
    // other way.
    transformComponent(component, inverseOf(outcome.toComponent));
    component.origin[0] = outcome.origin.x;
    component.origin[1] = outcome.origin.y;
    component.origin[2] = outcome.origin.z;
    // With the scale flag set, a later estimate from rays takes the rigid branch and keeps the
    // size found here.
    component.flags |= kComponentOriented | kComponentScaleKnown;
    return S_OK;
}

// Computes the transform from the component to a local frame without iteration: rotation from the
// directions about the centroid, scale from a ratio of summed lengths. oriented and scaled tell
// separately which parts were determined; the rest stays neutral.
void computeControlSimilarity(const ControlPlacementItem* items, std::uint64_t count,
                              const DistancePlacementItem* distances, std::uint64_t distanceCount, bool localFrame,
                              ControlSimilarity& out)
{
    out = ControlSimilarity{SimilarityTransform::identity(), {0, 0, 0}, Matrix3::identity(), false, false};
    double weightSum = 0.0;
    Vector3 pointSum{0, 0, 0}, knownSum{0, 0, 0};
    for (std::uint64_t i = 0; i < count; ++i) {
        const ControlPlacementItem& it = items[i];
        // A fourth coordinate of zero is taken as 1, which avoids the division by zero.
        const double w = it.point[3] != 0.0 ? it.point[3] : 1.0;
        weightSum += it.weight;
        pointSum = add(pointSum, scaled(Vector3{it.point[0] / w, it.point[1] / w, it.point[2] / w}, it.weight));
        knownSum = add(knownSum, scaled(Vector3{it.known[0], it.known[1], it.known[2]}, it.weight));
    }
    double a = 0.0, b = 0.0;
    Matrix3 rotation = Matrix3::identity();
    Vector3 centroid{0, 0, 0};
    // Without any weighted control item the rotation stays the identity and the centroid zero, and
    // distances alone can still set the scale.
    if (weightSum > 0.0) {
        const Vector3 origin = scaled(knownSum, 1.0 / weightSum);
        const Matrix3 e = localFrameAt(origin, localFrame);
        centroid = scaled(pointSum, 1.0 / weightSum);
        Matrix3 h{};
        for (std::uint64_t i = 0; i < count; ++i) {
            const ControlPlacementItem& it = items[i];
            const double w = it.point[3] != 0.0 ? it.point[3] : 1.0;
            const double wk = it.known[3] != 0.0 ? it.known[3] : 1.0;
            // Both offsets point towards the centre rather than away from it. The two signs cancel
            // in the product, so the rotation is not affected.
            const Vector3 world = scaled(
                apply(e, sub(Vector3{it.known[0] / wk, it.known[1] / wk, it.known[2] / wk}, origin)), -1.0);
            const Vector3 comp = sub(centroid, Vector3{it.point[0] / w, it.point[1] / w, it.point[2] / w});
            const double lw = length(world), lc = length(comp);
            // An item sitting on the centroid has no direction, and dividing by its length would
            // fail, so it adds to neither rotation nor scale.
            if (!(lw > 0.0 && lc > 0.0))
                continue;
            // a collects world lengths and b the matching component lengths, so their ratio is the
            // scale from component to world.
            a += it.weight * lw;
            b += it.weight * lc;
            // Dividing by the length makes far and near items count alike for the rotation, with
            // the weight as the only difference.
            const Vector3 u = scaled(world, it.weight / lw);
            const Vector3 v = scaled(comp, it.weight / lc);
            const double uu[3] = {u.x, u.y, u.z}, vv[3] = {v.x, v.y, v.z};
            for (int r = 0; r < 3; ++r)
                for (int c = 0; c < 3; ++c)
                    h.m[3 * r + c] += uu[r] * vv[c];
        }
        // World directions are in the rows and component directions in the columns, so this
        // rotation turns the component towards the world.
        rotation = detail::rotationFromCorrelation(h);
        out.origin = origin;
        out.frame = e;
        out.oriented = true;
    }
    for (std::uint64_t i = 0; i < distanceCount; ++i) {
        const DistancePlacementItem& d = distances[i];
        // A distance that is not a finite positive length says nothing
        // about the scale.
        if (!(std::isfinite(d.distance) && d.distance > 0.0 && std::isfinite(d.componentLength) &&
              d.componentLength > 0.0 && std::isfinite(d.weight) && d.weight > 0.0))
            continue;
        // Distances go into the same sums as the control items. With a single distance of 10 that
        // measures 2 in the component, and no control items, a is 10, b is 2 and the scale becomes
        // 5.
        b += d.weight * d.componentLength;
        a += d.weight * d.distance;
    }
    double s = 1.0;
    // With no usable length there is no ratio; the scale stays 1 and scaled stays false.
    if (b > 0.0) {
        const double ratio = a / b;
        if (std::isfinite(ratio) && ratio > 0.0) {
            s = ratio;
            out.scaled = true;
        }
    }
    out.transform.rotation = rotation;
    out.transform.scale = s;
    // Makes the whole transform s R (x - centroid), so the component's centroid lands on the zero
    // of the local frame.
    out.transform.translation = scaled(apply(rotation, centroid), -s);
}

} // namespace vm
