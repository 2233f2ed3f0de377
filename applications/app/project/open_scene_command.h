// OpenScene: the command that opens a project in two runs. Its first run,
// on the processing queue, reads the project and applies its inputs to the
// alignment front end, then submits the command again to the main queue;
// the second run makes the loaded project current, stores its path,
// refreshes the title, queues the clearing of the undo history and
// announces the opened project (kAppEventProjectOpened). Undo and redo do
// nothing.
#pragma once

#include "applications/app/project/project_file_service.h"
#include "applications/core/tasks/undoable_command.h"

namespace vm {

// `path` may lack the ".vmproj" of a file name without a dot. E_INVALIDARG
// without the queues, the project, the events or the shell, or for a null
// service; a null or empty path fails the first run.
HRESULT createOpenSceneCommand(const AppServices& services, ProjectFileService* service, const char16_t* path,
                               IUndoableCommand** out);

// The task that opens `path` by the text from its last dot: exactly ".out"
// imports a Bundler camera file, exactly ".txt" a measurement protocol
// (camera_file_import.h), anything else is an OpenScene command. E_POINTER
// for a null out.
HRESULT createOpenTask(const AppServices& services, ProjectFileService* service, const char16_t* path, ITask** out);

// Creates the open task and submits it to the processing queue.
HRESULT openProjectFile(const AppServices& services, ProjectFileService* service, const char16_t* path);

} // namespace vm
