// The input and work-frame verbs of `vmprobe commands`: input-edit,
// input-dump, lock-group, work-cs, setting, select points, expand-points
// and tiepoints. The runner asks `runInputVerb` for every line before the
// other verb groups, and `printInputVerb` after the line's report.
#pragma once

#include "applications/app/context/application_context.h"
#include "applications/core/tasks/task_executor.h"

#include <string>
#include <vector>

namespace vmprobe {

extern const char kInputVerbsHelp[];

// False when words[0] (with words[1] for "select points") is none of these
// verbs. Otherwise `result` is the line's result, 0x80070057 for bad
// arguments (an index past the inputs among them).
bool runInputVerb(vm::ApplicationContext* context, vm::ITaskExecutor* main, const std::vector<std::string>& words,
                  HRESULT& result);
// input-dump, setting and tiepoints print after the report.
bool isInputPrintVerb(const std::vector<std::string>& words);
void printInputVerb(vm::ApplicationContext* context, const std::vector<std::string>& words);

} // namespace vmprobe
