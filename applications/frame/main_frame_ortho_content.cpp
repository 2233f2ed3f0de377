// The main frame's side of the ortho 2-D views: what a pane that follows an
// editor cursor shows when the cursor holds ortho projections.
#include "applications/app/context/application_context.h"
#include "applications/app/jobs/common/view_contexts.h"
#include "applications/core/selection/id_set.h"
#include "applications/frame/main_frame.h"

namespace vm {

HRESULT MainFrame::editorCursorObject(std::int32_t cursor, IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!setup_.context || cursor < 0)
        return E_FAIL;
    Holder<IUnknown> held;
    VM_RETURN_IF_FAILED(setup_.context->getEditorTool(static_cast<std::uint32_t>(cursor), held.put()));
    Holder<IDocumentSet> projections;
    if (!held || FAILED(held.queryTo(projections)) || !projections || projections->count() != 1)
        return E_FAIL;
    Holder<IViewContext> context;
    VM_RETURN_IF_FAILED(createOrthoViewContextForSet(context.put(), projections.detach()));
    *out = Holder<IUnknown>(context.get()).detach();
    return S_OK;
}

} // namespace vm
