// The layouts' stored values from the per-user hive: decoding never reads
// past the value, and what it accepts is finite and within its bounds.
#include "applications/ui/pane_layouts.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the expected line count, the rest is the value.
    const std::size_t count = data[0] % 12;
    const std::span<const std::uint8_t> value(data + 1, size - 1);
    std::vector<vm::SplitterLineSpec> lines;
    if (SUCCEEDED(vm::decodeStoredLayoutLines(value, count, &lines))) {
        if (lines.size() != count)
            std::abort();
        for (const vm::SplitterLineSpec& line : lines) {
            if (!std::isfinite(line.weight) || std::fabs(line.weight) > vm::kStoredWeightLimit || line.size < 0 ||
                line.size > vm::kStoredMinimumLimit)
                std::abort();
        }
    }
    std::array<std::int32_t, vm::kStoredPaneEntries> entries{};
    if (vm::decodeStoredPaneEntries(value, &entries) != (value.size() <= vm::kStoredPaneBytesLimit))
        std::abort();
    return 0;
}
