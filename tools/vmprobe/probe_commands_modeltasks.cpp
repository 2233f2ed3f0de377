// The model task checks: the batch process, the model checks and scripts
// of undoable commands over a project, each on a headless context with the
// program's services.
#include "tools/vmprobe/probe_command_tables.h"
#include "tools/vmprobe/probe_model_tasks.h"

namespace vmprobe {

// Registers three commands that open a project and change or check it: a whole batch run, one
// model check, and a script of undoable commands. All three can answer questions or take settings
// from the command line where their text says so, which lets them run without a user. They share
// the exit code convention that batch-process spells out, so a change to it affects the texts of
// the other two.
const ProbeCommand kModelTasksCommands[] = {
    {"batch-process",
     "usage: vmprobe batch-process (--project P | --folder DIR) [--set KEY=VALUE]... --out OUT.vmproj\n"
     "Applies the settings (the batch's \"-set\" assignments), opens the project or adds the\n"
     "images of the folder, runs the batch process on the processing queue (aligning only a\n"
     "project without components), waits for the three queues, saves OUT and prints\n"
     "\"stages\" with every stage code begun (\" 0x%04X\" each, in order) and \"result\n"
     "0x%08X\". Exit 0 once the batch ran, 1 when the project does not open (after \"open\n"
     "0x%08X\"), 2 on bad usage.\n",
     runBatchProcess},
    {"model-check",
     "usage: vmprobe model-check PROJECT (--integrity | --unwrap) [--answer N] [--out OUT.vmproj]\n"
     "Opens PROJECT, makes model 0 of the current component the active item and runs the\n"
     "integrity or the unwrap check through its states; prints each message box as \"box\n"
     "CAPTION_ID TEXT\" and \"result 0x%08X\" (the first failing state's). Every question is\n"
     "answered with button value N (6 yes/create, 7 no, 1 ok, 2 cancel; without it a\n"
     "choice box is closed). OUT is\n"
     "saved afterwards. Exit codes as batch-process.\n",
     runModelCheck},
    {"commands",
     "usage: vmprobe commands PROJECT SCRIPT [--set KEY=VALUE]... [--answer N] [--out OUT.vmproj]\n"
     "Opens PROJECT, makes its current component current (outside the history) and runs\n"
     "SCRIPT's lines on the main queue (split at blanks, double quotes group). Per line:\n"
     "\"N VERB r=0x%08X\", then the events broadcast during the line as \"event 0xCODE\".\n"
     "Verbs: delete-model C M, delete-component C, disable-input I, enable-input I, undo,\n"
     "redo, pump, and dump (\"components N current K\", per component \"component K name\n"
     "\\\"NAME\\\" models M active 0|1\", per input \"input I flags 0x%08X\"). Unknown verbs\n"
     "and numbers out of range answer 0x80070057 without running. The control-point verbs:\n"
     "cp-add, store-measure POINT_INDEX INPUT X Y [suggested], cp-remove ID, constraint-add TYPE\n"
     "E1 E2 [E3 E4] [VALUE_A] [disabled], constraint-remove ID, select KIND ID... [KIND ID...]...\n"
     "(KIND cp, constraint, or measurement with ids INPUT:POINT_ID; one SetSelection of all\n"
     "groups), highlight KIND ID..., cp-dump (\"modified S project P\", a line per point,\n"
     "constraint and image set in set order, \"selection KIND ID...\" per kind, \"highlight none\" or\n"
     "\"highlight KIND ID...\"); an id written @N is the id of the item of that kind at index N.\n"
     "The ortho verbs: ortho-task NAME WIDTH HEIGHT [whole] [select] [texturing],\n"
     "ortho-recalc [--cancel] ID..., ortho-rename TEXT ID..., ortho-remove ID...,\n"
     "ortho-dump (\"ortho C J id {...} name \\\"TEXT\\\" width W height H\"), @N the N-th listed;\n"
     "thumbnails FOLDER/, camera-export [report] (\"exported INPUT...\" in the exporter's order,\n"
     "\"report N\"), component-name C TEXT (outside the history).\n"
     "Exit codes as batch-process.\n",
     runCommands},
};
// Counts commands, not script verbs: the many verbs in the last text belong to one row, so the
// value is 3.
const std::size_t kModelTasksCommandsCount = sizeof kModelTasksCommands / sizeof kModelTasksCommands[0];

} // namespace vmprobe
