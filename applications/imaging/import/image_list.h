// Image list files (".imagelist"): one image path per line, read as a text
// list (applications/core/text/text_list.h). A line is an absolute path
// when it starts with "/" or with two backslashes, or when its second
// character is ':' and its third '\' or '/'; any other line is relative to
// the list's folder (the list path up to and including its last '\' or
// '/', empty when it has none), joined as it stands. Every '\' of a line
// becomes '/' when the path is formed.
//
// The same rules serve every reader of lists: adding images, selecting
// inputs, and whatever else names images by list.
#pragma once

#include "applications/core/base/string_object.h"

namespace vm {

bool isAbsoluteImageListLine(const char16_t* line);

// The path a list line names. E_INVALIDARG for a null list path or line;
// E_OUTOFMEMORY leaves `out` unchanged.
HRESULT formImageListPath(const char16_t* listPath, const char16_t* line, StringHolder& out);

} // namespace vm
