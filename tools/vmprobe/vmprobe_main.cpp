/*
 * Finds the first argument in the command table, which ends at an entry with a null name, and
 * returns what that entry's run function gives. Help requests return 0, a missing or unknown
 * subcommand 2.
 */
#include "tools/vmprobe/probe_command.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    using vmprobe::ProbeCommand;
    const ProbeCommand* commands = vmprobe::probeCommands();
    if (argc < 2 || std::strcmp(argv[1], "help") == 0 || std::strcmp(argv[1], "--help") == 0) {
        if (argc < 2) {
            std::fputs("usage: vmprobe SUBCOMMAND [ARGS...]; `vmprobe help` lists the subcommands\n", stderr);
            return 2;
        }
        for (const ProbeCommand* c = commands; c->name; ++c)
            std::printf("%s\n", c->name);
        return 0;
    }
    for (const ProbeCommand* c = commands; c->name; ++c) {
        if (std::strcmp(argv[1], c->name) != 0)
            continue;
        for (int i = 2; i < argc; ++i) {
            if (std::strcmp(argv[i], "--help") == 0) {
                std::fputs(c->usage, stdout);
                return 0;
            }
        }
        // The subcommand name becomes argv[0], so run finds its own arguments from index 1.
        return c->run(argc - 1, argv + 1);
    }
    std::fprintf(stderr, "vmprobe: unknown subcommand '%s'; `vmprobe help` lists them\n", argv[1]);
    return 2;
}
