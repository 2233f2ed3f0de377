// The adjuster's reduced camera system: per-worker row caches and scratch,
// and the linearisation that eliminates every free point (Schur complement)
// into the blocks of the cameras that see it. Each point is eliminated once,
// under its first camera in elimination order. The cameras are cut into
// spans by index; workers take whole spans, each span sums into a row cache
// of its own, and the spans' rows reach the system in span order, so the
// system holds the same bits on a team of any size and under any timing.
#include "applications/bundle/cameramodels/normal_equation_helpers.h"
#include "applications/bundle/records/robust_reweighting.h"
#include "applications/bundle/solver/bundle_adjuster_impl.h"
#include "applications/bundle/solver/point_refiner.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

namespace vm::adjuster_detail {
namespace {

// Band width of the reduced system's block lookup.
constexpr std::uint32_t kBandWidth = 10;
// Added to every damped point diagonal: keeps a point seen along one ray
// invertible.
constexpr double kPointDiagonalFloor = 1e-9;

// Symmetric 3 x 3 inverse from the upper triangle by cofactors; a zero
// determinant gives the zero matrix. Writes the upper triangle.
double invertSymmetricByCofactors(const double v[9], double out[9])
{
    // Only the upper triangle of `v` is read, so the entries below the diagonal may hold anything.
    const double a00 = v[0], a01 = v[1], a02 = v[2], a11 = v[4], a12 = v[5], a22 = v[8];
    const double c00 = a11 * a22 - a12 * a12;
    const double c01 = a02 * a12 - a01 * a22;
    const double c02 = a01 * a12 - a02 * a11;
    // Expansion along the first row. For the diagonal matrix (2, 4, 5), c00 is 20, d is 40 and
    // out[0] becomes 20 / 40 = 0.5.
    const double d = a00 * c00 + a01 * c01 + a02 * c02;
    // With h at zero the inverse vanishes, and eliminatePoint then subtracts nothing from the
    // camera blocks for such a point.
    const double h = d != 0.0 ? 1.0 / d : 0.0;
    out[0] = c00 * h;
    out[1] = c01 * h;
    out[2] = c02 * h;
    out[4] = (a00 * a22 - a02 * a02) * h;
    out[5] = (a01 * a02 - a00 * a12) * h;
    out[8] = (a00 * a11 - a01 * a01) * h;
    // The lower triangle is filled too, because eliminatePoint reads whole rows and columns of the
    // inverse.
    out[3] = out[1];
    out[6] = out[2];
    out[7] = out[5];
    return d;
}

// The row of the camera at position `p`, its diagonal block and gradient.
HRESULT cameraRow(RowAccumulatorCache& cache, std::uint32_t p, RowAccumulator** row, double** diagonal,
                  double** gradient)
{
    // The row has to come first: the diagonal block and the gradient are both found through it.
    VM_RETURN_IF_FAILED(cache.rowFor(p, row));
    VM_RETURN_IF_FAILED(cache.blockFor(*row, p, diagonal));
    *gradient = RowAccumulatorCache::gradientOf(*row);
    return S_OK;
}

// A point's position priors, in the point's chart `form`, into its block.
void addPointPriors(const PointPrior* prior, const double* x, std::uint32_t form, double* v, double* g)
{
    // The priors form a linked list, and a null head leaves the point's block as it was.
    for (; prior; prior = prior->next) {
        // Points are homogeneous, so the prior compares x / x[3]. At x[3] == 0 the division is
        // dropped and the coordinates are compared as they stand.
        const double inverseW = x[3] != 0.0 ? 1.0 / x[3] : 1.0;
        double residual[3], jacobian[9] = {};
        for (std::uint32_t a = 0; a < 3; ++a) {
            const double w = prior->weights[a];
            residual[a] = w * (x[a] * inverseW - prior->position[a]);
            // The chart holds coordinate `form` constant, so the other three close up into columns
            // 0 to 2. With form 1, x[0] goes to column 0, x[2] to column 1 and x[3] to column 2;
            // the row for x[1] gets no entry of its own.
            if (a != form)
                jacobian[3 * a + (a < form ? a : a - 1)] = w * inverseW;
            // The derivative of x[a] / x[3] by x[3] is -x[a] / x[3]^2. In chart 3 that coordinate
            // is constant and column 2 belongs to x[2], so writing here would overwrite it. At
            // x[3] == 0 the residual above does not divide by it, so the column stays zero.
            if (form != 3 && x[3] != 0.0)
                jacobian[3 * a + 2] = -w * x[a] * inverseW * inverseW;
        }
        accumulatePointRows3(jacobian, residual, v, g);
    }
}

} // namespace

// Sizes the system and the scratch, lists each point under its owning camera, cuts the spans and
// builds one row cache per span. It must succeed before linearize will run.
HRESULT BundleAdjuster::setUpSystem()
{
    const std::uint32_t k = static_cast<std::uint32_t>(active_.size());
    const std::uint32_t blocks = static_cast<std::uint32_t>(layout_.size());
    threads_ = maxThreads();
    // The old caches go before any step that can fail, and the pointer and count are cleared with
    // them, so an early return leaves no dangling pointer.
    delete[] caches_;
    caches_ = nullptr;
    cacheCount_ = 0;
    VM_RETURN_IF_FAILED(
        system_.prepare(kProductSlices, blocks + blockNodes_.size() / 2, kBandWidth, k, blocks, layout_.data()));
    // Rows are addressed by position in elimination order, so the map handed to each cache sends
    // every position to itself.
    VM_RETURN_IF_FAILED(identity_.setSize(k));
    for (std::uint32_t p = 0; p < k; ++p)
        identity_[p] = p;
    // At least one observation is assumed, so the scratch still has room for one set of rows when
    // there are no tracks.
    const std::uint64_t track = largestTrack_ ? largestTrack_ : 1;
    // One worker's slice holds, in order, the camera-point rows of the longest track, one product
    // T, a block of kScratchBlockDoubles and one camera-sized vector. linearize cuts the slice in
    // this same order, so the two must change together.
    scratchStride_ = track * kMaxCameraParameters * 3 + kMaxCameraParameters * 3 + kScratchBlockDoubles +
                     kMaxCameraParameters;
    // linearize gets the track length back as setStride_ - 1, so the extra set must stay exactly
    // one.
    setStride_ = track + 1;
    // There is one slice per thread, indexed by thread number, so a pass must not use a team
    // larger than threads_.
    VM_RETURN_IF_FAILED(scratchDoubles_.setSize(scratchStride_ * threads_));
    VM_RETURN_IF_FAILED(scratchSets_.setSize(setStride_ * threads_));
    // Each point listed once, under its first camera in elimination order;
    // the work of an item grows with the square of its points' tracks.
    GrowableArray<std::uint64_t> work;
    VM_RETURN_IF_FAILED(work.setSize(k));
    // Starting at 1 gives weight to cameras that own no points, which still have a row to flush
    // and perhaps residuals.
    for (std::uint32_t p = 0; p < k; ++p)
        work[p] = 1;
    // The lists are rebuilt from nothing, so a repeated set-up does not chain onto links from the
    // last one.
    for (std::uint32_t j = 0; j < cameraCount_; ++j)
        cameras_[j].observationHead = kNoObservation;
    for (std::uint32_t i = 0; i < pointCount_; ++i) {
        const PointTrack& track = tracks_[i];
        // The search relies on kNone being larger than any position: it loses to every
        // participating camera, and cameras outside the system, whose position is kNone, can never
        // win.
        std::uint32_t best = kNone, owner = kNone;
        for (std::uint32_t q = 0; q < track.observationCount; ++q) {
            const std::uint32_t p = position_[observations_[track.firstObservation + q].cameraIndex];
            // The strict comparison keeps the first observation when one camera sees the point
            // twice, so the point is still listed once.
            if (p < best) {
                best = p;
                owner = track.firstObservation + q;
            }
        }
        // No participating camera sees this point. It enters no list, and addUnownedCosts accounts
        // for its cost.
        if (owner == kNone)
            continue;
        // The list is threaded through the observations: the owning one is pushed at the head, and
        // linearizeItem finds the point through its pointIndex. Within a camera, points therefore
        // come in descending index order.
        AdjustedCamera& c = cameras_[observations_[owner].cameraIndex];
        observations_[owner].nextObservation = c.observationHead;
        c.observationHead = owner;
        // The count is widened to 64 bits before squaring. A track of 3 adds 12 to its owner's
        // work, a track of 10 adds 110.
        const std::uint64_t n = track.observationCount;
        work[best] += n * n + n;
    }
    // The second camera array gets the same heads; the links live in observations_ and are shared.
    for (std::uint32_t j = 0; j < cameraCount_; ++j)
        workCameras_[j].observationHead = cameras_[j].observationHead;
    // The cut has to precede the caches, since the number of spans decides how many are made.
    VM_RETURN_IF_FAILED(cutSpans(work));
    const std::uint32_t spans = static_cast<std::uint32_t>(spanStarts_.size() - 1);
    caches_ = new (std::nothrow) RowAccumulatorCache[spans];
    if (!caches_)
        return E_OUTOFMEMORY;
    cacheCount_ = spans;
    for (std::uint32_t t = 0; t < spans; ++t)
        VM_RETURN_IF_FAILED(caches_[t].setUp(&system_, blocks, k, identity_.data(), identity_.data(), maps_.data()));
    // Set only after every allocation has succeeded, as linearize takes it as proof that caches
    // and scratch exist.
    solveReady_ = true;
    return S_OK;
}

// Cuts the items into at most kMaxLinearisationSpans runs of about equal
// work: a span ends at the first item whose running total reaches its share.
// The cut depends on the problem only.
HRESULT BundleAdjuster::cutSpans(const GrowableArray<std::uint64_t>& work)
{
    // With work 1, 13, 1, 5 and four spans wanted, the total is 20 and each share is 5. The
    // running total 14 after item 1 passes shares one and two, and 15 after item 2 reaches share
    // three. The starts are 0, 2, 3, 4: three spans, not four.
    const std::uint32_t k = static_cast<std::uint32_t>(work.size());
    const std::uint32_t wanted = std::min(k, kMaxLinearisationSpans);
    std::uint64_t total = 0;
    for (std::uint32_t p = 0; p < k; ++p)
        total += work[p];
    VM_RETURN_IF_FAILED(spanStarts_.setSize(0));
    VM_RETURN_IF_FAILED(spanStarts_.push(0));
    std::uint64_t running = 0;
    std::uint32_t cut = 1;
    for (std::uint32_t p = 0; p < k; ++p) {
        running += work[p];
        // The share of cut c is total * c / wanted, compared without overflow
        // as running * wanted >= total * c in 128 bits.
        const unsigned __int128 have = static_cast<unsigned __int128>(running) * wanted;
        // The last item never cuts, because the closing bound below already ends the final span
        // there.
        if (p + 1 < k && cut < wanted && have >= static_cast<unsigned __int128>(total) * cut) {
            VM_RETURN_IF_FAILED(spanStarts_.push(p + 1));
            // One heavy item can cover several shares. Skipping them all keeps the next light item
            // from ending a span for a share already used up.
            while (cut < wanted && have >= static_cast<unsigned __int128>(total) * cut)
                ++cut;
        }
    }
    // The closing bound makes spanStarts_ one longer than the number of spans. With no items the
    // starts are 0, 0, which is a single empty span.
    VM_RETURN_IF_FAILED(spanStarts_.push(k));
    const std::uint64_t spans = spanStarts_.size() - 1;
    VM_RETURN_IF_FAILED(spanCosts_.setSize(spans));
    VM_RETURN_IF_FAILED(spanTerms_.setSize(spans));
    return spanParked_.setSize(spans);
}

// Linearises one camera position: first the points listed under it, each accumulated and
// eliminated before the next, then the residuals chained to the item.
HRESULT BundleAdjuster::linearizeItem(std::uint32_t item, const WorkerPass& pass, double& cost, double& term,
                                      double lambda)
{
    const AdjustedCamera* cameras = currentCameras();
    AdjustedPoint* points = currentPoints();
    // `s` is the absolute damping and `r` the part relative to each diagonal entry; eliminatePoint
    // applies both.
    const double s = lambda * settings_.pointDampingFactor;
    const double r = s * lm_.diagonalFactor;
    PointEliminationContext& context = pass.context;
    const std::uint32_t camera = active_[item];
    for (std::uint32_t k = cameras_[camera].observationHead; k != kNoObservation;
         k = observations_[k].nextObservation) {
        const std::uint32_t pointIndex = observations_[k].pointIndex;
        const PointTrack& track = tracks_[pointIndex];
        const std::uint32_t m = track.metricRecord->metric;
        const float* params = track.metricRecord->params;
        AdjustedPoint& point = points[pointIndex];
        // The point is passed writable. That needs no lock, because each point sits in one list
        // and so belongs to one worker during a pass.
        updateTruncationWeight[m](params, &point);
        context.coordinates = point.coordinates;
        context.metricParams = params;
        context.point = &point;
        context.pointFactor = &track.pointFactor;
        // A fixed point has no unknowns, so there is no block to damp or invert, and its priors
        // are skipped as well.
        if (track.flags & kTrackFixedPoint) {
            VM_RETURN_IF_FAILED(accumulateFixedPoint(track, point, cameras, pass, cost));
            continue;
        }
        // The chart is chosen once per point, so that observations and priors agree on what each
        // column of the point block means.
        const std::uint32_t form = pointChart(point.coordinates);
        VM_RETURN_IF_FAILED(accumulateFreePoint(track, cameras, pass, form, cost));
        // Priors must be in before the elimination, which damps and inverts the block in place.
        addPointPriors(track.priors, point.coordinates, form, context.pointBlock, context.pointGradient);
        VM_RETURN_IF_FAILED(eliminatePoint(pass, s, r, term));
    }
    context.cameras = cameras;
    return linearizeResiduals(item, pass, cost);
}

// A fixed point adds only to the diagonal blocks of its cameras.
HRESULT BundleAdjuster::accumulateFixedPoint(const PointTrack& track, AdjustedPoint& point,
                                             const AdjustedCamera* cameras, const WorkerPass& pass, double& cost)
{
    const std::uint32_t m = track.metricRecord->metric;
    const float* params = track.metricRecord->params;
    const ImageObservation* o = observations_ + track.firstObservation;
    for (std::uint32_t j = 0; j < track.observationCount; ++j) {
        const AdjustedCamera& c = cameras[o[j].cameraIndex];
        const std::uint32_t p = position_[o[j].cameraIndex];
        // This camera is not in the system and has no row, so its observation counts towards the
        // cost alone.
        if (p == kNone) {
            cost += c.modelType->observationCost[m](&c, &o[j], &point, params, &track.pointFactor, j);
            continue;
        }
        RowAccumulator* row;
        double *diagonal, *gradient;
        VM_RETURN_IF_FAILED(cameraRow(pass.cache, p, &row, &diagonal, &gradient));
        // The diagonal block is addressed with a stride of paddedRows(size), not the bare
        // parameter count; eliminatePoint uses the same stride.
        cost += c.modelType->accumulateCameraBlock[m](&c, &o[j], point.coordinates, &pass.context, &track.pointFactor,
                                                      j, diagonal, paddedRows(maps_[p].size), gradient);
    }
    return S_OK;
}

// A free point's block and gradient, its cameras' diagonal blocks and the
// camera-point rows that the elimination folds in.
HRESULT BundleAdjuster::accumulateFreePoint(const PointTrack& track, const AdjustedCamera* cameras,
                                            const WorkerPass& pass, std::uint32_t form, double& cost)
{
    PointEliminationContext& context = pass.context;
    const std::uint32_t m = track.metricRecord->metric;
    const ImageObservation* o = observations_ + track.firstObservation;
    context.fixedCoordinate = form;
    // The context serves every point of a span, so the previous point's sums must be cleared here.
    std::memset(context.pointBlock, 0, sizeof(context.pointBlock));
    std::memset(context.pointGradient, 0, sizeof(context.pointGradient));
    context.rowSetCount = 0;
    context.rowSets = pass.scratch.sets;
    // The first row set starts at the head of the worker's row scratch, which setUpSystem sized
    // for the longest track.
    context.rowSets[0].rows = pass.scratch.rows;
    for (std::uint32_t j = 0; j < track.observationCount; ++j) {
        const AdjustedCamera& c = cameras[o[j].cameraIndex];
        const std::uint32_t p = position_[o[j].cameraIndex];
        if (p == kNone) {
            // A camera outside the system still constrains the point, so the observation enters
            // the point's block and gradient but leaves no rows to fold. The table runs over
            // charts within metrics: metric 2 in chart 1 is entry 2 * kPointFormCount + 1.
            cost += c.modelType->accumulatePointBlock[kPointFormCount * m + form](
                &c, &o[j], j, &context, context.pointBlock, context.pointGradient);
            continue;
        }
        RowAccumulator* row;
        double *diagonal, *gradient;
        VM_RETURN_IF_FAILED(cameraRow(pass.cache, p, &row, &diagonal, &gradient));
        // Despite its name, this field holds the position in elimination order. eliminatePoint
        // uses it to find the row and the parameter map.
        context.rowSets[context.rowSetCount].cameraIndex = p;
        cost += c.modelType->accumulateCameraPointBlocks[m](&c, &o[j], &context, j, diagonal, paddedRows(maps_[p].size),
                                                            gradient);
    }
    return S_OK;
}

// Damps the point block, inverts it and folds the point into every pair of
// its cameras' rows: T_i = W_i V^-1, B_ij -= T_i W_j^T, g_i -= W_i V^-1 g.
HRESULT BundleAdjuster::eliminatePoint(const WorkerPass& pass, double pointDamping, double relativeDamping,
                                       double& term)
{
    PointEliminationContext& context = pass.context;
    double* v = context.pointBlock;
    double* g = context.pointGradient;
    for (int d = 0; d < 3; ++d) {
        double& e = v[4 * d];
        // An entry of 4 with relative damping 0.01 and point damping 0.001 becomes 4 + 0.04 +
        // 0.001 = 4.041, plus the floor. Damping must precede the inversion so that the Schur
        // complement matches the damped system.
        e = e + e * relativeDamping + pointDamping + kPointDiagonalFloor;
    }
    double inverse[9];
    invertSymmetricByCofactors(v, inverse);
    double q[3];
    // q = V^-1 g is computed once and shared by all the cameras' gradient updates.
    for (int a = 0; a < 3; ++a)
        q[a] = inverse[3 * a] * g[0] + inverse[3 * a + 1] * g[1] + inverse[3 * a + 2] * g[2];
    // Adds g^T V^-1 g, the point's share of the term that linearize returns through pointTerm.
    term += g[0] * q[0] + g[1] * q[1] + g[2] * q[2];
    const std::uint32_t sets = context.rowSetCount;
    for (std::uint32_t i = 0; i < sets; ++i) {
        const CameraPointRowSet& si = context.rowSets[i];
        const std::uint32_t ni = si.rowCount;
        const double* wi = si.rows;
        // One product buffer serves all sets in turn; it holds T_i only until the next i.
        double* ti = pass.scratch.product;
        for (std::uint32_t a = 0; a < ni; ++a)
            for (int b = 0; b < 3; ++b)
                ti[3 * a + b] = wi[3 * a] * inverse[b] + wi[3 * a + 1] * inverse[3 + b] +
                                wi[3 * a + 2] * inverse[6 + b];
        RowAccumulator* row;
        double *diagonal, *gradient;
        VM_RETURN_IF_FAILED(cameraRow(pass.cache, si.cameraIndex, &row, &diagonal, &gradient));
        const std::uint64_t ld = paddedRows(maps_[si.cameraIndex].size);
        for (std::uint32_t a = 0; a < ni; ++a) {
            const double* wa = wi + 3 * a;
            gradient[a] -= wa[0] * q[0] + wa[1] * q[1] + wa[2] * q[2];
            // The product is symmetric, so only entries with b >= a are updated.
            // mirrorDiagonalBlocks fills in the other half after the pass.
            for (std::uint32_t b = a; b < ni; ++b) {
                const double* tb = ti + 3 * b;
                diagonal[a * ld + b] -= tb[0] * wa[0] + tb[1] * wa[1] + tb[2] * wa[2];
            }
        }
        for (std::uint32_t j = i + 1; j < sets; ++j) {
            const CameraPointRowSet& sj = context.rowSets[j];
            const double* wj = sj.rows;
            // Example with single numbers: W_i = 2, W_j = 3 and V^-1 = 0.5. The whole term is (2 +
            // 3)^2 * 0.5 = 12.5. The sets' own turns remove 2 and 4.5, and this branch must remove
            // the remaining 2 * 3 = 6.
            if (sj.cameraIndex == si.cameraIndex) {
                // Two observations through one camera: X + X^T lands in
                // the diagonal block.
                for (std::uint32_t a = 0; a < ni; ++a)
                    for (std::uint32_t b = a; b < ni; ++b) {
                        const double* ta = ti + 3 * a;
                        const double* tb = ti + 3 * b;
                        const double* wa = wj + 3 * a;
                        const double* wb = wj + 3 * b;
                        diagonal[a * ld + b] -= (tb[0] * wa[0] + tb[1] * wa[1] + tb[2] * wa[2]) +
                                                (ta[0] * wb[0] + ta[1] * wb[1] + ta[2] * wb[2]);
                    }
                continue;
            }
            double* cross = nullptr;
            VM_RETURN_IF_FAILED(pass.cache.blockFor(row, sj.cameraIndex, &cross));
            for (std::uint32_t c = 0; c < sj.rowCount; ++c) {
                const double* wc = wj + 3 * c;
                for (std::uint32_t a = 0; a < ni; ++a) {
                    const double* ta = ti + 3 * a;
                    // The cross block is laid out by the second camera's parameter first, with the
                    // first camera's padded size as stride. With ld 8, parameter 2 of camera i
                    // against parameter 1 of camera j is entry 1 * 8 + 2 = 10.
                    cross[c * ld + a] -= ta[0] * wc[0] + ta[1] * wc[1] + ta[2] * wc[2];
                }
            }
        }
    }
    return S_OK;
}

HRESULT BundleAdjuster::linearizeResiduals(std::uint32_t item, const WorkerPass& pass, double& cost)
{
    for (std::uint32_t rIndex = residualHeads_[item]; rIndex != kNoResidual;
         rIndex = nextInBlock(residuals_.slot(rIndex))) {
        // The cost is collected locally and added only after both checks, so a residual that fails
        // leaves the sum unchanged.
        double residualCost = 0.0;
        VM_RETURN_IF_FAILED(
            residuals_.ops(rIndex)->linearize(residuals_.record(rIndex), &pass.accessor, &pass.context, &residualCost));
        // The accessor keeps a failure of its own, which has to be asked for even when the
        // residual's linearize call reports success.
        VM_RETURN_IF_FAILED(pass.accessor.failure());
        cost += residualCost;
    }
    return S_OK;
}

// Hands the system on from span to span without any worker waiting. If span 2 and then span 1 end
// while span 0 has the turn, both park; when span 0 ends, its worker flushes 0, 1 and 2 in that
// order.
void BundleAdjuster::finishSpan(std::uint32_t s, std::mutex& order, std::atomic<std::uint32_t>& turn)
{
    {
        // Testing the turn and parking happen under one lock, the same one that guards advancing
        // the turn. Otherwise the turn could arrive between the two, and the span's rows would
        // never be flushed.
        const std::lock_guard<std::mutex> guard(order);
        if (turn.load(std::memory_order_relaxed) != s) {
            spanParked_[s] = 1;
            return;
        }
    }
    for (;;) {
        // Flushing runs outside the lock, so other spans can park meanwhile. Only the holder of
        // the turn gets here, which keeps the system to one writer at a time.
        caches_[s].finishPass();
        const std::lock_guard<std::mutex> guard(order);
        // The release store pairs with the acquire load in linearize: a span that sees its turn
        // also sees the rows written before it.
        turn.store(++s, std::memory_order_release);
        // A span still running flushes itself when it ends.
        if (s >= cacheCount_ || !spanParked_[s])
            return;
    }
}

HRESULT BundleAdjuster::linearize(BlockSparseSystem* system, double lambda, double* pointTerm, double* cost)
{
    if (!pointTerm || !cost)
        return E_POINTER;
    // The caches are bound to system_, so the argument may only be null or that same system.
    if (!solveReady_ || (system && system != &system_))
        return E_UNEXPECTED;
    // The spans add their rows into the system, so the values of the previous pass must be gone
    // before any of them starts.
    system_.resetValues();
    system_.clearWarmStart();
    const std::uint32_t spans = cacheCount_;
    // A parked flag left from the last pass would make finishSpan flush a span that has not
    // finished yet.
    for (std::uint32_t t = 0; t < spans; ++t) {
        caches_[t].startPass();
        spanCosts_[t] = 0.0;
        spanTerms_[t] = 0.0;
        spanParked_[t] = 0;
    }
    std::atomic<bool> failed{false};
    // Starts one past the last item, so the first failure recorded always replaces it.
    std::int64_t failedItem = static_cast<std::int64_t>(active_.size());
    HRESULT failure = S_OK;
    std::mutex failures, order;
    // The span whose rows go into the system now: every earlier span's
    // rows are in, no later span's.
    std::atomic<std::uint32_t> turn{0};
    const AdjustedCamera* cameras = currentCameras();
    const ParallelTeam team = passTeam(threads_);
    // Chunks hold one span each, which is why `first` alone names the span below.
    ParallelChunks chunks(spans, 1);
    (void)parallelRegion(
        team, [] { return S_OK; },
        [&](int thread) -> HRESULT {
            const std::uint32_t t = static_cast<std::uint32_t>(thread);
            double* base = scratchDoubles_.data() + scratchStride_ * t;
            const std::uint64_t track = setStride_ - 1;
            WorkerScratch scratch{base, scratchSets_.data() + setStride_ * t, base + track * kMaxCameraParameters * 3,
                                  base + track * kMaxCameraParameters * 3 + kMaxCameraParameters * 3,
                                  base + track * kMaxCameraParameters * 3 + kMaxCameraParameters * 3 +
                                      kScratchBlockDoubles};
            std::uint64_t first = 0, end = 0;
            while (chunks.next(first, end)) {
                const std::uint32_t s = static_cast<std::uint32_t>(first);
                RowAccumulatorCache& cache = caches_[s];
                // The accessor and the context are made anew for each span, because the accessor
                // writes to that span's cache.
                WorkerAccessor accessor(position_.data(), cameraCount_, maps_.data(), &cache, scratch);
                PointEliminationContext context{};
                context.cameras = cameras;
                const WorkerPass pass{cache, scratch, accessor, context};
                double spanCost = 0.0, spanTerm = 0.0;
                for (std::uint32_t w = spanStarts_[s]; w < spanStarts_[s + 1]; ++w) {
                    // After a failure the remaining items are skipped, but the loops run on, so
                    // every span still reaches finishSpan and the turn keeps moving.
                    if (!failed.load(std::memory_order_relaxed)) {
                        const HRESULT hr = linearizeItem(w, pass, spanCost, spanTerm, lambda);
                        if (FAILED(hr)) {
                            failed.store(true, std::memory_order_relaxed);
                            const std::lock_guard<std::mutex> guard(failures);
                            // Several workers may fail before they see the flag; the result of the
                            // lowest item among them is the one returned.
                            if (w < failedItem) {
                                failedItem = w;
                                failure = hr;
                            }
                        }
                    }
                    // Rows up to this item's take nothing more from the span;
                    // while the span has its turn they go in at once.
                    if (turn.load(std::memory_order_acquire) == s)
                        cache.flushSlotsBelow(std::uint64_t(w) + 1);
                }
                spanCosts_[s] = spanCost;
                spanTerms_[s] = spanTerm;
                finishSpan(s, order, turn);
            }
            return S_OK;
        });
    // Summing in span order, not in order of completion, keeps the rounding the same whichever
    // worker ran which span.
    double totalCost = 0.0, totalTerm = 0.0;
    for (std::uint32_t t = 0; t < spans; ++t) {
        totalCost += spanCosts_[t];
        totalTerm += spanTerms_[t];
    }
    // This needs complete upper triangles, so it waits until the parallel region has ended and all
    // spans are flushed.
    mirrorDiagonalBlocks(system_);
    addUnownedCosts(cameras, totalCost);
    *pointTerm = totalTerm;
    *cost = totalCost;
    // The outputs are written even on failure and then cover only the items that ran, so the
    // result code must be checked before using them.
    return failure;
}

// Observations of points that no participating camera sees, and residuals
// on no participating camera, add their cost only.
void BundleAdjuster::addUnownedCosts(const AdjustedCamera* cameras, double& total)
{
    for (std::uint32_t i = 0; i < pointCount_; ++i) {
        const PointTrack& track = tracks_[i];
        const ImageObservation* o = observations_ + track.firstObservation;
        bool owned = false;
        // One participating camera is enough: linearizeItem has then already counted all of the
        // point's observations, including those from cameras outside the system.
        for (std::uint32_t k = 0; k < track.observationCount && !owned; ++k)
            owned = position_[o[k].cameraIndex] != kNone;
        if (owned)
            continue;
        AdjustedPoint& point = currentPoints()[i];
        for (std::uint32_t k = 0; k < track.observationCount; ++k) {
            const AdjustedCamera& c = cameras[o[k].cameraIndex];
            total += c.modelType->observationCost[track.metricRecord->metric](
                &c, &o[k], &point, track.metricRecord->params, &track.pointFactor, k);
        }
    }
    for (std::uint64_t r = 0; r < residuals_.count(); ++r) {
        std::uint32_t ids[8] = {};
        const std::uint32_t n = residuals_.ops(r)->getBlockIds(residuals_.record(r), ids);
        bool owned = false;
        // The scan is bounded by kMaxResidualCameras as well as by the reported count. A residual
        // that names no camera stays unowned and is costed here.
        for (std::uint32_t x = 0; x < n && x < kMaxResidualCameras && !owned; ++x)
            owned = position_[ids[x]] != kNone;
        if (!owned)
            total += residuals_.ops(r)->evaluateCost(residuals_.record(r), cameras);
    }
}

} // namespace vm::adjuster_detail
