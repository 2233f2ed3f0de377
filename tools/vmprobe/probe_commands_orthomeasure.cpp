// The ortho measurement checks: volumes and areas of projections, the
// resolution estimate, sampling into points and the ortho report.
#include "tools/vmprobe/probe_command_tables.h"

namespace vmprobe {

int runOrthoMeasure(int argc, char** argv);
int runOrthoPoints(int argc, char** argv);
int runOrthoEstimate(int argc, char** argv);
int runOrthoReport(int argc, char** argv);

const ProbeCommand kOrthoMeasureCommands[] = {
    {"ortho-measure",
     "usage: vmprobe ortho-measure SOURCE [--levels A B]\n"
     "       vmprobe ortho-measure PROJECT --task [--levels A B] [--save]\n"
     "Measures one projection (SOURCE a folder written by `ortho-fixture` or a project file\n"
     "whose first ortho document is read) between the levels (default: the frame's depth\n"
     "range) and prints \"cut C fill F area2d A area3d S\" (%.17g). With --task runs the volume\n"
     "task over every ortho document of PROJECT with a listener and, without levels, a\n"
     "settings store; prints \"event C F A2 A3 UNIT\", one \"text KEY VALUE\" per written key\n"
     "and \"cached C F A2 A3\" of the first document, and saves the project with --save.\n"
     "A failure prints \"result 0xXXXXXXXX\" and exits non-zero.\n",
     runOrthoMeasure},
    {"ortho-points",
     "usage: vmprobe ortho-points SOURCE --distance D [--max-part N] --ply OUT.ply\n"
     "                            [--work-frame OX OY OZ M00 ... M22]\n"
     "Loads a projection as ortho-measure does and samples it into the point cloud of sampling\n"
     "distance D with parts of at most N points (default 5000000), placed in the projection's\n"
     "source component: a project's own, or for a SOURCE folder one registered under the\n"
     "projection's source id with identity similarity, not georeferenced (with --work-frame\n"
     "georeferenced with that work origin and rotation, row by row); prints \"spacing A offsets X0 Y0\n"
     "counts QX QY parts N points M\" (the pixel spacing, the first sample, the real sample\n"
     "counts, the part count and the points of all parts) and writes every part's points and\n"
     "colours one part after the other as the PLY of `model-calc --ply` (no faces).\n"
     "A failure prints \"result 0xXXXXXXXX\" and exits non-zero.\n",
     runOrthoPoints},
    {"ortho-estimate",
     "usage: vmprobe ortho-estimate SCENE --points POINTS --box 16 numbers --direction D [--downscale F]\n"
     "Makes a stored component of SCENE (its PNG images as the input list, read for their\n"
     "sizes, IMAGE.png.camera beside each as its camera) and the tie points of POINTS as\n"
     "model-calc reads them, and a model without parts, so not completely textured, whose\n"
     "depth maps' downscale factor is F (a whole number, default 1); runs the ortho tool's\n"
     "estimate task over the component's camera image source for the view frame of direction\n"
     "D of the box (rows: half-axes, centre): the finest tenth of the pixel footprints h / f\n"
     "over the tie points inside the box and a 10 x 10 grid on the box face, times 0.7, times\n"
     "F. Prints \"result 0xXXXXXXXX pixel P width W height H\" from the task's settings store\n"
     "(0x00000001 and zeros when there is nothing to measure); exits 0 on success.\n",
     runOrthoEstimate},
    {"ortho-report",
     "usage: vmprobe ortho-report PROJECT TEMPLATE OUT\n"
     "Opens PROJECT and expands TEMPLATE (a format with a <body> element, or a bare body) into\n"
     "OUT with the base template functions and the ortho report provider over every ortho\n"
     "document of the project (IterateOrthoProjections, OrthoProjectionVolume,\n"
     "BeginOrthoProjections with Project, SaveOrtho, ExportOrthoProjection; relative image\n"
     "names beside OUT). Prints \"result 0xXXXXXXXX weights P E F\" with the provider's\n"
     "prepare, expand and finish weights; exits 0 on success.\n",
     runOrthoReport},
};
const std::size_t kOrthoMeasureCommandsCount = sizeof kOrthoMeasureCommands / sizeof kOrthoMeasureCommands[0];

} // namespace vmprobe
