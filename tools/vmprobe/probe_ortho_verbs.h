// The ortho projection and export verbs of `vmprobe commands`: ortho-task,
// ortho-recalc, ortho-rename, ortho-remove, ortho-dump, thumbnails FOLDER/,
// camera-export [report] (a recording exporter prints "exported INPUT..."
// in the order it is handed the cameras, the report phase "report N") and
// component-name C TEXT (the entry's name, outside the history). An id
// written `@N` is the id of the N-th projection that ortho-dump lists when
// the line runs. The script runner asks `runOrthoVerb` for every line whose
// verb it does not know itself.
#pragma once

#include "applications/app/context/application_context.h"
#include "applications/core/tasks/task_executor.h"

#include <functional>
#include <string>
#include <vector>

namespace vmprobe {

// Runs `body` on the processing thread with the other queues pumped and
// answers its result.
using ProcessingRunner = std::function<HRESULT(std::function<HRESULT()>)>;

// False when words[0] is none of these verbs. Otherwise `result` is the
// line's result, or 0x80070057 for bad arguments. ortho-dump answers S_OK
// here and prints through `printOrthoDump` after the line's report.
bool runOrthoVerb(vm::ApplicationContext* context, vm::ITaskExecutor* main, const ProcessingRunner& onProcessing,
                  const std::vector<std::string>& words, HRESULT& result);
bool isOrthoDump(const std::vector<std::string>& words);
void printOrthoDump(vm::ApplicationContext* context);

} // namespace vmprobe
