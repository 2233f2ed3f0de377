// Two selection tasks of the model tools that callers hold as plain tasks:
// the builder that turns a selection of some other shape into a vertex
// selection of one model, and the task behind the "Expand" command of the
// triangle selection, which grows the current model selection to the
// whole connected pieces of surface it touches.
//
// Threads: both run on the processing queue; the builder's result may be
// read from any thread once its run has returned.
#pragma once

#include "applications/core/selection/id_set.h"
#include "applications/core/tasks/task.h"

namespace vm {

struct IReconstruction;

// What a vertex selection builder has built.
struct IVertexSelectionResult : IUnknown {
    static constexpr IID IID_ = makeGuid("1DE7957C-AE07-4553-88F1-F28976571C9F");
    // The vertex selection of the last successful run with one reference;
    // E_FAIL before one, E_POINTER for a null out.
    virtual HRESULT getVertexSelection(ISelectionSet** out) = 0;
};

// A task (answering `IVertexSelectionResult` too) that builds a vertex
// selection of `*model` from `*source`: vertex rows are taken as they are;
// a vertex selection without rows (an inverted view) or a picked region is
// converted part by part, the run's sink serving as cancellation. The run
// fails with E_UNEXPECTED for a source scoped to another model (a null
// scope binds to none) and for a source that is no vertex selection or
// region (a triangle selection among them).
//
// The factory takes over the references in both slots and clears the
// slots on every path, failures included. E_INVALIDARG for a null slot or
// a slot holding null; E_POINTER for a null out.
HRESULT createVertexSelectionBuilder(ITask** out, IReconstruction** model, IUnknown** source);

// A task holding `object` (one reference; E_INVALIDARG for null), which
// the caller passes as the application context's component list. Its run
// asks the object for the queues and the component store and grows the
// current model selection with them (createExpandTriangleSelectionTask);
// E_NOINTERFACE when the object lacks either.
HRESULT createSelectionExpandTask(ITask** out, IUnknown* object);

} // namespace vm
