// Printing the rigs of a project: every input's rig, then every rig of the
// front end with its cameras' poses. Both the `rig-dump` subcommand and
// the `rig-dump` verb of `vmprobe commands` print this way.
#pragma once

#include "applications/app/context/application_context.h"

#include <string>
#include <vector>

namespace vmprobe {

extern const char kRigDumpVerbHelp[];

// "input I rig {GUID} instance {GUID} camera C" per input with a rig, then
// per rig "rig {GUID} name "NAME" cameras N" and per camera
// "pose {GUID} K flags 0x%08X R r00 ... r22 t t0 t1 t2" (%.17g).
void printRigDump(vm::ApplicationContext* context);

// True for the verb "rig-dump" (no arguments), with `result` S_OK; the
// runner prints after the line's report.
bool runRigDumpVerb(const std::vector<std::string>& words, HRESULT& result);
bool isRigDumpVerb(const std::vector<std::string>& words);

} // namespace vmprobe
