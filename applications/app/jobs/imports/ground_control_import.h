// Ground control import: surveyed points by name with their coordinates,
// read from a delimited text file whose columns a "cvs" format of the
// ground-control descriptor names ("Name"; "X" or "Longitude"; "Y" or
// "Latitude"; "Altitude"), into the project's control points.
//
// The whole file is read and checked before any point is touched: a bad
// row (syntax, a number that is not finite, a position the import's system
// cannot represent) fails the import with no point set. Blank lines or
// comments after the last record are the normal end; a file without any
// record fails at line 1. The command keeps what it changed (each point's
// earlier position, system and type, or that it created the point), so
// Undo restores the store and Redo sets the points again.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/jobs/imports/import_formats.h"
#include "applications/coordsys/coordinate_system.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/core/tasks/undoable_command.h"
#include "applications/document/controlpoints/control_point_store.h"

#include <array>
#include <string>
#include <vector>

namespace vm {

// The progress stage of the import.
inline constexpr std::uint32_t kGroundControlImportStage = 0x5077;
// Broadcast from the main queue after an import that set points; the data
// is the `const std::vector<std::int32_t>*` of their ids in file order.
inline constexpr std::uint32_t kAppEventGroundControlImported = 0x5211;

// The parser description of a ground-control entry. E_NOTIMPL for a reader
// other than "cvs"; E_INVALIDARG when a coordinate column is missing;
// E_UNEXPECTED for a malformed description.
HRESULT readGroundControlFormat(const ImportFormatEntry& entry, DelimitedFormat& out);

struct GroundControlRecord {
    std::u16string name;
    // As read: a "degrees" column in radians, other columns as written.
    std::array<double, 3> position;
};

// Reads every record. With `check` given, a copy of each position is taken
// into the common frame; a failure there, or +infinity as its first
// coordinate, reports "Ground control point position is not valid for given
// coordinate system." and ends with E_FAIL. Syntax errors and non-finite
// numbers report "Invalid file format. Error has occurred at line N." (N
// counts records, from 1) and end with E_INVALIDARG; a file without a record
// reports the same for line 1 and ends with STRSAFE_E_END_OF_FILE. Reports
// go to `progress` when given; nothing is kept from a failed read.
HRESULT readGroundControlRecords(IStream* stream, const DelimitedFormat& format, ICoordinateSystem* check,
                                 IProgressReportCallback* progress, std::vector<GroundControlRecord>& out);

// The import as an undoable command over `store`, reading `path` with the
// format of `entry` and storing the positions in `system` (null: the work
// system). `progress` (optional) receives the stage, the reports and the
// log line of success. Execute always answers S_OK; the import's own code
// is the stage's outcome, also kept for `groundControlImportResult`.
//
// With the queues, the events, the shell and the project of `services`,
// an import that set points submits the command itself to
// the main queue (the submission's failure becomes the import's code),
// whose run broadcasts kAppEventGroundControlImported and answers E_FAIL
// without a main window; a successful import also posts the dispatch of
// the control-point events 0x5801 and 0x5803 and marks the project
// modified, as Undo and Redo do.
HRESULT createGroundControlImportCommand(IControlPointStore* store, const ImportFormatEntry& entry,
                                         ICoordinateSystem* system, const char16_t* path,
                                         IProgressReportCallback* progress, IUndoableCommand** out,
                                         const AppServices& services = {});

// The outcome of the command's last run (S_OK before it ran), and the ids
// of the points it set in file order (a point set twice listed twice).
// E_INVALIDARG for an object that is not such a command.
HRESULT groundControlImportResult(IUndoableCommand* command, HRESULT* result, std::vector<std::int32_t>* ids);

} // namespace vm
