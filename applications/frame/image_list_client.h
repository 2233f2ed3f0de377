// The pane client of view type 8: the image list over the project's
// inputs, and the list's ribbon commands, which go to the list of the
// pane that shows one.
#pragma once

#include <cstdint>
#include <functional>

namespace vm {

class ApplicationContext;
class CommandRegistry;
class ContextViewClientRegistry;
class ITimerHost;

// Registers the list's factory and its commands (the option toggles, the
// tile-size slider read from `sliderPosition`, the sorts and the filters).
// The context and the timers outlive both registries.
void registerImageListClient(ContextViewClientRegistry& clients, CommandRegistry& commands, ApplicationContext* context,
                             ITimerHost& timers, std::function<bool(std::uint32_t id, int& position)> sliderPosition);

} // namespace vm
