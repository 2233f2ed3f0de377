// Import Selection (ribbon "Image Selection"): the user picks an image list
// and the project's inputs it names become the current selection, through
// a task on the main queue (applications/imaging/import/image_selection.h).
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/base/object_model.h"

#include <cstdint>

namespace vm {

// The command's id.
inline constexpr std::uint32_t kCommandLoadImageSelection = 33124;

// Shows the Open dialog for image lists (last folder remembered under
// "importImageSelectionPath"); a cancel gives E_FAIL. A file whose
// extension is not ".imagelist" (any case) gets the "Unsupported format."
// box and S_OK; otherwise the selection task is posted to the main queue
// and the post's result returned (E_UNEXPECTED without a front end, or
// without the shell, the stores or the queues).
HRESULT loadImageSelectionCommand(const AppServices& services);

} // namespace vm
