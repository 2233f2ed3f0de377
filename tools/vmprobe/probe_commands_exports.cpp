// Export descriptor files, template exports and matrix coordinate systems.
#include "tools/vmprobe/probe_command_tables.h"

namespace vmprobe {

// Binds two commands, one that lists or runs the formats of an export descriptor and one that
// sends a point through a matrix coordinate system, to their help and handlers. The handlers are
// only declared here and are defined in another translation unit, so the table is what connects a
// command name to them. The two commands share no state.
int runDescriptorExport(int argc, char** argv);
// Parameters and namespace have to match the definition. In C++ a declaration with other
// parameters names a different overload, which shows up only as an unresolved symbol at link time.
int runMatrixCs(int argc, char** argv);

// matrix-cs takes 19 numbers, 16 for the matrix and 3 for the point, and in row order M07 is row
// 1, column 3 counted from 0. Both output lines start from the same input point: with the diagonal
// 2 2 2 1 and the point 1 0 0, common is 0.5 0 0 and back is 2 0 0. Seventeen significant digits
// are enough to read a double back unchanged.
const ProbeCommand kExportTemplateCommands[] = {
    {"descriptor-export",
     "usage: vmprobe descriptor-export --descriptor FILE --root NAME (--formats | --format DESC --out PATH)\n"
     "       [--settings CONFIG.xml]\n"
     "Reads the export descriptor FILE with root element NAME. --formats prints \"format I DESC writer W\n"
     "mask M flags b0 ... b5\" per format; --format runs a template export with the base functions (and,\n"
     "with --settings, the settings functions over that Configuration file) on the format named DESC\n"
     "into PATH, printing \"euler FORMAT ORDER\", \"attachments PATH\" when a folder was made. Both end\n"
     "with \"result 0xCODE\".\n",
     runDescriptorExport},
    {"matrix-cs",
     "usage: vmprobe matrix-cs M00 ... M15 X Y Z\n"
     "Makes a matrix coordinate system of the row-order matrix M and prints \"common X Y Z\" (the point\n"
     "through M^-1) and \"back X Y Z\" (the point through M), %.17g, or \"error 0xCODE\".\n",
     runMatrixCs},
};
// Taken from the array itself, so the count cannot drift from the rows when a command is added or
// removed.
const std::size_t kExportTemplateCommandsCount = sizeof kExportTemplateCommands / sizeof kExportTemplateCommands[0];

} // namespace vmprobe
