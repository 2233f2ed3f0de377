// The laser-scan import as the program's groups reach it. The import itself
// (its readers, the conversion and the job) lives above them, with the
// laser-scan tools, and installs its entry here when the program starts;
// without it the import keywords are not available.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/properties/property_set.h"

#include <cstdint>

namespace vm {

class ApplicationContext;

struct LaserScanImportEntry {
    // Imports `paths` (`length` characters of full paths, each ended by a
    // 0, the list ended by an empty text) with the settings of `settings`
    // (null: the application's store) into the context's project, at once
    // on the calling (processing) thread; the import's result.
    HRESULT(*importBatch)
    (ApplicationContext* context, const char16_t* paths, std::uint64_t length, IPropertySet* settings) = nullptr;
};

// Installs the entry (a null `importBatch` removes it). Call before any
// batch runs.
void installLaserScanImportEntry(const LaserScanImportEntry& entry);
// The installed entry, or null when none is installed.
const LaserScanImportEntry* laserScanImportEntry();

} // namespace vm
