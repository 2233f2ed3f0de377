// The version service's reply over arbitrary bytes: a result of 0, 1 or a
// failure, and an installer name only of the accepted form.
#include "applications/app/update/update_check.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string reply(reinterpret_cast<const char*>(data), size);
    for (const bool wantName : {true, false}) {
        std::string name;
        std::int32_t kind = 0;
        const HRESULT hr = vm::parseVersionReply(reply.c_str(), wantName, &name, &kind);
        if (hr != 0 && hr != 1 && SUCCEEDED(hr))
            std::abort();
        if (!name.empty() && (!wantName || !vm::isInstallerNameAcceptable(name)))
            std::abort();
    }
    return 0;
}
