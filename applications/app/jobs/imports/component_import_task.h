// Importing component files (".vmalign") into the project: each file
// becomes a new component with an identity of its own, its images become
// inputs of the alignment front end (found through one missing-image
// resolver shared by all files of a task) and the cameras refer to them.
// With "AppCopyImportedComponents" the file is first copied into the
// project's data folder and the component reads the copy; otherwise it
// reads the imported file.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/base/string_object.h"
#include "applications/core/tasks/task.h"

#include <cstdint>
#include <string>

namespace vm {

struct IComponent;

inline constexpr std::uint32_t kComponentImportStage = 20594;
inline constexpr std::uint32_t kComponentImportFileStage = 20597;

// A task for the names of `block` (`length` characters of texts each ended
// by a 0, the list ended by an empty text), each put after `prefix` (the
// folder with its separator; may be null). E_INVALIDARG without the services
// it uses or a block.
HRESULT createComponentImportTask(const AppServices& services, const char16_t* prefix, const char16_t* block,
                                  std::uint64_t length, ITask** out);
// The task for one file, with no prefix.
HRESULT createComponentImportTaskForFile(const AppServices& services, const char16_t* path, ITask** out);
// Creates the task for one file and posts it to the processing queue.
HRESULT importComponentFromCommandLine(const AppServices& services, const char16_t* path);

// A fresh name for a component data file: "sfmN.dat" with the first N no
// file has, in the data folder of the saved project or, for a project not
// saved yet, in a folder of this run private to the user in the temporary
// folder (the save exports the file into the data folder). The folder is
// created.
HRESULT newComponentDataFileName(IProjectState* project, StringHolder& out);

} // namespace vm
