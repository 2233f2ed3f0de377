// The task that opens the rig creation wizard for an image source: it is
// posted to the main queue and, when it runs there, writes the source into
// the per-user settings (which the wizard's view reads) and shows the
// wizard. The wizard's window is the window layer's: it is handed in as a
// function.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/tasks/task.h"

#include <cstdint>
#include <functional>

namespace vm {

// Shows the wizard modally (700 x 500); answers the result of creating its
// page, not the dialog's.
using RigWizardShower = std::function<HRESULT()>;

// Writes "rigSource" = the mode, "rigSourceVisible" = 1 for a mode above 1,
// else whether a current selection set exists, and "rigSrcFolder" (mode 2)
// or "rigSrcImageList" (mode 3) = the path; a failing write is answered at
// once. Then shows the wizard (E_NOTIMPL without a shower). E_UNEXPECTED
// without the settings stores.
HRESULT showRigImportWizard(const AppServices& services, std::int32_t mode, const char16_t* path,
                            const RigWizardShower& show);

// Modes: 0 all inputs, 1 the selected inputs, 2 a folder, 3 an image list.
// E_UNEXPECTED for mode 2 or 3 without a path (nothing is posted) and
// without the queues; E_INVALIDARG for another mode; else the post's result.
HRESULT postProjectTask(const AppServices& services, std::int32_t mode, const char16_t* path, RigWizardShower show);

} // namespace vm
