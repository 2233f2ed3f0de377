// The control-point verbs of `vmprobe commands`: cp-add, store-measure,
// cp-remove, constraint-add, constraint-remove, select, highlight and
// cp-dump. An id written `@N` is the id of the item of that kind at index N
// when the line runs. The script runner asks `runControlPointVerb` for
// every line whose verb it does not know itself.
#pragma once

#include "applications/app/context/application_context.h"
#include "applications/core/tasks/task_executor.h"

#include <string>
#include <vector>

namespace vmprobe {

// One line's usage text for the runner's help.
extern const char kControlPointVerbsHelp[];

// False when words[0] is none of these verbs. Otherwise `result` is the
// line's result: the command's own (run through `main`, so that undo and
// redo reach it), or 0x80070057 for bad arguments. cp-dump answers S_OK
// here and prints through `printControlPointDump`, which the runner calls
// after the line's report.
bool runControlPointVerb(vm::ApplicationContext* context, vm::ITaskExecutor* main,
                         const std::vector<std::string>& words, HRESULT& result);
bool isControlPointDump(const std::vector<std::string>& words);
void printControlPointDump(vm::ApplicationContext* context);

} // namespace vmprobe
