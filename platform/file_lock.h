// An advisory lock on one file, made with mode 0600 together with the
// folders above it. The lock belongs to the open file, so a process that
// dies leaves none behind. Two holders in one process exclude each other as
// two processes do.
#pragma once

#include "platform/hresult.h"

#include <string>

namespace vm {

class FileLock {
public:
    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // S_OK when this holder now has the lock of `path` (the folders are
    // made), S_FALSE when another holder has it, else the file's error.
    HRESULT acquire(const std::string& path);
    void release();
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

} // namespace vm
