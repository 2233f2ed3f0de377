// What the image views' control-point tool makes of the measurement
// events and of the panes taking part in an edit, apart from the window:
// the point whose suggestions an added, removed or moved measurement
// refreshes, and the panes that get an editing slot.
//
// User-interface thread only.
#pragma once

#include "applications/app/jobs/controlpoints/measurement_commands.h"
#include "applications/ui/control_point_navigation.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace vm {

// The point of an added or removed defined measurement (the event's
// record); -1 without a record, for a suggested measurement (the
// suggestion runs add those themselves) or for an id out of range.
std::int32_t suggestionPointOfEvent(const MeasurementEvent* event);

// A moved-measurement set (the event's data, any object): the point of its
// one measurement when `stored` says the point has no stored measurement
// in that image; -1 otherwise (no set, several measurements, one stored).
std::int32_t suggestionPointOfMovedSet(IUnknown* data,
                                       const std::function<bool(std::int32_t point, std::int32_t input)>& stored);

// One 2-D image pane of the window: its view and the input it shows (-1
// for none).
struct ImagePaneView {
    Holder<IViewNavigation2D> view;
    std::int32_t inputId = -1;
};

// The panes of an edit: every pane that shows an input, the one of the
// event's view marked (with the cursor's image position) and added when
// the window did not list it.
std::vector<EditSlotPane> editSlotPanes(const std::vector<ImagePaneView>& panes, IViewNavigation2D* eventView,
                                        std::int32_t eventInput, float cursorX, float cursorY);

} // namespace vm
