/*
 * Judges distance constraints between control points: computes the defined and the measured
 * distance, derives status bits and group error bits, and turns one evaluation into display texts.
 * evaluateConstraints walks the store, copies each record under the store's lock, gets the two
 * distances from constraintDistances with the lock released and then asks constraintErrorState for
 * the group's bits. computeConstraintDistances takes the same path for one constraint found by id.
 * formatConstraintStatus needs no store, just a record and its evaluation. Pointers into the store
 * are followed only while its lock is held.
 */
#include "applications/app/jobs/controlpoints/constraint_status.h"

#include "applications/app/jobs/suggestions/suggestion_commit.h"
#include "applications/core/base/out_of_memory.h"

#include <cmath>
#include <iterator>
#include <new>

namespace vm {

namespace {

constexpr std::uint32_t kNoEndPointsText = 7769;
constexpr std::uint32_t kUnassignedEndPointsText = 7770;
constexpr std::uint32_t kUnassignedEndPointText = 7771;
constexpr std::uint32_t kDisabledEndPointsText = 7772;
constexpr std::uint32_t kDisabledEndPointText = 7773;
constexpr std::uint32_t kSingularEndPointsText = 7774;
constexpr std::uint32_t kSingularEndPointText = 7775;
constexpr std::uint32_t kIllConditionedText = 7776;
constexpr std::uint32_t kDistanceUndefinedText = 7777;
constexpr std::uint32_t kAngleUndefinedText = 7778;
constexpr std::uint32_t kSizesUndefinedText = 7779;

// Any one of these four bits is enough for formatConstraintStatus to show the no-end-points
// phrase.
constexpr std::uint32_t kAllEndPointsUnset = 0xF00;
// Covers the warning bit 0x20000, the error bit 0x40000 and also 0x10000. evaluateConstraints
// clears these before a pass and leaves the other bits of errorState as they were.
constexpr std::uint32_t kGroupErrorStateBits = 0x70000;

void phrase(StatusTextBuilder& builder, std::uint32_t id) { appendStatusString(builder, id, 0, nullptr); }

// One phrase for a pair of bits: the plural when both are set.
bool pairPhrase(StatusTextBuilder& builder, std::uint32_t status, std::uint32_t first, std::uint32_t second,
                std::uint32_t both, std::uint32_t one)
{
    // With first 0x04 and second 0x08, a status of 0x0C gives the plural phrase and 0x08 alone the
    // other one. The result tells whether a phrase was written, so that calls can be chained by
    // priority.
    if (!(status & (first | second)))
        return false;
    phrase(builder, (status & first) && (status & second) ? both : one);
    return true;
}

} // namespace

ConstraintErrorLimits loadConstraintErrorLimits(IPropertySet* settings)
{
    ConstraintErrorLimits limits;
    if (settings) {
        limits.hard = settings->GetFloat(u"DistanceConstraintHardErrorLimit", limits.hard);
        limits.soft = settings->GetFloat(u"DistanceConstraintSoftErrorLimit", limits.soft);
    }
    return limits;
}

void setConstraintUnit(ConstraintEvaluation& evaluation, const char16_t* shortUnitsName)
{
    const char16_t* text = shortUnitsName && shortUnitsName[0] ? shortUnitsName : u"unit";
    std::uint32_t n = 0;
    // Stopping at n + 1 leaves room for the terminator: of the 16 elements at most 0 to 14 are
    // filled, and the zero goes to 15 at the latest.
    for (; text[n] && n + 1 < std::size(evaluation.unit); ++n)
        evaluation.unit[n] = text[n];
    evaluation.unit[n] = 0;
}

std::uint32_t constraintStatusBits(const DistanceConstraint& record, const ControlPoint* first,
                                   const ControlPoint* second, double computedDistance)
{
    std::uint32_t status = 0;
    const ControlPoint* ends[2] = {first, second};
    // The second point's bits sit one place above the first's, so the shift by j picks the right
    // one: 0x01 << 1 is 0x02. A second point that has no list and is not triangulated gives 0x02 |
    // 0x08 | 0x20 = 0x2A.
    for (int j = 0; j < 2; ++j) {
        const ControlPoint* point = ends[j];
        if (!point)
            continue;
        if (!point->measurements || point->measurements->count == 0)
            status |= kFirstEndPointUnassigned << j;
        if (!point->measurements || !(point->measurements->flags & kMeasurementListEnabled))
            status |= kFirstEndPointDisabled << j;
        if (!point->triangulated)
            status |= kFirstEndPointSingular << j;
    }
    if (!std::isfinite(computedDistance))
        status |= kConstraintIllConditioned;
    if (record.flags & kConstraintFirstValueUnset)
        status |= kConstraintDistanceUndefined;
    return status;
}

std::uint32_t constraintErrorState(const DistanceConstraint& record, const ConstraintEvaluation& evaluation,
                                   const ConstraintErrorLimits& limits)
{
    if (record.flags != 0 || evaluation.status != 0)
        return 0;
    // The limits are floats, so the difference is narrowed before the comparison: 0.3 then equals
    // the limit 0.3f and counts as an error, whereas the double 0.3 lies just below it. With the
    // default limits 0.1 gives the warning bit and 0.05 gives 0.
    const auto x = static_cast<float>(std::fabs(evaluation.definedDistance - evaluation.computedDistance));
    if (x >= limits.hard)
        return kConstraintGroupError;
    if (x >= limits.soft)
        return kConstraintGroupWarning;
    return 0;
}

void formatConstraintStatus(const DistanceConstraint& record, const ConstraintEvaluation& evaluation,
                            ConstraintStatusTexts& out)
{
    out = ConstraintStatusTexts{};
    if (record.flags & kAllEndPointsUnset) {
        phrase(out.status, kNoEndPointsText);
        return;
    }
    const std::uint32_t type = record.kind & kConstraintTypeMask;
    if (type == 1) {
        if (record.flags & kConstraintFirstValueUnset)
            phrase(out.status, kAngleUndefinedText);
        return;
    }
    if (type == 5) {
        if (record.flags & (kConstraintFirstValueUnset | kConstraintSecondValueUnset))
            phrase(out.status, kSizesUndefinedText);
        return;
    }
    if (type != 0)
        return;

    const std::uint32_t s = evaluation.status;
    const bool enabled = !(record.flags & kConstraintDisabled);
    // The chain names one kind of end-point trouble: unassigned before disabled before singular. A
    // status of 0x2A yields the unassigned phrase for one point and nothing more.
    if (!pairPhrase(out.status, s, kFirstEndPointUnassigned, kSecondEndPointUnassigned, kUnassignedEndPointsText,
                    kUnassignedEndPointText) &&
        !pairPhrase(out.status, s, kFirstEndPointDisabled, kSecondEndPointDisabled, kDisabledEndPointsText,
                    kDisabledEndPointText))
        (void)pairPhrase(out.status, s, kFirstEndPointSingular, kSecondEndPointSingular, kSingularEndPointsText,
                         kSingularEndPointText);
    const bool ill = (s & kConstraintIllConditioned) != 0;
    const bool undefined = (s & kConstraintDistanceUndefined) != 0;
    if (enabled) {
        if (ill)
            phrase(out.status, kIllConditionedText);
        else if (undefined)
            phrase(out.status, kDistanceUndefinedText);
    }
    // The test against 0 keeps out the -1 that marks a missing position or a failed computation.
    if (!ill && evaluation.computedDistance >= 0.0)
        appendStatusPhrase(out.computed, u"c: %.3f%s", evaluation.computedDistance, evaluation.unit);
    // The unassigned bits are not among the blocking ones, so a triangulated point whose enabled
    // list is empty still lets the error text through.
    const std::uint32_t blocking = kFirstEndPointDisabled | kSecondEndPointDisabled | kFirstEndPointSingular |
                                   kSecondEndPointSingular | kConstraintIllConditioned;
    // The sign is kept here, unlike in constraintErrorState: defined 10, computed 9.95 and unit m
    // give "c: 9.950m" and " e: -0.050m".
    if (!(s & blocking)) {
        if (undefined || !enabled)
            appendStatusPhrase(out.error, u" e: --");
        else
            appendStatusPhrase(out.error, u" e: %+.3f%s", evaluation.computedDistance - evaluation.definedDistance,
                               evaluation.unit);
    }
    // The three texts are drawn side by side.
    if ((out.computed.length || out.error.length) && out.status.length)
        appendStatusPhrase(out.status, u"");
}

namespace {

// A point the distance can be computed for: one that has both lists.
const ControlPoint* usablePoint(IControlPointStore* store, std::int32_t index)
{
    // A negative index stands for no point and must not reach the cast, which would turn -1 into
    // 4294967295. The pointer returned belongs to the store, so callers hold the lock while they
    // use it.
    if (index < 0)
        return nullptr;
    const ControlPoint* point = store->controlPointAt(static_cast<std::uint32_t>(index));
    return point && point->measurements && point->suggested ? point : nullptr;
}

// What the work coordinate system gives the distances: the factor that
// takes metres into its units and its short units name.
struct WorkUnits {
    // Lengths are divided by this: with 0.3048, a length of 3.048 metres becomes 10 units.
    double unitsToMeter = 1.0;
    Holder<IString> shortName;
};

WorkUnits workUnits(IControlPointStore* store)
{
    WorkUnits units;
    Holder<ICoordinateSystem> work;
    if (FAILED(store->getDefaultCoordinateSystem(work.put())) || !work)
        return units;
    double factor = 1.0;
    // The factor ends up as a divisor, so zero, negative and non-finite answers are ignored and 1
    // stays.
    if (SUCCEEDED(work->getUnitsToMeter(&factor)) && factor > 0.0 && std::isfinite(factor))
        units.unitsToMeter = factor;
    if (FAILED(work->getUnitsShortName(units.shortName.put())))
        units.shortName = Holder<IString>();
    return units;
}

// One end point as the computation needs it, copied under the store's lock
// so that the conversion runs without it.
struct EndPointPosition {
    double position[4] = {};
    bool known = false;
    Holder<ICoordinateSystem> system;
};

// Takes the store's lock itself to look the end points up again; both callers release theirs
// first.
HRESULT constraintDistances(const AppServices& services, IControlPointStore* store, const DistanceConstraint& record,
                            const double rotation[9], const double origin[3], double* definedDistance,
                            double* computedDistance)
{
    EndPointPosition ends[2];
    store->lock();
    const ControlPoint* points[2] = {usablePoint(store, record.endpoints[0]), usablePoint(store, record.endpoints[1])};
    for (int j = 0; j < 2 && points[0] && points[1]; ++j) {
        const PointMeasurementList* lists[2] = {points[j]->measurements, points[j]->suggested};
        for (const PointMeasurementList* list : lists) {
            if (list->position[3] != 0.0) {
                for (int k = 0; k < 4; ++k)
                    ends[j].position[k] = list->position[k];
                ends[j].known = true;
                break;
            }
        }
        // The retained reference keeps the coordinate system alive after the unlock, when the
        // point itself may be gone.
        ends[j].system.retain(points[j]->coordinateSystem);
    }
    store->unlock();
    if (!points[0] || !points[1])
        return E_FAIL;

    const WorkUnits units = workUnits(store);
    *definedDistance = record.value / units.unitsToMeter;
    *computedDistance = -1.0;
    if (!ends[0].known || !ends[1].known)
        return S_OK;
    double p[2][3];
    for (int j = 0; j < 2; ++j)
        VM_RETURN_IF_FAILED(
            transformLocalPoint(services, p[j], ends[j].position, rotation, origin, ends[j].system.get()));
    double sum = 0.0;
    for (int k = 0; k < 3; ++k)
        sum += (p[0][k] - p[1][k]) * (p[0][k] - p[1][k]);
    *computedDistance = std::sqrt(sum) / units.unitsToMeter;
    return S_OK;
}

} // namespace

HRESULT computeConstraintDistances(const AppServices& services, std::int32_t id, double* definedDistance,
                                   double* computedDistance)
{
    if (!definedDistance || !computedDistance)
        return E_POINTER;
    Holder<IControlPointStore> store;
    if (!services.stores || FAILED(services.stores->getControlPointStore(store.put())) || !store)
        return E_FAIL;
    store->lock();
    const std::int32_t index = store->findDistanceConstraintById(id);
    const DistanceConstraint* found = index >= 0 ? store->getDistanceConstraint(static_cast<std::uint32_t>(index))
                                                 : nullptr;
    DistanceConstraint record{};
    if (found)
        record = *found;
    store->unlock();
    if (!found)
        return E_UNEXPECTED;
    double rotation[9], origin[3];
    // Without a georeferenced current component the frame is the identity.
    (void)getWorkTransform(services.components.get(), rotation, origin);
    return constraintDistances(services, store.get(), record, rotation, origin, definedDistance, computedDistance);
}

std::int32_t evaluateConstraints(const AppServices& services, ConstraintGroupEvaluation& group)
{
    if (group.evaluated)
        return 1;
    group.entries.clear();
    Holder<IControlPointStore> store;
    if (!services.stores || FAILED(services.stores->getControlPointStore(store.put())) || !store)
        return E_FAIL;
    const std::uint32_t count = store->getDistanceConstraintCount();
    // Reserving the full count here puts the allocation where its failure can be answered; the
    // push_back in the loop then finds its room ready.
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        group.entries.reserve(count);
        return S_OK;
    }));
    double rotation[9], origin[3];
    const HRESULT frame = getWorkTransform(services.components.get(), rotation, origin);
    if (FAILED(frame))
        return frame;
    group.errorState &= ~kGroupErrorStateBits;
    const WorkUnits units = workUnits(store.get());
    const char16_t* unitName = units.shortName ? stringText(units.shortName.get()) : nullptr;

    for (std::uint32_t i = 0; i < count; ++i) {
        // An entry is added for every index, measurable or not, so that entries and store indices
        // stay in step. Other kinds and missing points leave both distances and the status at 0.
        ConstraintEvaluation entry;
        setConstraintUnit(entry, unitName);
        store->lock();
        const DistanceConstraint* found = store->getDistanceConstraint(i);
        DistanceConstraint record{};
        bool measurable = false;
        if (found) {
            record = *found;
            const ControlPoint* first = usablePoint(store.get(), record.endpoints[0]);
            const ControlPoint* second = usablePoint(store.get(), record.endpoints[1]);
            measurable = (record.kind & kConstraintTypeMask) == 0 && first && second;
            // The finiteness of the distance is judged once it is known.
            if (measurable)
                entry.status = constraintStatusBits(record, first, second, 0.0);
        }
        store->unlock();
        if (measurable) {
            const HRESULT hr = constraintDistances(services, store.get(), record, rotation, origin,
                                                   &entry.definedDistance, &entry.computedDistance);
            // constraintDistances may have stored a defined distance before it failed, so both
            // values are overwritten.
            if (FAILED(hr)) {
                entry.definedDistance = -1.0;
                entry.computedDistance = -1.0;
            } else {
                // This bit must be set before constraintErrorState runs: it makes the status
                // non-zero, so an infinite difference does not count as an error.
                if (!std::isfinite(entry.computedDistance))
                    entry.status |= kConstraintIllConditioned;
                // Bits accumulate over the constraints, so one warning and one error together give
                // 0x60000.
                group.errorState |= constraintErrorState(record, entry, group.limits);
            }
        }
        group.entries.push_back(entry);
    }
    group.evaluated = true;
    return 1;
}

} // namespace vm
