#include "platform/tick.h"

#include <atomic>
#include <chrono>

namespace vm {

namespace {

std::atomic<TickFunction> gTickSource{nullptr};

std::uint32_t steadyTick()
{
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms));
}

} // namespace

std::uint32_t tickCount()
{
    const TickFunction source = gTickSource.load(std::memory_order_acquire);
    return source ? source() : steadyTick();
}

TickFunction setTickFunction(TickFunction source)
{
    return gTickSource.exchange(source, std::memory_order_acq_rel);
}

} // namespace vm
