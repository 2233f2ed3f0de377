// The E57 reader of the laser-scan import: file summary, decoded points and
// the sampling estimation.
#include "tools/vmprobe/probe_command_tables.h"

namespace vmprobe {

// Connects four laser-scan commands to handlers that are declared here and defined elsewhere.
// Three of them read an E57 file, for its summary, for the points of one scan or for the angular
// sampling estimated from those points; the fourth evaluates a noise model from a profile file.
// Each command names its own input file, so none needs another to have run before it.
int runE57Info(int argc, char** argv);
int runE57Points(int argc, char** argv);
int runE57Sampling(int argc, char** argv);
int runNoiseProfile(int argc, char** argv);

// Scan numbers count from 0, so a file for which e57-info prints scans 3 accepts 0, 1 and 2. A
// scan without a pose is listed with the identity, quaternion first: 1 0 0 0 0 0 0. Points and
// angles use nine significant digits, which is enough to restore a float exactly. The numbers
// after INDEX in noise-profile are read in pairs, so 10 128 20 64 asks for two results.
const ProbeCommand kLaserScanCommands[] = {
    {"e57-info",
     "usage: vmprobe e57-info FILE\n"
     "Opens FILE as the E57 conversion does and prints \"format NAME\", \"scans N images M\", then per\n"
     "scan \"scan I guid G name NAME records N pose QW QX QY QZ TX TY TZ points KIND intensity yes|no\n"
     "colour yes|no\" (texts UTF-8, pose %.17g, identity without one; KIND cartesian, cartesian-state,\n"
     "spherical, spherical-state or none). A refused file or scan exits 1 with a message.\n",
     runE57Info},
    {"e57-points",
     "usage: vmprobe e57-points FILE SCAN\n"
     "Reads the points of scan SCAN (0-based) and prints \"point X Y Z R G B I\" per delivered record in\n"
     "record order (x, y, z after the spherical-to-Cartesian step, %.9g) and \"count N\". A refused file\n"
     "or unreadable point data exits 1 with a message.\n",
     runE57Points},
    {"e57-sampling",
     "usage: vmprobe e57-sampling FILE SCAN\n"
     "Estimates the angular sampling of scan SCAN from its points and prints \"rows R columns C azimuth\n"
     "A0 A1 elevation E0 E1\" (radians, %.9g) or \"sampling failed\". A refused file exits 1.\n",
     runE57Sampling},
    {"noise-profile",
     "usage: vmprobe noise-profile FILE INDEX DISTANCE INTENSITY...\n"
     "Reads the noise profiles of FILE and prints \"profiles N\" (or \"error 0xCODE\", exit 1), then builds\n"
     "the model of profile INDEX (\"error 0xCODE\", exit 1, when it is refused) and prints \"noise N quality\n"
     "Q\" for each pair of DISTANCE (metres) and INTENSITY (byte 0 to 255), rounding toward -infinity.\n",
     runNoiseProfile},
};
// The division gives the number of rows, not bytes, because both sizes are in bytes and all rows
// have the same type.
const std::size_t kLaserScanCommandsCount = sizeof kLaserScanCommands / sizeof kLaserScanCommands[0];

} // namespace vmprobe
