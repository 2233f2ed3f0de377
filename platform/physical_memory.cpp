/*
 * Answers the memory query from the first source that gives a nonzero value: the process-wide
 * override, the environment variable, then sysconf. Zero means "not set" in the first two, so
 * unusable text simply falls through to the machine's figure.
 */
#include "platform/physical_memory.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <unistd.h>

namespace vm {
namespace {

constexpr std::uint64_t kFallbackBytes = 1ull << 30;

std::atomic<std::uint64_t> gOverride{0};

// A positive decimal byte count, or 0 when the text is anything else.
std::uint64_t parseBytes(const char* text)
{
    // strtoull alone would skip leading spaces and accept a sign, turning "-1" into a huge count.
    if (!text || *text < '0' || *text > '9')
        return 0;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    // Refuses overflow and trailing text: "8G" gives 0, not 8.
    if (errno != 0 || *end != '\0')
        return 0;
    return value;
}

std::uint64_t environmentBytes()
{
    static const std::uint64_t bytes = parseBytes(std::getenv("VELDMARK_PHYSICAL_MEMORY"));
    return bytes;
}

std::uint64_t machineBytes()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return kFallbackBytes;
    const auto p = static_cast<std::uint64_t>(pages);
    const auto s = static_cast<std::uint64_t>(pageSize);
    // Dividing first finds an overflow before it happens; the answer then stays at the maximum
    // instead of wrapping.
    return p > UINT64_MAX / s ? UINT64_MAX : p * s;
}

} // namespace

std::uint64_t physicalMemoryBytes()
{
    if (const std::uint64_t forced = gOverride.load(std::memory_order_relaxed))
        return forced;
    if (const std::uint64_t fromEnvironment = environmentBytes())
        return fromEnvironment;
    return machineBytes();
}

namespace testing {
void setPhysicalMemoryBytes(std::uint64_t bytes) { gOverride.store(bytes, std::memory_order_relaxed); }
} // namespace testing

} // namespace vm
