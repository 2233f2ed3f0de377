// What the model tools' panel controllers need of the window that shows
// their panels: closing a panel by its type, and the depth at which the
// main queue is running tasks (a refresh that fails inside a nested run
// leaves the panel open, since the outer run may still need it).
#pragma once

#include "platform/hresult.h"

#include <cstdint>
#include <functional>

namespace vm {

// The events the tool panels refresh on, besides the active item's change
// (kAppEventActiveItemChanged): a model changed (data {entry, model}) and
// the component changed.
inline constexpr std::uint32_t kToolPanelModelChanged = 0x5092;
inline constexpr std::uint32_t kToolPanelComponentChanged = 0x5014;
// A processing stage begins (data: its stage code first) or ends (data:
// its result, then its stage code).
inline constexpr std::uint32_t kToolPanelProcessingBegins = 0x5000;
inline constexpr std::uint32_t kToolPanelProcessingEnds = 0x5002;

struct ToolPanelHooks {
    // Submits the close-panel task for the panel of `type` (its title's
    // string id). Unset: panels are never closed by their controller.
    std::function<HRESULT(std::int32_t type)> closePanel;
    // The main queue's execution depth now. Unset counts as 1.
    std::function<std::uint32_t()> mainQueueDepth;

    std::uint32_t depth() const { return mainQueueDepth ? mainQueueDepth() : 1u; }
    void close(std::int32_t type) const
    {
        if (closePanel)
            (void)closePanel(type);
    }
};

} // namespace vm
