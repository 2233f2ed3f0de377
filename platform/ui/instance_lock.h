// The lock that keeps one window per settings tree: a file lock on
// "<user settings>/../Veldmark.lock" (beside the settings hive,
// $XDG_CONFIG_HOME/Orvanta/Veldmark.lock). Other users and other settings
// trees have files of their own and are never blocked.
#pragma once

#include "platform/file_lock.h"

#include <string>

namespace vm {

using InstanceLock = FileLock;

// Where the window's lock lives for the current user settings.
std::string instanceLockPath();

} // namespace vm
