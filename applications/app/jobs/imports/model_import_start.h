// The window's model import of a chosen file: the check for its ".vmInfo"
// sidecar, the question how to place a file without one, and the import
// posted with that placement.
//
// UI thread.
#pragma once

#include "applications/app/context/app_services.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kModelInfoMissingTitle = 7186; // "Model Info File not Found"
inline constexpr std::uint32_t kModelInfoMissingGeoreferencedText = 7187;
inline constexpr std::uint32_t kModelInfoMissingText = 7188;
inline constexpr std::uint32_t kUseGridPlaneButton = 7189; // "Use &grid plane"
inline constexpr std::uint32_t kUseOutputSystemButton = 7190; // "Use &output CS"
inline constexpr std::uint32_t kImportButton = 7191; // "Import"
inline constexpr std::uint32_t kPlainCancelButton = 6274; // "Cancel"
inline constexpr std::uint32_t kCancelButton = 6025; // "&Cancel"

// How to place `path` (kModelImport… of model_import_job.h): a file with
// its sidecar is placed by it and nothing is asked. Otherwise a
// georeferenced current component asks grid plane (first button), output
// system (second) or Cancel; any other component asks Import (first) or
// Cancel. Cancel, a closed box and a box that cannot be shown give
// E_ABORT. The current component's failures are returned.
HRESULT askModelImportPlacement(const AppServices& services, const char16_t* path, std::int32_t* coordinates);

// Asks as above, then posts the import to the main queue, where it reads
// the file and adds the model, warning of non-manifold edges in a box.
// E_ABORT when the user cancels; nothing is posted then.
HRESULT startModelImport(const AppServices& services, const char16_t* path);

} // namespace vm
