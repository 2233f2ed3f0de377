// Paths of project data files. Every path a project context keeps is
// normalised first: "/" and "\" both separate, the separator kept is "\",
// empty and "." parts are dropped and ".." takes back the part before it.
// A path that still climbs out of its start after that (a relative path
// beginning with "..") keeps its ".." parts, so it can never pass as
// inside a folder.
//
// "Inside a folder" is the folder's normalised text followed by a
// separator: a plain prefix test would take 'F\P2\x.dat' as inside 'F\P'.
#pragma once

#include "applications/core/base/string_object.h"

namespace vm {

// E_INVALIDARG for a null path.
HRESULT normalizeDataPath(const char16_t* path, StringHolder& out);
// Both normalised. False for the folder itself and for any path with a
// ".." part.
bool isInsideFolder(const char16_t* folder, const char16_t* path);
// isInsideFolder, and on disk too: the folder holding `path`, with links
// resolved, is `folder` (links resolved) or lies below it. False when
// either cannot be resolved. Both normalised.
bool isInsideFolderOnDisk(const char16_t* folder, const char16_t* path);
// A name that stays below the folder it is joined to: not empty, not
// absolute (no leading separator, no drive), no ".." part.
bool isPlainRelativeName(const char16_t* name);

} // namespace vm
