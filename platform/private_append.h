// Appending lines to a file in a shared folder (the temporary folder) that
// only this user's process may write: the name could be planted there by
// someone else as a link or as their own file.
#pragma once

#include "platform/hresult.h"

#include <cstddef>

namespace vm {

// Opens `path` (UTF-8) for appending without following a final symbolic
// link, creating it with mode 0600, and writes `bytes` with one write.
// Refused (E_ACCESSDENIED, nothing written) unless the opened file is a
// regular file of the effective user with exactly one link. The open
// failure's errno mapping otherwise (a planted symbolic link fails here);
// E_FAIL for a short write.
HRESULT appendToPrivateFile(const char* path, const void* bytes, std::size_t size);

// Removes `path` (UTF-8) when it exists, whatever it is but a folder: a
// link is removed, never its target. S_OK also when there was nothing.
HRESULT removePrivateFile(const char* path);

} // namespace vm
