/*
 * Checks the constraint status functions on records built by hand, with no store, context or
 * component. distance() and evaluated() supply a constraint and the result of a pass over it; the
 * tables feed these pairs to the text formatter and to the error state, with the expected output
 * in the same row. The last test covers the step before, deriving the status bits from the end
 * points.
 */
#include "applications/app/jobs/controlpoints/constraint_status.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace vm {
namespace {

DistanceConstraint distance(std::uint32_t flags = 0, std::uint32_t kind = 0)
{
    DistanceConstraint record{};
    record.kind = kind;
    record.endpoints[0] = 0;
    record.endpoints[1] = 1;
    record.endpoints[2] = record.endpoints[3] = -1;
    record.value = 10.0;
    record.flags = flags;
    return record;
}

// The null unit selects the fallback name, which is why the expected texts end in "unit".
ConstraintEvaluation evaluated(double defined, double computed, std::uint32_t status)
{
    ConstraintEvaluation e;
    e.definedDistance = defined;
    e.computedDistance = computed;
    e.status = status;
    setConstraintUnit(e, nullptr);
    return e;
}

TEST(ConstraintStatus, TextsFollowTheFirstMatchingConditionAndTheSeparatorRule)
{
    struct Case {
        DistanceConstraint record;
        ConstraintEvaluation evaluation;
        const char16_t* status;
        const char16_t* computed;
        const char16_t* error;
    };
    // A condition phrase ends in a comma and a space when a computed or error text follows, and
    // stands bare otherwise. In the first row 12.5 - 10.0 gives +2.500; in the third the
    // unassigned first end point is named and the disabled second one is not.
    const Case cases[] = {
        {distance(), evaluated(10.0, 12.5, 0), u"", u"c: 12.500unit", u" e: +2.500unit"},
        {distance(0x310), evaluated(10.0, 12.5, 0), u"no end points", u"", u""},
        {distance(), evaluated(10.0, -1.0, kFirstEndPointUnassigned | kSecondEndPointDisabled), u"unassigned end point",
         u"", u""},
        {distance(), evaluated(10.0, -1.0, kFirstEndPointUnassigned | kSecondEndPointUnassigned),
         u"unassigned end points, ", u"", u" e: -11.000unit"},
        {distance(), evaluated(10.0, 3.0, kFirstEndPointSingular | kSecondEndPointSingular), u"singular end points, ",
         u"c: 3.000unit", u""},
        {distance(), evaluated(10.0, INFINITY, kConstraintIllConditioned), u"ill-conditioned constraint", u"", u""},
        {distance(kConstraintFirstValueUnset), evaluated(0.0, 4.0, kConstraintDistanceUndefined),
         u"distance not defined, ", u"c: 4.000unit", u" e: --"},
        // Disabled: no condition phrase, no error value.
        {distance(kConstraintDisabled), evaluated(10.0, 4.0, 0), u"", u"c: 4.000unit", u" e: --"},
        {distance(kConstraintFirstValueUnset, 1), evaluated(0.0, 4.0, 0), u"angle not defined", u"", u""},
        {distance(kConstraintSecondValueUnset, 5), evaluated(0.0, 4.0, 0), u"sizes not defined", u"", u""},
        {distance(0, 5), evaluated(0.0, 4.0, 0), u"", u"", u""},
        {distance(0, 3), evaluated(0.0, 4.0, 0), u"", u"", u""},
    };
    int row = 0;
    for (const Case& c : cases) {
        ConstraintStatusTexts texts;
        formatConstraintStatus(c.record, c.evaluation, texts);
        EXPECT_EQ(std::u16string(texts.status.text), c.status) << row;
        EXPECT_EQ(std::u16string(texts.computed.text), c.computed) << row;
        EXPECT_EQ(std::u16string(texts.error.text), c.error) << row;
        ++row;
    }
}

TEST(ConstraintStatus, UnitsLimitsAndTheGroupErrorState)
{
    ConstraintEvaluation e;
    setConstraintUnit(e, u"abcdefghijklmnopqrst");
    EXPECT_EQ(std::u16string(e.unit), u"abcdefghijklmno");
    setConstraintUnit(e, u"");
    EXPECT_EQ(std::u16string(e.unit), u"unit");

    const ConstraintErrorLimits defaults = loadConstraintErrorLimits(nullptr);
    EXPECT_EQ(defaults.hard, 0.3f);
    EXPECT_EQ(defaults.soft, 0.06f);
    Holder<IPropertySet> settings;
    ASSERT_EQ(createPropertySet(settings.put()), S_OK);
    // Only the soft limit is set, so the hard one keeps its default; a soft limit above the hard
    // one is kept as given.
    ASSERT_EQ(settings->SetFloat(u"DistanceConstraintSoftErrorLimit", 0.5f), S_OK);
    const ConstraintErrorLimits set = loadConstraintErrorLimits(settings.get());
    EXPECT_EQ(set.hard, 0.3f);
    EXPECT_EQ(set.soft, 0.5f);

    struct Case {
        std::uint32_t flags;
        double computed;
        std::uint32_t status;
        std::uint32_t state;
    };
    // An offset of 0.1 lies between the default limits 0.06 and 0.3, and 0.05 lies below both. As
    // a double, 10.3 - 10.0 stays just under 0.3f, which is slightly more than 0.3, so the
    // comparison has to be made in float to reach the limit. The last three rows are 40 off but
    // give no state: disabled, without a value, or with a singular end point.
    const Case cases[] = {
        {0, 10.1, 0, kConstraintGroupWarning},
        {0, 10.3, 0, kConstraintGroupError}, // equal to the limit as a float
        {0, 10.05, 0, 0},
        {kConstraintDisabled, 50.0, 0, 0},
        {kConstraintFirstValueUnset, 50.0, 0, 0},
        {0, 50.0, kFirstEndPointSingular, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(constraintErrorState(distance(c.flags), evaluated(10.0, c.computed, c.status), defaults), c.state)
            << c.computed;
}

TEST(ConstraintStatus, BitsFromTheEndPoints)
{
    // The first list is enabled but empty, the second has two measurements but is not enabled, so
    // each raises a different bit.
    PointMeasurementList lists[2] = {};
    lists[0].count = 0;
    lists[0].flags = kMeasurementListEnabled;
    lists[1].count = 2;
    lists[1].flags = 0;
    ControlPoint first{};
    first.measurements = &lists[0];
    first.triangulated = 1;
    ControlPoint second{};
    second.measurements = &lists[1];
    second.triangulated = 0;
    EXPECT_EQ(constraintStatusBits(distance(), &first, &second, 5.0),
              kFirstEndPointUnassigned | kSecondEndPointDisabled | kSecondEndPointSingular);
    // With the points swapped, their bits move to the other end point. The NaN distance adds the
    // ill-conditioned bit and the unset value adds the undefined one.
    EXPECT_EQ(constraintStatusBits(distance(kConstraintFirstValueUnset), &second, &first, NAN),
              kSecondEndPointUnassigned | kFirstEndPointDisabled | kFirstEndPointSingular | kConstraintIllConditioned |
                  kConstraintDistanceUndefined);
    EXPECT_EQ(constraintStatusBits(distance(), nullptr, nullptr, 1.0), 0u);
}

} // namespace
} // namespace vm
