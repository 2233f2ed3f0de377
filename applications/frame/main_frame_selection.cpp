#include "applications/frame/main_frame_selection.h"

#include "applications/app/context/application_context.h"
#include "applications/app/jobs/common/help_page_task.h"
#include "applications/app/jobs/common/image_selection_slots.h"
#include "applications/ui/panels/selection_commands.h"

#include <memory>

namespace vm {

namespace {

// The point lasso's ribbon command.
constexpr std::uint32_t kCommandPointLasso = 33087; // ID_SELECT_POINTS_LASSO

class FrameSelectionHost final : public SelectionCommandHost {
public:
    FrameSelectionHost(CommandRegistry& registry, const FrameSelectionSetup& setup)
        : registry_(registry), context_(*setup.context), help_(makeContextHelpPageHost(setup.context, setup.frame))
    {
    }

    ApplicationContext& context() override { return context_; }
    std::shared_ptr<HelpPageHost> helpPages() override { return help_; }
    // The frame has no view context of its active pane to fall back on.
    HRESULT getSelectionOwner(ICameraSet** out) override { return vm::getSelectionOwner(&context_, nullptr, out); }
    // The tool's own command, where the point tools registered it.
    HRESULT startPointLasso() override
    {
        const Command* command = registry_.find(kCommandPointLasso);
        if (!command || command->pending || !command->handler)
            return E_NOTIMPL;
        return command->handler();
    }

private:
    CommandRegistry& registry_;
    ApplicationContext& context_;
    std::shared_ptr<HelpPageHost> help_;
};

} // namespace

HRESULT registerFrameSelectionCommands(CommandRegistry& registry, const FrameSelectionSetup& setup)
{
    if (!setup.context)
        return E_INVALIDARG;
    return registerSelectionCommands(registry, std::make_shared<FrameSelectionHost>(registry, setup));
}

} // namespace vm
