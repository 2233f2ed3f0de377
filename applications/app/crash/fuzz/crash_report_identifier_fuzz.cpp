// Feeds arbitrary bytes as a crash dump to the report identifier: it must
// answer S_OK or E_FAIL, never read outside the bytes, crash or hang, and an
// identifier it makes must give a file-part name of at most 259 characters
// ending in ".dmp".
#include "applications/app/crash/crash_report_identifier.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::u16string identifier;
    const HRESULT hr = vm::crashReportIdentifier(data, size, u"vmprogram", identifier);
    if (hr != S_OK && hr != E_FAIL)
        std::abort();
    if (hr == E_FAIL && !identifier.empty())
        std::abort();
    if (hr == S_OK) {
        const std::string name = vm::crashReportFileName(identifier, vm::crashReportKey(data, size));
        if (name.size() > 259 || name.size() < 4 || name.compare(name.size() - 4, 4, ".dmp") != 0)
            std::abort();
    }
    return 0;
}
