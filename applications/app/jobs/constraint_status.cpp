/*
 * Turns the state of a distance constraint into status bits, a severity and three short texts.
 * constraintStatusBits looks at the end points and the computed distance; the other steps read its
 * bits back from evaluation.status, so that field has to be filled before constraintErrorState or
 * formatConstraintStatus is called. The severity compares the distances with the limits from the
 * settings, and the texts use the unit stored by setConstraintUnit. Nothing is kept between calls.
 */
#include "applications/app/jobs/constraint_status.h"

#include <cmath>
#include <iterator>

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

// Bits 8 to 11 of the record's flags. The test is a plain AND, so one of them is enough for the
// "no end points" phrase.
constexpr std::uint32_t kAllEndPointsUnset = 0xF00;

void phrase(StatusTextBuilder& builder, std::uint32_t id) { appendStatusString(builder, id, 0, nullptr); }

// One phrase for a pair of bits: the plural when both are set.
bool pairPhrase(StatusTextBuilder& builder, std::uint32_t status, std::uint32_t first, std::uint32_t second,
                std::uint32_t both, std::uint32_t one)
{
    // The result tells whether a phrase was written, which lets the caller chain pairs and stop at
    // the first that applies.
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
    // The bound n + 1 keeps one element for the terminator, so a name longer than the array is
    // cut, not overrun.
    for (; text[n] && n + 1 < std::size(evaluation.unit); ++n)
        evaluation.unit[n] = text[n];
    evaluation.unit[n] = 0;
}

std::uint32_t constraintStatusBits(const DistanceConstraint& record, const ControlPoint* first,
                                   const ControlPoint* second, double computedDistance)
{
    std::uint32_t status = 0;
    const ControlPoint* ends[2] = {first, second};
    for (int j = 0; j < 2; ++j) {
        const ControlPoint* point = ends[j];
        // An end without a point sets no bits at all.
        if (!point)
            continue;
        // The shift by j needs the second end's bit to sit directly above the first end's, here
        // and in the two tests below.
        if (!point->measurements || point->measurements->count == 0)
            status |= kFirstEndPointUnassigned << j;
        // A missing list counts as both unassigned and disabled; an empty list with the enabled
        // flag is only unassigned.
        if (!point->measurements || !(point->measurements->flags & kMeasurementListEnabled))
            status |= kFirstEndPointDisabled << j;
        if (!point->triangulated)
            status |= kFirstEndPointSingular << j;
    }
    // Catches NaN as well as infinity.
    if (!std::isfinite(computedDistance))
        status |= kConstraintIllConditioned;
    if (record.flags & kConstraintFirstValueUnset)
        status |= kConstraintDistanceUndefined;
    return status;
}

std::uint32_t constraintErrorState(const DistanceConstraint& record, const ConstraintEvaluation& evaluation,
                                   const ConstraintErrorLimits& limits)
{
    // Any flag or status bit means the two distances are not comparable, so no severity is given.
    if (record.flags != 0 || evaluation.status != 0)
        return 0;
    // The sign is dropped, and a difference equal to a limit already counts. With limits of 0.10
    // hard and 0.05 soft, 0.07 is a warning and 0.10 an error. The hard limit goes first because a
    // value beyond it normally passes the soft one too.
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
    // Cleared first, so that the early returns below leave empty texts and not those of an earlier
    // call.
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
    // Short-circuiting shows only the first group that applies: unassigned, then disabled, then
    // singular. A point with no list and no triangulation has all three bits but gets just the
    // unassigned phrase.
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
    // A negative computed distance writes nothing. 1.25 with unit "m" gives "c: 1.250m".
    if (!ill && evaluation.computedDistance >= 0.0)
        appendStatusPhrase(out.computed, u"c: %.3f%s", evaluation.computedDistance, evaluation.unit);
    // The unassigned bits are not in this mask.
    const std::uint32_t blocking = kFirstEndPointDisabled | kSecondEndPointDisabled | kFirstEndPointSingular |
                                   kSecondEndPointSingular | kConstraintIllConditioned;
    // The error is signed, computed minus defined: 1.25 against 1.2 gives " e: +0.050m", so plus
    // means too long. Without a defined distance, or for a disabled constraint, dashes take its
    // place.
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

} // namespace vm
