// Two small exports of settings and texts: a settings group written as a
// Configuration file (the form every keyword with a settings-file argument
// reads), and the table of the program's string resources that translators
// fill in. Both write a temporary file beside the target and move it over.
#pragma once

#include "applications/app/settings/configuration_file.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/tasks/task.h"

#include <string>

namespace vm {

// The path of a settings export: folder and name joined, ".xml" appended
// unless the name's extension is exactly ".xml".
std::u16string configurationExportPath(const char16_t* folder, const char16_t* fileName);

// A task that writes `settings` (kept with a reference) as a Configuration
// file at the path above; each value is written as its own text, or through
// `converter` when given (it must outlive the task). E_INVALIDARG without
// a file name or settings.
HRESULT createConfigurationExportTask(const char16_t* folder, const char16_t* fileName, IPropertySet* settings,
                                      ConfigurationValueConverter* converter, ITask** out);

// Writes the localisation table: "<Localization>", the string table
// "global" with every non-blank string resource by id (texts escaped,
// UTF-8), and the "ribbon" table (empty in a program without a ribbon).
HRESULT exportLocalizationTable(const char16_t* path);

} // namespace vm
