// vmprobe crash: the program's crash handler installed as the program
// installs it, then a fault of the chosen kind in the probe's own code.
#include "applications/app/crash/crash_record.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace vmprobe {

namespace {

// The volatile qualifiers keep the compiler from seeing the null pointer and dropping the store;
// noinline gives the fault a frame of its own.
[[gnu::noinline]] void writeThroughNull()
{
    volatile int* volatile target = nullptr;
    *target = 1;
}

[[gnu::noinline]] int divideByZero()
{
    // Volatile operands force the division to happen at run time.
    volatile int zero = 0;
    volatile int one = 1;
    return one / zero;
}

// With no handler on the stack, the exception ends in std::terminate.
[[gnu::noinline]] void throwUncaught() { throw std::runtime_error("an exception nobody catches"); }

int usage()
{
    std::fputs("usage: vmprobe crash --fault segv|abort|throw|fpe [--silent DIR]\n", stderr);
    return 2;
}

} // namespace

int runCrash(int argc, char** argv)
{
    std::string fault;
    const char* silent = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--fault") == 0 && i + 1 < argc)
            fault = argv[++i];
        else if (std::strcmp(argv[i], "--silent") == 0 && i + 1 < argc)
            silent = argv[++i];
        else
            return usage();
    }
    // Also catches a missing --fault, which leaves the string empty.
    if (fault != "segv" && fault != "abort" && fault != "throw" && fault != "fpe")
        return usage();

    if (FAILED(vm::installProgramCrashHandler()) || FAILED(vm::setCrashVersion(vm::programCrashVersion()))) {
        std::fputs("vmprobe crash: the crash handler could not be installed\n", stderr);
        return 1;
    }
    // Must precede the fault, since nothing after it is expected to run.
    if (silent && FAILED(vm::setSilentCrashFolder(vm::utf8ToUtf16(silent).c_str()))) {
        std::fputs("vmprobe crash: the silent folder was refused\n", stderr);
        return 1;
    }
    // Text still buffered in stdout would be lost when the process dies.
    std::fflush(stdout);
    if (fault == "segv")
        writeThroughNull();
    else if (fault == "abort")
        std::abort();
    else if (fault == "throw")
        throwUncaught();
    else
        std::printf("%d\n", divideByZero());
    // Reached only if the chosen fault returned, which counts as failure.
    std::fputs("vmprobe crash: the fault did not end the probe\n", stderr);
    return 1;
}

} // namespace vmprobe
