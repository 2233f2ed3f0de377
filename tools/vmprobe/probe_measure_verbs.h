// The measurement and suggestion verbs of `vmprobe commands`: measure,
// measure-list, measure-remove, measure-move, cp-edit, constraint-edit,
// camera-edit, ban, validate, clear-suggested, suggest, suggest-position,
// commit and camera-flags. Ids may be written `@N` as for the
// control-point verbs. Notifications posted while a line runs print as
// `notification title="..." text="..."`.
#pragma once

#include "applications/app/context/application_context.h"
#include "applications/core/tasks/task_executor.h"

#include <string>
#include <vector>

namespace vmprobe {

extern const char kMeasurementVerbsHelp[];

// False when words[0] is none of these verbs; else `result` is the line's
// result (0x80070057 for bad arguments, an image beyond the inputs among
// them).
bool runMeasurementVerb(vm::ApplicationContext* context, vm::ITaskExecutor* main, const std::vector<std::string>& words,
                        HRESULT& result);

} // namespace vmprobe
