// Feeds every line of the input to the line readers of `vmprobe eigen` and
// `vmprobe gp-solve` (both solvers): whatever the text, each line is
// answered, blank or an error, without a crash or a hang, and an answered
// line is never empty.
#include "tools/vmprobe/probe_absolute.h"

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
        const std::string_view line = text.substr(pos, end - pos);
        using vmprobe::LineResult;
        if (vmprobe::evaluateEigenLine(line, answer) == LineResult::Answered && answer.empty())
            __builtin_trap();
        for (vmprobe::GpSolver solver : {vmprobe::GpSolver::Rigid, vmprobe::GpSolver::Similarity}) {
            if (vmprobe::evaluateGpSolveLine(solver, line, answer) == LineResult::Answered && answer.empty())
                __builtin_trap();
        }
        pos = end + 1;
    }
    return 0;
}
