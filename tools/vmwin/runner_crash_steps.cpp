// The fault step: a crash in vmwin's own code, for the crash handler and
// the report offered at the next start.
#include "tools/vmwin/runner.h"

namespace vm::vmwin {

namespace {

[[gnu::noinline]] void writeThroughNull()
{
    volatile int* volatile target = nullptr;
    *target = 1;
}

} // namespace

bool Runner::fault(const std::vector<std::string>&, std::string& reason)
{
    writeThroughNull();
    reason = "the fault did not end the run";
    return false;
}

} // namespace vm::vmwin
