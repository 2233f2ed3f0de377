// The crash handler and its minidump writer. A fatal signal (SIGSEGV,
// SIGBUS, SIGILL, SIGFPE, SIGABRT) or a C++ exception that nobody catches
// (std::terminate, which aborts) writes a dump of the faulting thread in the
// public minidump format and ends the process with _exit(3):
//
//   header "MDMP", version 0xA793, a directory of four streams:
//   SystemInfo (7)  processor architecture, count and the system's version
//   ThreadList (3)  the faulting thread: its context and up to 64 KiB of its
//                   stack from the stack pointer on, clipped to the stack's
//                   mapping
//   Exception (6)   thread id, the signal number as the code, si_code as the
//                   flags, the instruction pointer as the address; for
//                   SIGSEGV and SIGBUS two parameters: 1 for a write (else
//                   0) and the data address
//   ModuleList (4)  one module per file mapped into the process (from
//                   /proc/self/maps), from its lowest to its highest mapping,
//                   named in UTF-16, with empty version records
//
// Everything the handler needs is prepared when it is installed or when the
// target changes; inside the handler only async-signal-safe calls on static
// buffers run (open, read, write, close, clock_gettime, _exit): no
// allocation, no stdio, no locale, no locks. A fault inside the handler ends
// the process at once; a second thread that faults meanwhile waits for the
// first to end it. The dump file is created with O_CREAT | O_EXCL |
// O_NOFOLLOW and mode 0600, so a planted file or link is never written.
#pragma once

#include "platform/hresult.h"

#include <csignal>
#include <cstddef>
#include <cstdint>

namespace vm {

// How the time of the crash (UTC) enters the dump's name.
enum class CrashNameTime : std::uint8_t {
    DayAndSecond, // "D_S": D = (year - 2000) * 365 + month * 31 + day, S = the second of the day
    DateAndTime, // "YYYYMMDD-HHMMSS"
};

// The longest folder, prefix, suffix and message the handler keeps (bytes,
// with the terminating zero).
inline constexpr std::size_t kCrashFolderCapacity = 4096;
inline constexpr std::size_t kCrashAffixCapacity = 512;
inline constexpr std::size_t kCrashMessageCapacity = 1024;

// Where a dump goes: folder + prefix + time + suffix, all UTF-8. `folder`
// ends in '/'. With `announce` the handler writes its message to standard
// error; without it the handler prints nothing.
struct CrashDumpTarget {
    const char* folder = "";
    const char* prefix = "";
    CrashNameTime time = CrashNameTime::DayAndSecond;
    const char* suffix = "";
    bool announce = true;
};

// The messages of an announcing target: "%s" stands for the dump's path,
// "%d" for the system's error number.
struct CrashMessages {
    const char* saved = ""; // the dump was written
    const char* notCreated = ""; // the file could not be created
    const char* notWritten = ""; // writing the dump failed
};

// A civil UTC time.
struct CrashTime {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// The UTC time of seconds since 1970-01-01 (the proleptic Gregorian
// calendar; no allocation, usable in the handler).
CrashTime crashTimeFromUnixSeconds(std::int64_t seconds);

// Writes folder + prefix + time + suffix with a terminating zero into
// `out`; false (and an empty text) when it does not fit `capacity`.
bool formatCrashDumpPath(char* out, std::size_t capacity, const CrashDumpTarget& target, const CrashTime& time);

// Installs the handler for the fatal signals and std::terminate and an
// alternate signal stack for the calling thread; the messages are copied.
// E_INVALIDARG for a message longer than kCrashMessageCapacity, the
// system's error when a handler cannot be installed. Installing again only
// replaces the messages.
HRESULT installCrashHandler(const CrashMessages& messages);

// Copies the target the handler uses from now on. E_INVALIDARG for a null
// text or one longer than its capacity (the previous target stays); may be
// called from any thread, also while another thread faults.
HRESULT setCrashDumpTarget(const CrashDumpTarget& target);

// Writes a dump of the calling thread for `signalNumber` with the signal's
// information and context into `fd` (at its current position). 0, or the
// system's error number of the first failing write. Used by the handler; a
// test may call it with a context of getcontext().
int writeMinidump(int fd, int signalNumber, const siginfo_t* info, const ucontext_t* context);

// An alternate signal stack for the calling thread while the object lives,
// when the crash handler is installed (else nothing): the handler then runs
// also when the thread's own stack has overflowed. Every thread the program
// starts holds one around its work; the previous alternate stack comes back
// at the end.
class ThreadSignalStack {
public:
    ThreadSignalStack();
    ~ThreadSignalStack();
    ThreadSignalStack(const ThreadSignalStack&) = delete;
    ThreadSignalStack& operator=(const ThreadSignalStack&) = delete;

private:
    void* memory_ = nullptr;
    std::size_t size_ = 0;
    stack_t previous_{};
};

} // namespace vm
