// The model task probes: `batch-process`, `model-check` and `commands`.
#pragma once

namespace vmprobe {

int runBatchProcess(int argc, char** argv);
int runModelCheck(int argc, char** argv);
int runCommands(int argc, char** argv);

} // namespace vmprobe
