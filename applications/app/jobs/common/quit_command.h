// Quitting from a command without cutting running work or losing a
// modified project: a task that steps through a small state machine,
// hopping between the main queue (questions) and the processing queue
// (waiting behind the work queued there), and finally closes the main
// window. One quit runs at a time.
#pragma once

#include "applications/core/tasks/task.h"

#include <cstdint>

namespace vm {

class ApplicationContext;

// The quit states: 0 none or final, 1 drained after saving, 2 ask to save,
// 3 processing cancelled, 4 ask about running processing. Each context
// keeps its own quit.
std::int32_t quitState(ApplicationContext* context);
// Mode 1 is the interactive quit (state 4), any other mode state 0.
void setQuitMode(ApplicationContext* context, std::int32_t mode);
// Whether the final close was requested; `resetQuit` clears both.
bool quitClosing(ApplicationContext* context);
void resetQuit(ApplicationContext* context);

HRESULT createQuitCommand(ITask** out, ApplicationContext* context, std::int32_t mode);
// S_FALSE when a quit is under way; otherwise creates the command and
// submits it to the main queue.
HRESULT requestQuit(ApplicationContext* context, std::int32_t mode);

} // namespace vm
