// Coded targets: random sources, synthetic target views and the per-image
// detection chain.
#include "tools/vmprobe/probe_command_tables.h"

namespace vmprobe {

// Ties four coded-target commands to handlers declared here and defined in another translation
// unit. They cover the stages around detection: writing printable sheets, drawing random numbers
// and codes, rendering synthetic views with a truth file, and running the detector on images. The
// views written by marker-synth can be given to marker-detect and the printed codes compared with
// the truth file.
int runMarkerSheet(int argc, char** argv);
int runMarkerRandom(int argc, char** argv);
int runMarkerSynth(int argc, char** argv);
int runMarkerDetect(int argc, char** argv);

const ProbeCommand kMarkersCommands[] = {
    {"marker-sheet",
     "usage: vmprobe marker-sheet OUT.png TYPE COUNT\n"
     "Writes the marker sheets of the first COUNT codes of TYPE as the sheet task does and prints\n"
     "\"result 0xHHHHHHHH\" and \"page P FILE\" per page written (page 0 is OUT.png itself).\n",
     runMarkerSheet},
    {"marker-random",
     "usage: vmprobe marker-random SEED\n"
     "Prints \"mt I VALUE\" for the draws I = 1..5 and 10000 of a twister seeded with SEED, \"lehmer 10000\n"
     "VALUE\" for the Lehmer generator seeded with SEED, and \"code TYPE VALUE\" for ten random codes of\n"
     "each marker type (a Lehmer generator seeded with SEED per type).\n",
     runMarkerRandom},
    {"marker-synth",
     "usage: vmprobe marker-synth TYPE SEED COUNT SIZE DIR\n"
     "Writes COUNT synthetic views of SIZE x SIZE pixels of targets of TYPE (sampler seeded with SEED)\n"
     "as DIR/sNNNN.png (8-bit grey) and DIR/truth.txt with lines \"NNNN CODE TILT DISTANCE FOCAL\".\n",
     runMarkerSynth},
    {"marker-detect",
     "usage: vmprobe marker-detect TYPE IMAGE...\n"
     "Runs the detection chain of the detection job over each image (opened as 8-bit grey) and prints\n"
     "\"IMAGE CODE CX CY\" per detection, the target centre in pixels (%.4f). An image that cannot be\n"
     "read prints \"IMAGE error 0xHHHHHHHH\" to standard error; the exit code is then 1.\n",
     runMarkerDetect},
};
// A row added to the table above is picked up on the next build; the number is never written by
// hand.
const std::size_t kMarkersCommandsCount = sizeof kMarkersCommands / sizeof kMarkersCommands[0];

} // namespace vmprobe
