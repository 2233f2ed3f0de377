// The commands over suggested measurements: banning a suggestion (removed,
// its image rejected for the point), validating it (turned into a defined
// measurement), setting a point's suggestion position, clearing the
// suggestions of many points in one step, and the pieces from which the
// suggestion engine builds its "Add and update suggested control point
// image measurements" group. While validate runs its inner commands it
// raises the point's skip count, so that the engine leaves the point alone.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/properties/property_value.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/tasks/command_group.h"
#include "applications/core/tasks/undoable_command.h"
#include "applications/document/controlpoints/control_point_store.h"
#include "applications/document/controlpoints/measurement_list.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace vm {

inline constexpr std::uint32_t kAppEventTreeSelect = 0x6010;

// The data of 0x6010: the tree action, the selector (may be null) and -2.
struct TreeSelectRecord {
    ITask* action;
    ITask* selector;
    std::int32_t value;
};

// Raises (lowers) the skip count of the point with the id, looked up anew
// each time; nothing when the point is gone.
void suspendSuggestions(IControlPointStore* store, std::int32_t pointId);
void resumeSuggestions(IControlPointStore* store, std::int32_t pointId);

HRESULT createBanSuggestionCommand(IUndoableCommand** out, const AppServices& services, std::uint32_t imageId,
                                   std::int32_t measurementId);
// S_OK and nothing posted when the point lacks one of its lists, S_FALSE
// when it has no suggestion in the image.
HRESULT postBanSuggestion(const AppServices& services, std::int32_t pointId, std::uint32_t imageId);

// The suggested `record` (its id names the suggestion) becomes a defined
// measurement at its x and y, or at (x, y) with `override`. Tool modes 0
// to 3 would open the measurement in the image views, which the program
// without windows has not: the command then ends after its inner steps.
HRESULT createValidateSuggestionCommand(IUndoableCommand** out, const AppServices& services, std::int32_t pointId,
                                        std::uint32_t imageId, const ImageMeasurement& record, std::uint32_t toolMode);
HRESULT createValidateSuggestionCommandAt(IUndoableCommand** out, const AppServices& services, std::int32_t pointId,
                                          std::uint32_t imageId, ImageMeasurement record, std::uint32_t toolMode,
                                          bool override, float x, float y);

// "Set Suggestion Position": the four doubles of the point's suggested
// list header. E_INVALIDARG for a null position or the id -1; every step
// E_UNEXPECTED when the point or its list is gone.
HRESULT createSetSuggestionPositionCommand(IUndoableCommand** out, IProjectStores* stores, const double* position,
                                           std::int32_t pointId);

// Group builders: each adds one command or task to `group`.
HRESULT addSetSuggestionPositionToGroup(ICommandGroup* group, IProjectStores* stores, const double* position,
                                        std::int32_t pointId);
HRESULT addMoveSuggestionToGroup(ICommandGroup* group, const AppServices& services, std::uint32_t imageId,
                                 std::int32_t pointId, float x, float y);
HRESULT addSuggestedMeasurementsToGroup(ICommandGroup* group, const AppServices& services, IMeasurementList* list);
HRESULT addEnableControlPointsToGroup(ICommandGroup* group, const AppServices& services, ISelectionSet* points,
                                      const PropertyValue& value);
HRESULT addEditConstraintToGroup(ICommandGroup* group, const AppServices& services, ISelectionSet* constraints,
                                 std::int32_t property, const PropertyValue& value);
// A task that broadcasts 0x6010 with {action, selector, -2}.
HRESULT addHintTaskToGroup(ICommandGroup* group, IAppEvents* events, ITask* action, ITask* selector);
// Runs the group's Execute on the main queue outside the undo history.
HRESULT postGroupExecutionTask(IAppQueues* queues, ICommandGroup* group);

// "Clear Suggested Measurements": one removal (suggested, so the image is
// rejected) per suggestion. From a measurement set: its suggestions only
// (a defined measurement is left alone), submitted. From point ids: every
// suggestion of each point, handed out.
HRESULT clearSelectedSuggestedMeasurements(const AppServices& services, IMeasurementSet* measurements);
HRESULT createClearSuggestedMeasurementsCommand(const AppServices& services, const std::int32_t* pointIds,
                                                std::uint32_t count, ICommandGroup** out);
// `points` null: every point of the store.
HRESULT buildClearSuggestedMeasurementsCommand(const AppServices& services, ISelectionSet* points, ICommandGroup** out);
HRESULT clearSuggestedMeasurementsOfPoints(const AppServices& services, ISelectionSet* points);

// "Reset Suggestions": when it runs, every suggestion of each point of
// `points` (null: every point of the store) is cleared as "Clear Suggested
// Measurements" does, and then the images rejected for the point are
// forgotten too, so the suggestion may propose all of them again; undo
// gives each point its rejected images and its suggestions back, passing
// over points removed since. E_INVALIDARG for a set of another kind;
// E_FAIL without a store. The reset form submits the command to the main
// queue (command 33457).
HRESULT createResetSuggestionsCommand(IUndoableCommand** out, const AppServices& services, ISelectionSet* points);
HRESULT resetSuggestionsOfPoints(const AppServices& services, ISelectionSet* points);

// The points a "Reset Suggestions" command acts on: the ids in the order
// they were collected, and the store they belong to.
struct IResetSuggestionsPoints : IUnknown {
    static constexpr IID IID_ = makeGuid("A8812D66-7876-454C-A0F9-D30ABC7C027E");
    virtual const std::int32_t* pointIds(std::uint32_t* count) = 0;
    virtual IControlPointStore* pointStore() = 0;
};

// Called with the position of an id in the command's list and the index
// of its point in the store.
using ControlPointIndexVisitor = std::function<HRESULT(std::uint32_t position, std::uint32_t index)>;
// Calls `visit` for every id of a "Reset Suggestions" command whose point
// is in the store, in list order: the first failing answer ends the walk
// and is returned, else the last answer (S_OK for none). E_INVALIDARG for
// another object or no visitor.
HRESULT visitControlPointIndices(IUnknown* command, const ControlPointIndexVisitor& visit);

// The ids of the points of a control-point set, or of every point of the
// store when none (or an empty one) is given; E_INVALIDARG for a set of
// another kind.
HRESULT controlPointIdsOf(IControlPointStore* store, ISelectionSet* points, std::vector<std::int32_t>& out);

} // namespace vm
