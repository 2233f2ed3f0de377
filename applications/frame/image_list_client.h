// The pane client of view type 8: the image list over the project's
// inputs, and the list's ribbon commands, which go to the list of the
// pane that shows one.
#pragma once

#include "platform/hresult.h"
#include "platform/unknown.h"

#include <cstdint>
#include <functional>

namespace vm {

class ApplicationContext;
class CommandRegistry;
class ContextViewClientRegistry;
class IInputState;
class ITimerHost;

// What the list needs of the main frame beyond the registries.
struct ImageListFrameHooks {
    // Sets the main frame's ribbon slider `id` to `position`.
    std::function<void(std::uint32_t id, int position)> setSlider;
    // The keyboard the held digit keys are read from (borrowed).
    const IInputState* keys = nullptr;
    // Begins the main frame's drag of `dragObject` out of the list's window
    // `sourceWindow` with the icon of bitmap `iconId`.
    std::function<HRESULT(void* sourceWindow, IUnknown* dragObject, std::uint32_t iconId)> beginDrag;
};

// Registers the list's factory and its commands (the option toggles, the
// tile-size slider read from `sliderPosition`, the sorts and the filters).
// The context and the timers outlive both registries.
void registerImageListClient(ContextViewClientRegistry& clients, CommandRegistry& commands, ApplicationContext* context,
                             ITimerHost& timers, std::function<bool(std::uint32_t id, int& position)> sliderPosition,
                             ImageListFrameHooks hooks = {});

} // namespace vm
