/*
 * Joins the separate subcommand tables into one contiguous list that ends in an entry of null
 * pointers. The first call to probeCommands() walks an array of table pointers and counts, copies
 * the entries into a vector, appends the terminator and keeps the result in a function-local
 * static. Later calls return a pointer to that same storage without building anything. Readers get
 * no length, so they have to stop at the null name.
 */
#include "tools/vmprobe/probe_command_tables.h"

#include <vector>

namespace vmprobe {

// The returned pointer is not null even if all tables were empty, since the terminator is still
// there. The static vector owns the storage, so callers must not free it, and it stays valid until
// static objects are destroyed at program exit.
const ProbeCommand* probeCommands()
{
    // A function-local static is initialised once, on the first call, and the language makes
    // concurrent first calls wait for that to finish. The lambda is called on the spot, which
    // allows the vector to be filled step by step and still be const afterwards. If an allocation
    // throws, the static counts as uninitialised and the next call tries again.
    static const std::vector<ProbeCommand> commands = [] {
        // The order of the rows decides the order of the joined list. Both halves of a row must
        // come from the same table: a count larger than its table would make the copy read past
        // the end, and a smaller one would drop the last entries.
        const struct {
            // The table's array converts to a pointer to its first entry here and loses its
            // length.
            const ProbeCommand* entries;
            // Counted in entries, because it is added to an entry pointer to form the end of the
            // range.
            std::size_t count;
        } tables[] = {
            // One table a line, so that a new table is a one-line addition.
            // clang-format off
            {kBasicsCommands, kBasicsCommandsCount},
            {kProjectCommands, kProjectCommandsCount},
            {kAlignmentCommands, kAlignmentCommandsCount},
            {kMvsCommands, kMvsCommandsCount},
            {kStagesCommands, kStagesCommandsCount},
            {kOnlineCommands, kOnlineCommandsCount},
            {kModelsCommands, kModelsCommandsCount},
            {kModelImportCommands, kModelImportCommandsCount},
            {kTexturingCommands, kTexturingCommandsCount},
            {kOrthoCalcCommands, kOrthoCalcCommandsCount},
            {kModelTasksCommands, kModelTasksCommandsCount},
            {kTextureRecordsCommands, kTextureRecordsCommandsCount},
            {kTextureColoursCommands, kTextureColoursCommandsCount},
            {kControlPointsCommands, kControlPointsCommandsCount},
            {kTexSetupCommands, kTexSetupCommandsCount},
            {kOrthoExportCommands, kOrthoExportCommandsCount},
            {kSettingsFilesCommands, kSettingsFilesCommandsCount},
            {kOrthoTasksCommands, kOrthoTasksCommandsCount},
            {kCameraImportCommands, kCameraImportCommandsCount},
            {kLaserScanCommands, kLaserScanCommandsCount},
            {kExportTemplateCommands, kExportTemplateCommandsCount},
            {kRigCommands, kRigCommandsCount},
            {kTextImportCommands, kTextImportCommandsCount},
            {kTexPerCameraCommands, kTexPerCameraCommandsCount},
            {kMarkersCommands, kMarkersCommandsCount},
            {kXmpRigCommands, kXmpRigCommandsCount},
            {kOrthoMeasureCommands, kOrthoMeasureCommandsCount},
            {kReportCommands, kReportCommandsCount},
            {kTextureModelCommands, kTextureModelCommandsCount},
            {kUploadCommands, kUploadCommandsCount},
            {kProjectTextureCommands, kProjectTextureCommandsCount},
            {kRenderCommands, kRenderCommandsCount},
            {kModelFitCommands, kModelFitCommandsCount},
            // clang-format on
        };
        std::vector<ProbeCommand> all;
        // Each insert goes to the current end, so the order within a table is kept. With tables of
        // 2 and 3 entries, the first fills positions 0 and 1 and the second positions 2 to 4. A
        // table with a count of 0 adds nothing.
        for (const auto& table : tables)
            all.insert(all.end(), table.entries, table.entries + table.count);
        // This has to come after the loop, as an earlier terminator would hide the entries behind
        // it. In the example of 2 and 3 entries it lands at position 5, so its position equals the
        // sum of the counts.
        all.push_back({nullptr, nullptr, nullptr});
        return all;
    }();
    // The vector is const and no longer grows, so its storage does not move and pointers from
    // earlier calls stay good.
    return commands.data();
}

} // namespace vmprobe
