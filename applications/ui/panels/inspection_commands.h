// The ribbon's Inspect command: opens the inspection tool and its panel,
// or brings the open panel to the front. Enabled with a current component,
// checked while an inspection tool is alive. Main thread only.
#pragma once

#include "applications/app/jobs/common/help_page_task.h"
#include "applications/ui/command_registry.h"

#include <cstdint>
#include <memory>

namespace vm {

class ApplicationContext;

inline constexpr std::uint32_t kCommandInspectTool = 33053; // ID_COMPONENT_INSPECT_TOOL

// `context` outlives the registry's use; `help` may be null.
HRESULT registerInspectionCommand(CommandRegistry& registry, ApplicationContext& context,
                                  std::shared_ptr<HelpPageHost> help);

} // namespace vm
