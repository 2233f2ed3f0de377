// Appending lines to a file in a shared folder (the temporary folder) that
// only this user's process may write: the name could be planted there by
// someone else as a link or as their own file.
#pragma once

#include "platform/hresult.h"

#include <cstddef>
#include <string>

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

// Creates the folder `path` (UTF-8, trailing '/' allowed; its parent must
// exist) with mode 0700, or accepts one that exists as a real folder (not a
// link) of the effective user closed to group and others. E_ACCESSDENIED
// for any other existing entry; the creation failure's errno mapping
// otherwise.
HRESULT createPrivateFolder(const char* path);

// Writes `bytes` as the whole content of `name` inside the folder `folder`
// (UTF-8), which must pass the checks of createPrivateFolder when opened
// without following a link (E_ACCESSDENIED otherwise): a new temporary file
// (exclusive, not following links, mode 0600) is written, flushed and
// renamed over `name`. E_INVALIDARG for a name that is empty, "." or "..",
// or that holds '/'; E_FAIL for a short write.
HRESULT writePrivateFileReplacing(const char* folder, const char* name, const void* bytes, std::size_t size);

// Makes a new folder of this run, mode 0700, in the temporary folder
// ($TMPDIR, else /tmp) named `prefix` and six random characters; `path`
// receives it. The creation failure's errno mapping.
HRESULT createPrivateRunFolder(const char* prefix, std::string* path);

// Creates `path` (UTF-8) for writing, exclusively (an existing name or a
// planted link fails with the errno mapping) with mode 0600; *file
// receives the descriptor, which the caller closes with closeFile.
HRESULT createPrivateFile(const char* path, int* file);

} // namespace vm
