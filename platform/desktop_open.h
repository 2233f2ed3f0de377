// Starting other programs, and "open with the desktop": handing a file,
// folder or address to the desktop's default handler (xdg-open). Programs
// are always started from an argument vector; no text ever goes through a
// shell, so names with blanks, quotes or semicolons are just names.
#pragma once

#include "platform/hresult.h"

#include <string>
#include <string_view>

namespace vm {

// Starts argv[0] (searched on PATH when it has no slash) with the
// null-terminated argument vector `argv`, in `workingDirectory` when not
// null. Does not wait: the child is reaped in the background. A missing
// program gives HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND); other failures
// their errno mapping; E_INVALIDARG for an empty vector.
HRESULT spawnDetachedProcess(const char* const* argv, const char* workingDirectory);

// The verbs the system asks the desktop for.
enum class DesktopVerb { Open = 0, Edit = 1, Explore = 2 };

// Opens `target` (UTF-8) with the desktop's handler. With a non-empty
// `arguments` text the target is a program and is started with those
// arguments instead, split by splitCommandLine (command_line_split.h). E_INVALIDARG for a null or empty target.
// Every verb maps to the handler's one action.
HRESULT openWithDesktop(DesktopVerb verb, const char* target, const char* arguments, const char* workingDirectory);

// The address the desktop's handler opens a local file by: "file://" and
// the UTF-8 path with every byte outside the letters, digits,
// "-._~!$&'()*+,;=:@/[]" percent-encoded in upper-case hexadecimal, so
// "#", "%", "?" and blanks stay part of the name. A path that does not
// start with one '/' (relative, or "//host/...") follows "file:" alone;
// an empty path gives an empty text.
std::string localFileUrl(std::string_view path);

// Whether `name` is a program that can be started: with a slash, a
// regular file the caller may execute; without one, such a file in a folder
// of PATH.
bool isExecutableProgram(const char* name);

namespace testing {
// Replaces the process start of `openWithDesktop` (null restores it), so
// tests can see the argument vector without starting anything.
using ProcessLauncher = HRESULT (*)(const char* const* argv, const char* workingDirectory);
void setProcessLauncher(ProcessLauncher launcher);
} // namespace testing

} // namespace vm
