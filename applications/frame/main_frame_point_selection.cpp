/*
 * Registers the two point selection commands from one table, so that lasso and rectangle differ
 * only in id, name, tool name and posting function. Running a command fetches the context, posts
 * the help page, then builds a setup and hands it to the row's posting function. The update
 * callback fetches the context in the same way and asks for the tool's state, so neither path
 * keeps a context between calls.
 */
#include "applications/frame/main_frame_point_selection.h"

#include "applications/app/context/application_context.h"
#include "applications/app/jobs/selection/point_selection_tools.h"

namespace vm {

namespace {

PointSelectionSetup setupOf(ApplicationContext& context, const PointSelectionFrameHooks& hooks)
{
    PointSelectionSetup setup;
    setup.services = AppServices(context);
    // The function itself is copied, so the keys are read when the tool asks and not at this
    // moment.
    setup.heldKeys = hooks.heldKeys;
    setup.renderer.retain(context.renderer());
    return setup;
}

CommandState pointToolState(ApplicationContext* context, const char16_t* toolName)
{
    // Without a context the command shows as disabled and unchecked.
    if (!context)
        return {false, 0};
    const PointToolCommandState state = pointSelectionCommandState(AppServices(context), toolName);
    return {state.enabled, state.checked ? 1 : 0};
}

} // namespace

HRESULT registerPointSelectionCommands(CommandRegistry& commands, const PointSelectionFrameHooks& hooks)
{
    struct Row {
        std::uint32_t id;
        const char* name;
        const char16_t* toolName;
        HRESULT (*post)(const PointSelectionSetup&);
    };
    static constexpr Row kRows[] = {
        {kCommandSelectPointsLasso, "ID_SELECT_POINTS_LASSO", kPointsLassoToolName, &postSelectPointsFreeform},
        {kCommandSelectPointsRectangle, "ID_SELECT_POINTS_RECTANGLE", kPointsRectToolName, &postSelectPointsRect},
    };
    for (const Row& row : kRows) {
        // An id that is already registered keeps its first command, so a second call adds nothing
        // twice.
        if (commands.find(row.id))
            continue;
        Command command;
        command.id = row.id;
        command.name = row.name;
        // The hooks are captured by value because the command lives on after this function
        // returns.
        command.handler = [hooks, post = row.post]() -> HRESULT {
            ApplicationContext* context = hooks.context ? hooks.context() : nullptr;
            if (!context)
                return S_FALSE;
            // The help page goes first and does not depend on whether the post succeeds.
            if (hooks.postHelp)
                hooks.postHelp(kPointsSelectionHelpPage);
            return post(setupOf(*context, hooks));
        };
        command.update = [hooks, toolName = row.toolName] {
            return pointToolState(hooks.context ? hooks.context() : nullptr, toolName);
        };
        // A failed add ends the loop; a row added before it stays registered.
        VM_RETURN_IF_FAILED(commands.add(std::move(command)));
    }
    return S_OK;
}

} // namespace vm
