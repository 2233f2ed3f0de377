// The ortho views' distance ruler as the window makes, pushes and stops it:
// the "Distance" command posts the ruler onto the 2-D views' handler set
// (one ruler at a time) and its second press posts the stop by the ruler's
// identifier. The command's check mark follows the count of live rulers.
//
// The window's port logs through the context of the moment and repaints
// through the view's window; which views show a projection, their
// transforms and their contents are the ortho view content's to hand in
// (`views`), and without them the ruler claims and draws in no view.
//
// User-interface thread only.
#pragma once

#include "applications/frame/define_distance_wiring.h"
#include "applications/ui/views2d/ortho_measure_tool.h"

#include <functional>

namespace vm {

// Fills the port's view members (viewOf, contentOf); empty: none.
using OrthoMeasureViewSource = std::function<void(OrthoMeasurePort& port)>;

// The views the window's ortho overlays know: a view (its window or its
// input host) that drew an ortho content, its last view record and that
// content; one ruler per window.
OrthoMeasureViewSource orthoWindowMeasureViews();

// The ruler's port over the frame: the log of the context of the moment,
// the repaint through IViewWindow, kOrthoDistanceToolId.
OrthoMeasurePort windowOrthoMeasurePort(const DistanceToolFrame& frame, const OrthoMeasureViewSource& views);

// Makes the ruler and posts its push onto the 2-D views' handlers (an
// older ruler replaced). E_UNEXPECTED without a context, the factory's
// failure.
HRESULT postAddOrthoMeasureTool(const DistanceToolFrame& frame, const OrthoMeasureViewSource& views);

} // namespace vm
