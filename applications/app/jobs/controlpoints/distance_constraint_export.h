// The distance-constraint data of export templates: the template functions
// "ExportDistanceConstraints" (its text once per enabled distance
// constraint of the provider's list, with constraintName, pointA, pointB,
// Enable, InCurrentComponent, definedDistance, calculatedDistance and
// distanceError) and "DistanceConstraintError(INDEX, TEXT)" (constraintError:
// "Invalid constraint index.", empty for an untriangulated or unmeasured
// pair, else the calculated minus the defined distance), and the display
// name of a constraint.
#pragma once

#include "applications/app/project/constraint_distance.h"
#include "applications/core/templates/message_template.h"
#include "applications/core/templates/template_data_provider.h"
#include "applications/document/component/component.h"
#include "applications/document/controlpoints/control_point_store.h"

#include <cstdint>

namespace vm {

// The constraint's name, else its type's default name with `index` (into
// `buffer`).
const char16_t* formatConstraintName(const DistanceConstraint& record, char16_t* buffer, std::uint64_t capacity,
                                     std::uint32_t index);

// Takes a reference on the store and the component (may be null) and
// copies the indices. E_INVALIDARG for a null store.
HRESULT createDistanceConstraintDataObject(ITemplateDataProvider** out, IControlPointStore* store,
                                           const std::uint32_t* indices, std::uint32_t count, IComponent* component);
// Registers both functions in the context's current scope for the
// provider, which must outlive the context's use of them.
HRESULT registerDistanceConstraintFunctions(ITemplateDataProvider* provider, TemplateContext* context);

// Status phrases joined by ", " in a text of at most 127 characters; what
// does not fit is cut off.
struct StatusTextBuilder {
    static constexpr std::uint32_t kCapacity = 128;
    char16_t text[kCapacity] = {};
    std::uint32_t length = 0;
};

// ", " when the text is not empty, then the formatted phrase (wide printf
// rules) in the room that is left.
void appendStatusPhrase(StatusTextBuilder& builder, const char16_t* format, ...);
// The string's message template expanded with the arguments, or without
// arguments its translated text; a string that cannot be had appends the
// separator only.
void appendStatusString(StatusTextBuilder& builder, std::uint32_t stringId, std::uint32_t count,
                        const MessageArgument* arguments);

} // namespace vm
