// "Rig Setup Import": the undoable command that sets the camera poses of a
// rig from a rig setup file. Cameras beyond the file's poses keep theirs;
// poses beyond the rig's cameras are dropped. Each change is announced as
// kAppEventRigPosesChanged.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/tasks/undoable_command.h"
#include "applications/imaging/input/alignment_front_end.h"

#include <cstdint>

namespace vm {

inline constexpr char16_t kRigSetupImportCommandName[] = u"Rig Setup Import";
// The application event that tells a rig's camera poses changed (data: the
// rig); the panels that show the rig fill themselves again.
inline constexpr std::uint32_t kAppEventRigPosesChanged = 0x5756;
inline constexpr std::uint32_t kRigSetupDialogTitle = 7192; // "Import a Rig Definition"
inline constexpr std::uint32_t kRigSetupFilterName = 7193; // "Rig Definition XML Files"
inline constexpr std::uint32_t kNotARigSetupText = 7194; // names the file
inline constexpr char16_t kRigSetupFolderValue[] = u"filePath";

// Execute keeps the rig's poses for Undo, reads the file and sets its
// poses (Redo sets them again, Undo puts the kept ones back). A file that
// does not open or is no rig setup fails Execute before anything changes;
// a pose that cannot be set puts every kept pose back and returns that
// failure. `events` (may be null) hears the announcement. E_INVALIDARG
// without a path or a rig.
HRESULT createRigSetupImportCommand(IUndoableCommand** out, IAppEvents* events, const char16_t* path,
                                    IRigDefinition* rig);

// The command entry point for a file the caller chose: creates the command
// and submits it to the main queue, where it joins the undo history.
// E_INVALIDARG without the queues.
HRESULT importRigSetup(const AppServices& services, const char16_t* path, IRigDefinition* rig);

// The same for a file the user picks in the Open dialog (one "*.rigsetup"
// filter, the folder remembered under "filePath"). A cancelled dialog is
// S_FALSE with nothing done. A file that does not read as a rig setup is
// told in a box that names it and S_FALSE returned, the rig's poses as
// they were. E_INVALIDARG without a rig or the queues.
HRESULT importRigSetup(const AppServices& services, IRigDefinition* rig);

} // namespace vm
