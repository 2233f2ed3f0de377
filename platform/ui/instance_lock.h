// The lock that keeps one window per settings tree: an advisory lock on
// "<user settings>/../Veldmark.lock" (beside the settings hive,
// $XDG_CONFIG_HOME/Orvanta/Veldmark.lock), made with mode 0600. The lock
// belongs to the open file, so a process that dies leaves none behind;
// other users and other settings trees have files of their own and are
// never blocked.
#pragma once

#include "platform/hresult.h"

#include <string>

namespace vm {

class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // S_OK when this process now holds the lock of `path` (the folders
    // are made), S_FALSE when another holder has it, else the file's error.
    HRESULT acquire(const std::string& path);
    void release();
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Where the window's lock lives for the current user settings.
std::string instanceLockPath();

} // namespace vm
