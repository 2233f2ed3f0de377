#include "tools/vmprobe/probe_command_tables.h"

#include <vector>

namespace vmprobe {

const ProbeCommand* probeCommands()
{
    static const std::vector<ProbeCommand> commands = [] {
        const struct {
            const ProbeCommand* entries;
            std::size_t count;
        } tables[] = {
            {kBasicsCommands, kBasicsCommandsCount},       {kProjectCommands, kProjectCommandsCount},
            {kAlignmentCommands, kAlignmentCommandsCount}, {kMvsCommands, kMvsCommandsCount},
            {kStagesCommands, kStagesCommandsCount},       {kOnlineCommands, kOnlineCommandsCount},
            {kModelsCommands, kModelsCommandsCount},       {kModelImportCommands, kModelImportCommandsCount},
            {kTexturingCommands, kTexturingCommandsCount}, {kControlPointsCommands, kControlPointsCommandsCount},
        };
        std::vector<ProbeCommand> all;
        for (const auto& table : tables)
            all.insert(all.end(), table.entries, table.entries + table.count);
        all.push_back({nullptr, nullptr, nullptr});
        return all;
    }();
    return commands.data();
}

} // namespace vmprobe
