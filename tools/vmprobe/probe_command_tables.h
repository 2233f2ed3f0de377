// The subcommand tables, one per group of checks, in the order `vmprobe help`
// lists them; probe_commands.cpp joins them.
#pragma once

#include "tools/vmprobe/probe_command.h"

#include <cstddef>

namespace vmprobe {

// The extern is needed because a const object at namespace scope has internal linkage by default.
// A source file that defines a table includes this header first, so the definition picks up
// external linkage from the declaration and the linker can find it from probe_commands.cpp.
// Without that include the definition would stay private to its file and the join would fail to
// link. The array bound is left open, so a table can grow without a change here.
extern const ProbeCommand kBasicsCommands[];
// The number of entries, not of bytes, and without any terminator. It has to travel beside the
// array because the type declared above is incomplete outside the defining file: sizeof cannot be
// applied to it there, and a range-based for loop cannot walk it. The defining file, which sees
// the full initialiser, works the count out.
extern const std::size_t kBasicsCommandsCount;
extern const ProbeCommand kProjectCommands[];
extern const std::size_t kProjectCommandsCount;
// Defined in probe_commands_alignment.cpp with 38 entries, among them the image-list, raster-grid
// and lsp-dump checks beside the adjuster and estimator ones.
extern const ProbeCommand kAlignmentCommands[];
extern const std::size_t kAlignmentCommandsCount;
extern const ProbeCommand kMvsCommands[];
extern const std::size_t kMvsCommandsCount;
extern const ProbeCommand kStagesCommands[];
extern const std::size_t kStagesCommandsCount;
extern const ProbeCommand kOnlineCommands[];
extern const std::size_t kOnlineCommandsCount;
extern const ProbeCommand kModelsCommands[];
extern const std::size_t kModelsCommandsCount;
extern const ProbeCommand kModelImportCommands[];
extern const std::size_t kModelImportCommandsCount;
extern const ProbeCommand kTexturingCommands[];
extern const std::size_t kTexturingCommandsCount;
extern const ProbeCommand kOrthoCalcCommands[];
extern const std::size_t kOrthoCalcCommandsCount;
extern const ProbeCommand kModelTasksCommands[];
extern const std::size_t kModelTasksCommandsCount;
extern const ProbeCommand kTextureRecordsCommands[];
extern const std::size_t kTextureRecordsCommandsCount;
extern const ProbeCommand kTextureColoursCommands[];
extern const std::size_t kTextureColoursCommandsCount;
extern const ProbeCommand kControlPointsCommands[];
extern const std::size_t kControlPointsCommandsCount;
extern const ProbeCommand kTexSetupCommands[];
extern const std::size_t kTexSetupCommandsCount;
extern const ProbeCommand kOrthoExportCommands[];
extern const std::size_t kOrthoExportCommandsCount;
extern const ProbeCommand kSettingsFilesCommands[];
extern const std::size_t kSettingsFilesCommandsCount;
extern const ProbeCommand kOrthoTasksCommands[];
extern const std::size_t kOrthoTasksCommandsCount;
extern const ProbeCommand kCameraImportCommands[];
extern const std::size_t kCameraImportCommandsCount;
extern const ProbeCommand kLaserScanCommands[];
extern const std::size_t kLaserScanCommandsCount;
extern const ProbeCommand kExportTemplateCommands[];
extern const std::size_t kExportTemplateCommandsCount;
extern const ProbeCommand kRigCommands[];
extern const std::size_t kRigCommandsCount;
extern const ProbeCommand kTextImportCommands[];
extern const std::size_t kTextImportCommandsCount;
extern const ProbeCommand kTexPerCameraCommands[];
extern const std::size_t kTexPerCameraCommandsCount;
extern const ProbeCommand kMarkersCommands[];
extern const std::size_t kMarkersCommandsCount;
extern const ProbeCommand kRenderCommands[];
extern const std::size_t kRenderCommandsCount;
extern const ProbeCommand kXmpRigCommands[];
extern const std::size_t kXmpRigCommandsCount;
extern const ProbeCommand kOrthoMeasureCommands[];
extern const std::size_t kOrthoMeasureCommandsCount;
extern const ProbeCommand kReportCommands[];
extern const std::size_t kReportCommandsCount;
extern const ProbeCommand kTextureModelCommands[];
extern const std::size_t kTextureModelCommandsCount;
extern const ProbeCommand kUploadCommands[];
extern const std::size_t kUploadCommandsCount;
extern const ProbeCommand kProjectTextureCommands[];
extern const std::size_t kProjectTextureCommandsCount;
// A new table needs three things: its pair of declarations here, the two definitions in a source
// file that includes this header, and a row in probeCommands(). Leaving out the row gives no
// compile error; the subcommands of that table are then simply absent from the joined list.
extern const ProbeCommand kModelFitCommands[];
extern const std::size_t kModelFitCommandsCount;

} // namespace vmprobe
