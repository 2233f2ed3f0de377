/*
 * Ties the intrinsics of two cameras together by penalising the weighted difference A - B of each
 * value that both of them adjust. The init function pairs the two parameter lists and stores, for
 * each term, the compared intrinsic, its weight and its position in both parameter vectors. The
 * solver functions then turn each difference into a residual and a derivative and add them to both
 * diagonal blocks, the cross block and both right-hand sides. Truncated metrics share one stored
 * factor across all terms, which prepare or linearize must renew before cost reads it.
 */
#include "applications/bundle/priors/equal_parameter_constraint.h"

#include "applications/bundle/priors/intrinsics_prior.h"
#include "applications/bundle/records/camera_model_type.h"
#include "applications/core/base/object_model.h"

#include <cmath>
#include <cstring>
#include <utility>

namespace vm {
namespace {

constexpr bool truncated(std::uint32_t m) { return m == kMetricTruncated || m == kMetricScaledTruncated; }

// Relies on CameraIntrinsics starting with eleven doubles in position order. position must be 0 to
// 10, which holds because the init function drops larger values.
double intrinsicAt(const CameraIntrinsics& k, std::uint32_t position)
{
    double values[11];
    std::memcpy(values, &k, sizeof(values));
    return values[position];
}

// Swapping the cameras only flips the sign. The residual flips with it and its derivative does not
// change, so setOwner can exchange A and B without altering the cost.
double difference(const EqualParameterConstraint& t, const AdjustedCamera* cameras, std::uint32_t i)
{
    return intrinsicAt(cameras[t.cameraIndexA].intrinsics, t.parameter[i]) -
           intrinsicAt(cameras[t.cameraIndexB].intrinsics, t.parameter[i]);
}

// j is the derivative by camera A's value; for B's value it is -j, because d = A - B.
struct Term {
    double r;
    double j;
};

template <std::uint32_t M>
Term term(const EqualParameterConstraint& t, double w, double d)
{
    const float* p = t.metric.params;
    if constexpr (M == kMetricSquared) {
        return {w * d, w};
    } else if constexpr (M == kMetricEuclidean) {
        // Here r^2 = w |d|, so the weight enters once and not squared. With w = 1 and d = 4, k =
        // 0.5, r = 2 and j = 0.25. At d = 0, setting i to 1 avoids a division by zero, and r and j
        // both become 0.
        const double s = d * d;
        const double i = s == 0.0 ? 1.0 : 1.0 / s;
        const double k = std::sqrt(std::sqrt(s) * w * i);
        return {k * d, k - 0.5 * i * (k * d) * d};
    } else if constexpr (M == kMetricHuber) {
        // p[0] bounds the squared residual; above it r^2 = 2 p[3] |a| - p[0], which joins the
        // quadratic part smoothly when p[3]^2 = p[0]. With p[0] = p[3] = w = 1 and a = 2.5, l =
        // 0.8, r = 2 and j = 0.5.
        const double a = w * d, s = a * a;
        if (!(s > double(p[0])))
            return {a, w};
        const double i = 1.0 / s;
        const float twoP3 = 2.0f * p[3];
        const double l = std::sqrt(i * (std::sqrt(s) * double(twoP3) - double(p[0])));
        return {l * a, a * ((double(p[3]) / (l * std::sqrt(s)) - l) * (i * w)) * a + l * w};
    } else if constexpr (M == kMetricCauchy) {
        // r^2 = p[2] log(1 + p[3] s). Below 0.001 the plain residual is used, which avoids
        // dividing by an s at or near zero.
        const double a = w * d, s = a * a;
        if (!(s >= 0.001))
            return {a, w};
        const double q = double(p[3]) * s + 1.0, i = 1.0 / s;
        const double f = std::sqrt(std::log(q) * double(p[2]) * i);
        return {f * a, a * (((1.0 / q) / f - f) * (i * w)) * a + f * w};
    } else if constexpr (M == kMetricGemanMcClure) {
        const double a = w * d;
        // |r| stays below 1 / sqrt(p[2]) however large a grows, and j equals w / o^3. With p[2] =
        // w = a = 1, r is about 0.707 and j about 0.354.
        const double o = std::sqrt(double(p[2]) * a * a + 1.0);
        const double r = a / o;
        return {r, w / o - double(p[2]) * (w / o) * r * r};
    } else {
        const double g = truncationFactor(t.metric, M == kMetricScaledTruncated);
        return {w * g * d, w * g};
    }
}

template <std::uint32_t M>
void prepare(void* self, LinearizationContext* context)
{
    if constexpr (truncated(M)) {
        auto* t = static_cast<EqualParameterConstraint*>(self);
        // The largest squared term sets the factor for the whole tie: weighted differences 0.5 and
        // -3 give 9. A tie without terms gives 0.
        double largest = 0.0;
        for (std::uint32_t i = 0; i < t->termCount; ++i) {
            const double a = double(t->weight[i]) * difference(*t, context->cameras, i);
            largest = std::fmax(largest, double(float(a * a)));
        }
        prepareTruncation(t->metric, largest);
    } else {
        (void)self;
        (void)context;
    }
}

template <std::uint32_t M>
double cost(const void* self, const AdjustedCamera* cameras)
{
    const auto* t = static_cast<const EqualParameterConstraint*>(self);
    double sum = 0.0;
    for (std::uint32_t i = 0; i < t->termCount; ++i) {
        const Term x = term<M>(*t, double(t->weight[i]), difference(*t, cameras, i));
        sum += x.r * x.r;
    }
    return sum;
}

template <std::uint32_t M>
HRESULT linearize(void* self, BlockAccessor* accessor, LinearizationContext* context, double* costOut)
{
    auto* t = static_cast<EqualParameterConstraint*>(self);
    double *aa = nullptr, *bb = nullptr, *ab = nullptr;
    std::uint64_t pitchA = 0, pitchB = 0, pitchAB = 0;
    // All three blocks are fetched before anything is changed, so a failure leaves both the system
    // and the truncation factor as they were. The earlier pointers must stay valid through the
    // later calls.
    VM_RETURN_IF_FAILED(accessor->matrixBlock(t->cameraIndexA, t->cameraIndexA, &aa, &pitchA));
    double* rhsA = accessor->rhsBlock(t->cameraIndexA);
    VM_RETURN_IF_FAILED(accessor->matrixBlock(t->cameraIndexB, t->cameraIndexB, &bb, &pitchB));
    double* rhsB = accessor->rhsBlock(t->cameraIndexB);
    VM_RETURN_IF_FAILED(accessor->matrixBlock(t->cameraIndexA, t->cameraIndexB, &ab, &pitchAB));
    prepare<M>(self, context);
    double sum = 0.0;
    for (std::uint32_t i = 0; i < t->termCount; ++i) {
        const Term x = term<M>(*t, double(t->weight[i]), difference(*t, context->cameras, i));
        const std::uint64_t a = t->positionA[i], b = t->positionB[i];
        // a * (pitch + 1) is the diagonal entry a. In the cross block B's position is multiplied
        // by the pitch: pitchAB = 8, a = 2, b = 1 gives entry 10. With j = 2 and r = 3 the
        // diagonals gain 4, the cross entry loses 4, and the right-hand sides change by -6 and +6.
        aa[a * (pitchA + 1)] += x.j * x.j;
        bb[b * (pitchB + 1)] += x.j * x.j;
        ab[b * pitchAB + a] -= x.j * x.j;
        rhsA[a] -= x.j * x.r;
        rhsB[b] += x.j * x.r;
        sum += x.r * x.r;
    }
    *costOut = sum;
    return S_OK;
}

// Any index other than A's causes a swap, so the caller must pass one of the two cameras. Weights
// and compared intrinsics belong to both cameras and stay in place.
void setOwner(void* self, std::uint32_t camera)
{
    auto* t = static_cast<EqualParameterConstraint*>(self);
    if (camera == t->cameraIndexA)
        return;
    std::swap(t->cameraIndexA, t->cameraIndexB);
    for (std::uint32_t i = 0; i < kMaxEqualParameterTerms; ++i)
        std::swap(t->positionA[i], t->positionB[i]);
}

std::uint32_t blockIds(const void* self, std::uint32_t* cameras)
{
    const auto* t = static_cast<const EqualParameterConstraint*>(self);
    cameras[0] = t->cameraIndexA;
    cameras[1] = t->cameraIndexB;
    return 2;
}

template <std::uint32_t M>
std::uint32_t typeId(const void*, std::uint32_t* words)
{
    words[0] = kEqualParameterKind;
    words[1] = M;
    return 2;
}

template <std::uint32_t M>
constexpr ResidualBlockOps opsOf()
{
    return {prepare<M>, cost<M>, linearize<M>, setOwner, blockIds, typeId<M>};
}

// Indexed by metric value, so the order must match the metric numbers.
const ResidualBlockOps kOps[kMetricCount] = {opsOf<0>(), opsOf<1>(), opsOf<2>(), opsOf<3>(),
                                             opsOf<4>(), opsOf<5>(), opsOf<6>()};

// Position of each intrinsic group's first value among the eleven.
constexpr std::uint32_t kGroupPosition[5] = {0, 4, 3, 1, 5};

// The intrinsic value held by scalar k of a block; 0xFFFFFFFF for none.
std::uint32_t valueOf(std::uint32_t group, std::uint32_t distortion, std::uint32_t k)
{
    // Distortion layouts differ between models, so the same k may hold another coefficient or
    // none. The caller must have checked the group first, because it indexes kGroupPosition.
    if (group == kGroupDistortion)
        return distortionCoefficientPosition(distortion, k);
    const std::uint32_t size = group == kGroupPrincipalPoint ? 2u : 1u;
    return k < size ? kGroupPosition[group] + k : 0xFFFFFFFFu;
}

} // namespace

const ResidualBlockOps* equalParameterConstraintOps(std::uint32_t metric)
{
    return metric < kMetricCount ? &kOps[metric] : nullptr;
}

HRESULT initEqualParameterConstraint(EqualParameterConstraint* tie, const AdjustedCamera& cameraA,
                                     std::uint32_t indexA, const AdjustedCamera& cameraB, std::uint32_t indexB,
                                     const double weights[11], const float params[4])
{
    tie->cameraIndexA = indexA;
    tie->cameraIndexB = indexB;
    tie->termCount = 0;
    tie->metric = makeMetricState(params);
    ParameterBlockEntry listA[kMaxCameraBlocks], listB[kMaxCameraBlocks];
    const std::uint32_t countA = cameraA.modelType->listParameterBlocks(&cameraA, listA, kMaxCameraBlocks);
    if (countA > kMaxCameraBlocks)
        return E_UNEXPECTED;
    const std::uint32_t countB = cameraB.modelType->listParameterBlocks(&cameraB, listB, kMaxCameraBlocks);
    if (countB > kMaxCameraBlocks)
        return E_UNEXPECTED;
    const std::uint32_t distA = cameraModelDistortion(cameraA.modelType->getModelCode());
    const std::uint32_t distB = cameraModelDistortion(cameraB.modelType->getModelCode());
    std::uint32_t posA = 0, nextB = 0, posBStart = 0; // posBStart: position of listB[nextB]
    for (std::uint32_t i = 0; i < countA; ++i) {
        const ParameterBlockEntry& a = listA[i];
        // Order-preserving match: the first equal type word after the last hit.
        std::uint32_t j = nextB, posB = posBStart;
        // When no match is found, nextB stays put and later blocks of A can still pair. With B
        // counts 6, 1, 2 and a hit on the third block, posB is 7 and the next search starts at
        // position 9.
        while (j < countB && listB[j].type != a.type)
            posB += listB[j++].count;
        if (j < countB) {
            const std::uint32_t group = a.type & ~kBlockTypeMask;
            const bool intrinsic = (a.type & kBlockTypeMask) == kIntrinsicBlockType && group <= kGroupDistortion;
            // If just one of the cameras uses the division model, their distortion coefficients
            // are not comparable, so the block gives no terms.
            const bool divisionMismatch = group == kGroupDistortion &&
                                          (distA == kDistortionDivision) != (distB == kDistortionDivision);
            if (intrinsic && !divisionMismatch) {
                for (std::uint32_t k = 0; k < a.count; ++k) {
                    const std::uint32_t value = valueOf(group, distA, k);
                    // The range test must come first, as it also catches the "none" value before
                    // weights is indexed. A zero, negative or NaN weight leaves the value untied.
                    if (value > 10 || !(weights[value] > 0.0))
                        continue;
                    for (std::uint32_t kb = 0; kb < listB[j].count; ++kb) {
                        if (valueOf(group, distB, kb) != value)
                            continue;
                        // Positions are stored in eight bits, so 255 is the highest that fits. On
                        // this return the tie keeps the terms added so far.
                        if (posA + k > 0xFF || posB + kb > 0xFF || tie->termCount == kMaxEqualParameterTerms)
                            return E_UNEXPECTED;
                        const std::uint32_t n = tie->termCount++;
                        tie->weight[n] = float(weights[value]);
                        tie->parameter[n] = value;
                        tie->positionA[n] = std::uint8_t(posA + k);
                        tie->positionB[n] = std::uint8_t(posB + kb);
                        break;
                    }
                }
            }
            // A matched block of B is used up even when it gave no terms, which keeps the pairs in
            // list order.
            nextB = j + 1;
            posBStart = posB + listB[j].count;
        }
        posA += a.count;
    }
    // Success does not mean that anything was tied: termCount can be 0, and the cost is then 0.
    return S_OK;
}

} // namespace vm
