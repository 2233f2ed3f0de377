// The device table of VELDMARK_CUDA_DEVICES: whatever the text, parsing
// ends, an accepted table keeps its limits and installs, and each device's
// properties read back as parsed.
#include "platform/cuda/cuda_runtime.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace vm::cuda;
    const std::string text(reinterpret_cast<const char*>(data), size);
    std::vector<DeviceDescription> table;
    if (!parseDeviceTable(text.c_str(), &table)) {
        if (!table.empty())
            std::abort();
        return 0;
    }
    if (table.size() > kMaxDevices)
        std::abort();
    for (const DeviceDescription& d : table)
        if (d.name.empty() || d.name.size() > 255 || d.name.find_first_of(":,") != std::string::npos)
            std::abort();
    setDeviceTable(table);
    int count = -1;
    const Error e = getDeviceCount(&count);
    if (count != static_cast<int>(table.size()) || (e != kSuccess) != table.empty())
        std::abort();
    for (int i = 0; i < count; ++i) {
        DeviceProperties p;
        if (getDeviceProperties(&p, i) != kSuccess || p.major != table[i].major || p.minor != table[i].minor ||
            p.totalGlobalMemory != table[i].totalBytes)
            std::abort();
        // A name with a zero byte reads back cut at it, as 8-bit text does.
        if (std::strncmp(p.name, table[i].name.c_str(), 255) != 0)
            std::abort();
    }
    return 0;
}
