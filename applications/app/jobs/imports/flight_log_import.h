// Flight logs and GPS tracks: camera positions per image from a delimited
// text file ("cvs" formats of the flight-log descriptor) or positions in
// time from a GPX track, handed to the image inputs as position priors.
//
// Text logs: records map to the inputs by order, or by image name (full
// path, file name, or file name without extension, any ASCII case; the
// later input wins). A track gives each input with a capture time the
// position at that time, linear between the bracketing track points in the
// geocentric frame: the time is the capture time less "TimeZoneOffset"
// hours (captures are local, tracks UTC), or with "TimeAutoAdjust" the
// captures shifted so the earliest lies on the track's first point. Inputs
// without a capture time or outside the track get nothing and count as
// missing, like images a text log names that are not among the inputs.
//
// The command keeps each input's earlier prior, so Undo restores it and
// Redo sets the imported one again.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/jobs/imports/import_formats.h"
#include "applications/app/jobs/imports/measurement_import_task.h"
#include "applications/coordsys/coordinate_system.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/core/tasks/undoable_command.h"
#include "applications/imaging/input/image_input.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vm {

inline constexpr std::uint32_t kFlightLogImportStage = 0x5076;
// The prior's flags: a position, with its position and system given.
inline constexpr std::uint32_t kFlightLogPriorFlags = 0xB0000001;
// The system of track positions.
inline constexpr char16_t kGeocentricDefinition[] = u"+proj=geocent +datum=WGS84 +units=m +no_defs";

struct FlightLogFormat {
    bool gpx = false;
    // Text logs.
    DelimitedFormat columns;
    bool byName = false;
    // Tracks.
    double timeZoneOffsetHours = 0;
    bool timeAutoAdjust = false;
};
// E_NOTIMPL for a reader other than "cvs" or "gpx"; E_INVALIDARG when a
// text format lacks a coordinate column; E_UNEXPECTED when malformed.
HRESULT readFlightLogFormat(const ImportFormatEntry& entry, FlightLogFormat& out);

struct FlightLogPrior {
    std::uint32_t input;
    std::array<double, 3> position; // as read ("degrees" columns in radians)
};

// Reads a text log against the inputs' paths. With `check`, a copy of each
// position is taken into the common frame first; a position it cannot
// represent fails with E_FAIL. Syntax errors and non-finite numbers fail
// with E_INVALIDARG; more records than inputs in order mode with
// E_INVALIDARG. S_OK, or kImportMissingImages when named images were
// missing (the priors read are kept).
HRESULT readFlightLogText(IStream* stream, const FlightLogFormat& format, const std::vector<std::u16string>& paths,
                          ICoordinateSystem* check, IProgressReportCallback* progress,
                          std::vector<FlightLogPrior>& out);

struct GpsTrackPoint {
    std::int64_t time; // FILETIME ticks (100 ns)
    std::array<double, 3> position; // geocentric, metres
};

// The first segment of the first track, points lacking a coordinate, the
// height or a readable time skipped, sorted by time. E_FAIL without any
// point; the XML reader's failure as it came.
HRESULT readGpxTrack(IStream* stream, std::vector<GpsTrackPoint>& out);

// Geodetic latitude and longitude (degrees) and height over the WGS 84
// ellipsoid into geocentric metres.
std::array<double, 3> geodeticToGeocentric(double latitudeDegrees, double longitudeDegrees, double height);

// The priors of inputs with capture times (FILETIME ticks; none: nullopt)
// from a sorted track. S_OK, or kImportMissingImages when some input got
// nothing (each logged).
HRESULT trackPriors(const std::vector<GpsTrackPoint>& track, const FlightLogFormat& format,
                    const std::vector<std::optional<std::int64_t>>& captureTimes, IProgressReportCallback* progress,
                    std::vector<FlightLogPrior>& out);

// The import as an undoable command over `inputs` (in input order). The
// positions are stored in `system` for text logs and in the geocentric
// system for tracks. Execute answers S_OK; the import's code is the
// stage's outcome, also given by `flightLogImportResult`.
//
// With the components, the queues, the events and the project of
// `services`, an import that succeeded or only missed images drops the
// list's cached current component, posts the dispatch of
// kAppEventInputsChanged (0x5100) to the main queue and marks the project
// modified, remembering the earlier bit for Undo; Redo marks it again.
HRESULT createFlightLogImportCommand(const std::vector<IImageInput*>& inputs, const ImportFormatEntry& entry,
                                     ICoordinateSystem* system, const char16_t* path, IProgressReportCallback* progress,
                                     IUndoableCommand** out, const AppServices& services = {});
HRESULT flightLogImportResult(IUndoableCommand* command, HRESULT* result);

} // namespace vm
