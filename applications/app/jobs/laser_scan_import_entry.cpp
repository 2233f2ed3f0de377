#include "applications/app/jobs/laser_scan_import_entry.h"

namespace vm {

namespace {

// Set once at start-up, before any thread reads it.
LaserScanImportEntry installedEntry;

} // namespace

void installLaserScanImportEntry(const LaserScanImportEntry& entry) { installedEntry = entry; }

const LaserScanImportEntry* laserScanImportEntry() { return installedEntry.importBatch ? &installedEntry : nullptr; }

} // namespace vm
