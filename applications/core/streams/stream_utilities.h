// Small stream and path helpers several subsystems share: a whole stream
// read into memory before parsing, the file-dialog name sanitiser, the
// file of the same name with another extension, and a suffix test.
#pragma once

#include "applications/core/base/string_object.h"
#include "platform/stream.h"

#include <cstdint>

namespace vm {

// A new memory stream holding the source's bytes (its size from a seek to
// the end, then copied from its start in 1,024,000-byte reads), positioned
// at 0. E_POINTER for a null out; a read or write failure is returned with
// the stream already in `out` (the caller releases it).
HRESULT copyStreamToMemory(IStream* source, IStream** out);

// A copy of the text with every space and every unit above U+007F replaced
// by "_"; true when anything was replaced.
bool sanitizeFileDialogName(const char16_t* text, StringHolder& holder);

// The path with its extension replaced by `extension` (with its dot) when
// that file exists, else the path itself. Only a "." after the last "/" or
// "\" starts the extension; a name without one gets the extension
// appended. An empty extension gives the path.
HRESULT findSiblingWithExtension(const char16_t* extension, const char16_t* path, StringHolder& holder);

// Whether the text ends with the suffix (case-sensitive). A null suffix
// always does; a null text does not (given a suffix).
bool endsWith(const char16_t* text, const char16_t* suffix);

} // namespace vm
