// Starting outside programs and documents from the program: a command line
// as the post-process action gives it, and a program or document with its
// parameters. Nothing goes through a shell: the parameters are split into
// an argument vector (command_line_split.h) and the program is started
// directly; a file that is not a program opens with the desktop's handler.
// The start itself runs on the background queue.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/base/object_model.h"
#include "applications/core/tasks/task.h"

#include <string>

namespace vm {

// A task that starts `file` with `parameters` (may be null or empty) when
// it is a program, else opens it with the desktop's handler. Its run
// always answers S_OK (a failed start is not the caller's failure).
// E_INVALIDARG for a null or empty file.
HRESULT createShellExecuteTask(ITask** out, const char16_t* file, const char16_t* parameters);

// Submits that task to the background queue (the wake event is set after
// a successful submit). The submit result.
HRESULT runShellTask(IAppQueues& queues, const char16_t* file, const char16_t* parameters);

// Splits a command line into its program and its parameters and runs them
// with runShellTask: leading blanks are skipped; a quoted program runs to
// the next quote (E_INVALIDARG when there is none), otherwise to the first
// blank, tab, carriage return or line feed; the parameters follow after
// those characters. E_INVALIDARG for a null text or an empty program.
HRESULT runCommandLineText(IAppQueues& queues, const char16_t* text);

// The program and parameter texts runCommandLineText would start.
HRESULT splitProgramAndParameters(const char16_t* text, std::u16string& program, std::u16string& parameters);

} // namespace vm
