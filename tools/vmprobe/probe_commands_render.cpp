// The renderer checks: the GL renderer on an EGL surfaceless context, with
// no window and no X.
#include "tools/vmprobe/probe_command_tables.h"

namespace vmprobe {

// Binds the three names gl-info, gl-shot and gl-pick to their help text and handler, so the table
// is plain data and the drawing work sits behind the function pointers. The members of each entry
// are positional: name, help, handler. The help is one string built from adjacent literals, which
// the compiler joins with nothing in between, so each printed line needs its own \n, and a comma
// lost after the name would fuse the name with the help. Nothing checks the text against the
// handler, so a changed output line, default or exit code has to be changed here by hand as well.
const ProbeCommand kRenderCommands[] = {
    {"gl-info",
     "usage: vmprobe gl-info\n"
     "Makes an EGL surfaceless 3.3 core context and the renderer over a fresh render scene, then\n"
     "prints \"gl VERSION\", \"renderer NAME\", \"functions N of N resolved\", \"shaders S compiled\",\n"
     "\"programs P linked\", per constant block \"block NAME binding B size S\" with each member's\n"
     "name and offset as a linked program reports them, \"memory query failed budget BYTES\" (or\n"
     "\"memory video BYTES budget BYTES\") and \"start-up ms T\". Without a usable 3.3 core context\n"
     "it prints one line \"no renderer: REASON\" and exits 1.\n",
     runGlInfo},
    {"gl-shot",
     "usage: vmprobe gl-shot --pattern lit-cube|clipped-cube --camera CAM.json OUT.png\n"
     "       vmprobe gl-shot PROJECT --camera CAM.json [--samples N] [--no-grid] OUT.png\n"
     "--pattern: draws the cube [-0.5, 0.5]^3, lit by the initial scene's four lights (clipped-cube:\n"
     "through the clip box of a turned box), with the renderer over the initial graph of a context\n"
     "without a window into an off-screen target of the camera file's viewport, cleared to (0.1,\n"
     "0.1, 0.1), writes it to OUT.png (8-bit RGB, top row first) and prints \"shot W H\".\n"
     "PROJECT: opens the project headless and takes its component with the most cameras; the\n"
     "initial graph gets \"sparsePointCloud\" under reconstruction\\geometry (every tie point with\n"
     "W != 0 at X/W, Y/W, Z/W in its colour, valued by its index) and \"cameraCloud\" under\n"
     "reconstruction\\cameras (one white frustum a camera: its axes and centre, depth the focal\n"
     "length, aspect image h / w, size 0.2 / scene scale), without thumbnails; --no-grid hides the\n"
     "grid. Draws through the scene view's window target of the viewport with N samples (default\n"
     "1), writes OUT.png, calls the frame loop five more times without changes and prints\n"
     "\"shot W H\" and \"frames F\" (frames drawn over all six calls: 3, one and two trailing).\n"
     "A bad camera file or project exits 1 with a message; without a usable GL it prints\n"
     "\"no renderer: REASON\" and exits 1.\n",
     runGlShot},
    {"gl-pick",
     "usage: vmprobe gl-pick MESH.obj --camera CAM.json --pixels PIX.txt\n"
     "Reads MESH.obj (the v and f lines, as mesh-stats reads them) into one mesh part under\n"
     "reconstruction\\models of the initial graph (positions in slot 0, triangle indices in slot 9,\n"
     "part index 7, lit), draws it through the scene view's window target of the camera file's\n"
     "viewport and picks each \"X Y\" line of PIX.txt (pixels from the top left) with the id\n"
     "picker, printing \"pick X Y object O triangle T depth D at PX PY PZ\" (D the view depth, the\n"
     "point on the ray through the pixel's corner at D), \"pick X Y background at PX PY PZ\" (the\n"
     "camera's pick plane) or \"pick X Y outside\" for a pixel outside the view. A malformed or\n"
     "truncated OBJ, a face index past the vertices, a mesh without triangles, a bad pixel line or\n"
     "a bad camera file exits 1 with a message; without a usable GL it prints \"no renderer:\n"
     "REASON\" and exits 1.\n",
     runGlPick},
};
// The division gives the number of entries, here 3, because the array is three times the size of
// its first element; a new entry is counted without touching this line. It has to stay in the file
// that holds the initializer: sizeof needs the complete array type, and an extern declaration
// without a bound does not have one. The count is the only mark of the table's end, since there is
// no closing null entry for a loop to stop at.
const std::size_t kRenderCommandsCount = sizeof kRenderCommands / sizeof kRenderCommands[0];

} // namespace vmprobe
