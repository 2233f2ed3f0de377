/*
 * Keeps one process-wide record of the pick flag, the suspension count, the filter and the
 * placement hook, which every function here reads or changes. Switching stores the flag, then runs
 * the placement callback, then updates the holder's filter. Register the filter and hook before
 * switching on, because neither registration applies the current flag afterwards.
 */
#include "applications/ui/control_point_pick_mode.h"

#include <utility>

namespace vm {

namespace {

struct PickModeState {
    bool on = false;
    std::uint32_t suspension = 0;
    Holder<ISelectionFilter> filter;
    std::function<HRESULT(bool on)> placementHook;
};

PickModeState& pickModeState()
{
    static PickModeState state;
    return state;
}

} // namespace

bool isControlPointPickMode() { return pickModeState().on; }

std::uint32_t controlPointPickSuspension() { return pickModeState().suspension; }

void raiseControlPointPickSuspension()
{
    std::uint32_t& count = pickModeState().suspension;
    // Stops at the maximum, since wrapping to 0 would read as no suspension at all.
    if (count < 0xFFFFFFFFu)
        ++count;
}

void lowerControlPointPickSuspension()
{
    std::uint32_t& count = pickModeState().suspension;
    if (count > 0)
        --count;
}

HRESULT setControlPointPickMode(bool on, ISelectionHolder* holder, const std::function<HRESULT(bool on)>& placementTool)
{
    PickModeState& state = pickModeState();
    state.on = on;
    HRESULT hr = S_OK;
    if (placementTool)
        hr = placementTool(on);
    else if (state.placementHook)
        hr = state.placementHook(on);
    if (holder && state.filter) {
        // The filter is removed first so that switching on twice installs
        // it once.
        const HRESULT removed = holder->RemoveFilter(state.filter.get());
        // Switching off reports the removal's result; switching on ignores it and reports the
        // addition's.
        const HRESULT filtered = on ? holder->AddFilter(state.filter.get()) : removed;
        // A failure of the placement step is kept, so a filter failure shows only when that step
        // succeeded.
        if (SUCCEEDED(hr) && FAILED(filtered))
            hr = filtered;
    }
    return hr;
}

void installPlacementToolHook(std::function<HRESULT(bool on)> hook) { pickModeState().placementHook = std::move(hook); }

bool hasPlacementToolHook() { return static_cast<bool>(pickModeState().placementHook); }

void registerControlPointSelectionFilter(ISelectionFilter* filter)
{
    pickModeState().filter = Holder<ISelectionFilter>(filter);
}

ISelectionFilter* registeredControlPointSelectionFilter() { return pickModeState().filter.get(); }

} // namespace vm
