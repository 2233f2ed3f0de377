// The non-interactive entries of the text imports, as the command line
// runs them: the format chosen in a settings store (null: the application's)
// from the descriptor in the program folder, the coordinate system named
// in that store, the project's control points or inputs. Each runs its
// import at once on the calling (processing) thread and answers the
// import's own code.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/base/object_model.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/core/tasks/undoable_command.h"

namespace vm {

// Resets the ground control coordinate system of the application's store
// to the work system (the six "CoordinateSystemWork..." keys copied).
HRESULT copyWorkSystemToGroundControl(IPropertySet* applicationSettings);

HRESULT runGroundControlImport(const AppServices& services, const char16_t* path, IPropertySet* settings,
                               IProgressReportCallback* progress);
HRESULT runMeasurementImport(const AppServices& services, const char16_t* path, IPropertySet* settings,
                             IProgressReportCallback* progress);
HRESULT runFlightLogImport(const AppServices& services, const char16_t* path, IPropertySet* settings,
                           IProgressReportCallback* progress);

// The window's runs after the importer dialog: the application's store as
// the dialog left it (the ground-control system is not reset again), after
// `workSystemChange` (may be null) has run; its failure ends the import
// before the file is read.
HRESULT runGroundControlImportAfterDialog(const AppServices& services, const char16_t* path,
                                          IUndoableCommand* workSystemChange, IProgressReportCallback* progress);
HRESULT runFlightLogImportAfterDialog(const AppServices& services, const char16_t* path,
                                      IUndoableCommand* workSystemChange, IProgressReportCallback* progress);

} // namespace vm
