// Feeds every line of the input to the task reader of `vmprobe numeric`:
// whatever the text, each line is answered, blank or an error, without a
// crash, a hang or an allocation beyond the task limits.
#include "tools/vmprobe/probe_numeric.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string answer;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        const vmprobe::NumericLineResult r = vmprobe::evaluateNumericLine(text.substr(pos, end - pos), answer);
        if (r == vmprobe::NumericLineResult::Answered && answer.empty())
            __builtin_trap();
        pos = end + 1;
    }
    return 0;
}
