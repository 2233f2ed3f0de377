/*
 * Hashes each line of standard input with hashText and hashTextNoCase, after dropping one trailing
 * carriage return and converting it to UTF-16, and prints both as unsigned decimals.
 */
#include "applications/core/base/string_object.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"

#include <cstdio>
#include <iostream>
#include <string>

namespace vmprobe {

int runHash(int argc, char** /*argv*/)
{
    if (argc > 1) {
        std::fputs("vmprobe hash: takes no arguments; reads lines from standard input\n", stderr);
        return 2;
    }
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const std::u16string text = vm::utf8ToUtf16(line);
        std::printf("%u %u\n", vm::hashText(text.c_str()), vm::hashTextNoCase(text.c_str()));
    }
    // A normal end of input also ends the loop, so badbit alone marks a read error.
    return std::cin.bad() ? 1 : 0;
}

} // namespace vmprobe
