#include "tools/vmprobe/probe_command.h"

namespace vmprobe {

const ProbeCommand* probeCommands()
{
    static const ProbeCommand commands[] = {
        {"hash",
         "usage: vmprobe hash\n"
         "Reads UTF-8 lines from standard input and prints, for each line taken as UTF-16,\n"
         "hashString and hashStringText as unsigned decimals separated by one space.\n",
         runHash},
        {"project",
         "usage: vmprobe project FILE.camera X Y Z\n"
         "Reads a camera file (K, three zeros, R with the camera axes as columns, centre C,\n"
         "width and height), forms its projection matrix K [R^T | -R^T C] with the core\n"
         "camera operations and prints the pixel of the world point (X, Y, Z) as \"u v\"\n"
         "with 10 decimals. X, Y and Z are positional and may be negative.\n",
         runProject},
        {"mesh-stats",
         "usage: vmprobe mesh-stats FILE.obj\n"
         "Reads the triangle mesh of the `v` and `f` lines of an OBJ file (polygons split\n"
         "into fans) through the mesh adjacency and prints \"vertices V edges E faces F\n"
         "boundary-edges B non-manifold-edges N closed-manifold yes|no\" on one line; the\n"
         "mesh is a closed manifold when B = 0, N = 0 and every vertex is regular. A face\n"
         "index out of range or a malformed line exits 1 with a message.\n",
         runMeshStats},
        {nullptr, nullptr, nullptr},
    };
    return commands;
}

} // namespace vmprobe
