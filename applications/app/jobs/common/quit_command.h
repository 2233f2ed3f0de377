// Quitting from a command without cutting running work or losing a
// modified project: a task that steps through a small state machine,
// hopping between the main queue (questions) and the processing queue
// (waiting behind the work queued there), and finally closes the main
// window. One quit runs at a time.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/tasks/task.h"

#include <cstdint>

namespace vm {

// The quit states: 0 none or final, 1 drained after saving, 2 ask to save,
// 3 processing cancelled, 4 ask about running processing. Each context
// keeps its own quit, in its project's run state.
std::int32_t quitState(IProjectState* project);
// Mode 1 is the interactive quit (state 4), any other mode state 0.
void setQuitMode(IProjectState* project, std::int32_t mode);
// Whether the final close was requested; `resetQuit` clears both.
bool quitClosing(IProjectState* project);
void resetQuit(IProjectState* project);

// The command reads the run state, the queues and the shell; E_INVALIDARG
// when one of them is missing.
HRESULT createQuitCommand(ITask** out, const AppServices& services, std::int32_t mode);
// S_FALSE when a quit is under way; otherwise creates the command and
// submits it to the main queue.
HRESULT requestQuit(const AppServices& services, std::int32_t mode);

} // namespace vm
