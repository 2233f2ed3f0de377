// Command-line texts from settings and expanded templates: splitting must
// end, and every argument is a piece of the input (never longer than it).
#include "platform/command_line_split.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> arguments;
    if (FAILED(vm::splitCommandLine(text.c_str(), arguments)))
        return 0;
    std::size_t total = 0;
    for (const std::string& argument : arguments)
        total += argument.size();
    if (total > text.size())
        std::abort();
    return 0;
}
