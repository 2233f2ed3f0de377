// A monotonic millisecond tick that wraps at 32 bits, for ages measured in
// seconds (cache entries, idle timers). Compare ticks only by unsigned
// difference (`now - then`), which stays right across the wrap every 49.7
// days.
//
// Tests replace the source with their own function so that ages are
// stepped, never slept through.
#pragma once

#include <cstdint>

namespace vm {

using TickFunction = std::uint32_t (*)();

std::uint32_t tickCount();

// Installs `source` as the tick (null: the steady clock again) and returns
// the one it replaces. Meant for tests, which install and restore around
// the code they drive.
TickFunction setTickFunction(TickFunction source);

} // namespace vm
