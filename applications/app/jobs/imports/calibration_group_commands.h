// The three undoable commands that regroup the camera calibrations of many
// images at once: by the camera and lens their metadata names, all into
// one group, or every image on its own. They work on the selected inputs
// when two or more are selected, else on every input; the inputs and their
// groups before the change are fixed when the command first runs, so Undo
// and Redo work on the same inputs whatever the selection became since.
//
// Every run announces the inputs (0x5100, no data), even when the regroup
// itself failed, and marks the project modified; Undo puts the flag back.
// Undo refuses (E_FAIL, nothing changed) once the project holds fewer
// inputs than were saved. Without the alignment front end Execute, Undo
// and Redo answer E_FAIL.
//
// Threads: the main thread, where the main task queue runs the commands.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/tasks/undoable_command.h"

#include <cstdint>

namespace vm {

enum class CalibrationGrouping : std::uint32_t {
    // {0, 0} on every image: one calibration for all.
    Constant,
    // Groups by the grouping key of the image metadata.
    Metadata,
    // {-1, -1} on every image: each calibrated on its own.
    None,
};

// The names the undo history shows.
const char16_t* calibrationGroupingName(CalibrationGrouping grouping);

// E_INVALIDARG without the project's stores, the event broadcast or the
// project state, or for an unknown grouping. The selection provider may be
// missing: the command then works on every input.
HRESULT createSetCalibrationGroupsCommand(IUndoableCommand** out, const AppServices& services,
                                          CalibrationGrouping grouping);

// Create the command and submit it to the main queue, which runs it and
// keeps it in the undo history. E_INVALIDARG also without the queues.
HRESULT runSetCalibrationGroups(const AppServices& services, CalibrationGrouping grouping);
HRESULT runSetCalibrationGroupsConstant(const AppServices& services);
HRESULT runSetCalibrationGroupsExif(const AppServices& services);
HRESULT runSetCalibrationGroupsNone(const AppServices& services);

} // namespace vm
