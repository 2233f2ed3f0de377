// The main frame's camera selection tools: the ribbon's Camera Lasso and
// Camera Rectangle (also C and Shift+C in the 3-D view), each showing the
// help page on multiple selection before it toggles its tool, and shown
// checked while its tool is active.
#include "applications/frame/main_frame.h"

#include "applications/app/context/application_context.h"
#include "applications/app/jobs/common/scene_widget_manager.h"
#include "applications/app/jobs/selection/camera_selection_tools.h"
#include "applications/ui/qt/qt_virtual_keys.h"

#include <QPointer>

namespace vm {

HRESULT MainFrame::registerCameraSelectionCommands()
{
    QPointer<MainFrame> frame(this);
    auto setup = [frame]() {
        CameraSelectionSetup made;
        if (!frame || !frame->setup_.context)
            return made;
        made.services = AppServices(*frame->setup_.context);
        IInputState* input = &frame->inputState();
        made.heldKeys = [input] { return heldViewModifiers(input); };
        return made;
    };
    struct Tool {
        std::uint32_t id;
        const char* name;
        const char16_t* tool;
        HRESULT (*post)(const CameraSelectionSetup&);
    };
    const Tool tools[] = {
        {kCommandSelectCamerasLasso, "ID_SELECT_CAMERAS_LASSO", kCamerasLassoToolName, postCamerasLassoSelect},
        {kCommandSelectCamerasRect, "ID_SELECT_CAMERAS_RECT", kCamerasRectToolName, postCamerasRectSelect},
    };
    for (const Tool& tool : tools) {
        if (commands_.find(tool.id))
            continue;
        Command command{tool.id, tool.name,
                        [frame, setup, post = tool.post] {
                            if (!frame || !frame->setup_.context)
                                return S_FALSE;
                            frame->postHelp(kMultiSelectHelpPage);
                            return post(setup());
                        },
                        [frame, name = tool.tool] {
                            ApplicationContext* context = frame ? frame->setup_.context : nullptr;
                            if (!context)
                                return CommandState{false, 0};
                            return CommandState{true, isSceneToolActive(context, name) ? 1 : 0};
                        }};
        VM_RETURN_IF_FAILED(commands_.add(std::move(command)));
    }
    return S_OK;
}

} // namespace vm
