// What the file system tells about one entry (links followed), and the
// local civil time now: the two things a folder walk and an archive writer
// need besides the folder listings of file_system.h.
#pragma once

#include "platform/hresult.h"
#include "platform/system_time.h"

#include <cstdint>

namespace vm {

struct FileStatus {
    std::uint64_t size = 0;
    bool isFolder = false;
    // 100-nanosecond ticks since 1601-01-01 UTC. The file system keeps no
    // creation time here, so `creation` is the last status change.
    std::uint64_t creation = 0;
    std::uint64_t lastAccess = 0;
    std::uint64_t lastWrite = 0;
};

// The entry at `path` (UTF-16); the file-system error when it cannot be
// examined.
HRESULT getFileStatus(const char16_t* path, FileStatus* out);

// The local time now (the process's time zone, TZ included), seconds
// precision; false when the clock or the conversion fails.
bool localTimeNow(SYSTEMTIME* out);

} // namespace vm
