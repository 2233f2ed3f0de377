// The document and application checks: components, image adding and rigs, the
// context and its settings, the disk cache, progress, jobs and project state.
#include "tools/vmprobe/probe_command_tables.h"

namespace vmprobe {

const ProbeCommand kProjectCommands[] = {
    {"component-write",
     "usage: vmprobe component-write FILE [--cameras C] [--points P] [--observations O]\n"
     "                                [--references R] [--seed S]\n"
     "Writes a synthetic reconstruction component (defaults: 5 cameras, 1000 points, 3000\n"
     "observations, no reference points, seed 1) as a component file, under a temporary\n"
     "name moved into place. Observations need cameras and points.\n",
     runComponentWrite},
    {"add-images",
     "usage: vmprobe add-images [--set KEY=VALUE]... [--press-undo-ignore]\n"
     "                          (--list PATH... | --folder DIR --filter PATTERNS [--subfolders])\n"
     "Starts a context without a window (VALUE true/false a boolean, an integer a 32-bit\n"
     "integer, else text), runs the add-images task on the paths (no base folder) or the\n"
     "folder scan on the processing queue and waits for it and the main queue. Prints\n"
     "\"add N 0x%08X PATH\" per addInput in call order, \"result 0x%08X added COUNT\",\n"
     "\"input INDEX flags 0x%08X\" per input and one \"notification kind=K title=...\n"
     "text=... button=...\" per notification; with --press-undo-ignore then presses \"GPS\n"
     "Ignored\"'s button and prints \"after-undo input ...\" and \"notifications COUNT\".\n"
     "Exits 0 once the task ran (2 bad usage, 1 no context).\n",
     runAddImages},
    {"rig-assign",
     "usage: vmprobe rig-assign [--rig GUID:N]... [--rule TEXT=RIG:INSTANCE:INDEX]... IMAGE...\n"
     "Starts a context without a window, adds the images as inputs in order and runs the\n"
     "rig assignment task on the processing queue with a rig store of the rigs (camera k\n"
     "turned by 10*k degrees about z, at (k, 0.5*k, 0), flags 0x100, 0x600, 0 for k mod 3\n"
     "= 0, 1, 2; no placements) and a matcher giving an image whose path contains TEXT\n"
     "(first rule that matches) that rig, placement and index. Waits for it and the main\n"
     "queue, then prints \"input I rig {GUID} instance {GUID} index K\" per input with a\n"
     "rig, \"event 0x5100\" when the event came, \"modified 1|0\" and \"result 0x%08X\".\n"
     "Exits 0 once the task ran (2 bad usage, 1 no context or an image not added).\n",
     runRigAssign},
    {"rig-dump",
     "usage: vmprobe rig-dump PROJECT\n"
     "Opens PROJECT on a context without a window and prints \"input I rig {GUID} instance {GUID}\n"
     "camera C\" for every input with a rig, then per rig of the front end \"rig {GUID} name \"NAME\"\n"
     "cameras N\" and per camera \"pose {GUID} K flags 0x%08X R r00 ... r22 t t0 t1 t2\" (%.17g).\n"
     "Exits 0 once printed (2 bad usage, 1 no context or the project not opened).\n",
     runRigDump},
    {"help-search",
     "usage: vmprobe help-search QUERY [--page N] [--twice]\n"
     "Starts a context without a window (program folder from VELDMARK_PROGRAM_DIR), posts\n"
     "the help search request for QUERY and result page N (default 0) to the background\n"
     "queue, waits for application event 0x6003 and prints \"event 0x%08X\" (the event's\n"
     "result code) followed by the result text when there is one. With --twice it searches\n"
     "again (its event line and text follow the first), waits, and prints \"index builds\n"
     "K\", how often the index was built. Exits 0 once the events arrived (2 bad usage, 1\n"
     "no context or no event).\n",
     runHelpSearch},
    {"component-dump",
     "usage: vmprobe component-dump FILE\n"
     "Opens the component file of any stored version, loads it fully and prints\n"
     "\"version V cameras C points P observations O references R\" and \"checksum X\", a\n"
     "64-bit FNV-1a hash (16 hex digits) of every camera record, stored point (reference\n"
     "points last) and observation. A damaged or truncated file exits 1 with a message.\n",
     runComponentDump},
    {"component-copy",
     "usage: vmprobe component-copy IN OUT\n"
     "Loads the component file IN fully and saves it as OUT in the current version, under\n"
     "a temporary name moved into place; a failure exits 1 with a message.\n",
     runComponentCopy},
    {"context",
     "usage: vmprobe context [--post processing:N] [--post background:N] [--timers D1,D2,...] [--listeners L]\n"
     "Starts an application context without a window, registers L listeners (numbered 1..L\n"
     "in registration order), posts N numbered tasks to each named worker queue, schedules\n"
     "one main-queue timer per delay D in seconds (cut to whole seconds toward zero; values\n"
     "may be negative), broadcasts event 0x7F00, pumps until all posted work has run and\n"
     "shuts down. Prints one line per observation, in the order observed: \"task QUEUE N\n"
     "thread T\" (T numbers threads by first appearance, the main thread being 0), \"timer K\n"
     "fired\" (K the delay's position), \"broadcast 0x7F00 listener K\", \"shutdown\n"
     "announced\" (heard by the listeners) and \"shutdown complete\". Bad options exit 2.\n",
     runContext},
    {"settings-defaults",
     "usage: vmprobe settings-defaults FILE\n"
     "Starts an application context over an empty registry in a temporary folder, saves\n"
     "the per-user settings store (central defaults filled, \"appVersion\" stamped) and\n"
     "writes it to FILE in the property set's binary form (through a temporary file).\n"
     "Prints \"entries N\". A failure exits 1 with a message.\n",
     runSettingsDefaults},
    {"settings-migrate",
     "usage: vmprobe settings-migrate IN OUT\n"
     "Stores the property-set binary IN as the per-user settings in a temporary registry,\n"
     "starts an application context over it (defaults filled, settings of older versions\n"
     "migrated by their \"appVersion\") and writes the per-user store to OUT. Prints\n"
     "\"cache clears N\". A truncated or damaged IN exits 1 with a message.\n",
     runSettingsMigrate},
    {"disk-cache",
     "usage: vmprobe disk-cache --folder DIR [--create N] [--rename R] [--export E] [--lookup L] [--close]\n"
     "Opens the disk cache in DIR (created when missing; a damaged index starts a new one)\n"
     "and creates N entries (kind 1, sub-keys 0..N-1, each file holding \"entry I\\n\"),\n"
     "renames the first R to kind 2, exports the last E into DIR/exported/entry_I.bin, counts\n"
     "how many of the sub-keys 0..L-1 resolve to an existing file of either kind, and with\n"
     "--close writes the index before returning. Prints \"folder F\", \"created N\", \"renamed\n"
     "R\", \"exported E\", \"found K\" (with --lookup) and \"closed\". Bad options exit 2, a\n"
     "failing cache operation exits 1 with a message.\n",
     runDiskCache},
    {"progress",
     "usage: vmprobe progress SCRIPT\n"
     "Starts a context without a window with the program's progress tracker and its log\n"
     "(\"Veldmark.log\" in the temporary folder) and runs SCRIPT's lines on this thread\n"
     "against the context's progress interface, printing after each \"N OP r=0x%08X\n"
     "depth=D combined=%.6f\" (N from 1, r the result or 0 where there is none). Lines:\n"
     "\"begin CODE WEIGHT\", \"report DONE TOTAL\", \"event CODE [N]\" (an intermediate\n"
     "result with a pointer to N, or null; code 0x10001 gets a null input), \"end HRESULT\n"
     "[COUNT]\" (no count: null), \"error HRESULT TEXT\" (\"-\": no message; no detail),\n"
     "\"log TEXT\", \"abort\" (the abort request), \"child DONE TOTAL\" (progress on one\n"
     "child sink), \"pump\" (the main queue run empty), \"set KEY=VALUE\" (into the\n"
     "per-user store: true/false, an integer, a number with a point, else text). Empty\n"
     "lines and lines starting with # are skipped. Then runs until the three queues are\n"
     "empty and prints \"final code=0x%08X message=TEXT detail=TEXT\" (\"-\" when empty).\n"
     "Exits 0 once all has run, 2 for bad usage or a bad line, 1 without a context.\n",
     runProgress},
    {"job",
     "usage: vmprobe job [--code CODE] KIND:WEIGHT[:MODE]...\n"
     "Runs a job command (process code CODE, default 0) on the processing queue of a\n"
     "context without a window, one step per argument: KIND ok, sfalse, fail or abort is\n"
     "the step's result, MODE 0 main queue, 1 inline (default), 2 background queue. Prints\n"
     "in order \"begin 0x%x %.3f\" and \"end 0x%x 0x%08X\" for each call the job makes on\n"
     "the progress interface, \"run I THREAD\" when step I runs (main, processing or\n"
     "background), \"main I\" when the marker that a step with a non-negative result\n"
     "posts to the main queue has run (it waits 20 ms first), then \"result 0x%08X\".\n"
     "Exits 0 once all has run, 2 for bad usage, 1 without a context.\n",
     runJob},
    {"project-state",
     "usage: vmprobe project-state [--new] [--modify] [--save-path PATH] --title [--dump-scene]\n"
     "Runs an application context with a main-window stand-in that records its title and\n"
     "starts a new project as the program does at start-up (--new runs the new-scene\n"
     "command once more). --modify marks the project modified; --save-path saves it to PATH\n"
     "on the processing queue with a project writer that only succeeds. --title prints\n"
     "\"title: TEXT\", the last title the window received. --dump-scene prints each node path\n"
     "of the render scene, and after each light \"light N DX DY DZ 0xAARRGGBB\" (directions to\n"
     "6 decimals). Bad options exit 2, failures exit 1.\n",
     runProjectState},
    {"scene-script",
     "usage: vmprobe scene-script FILE\n"
     "Runs a line script (blank and # lines skipped) of render-scene edits on the initial\n"
     "graph of a context without a window, with an observer of mask 0xFFFFFFFF (the graph's\n"
     "first delivery is not printed) and the main queue's undo history. Commands: \"add PATH\n"
     "KIND\" (group, batch, points or pivot, named by PATH's last name, added to its parent),\n"
     "\"adopt PATH GROUP\" (the existing node added to GROUP), \"move PATH X Y Z\" (a\n"
     "translation), \"flags PATH F\" (display flags, then \"SetObjectFlags\" submitted),\n"
     "\"delete GROUP\" (\"DeleteObject\" submitted), \"undo\", \"redo\", \"dispatch\" (prints\n"
     "\"change NAME 0xFLAGS\" per delivered node, then \"counter N\") and \"dump\" (prints \"node\n"
     "PATH KIND flags 0xF world X Y Z\" depth first, with the display flags). Each command\n"
     "then prints its name, its first argument (\"-\" when none) and its result as 0x%08X.\n"
     "A bad line prints \"line N: error TEXT\" and exits 2; exits 1 without a context.\n",
     runSceneScript},
    {"crash",
     "usage: vmprobe crash --fault segv|abort|throw|fpe [--silent DIR]\n"
     "Installs the program's crash handler as the program does (the version fields of\n"
     "start-up filled; with --silent, setSilentCrashFolder with DIR), then faults in the\n"
     "probe's own code: a write through a null pointer, abort, an exception nobody\n"
     "catches or an integer division by zero. The handler writes the dump and ends the\n"
     "probe with exit code 3. Bad usage exits 2, a handler that cannot be installed 1.\n",
     runCrash},
};
const std::size_t kProjectCommandsCount = sizeof kProjectCommands / sizeof kProjectCommands[0];

} // namespace vmprobe
