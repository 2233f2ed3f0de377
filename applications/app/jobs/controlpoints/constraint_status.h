// What the constraint lists show of a distance constraint: the outcome of
// its evaluation (distances, unit, status bits), the two error limits and
// the error state they give, the three status texts, and the evaluation
// pass itself over the project's store and the current component.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/jobs/controlpoints/distance_constraint_export.h"
#include "applications/core/properties/property_set.h"
#include "applications/document/controlpoints/control_point_store.h"

#include <cstdint>
#include <vector>

namespace vm {

// Status bits of an evaluated distance constraint (set only for a distance
// whose two end points are known points).
inline constexpr std::uint32_t kFirstEndPointUnassigned = 0x01; // no defined measurement
inline constexpr std::uint32_t kSecondEndPointUnassigned = 0x02;
inline constexpr std::uint32_t kFirstEndPointDisabled = 0x04;
inline constexpr std::uint32_t kSecondEndPointDisabled = 0x08;
inline constexpr std::uint32_t kFirstEndPointSingular = 0x10; // not triangulated
inline constexpr std::uint32_t kSecondEndPointSingular = 0x20;
inline constexpr std::uint32_t kConstraintIllConditioned = 0x40; // computed distance not finite
inline constexpr std::uint32_t kConstraintDistanceUndefined = 0x80;

// Error-state bits of the constraints group.
inline constexpr std::uint32_t kConstraintGroupWarning = 0x20000;
inline constexpr std::uint32_t kConstraintGroupError = 0x40000;

struct ConstraintEvaluation {
    double definedDistance = 0.0; // -1 when the evaluation failed
    double computedDistance = 0.0; // -1 without a position
    char16_t unit[16] = {};
    std::uint32_t status = 0;
};

struct ConstraintErrorLimits {
    float hard = 0.3f;
    float soft = 0.06f;
};

// "DistanceConstraintHardErrorLimit" and "DistanceConstraintSoftErrorLimit"
// with their defaults (0.3, 0.06); `settings` may be null.
ConstraintErrorLimits loadConstraintErrorLimits(IPropertySet* settings);

// The unit text: the short units name cut to 15 characters, or "unit"
// without one (null or empty).
void setConstraintUnit(ConstraintEvaluation& evaluation, const char16_t* shortUnitsName);

// The status bits a distance's two end points and its values give:
// unassigned (no defined measurement), disabled, singular (not
// triangulated), ill-conditioned and undefined. Null points count as
// neither.
std::uint32_t constraintStatusBits(const DistanceConstraint& record, const ControlPoint* first,
                                   const ControlPoint* second, double computedDistance);

// The group bits one evaluated constraint adds: only a constraint whose
// flags and status are all clear; the difference of the two distances as a
// 32-bit float against the hard limit (error), then the soft one (warning).
std::uint32_t constraintErrorState(const DistanceConstraint& record, const ConstraintEvaluation& evaluation,
                                   const ConstraintErrorLimits& limits);

struct ConstraintStatusTexts {
    StatusTextBuilder status;
    StatusTextBuilder computed;
    StatusTextBuilder error;
};

// The status, computed-distance and error texts of the constraint.
void formatConstraintStatus(const DistanceConstraint& record, const ConstraintEvaluation& evaluation,
                            ConstraintStatusTexts& out);

// The defined and computed distance of the constraint with `id`, both in
// work-system units (divided by its units-to-metre factor, 1 without a
// work system). Each end point's triangulated position (its defined list's,
// else its suggested list's, whichever has w != 0) goes through the current
// component's work frame (identity when it is not georeferenced) and then
// the point's own system, or the ground-point system when it has none.
// Computed -1 when an end point has no position. E_FAIL without a store or
// when an end point is not a point with both lists, E_UNEXPECTED when no
// constraint has the id, the conversion's failure passed on.
HRESULT computeConstraintDistances(const AppServices& services, std::int32_t id, double* definedDistance,
                                   double* computedDistance);

// The evaluation of every constraint of the store (entry i for constraint
// index i) and the group's error state, kept until invalidated.
struct ConstraintGroupEvaluation {
    std::vector<ConstraintEvaluation> entries;
    ConstraintErrorLimits limits;
    std::uint32_t errorState = 0; // kConstraintGroupError, kConstraintGroupWarning
    bool evaluated = false;
};

// Rebuilds the entries and the error state unless the group is evaluated
// already; returns 1 then. Only distances whose two end points are points
// with both lists get distances (-1 for both when the computation fails)
// and status bits; every entry gets the unit text. A failure (no store, no
// current component, no memory) is returned as it is, with the entries
// built so far and the group left unevaluated.
std::int32_t evaluateConstraints(const AppServices& services, ConstraintGroupEvaluation& group);

} // namespace vm
