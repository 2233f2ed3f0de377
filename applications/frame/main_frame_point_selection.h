// The ribbon commands of the tie-point lasso and rectangle: each opens its
// help page and posts the command that toggles its tool; both are enabled
// while the tie points are shown and a current component exists, and
// checked while their tool is on the 3-D tool stack. The keys D and
// Shift+D reach them through the scene view's key table.
//
// User-interface thread only.
#pragma once

#include "applications/ui/command_registry.h"

#include <cstdint>
#include <functional>

namespace vm {

class ApplicationContext;

inline constexpr std::uint32_t kCommandSelectPointsLasso = 33087;
inline constexpr std::uint32_t kCommandSelectPointsRectangle = 33088;

struct PointSelectionFrameHooks {
    // The context of the moment (null: the commands do nothing).
    std::function<ApplicationContext*()> context;
    // The Shift and Control keys held now, as the views' modifier bits.
    std::function<std::uint32_t()> heldKeys;
    std::function<void(const char16_t* page)> postHelp;
};

HRESULT registerPointSelectionCommands(CommandRegistry& commands, const PointSelectionFrameHooks& hooks);

} // namespace vm
