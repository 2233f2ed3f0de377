// Small posters of the window's commands: a new project on the processing
// queue, the crash reports offered after a crash, the validation of a
// suggested control-point measurement, and the requests that ask the tree
// controls to reveal an item.
//
// User-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/tasks/task.h"
#include "applications/document/controlpoints/control_point_store.h"
#include "applications/ui/crash_report_offers.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vm {

class ApplicationContext;

// Submits the context's NewScene command to the processing queue and wakes
// its thread: the creation's failure or the submit's result.
HRESULT requestNewScene(ApplicationContext& context);

// The validation of the suggested measurement of point `pointId` in image
// `imageId` (the command itself: createValidateSuggestionCommand) on the
// main queue. The first two read the current suggestion and answer the
// lookup's non-zero result unchanged, submitting nothing (1 when the point
// has no suggestion there); the third takes the record given, with mode
// -1. The last moves the validated measurement to (x, y).
HRESULT submitValidateSuggestion(const AppServices& services, std::int32_t pointId, std::uint32_t imageId,
                                 std::uint32_t mode);
HRESULT submitValidateSuggestionRecord(const AppServices& services, std::int32_t pointId, std::uint32_t imageId,
                                       const ImageMeasurement& measurement);
HRESULT submitValidateSuggestionCommand(const AppServices& services, std::int32_t pointId, std::uint32_t imageId,
                                        std::uint32_t mode, float x, float y);

// What a tree control reads of a reveal request's filter: the item with
// the reveal mark, or the item with an id.
struct IRevealRequestFilter : IUnknown {
    static constexpr IID IID_ = makeGuid("6B0E4F1D-2C83-4A57-9E16-D8A4C3B27F05");
    virtual bool findsRevealMark() = 0;
    // Zero for the reveal-mark filter.
    virtual GUID itemId() = 0;
};

// The tree walk's action that reveals the item the filter finds, and the
// two filters; tree controls recognise them by identity. Invoking one
// does nothing. E_POINTER for a null out.
HRESULT createRevealTreeItemAction(ITask** out);
HRESULT createRevealMarkFilter(ITask** out);
HRESULT createItemIdFilter(ITask** out, const GUID& id);

// The task that broadcasts 0x6010 {action, filter, -2} (the listeners
// newest first, the notification centre, the main window and its panes);
// E_FAIL without a main window. E_INVALIDARG without the action, the
// filter, the broadcast or the shell.
HRESULT createBoundSelectionTask(ITask** out, const AppServices& services, ITask* action, ITask* filter);
// The reveal of the marked item, or of the item with the id, submitted to
// the main queue.
HRESULT postRevealMarkedItem(const AppServices& services);
HRESULT postRevealItemById(const AppServices& services, const GUID& id);

} // namespace vm
