// The laser-scan import as the program's groups reach it. The import itself
// (its readers, the conversion and the job) lives above them, with the
// laser-scan tools, and installs its entries here when the program starts;
// without them the import keywords are not available.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/properties/property_set.h"

#include <cstdint>

namespace vm {

class ApplicationContext;

// Imports `paths` (`length` characters of full paths, each ended by a 0,
// the list ended by an empty text) with the settings of `settings` (null:
// the application's store) into the context's project, at once on the
// calling (processing) thread; the import's result.
using LaserScanBatchImport = HRESULT (*)(ApplicationContext* context, const char16_t* paths, std::uint64_t length,
                                         IPropertySet* settings);

// What the settings dialog does after OK: `names` (`length` characters,
// the same list form), relative to `sourceFolder` when that is given
// (ending with its separator; null for a drop), imported with the
// application's settings; a geographic system for georeferenced scans is
// questioned through the context's message box. The job is posted to the
// processing queue; `*showAgain` asks for the dialog again.
using LaserScanDialogImport = HRESULT (*)(ApplicationContext* context, const char16_t* sourceFolder,
                                          const char16_t* names, std::uint64_t length, bool* showAgain);

struct LaserScanImportEntry {
    LaserScanBatchImport importBatch = nullptr;
    LaserScanDialogImport importAfterDialog = nullptr;
};

// Installs the entries (a null `importBatch` removes them). Call before any
// batch runs.
void installLaserScanImportEntry(const LaserScanImportEntry& entry);
// The installed entries, or null when none are installed.
const LaserScanImportEntry* laserScanImportEntry();

} // namespace vm
