// The first view pane as the 3-D scene, for the object a new model's task
// shows there.
#include "applications/frame/main_frame.h"

#include "applications/app/jobs/common/scene_pane_task.h"
#include "applications/ui/qt/context_view_widget.h"

namespace vm {

namespace {

constexpr std::int32_t kFirstViewPane = 1;
constexpr std::int32_t kFallbackLayout = 1;

} // namespace

HRESULT MainFrame::showScenePane(IUnknown* source)
{
    if (layoutNumber() < 0)
        VM_RETURN_IF_FAILED(applyLayout(kFallbackLayout));
    panes::ContextView* window = pane(kFirstViewPane);
    if (!window)
        return E_FAIL;
    window->pane().setContextViewType(kScenePaneViewType);
    if (source)
        return window->pane().setContextViewSource(source, true);
    window->pane().refreshContextViewSource();
    return S_OK;
}

} // namespace vm
