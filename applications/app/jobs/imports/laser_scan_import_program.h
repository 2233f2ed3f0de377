// The laser-scan import as the program runs it: the command-line import of
// the batch and the steps after the settings dialog, over the application's
// services (its front end, its progress sink, its settings and message box).
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/base/object_model.h"
#include "applications/core/properties/property_set.h"

#include <cstdint>

namespace vm {

namespace laserscan {

// Imports `paths` (`length` characters of full paths, each ended by a 0,
// the list ended by an empty text) with the settings of `settings` (null:
// the application's store) into the project, at once on the
// calling (processing) thread; the import's result. E_UNEXPECTED without the
// queues, the stores, the settings or the project, or without a front end.
HRESULT importLaserScansBatch(const AppServices& services, const char16_t* paths, std::uint64_t length,
                              IPropertySet* settings);

// What the settings dialog does after OK: `names` (`length` characters,
// the same list form), relative to `sourceFolder` when that is given
// (ending with its separator; null for a drop), imported with the
// application's settings; a geographic system for georeferenced scans is
// questioned through the application's message box. The job is posted to the
// processing queue; `*showAgain` asks for the dialog again. E_UNEXPECTED
// without the services it uses or without a front end.
HRESULT importLaserScansAfterDialog(const AppServices& services, const char16_t* sourceFolder, const char16_t* names,
                                    std::uint64_t length, bool* showAgain);

} // namespace laserscan

} // namespace vm
