// The renderer checks: the GL renderer on an EGL surfaceless context, with
// no window and no X.
#include "tools/vmprobe/probe_command_tables.h"

namespace vmprobe {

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
     "Draws the cube [-0.5, 0.5]^3, lit by the initial scene's four lights (clipped-cube: through\n"
     "the clip box of a turned box), with the renderer over the initial graph of a context without a\n"
     "window into an off-screen target of the camera file's viewport, cleared to (0.1, 0.1, 0.1),\n"
     "writes it to OUT.png (8-bit RGB, top row first) and prints \"shot W H\". A bad camera file\n"
     "exits 1 with a message; without a usable GL it prints \"no renderer: REASON\" and exits 1.\n",
     runGlShot},
};
const std::size_t kRenderCommandsCount = sizeof kRenderCommands / sizeof kRenderCommands[0];

} // namespace vmprobe
