/*
 * Ties the inspection tool to the command registry through two closures, one that opens the tool
 * and one that reports the command's state.
 */
#include "applications/ui/panels/inspection_commands.h"

#include "applications/app/context/app_services.h"
#include "applications/app/context/application_context.h"
#include "applications/ui/command_predicates.h"
#include "applications/ui/panels/inspection_tool.h"

#include <utility>

namespace vm {

HRESULT registerInspectionCommand(CommandRegistry& registry, ApplicationContext& context,
                                  std::shared_ptr<HelpPageHost> help)
{
    Command command;
    command.id = kCommandInspectTool;
    command.name = "ID_COMPONENT_INSPECT_TOOL";
    command.handler = [&context, help = std::move(help)] {
        InspectionToolPorts ports = inspectionToolPortsOf(AppServices(context));
        // The closure shares ownership of the help host, so the host lives as long as the ports
        // do; a null host makes the call do nothing.
        ports.showHelp = [help](const char16_t* page) {
            if (help)
                (void)postHelpPage(help, page);
        };
        return openInspectionTool(ports);
    };
    command.update = [&context] {
        // The state is worked out afresh at each update; several live tools still give 1.
        return CommandState{hasCurrentComponent(context), liveInspectionTools() != 0 ? 1 : 0};
    };
    return registry.addOrFulfil(std::move(command));
}

} // namespace vm
