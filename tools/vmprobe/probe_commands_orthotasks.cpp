// The checks of the ortho projection tasks, the exports and the fly-over
// path. The ortho, export and naming verbs of `commands` are in
// probe_ortho_verbs.cpp.
#include "tools/vmprobe/probe_command_tables.h"
#include "tools/vmprobe/probe_flyover.h"

namespace vmprobe {

const ProbeCommand kOrthoTasksCommands[] = {
    {"flyover",
     "usage: vmprobe flyover SCENE.txt [--steps N]\n"
     "Reads lines \"camera CX CY CZ FOCAL WIDTH HEIGHT\" (FOCAL over the larger side) and\n"
     "\"point X Y Z W FLAGS CAM...\" (FLAGS bit 1: disabled), computes the fly-over path and prints\n"
     "\"centre X Y Z radius R zoom Z directions K\", \"direction I X Y Z\" per direction and, for\n"
     "each of N steps (K by default), \"pose I\" with the 16 numbers (rows) of direction I mod K.\n"
     "A bad scene or a failed path exits 1 with a message.\n",
     runFlyover},
};
const std::size_t kOrthoTasksCommandsCount = sizeof kOrthoTasksCommands / sizeof kOrthoTasksCommands[0];

} // namespace vmprobe
