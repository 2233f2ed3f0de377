// `vmprobe gpu-devices`: the device report, list, selection, availability
// and reset of the GPU stage over the device table of the environment.
#include "applications/mvs/gpu/gpu_devices.h"
#include "platform/cuda/cuda_runtime.h"
#include "platform/wide_text.h"
#include "tools/vmprobe/probe_command.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace vmprobe {
namespace {

int usageError(const char* message)
{
    std::fprintf(stderr, "vmprobe gpu-devices: %s\n", message);
    return 2;
}

// Decimal or 0x-prefixed hexadecimal, 32 bits.
bool parseMask(const char* text, std::uint32_t* mask)
{
    // An empty string must be refused here, because strtoull would leave end on its terminator and
    // the text would pass as 0. strtoull also accepts a minus sign and wraps the negated value, so
    // signs are refused before the call.
    if (!text || !*text || *text == '-' || *text == '+' || *text == ' ')
        return false;
    errno = 0;
    char* end = nullptr;
    // Base 0 takes the base from the prefix: 0x10 gives 16, 10 gives 10, and 010 gives 8.
    const unsigned long long value = std::strtoull(text, &end, 0);
    if (errno != 0 || *end != '\0' || value > 0xFFFFFFFFull)
        return false;
    *mask = static_cast<std::uint32_t>(value);
    return true;
}

} // namespace

int runGpuDevices(int argc, char** argv)
{
    std::uint32_t mask = vm::kAllGpuDevices;
    for (int i = 1; i < argc; ++i) {
        // A --mask with no value after it fails this test and ends as an unknown argument.
        if (std::strcmp(argv[i], "--mask") == 0 && i + 1 < argc) {
            if (!parseMask(argv[++i], &mask))
                return usageError("--mask takes a 32-bit number");
        } else {
            return usageError("unknown argument");
        }
    }
    // The parsed table is dropped. This pass only checks the variable, so that a malformed value
    // ends as a usage error with exit code 2 before the devices are enumerated.
    if (const char* spec = std::getenv("VELDMARK_CUDA_DEVICES")) {
        std::vector<vm::cuda::DeviceDescription> table;
        if (!vm::cuda::parseDeviceTable(spec, &table))
            return usageError("VELDMARK_CUDA_DEVICES is malformed");
    }

    vm::CudaDeviceReport report;
    std::uint32_t devices[vm::kGpuListMaximum];
    std::uint32_t count = 0;
    vm::enumerateCudaDevices(&report, devices, &count, vm::kGpuListMaximum);
    std::fputs(vm::utf16ToUtf8(report.text).c_str(), stdout);
    std::printf("status %d usable %u list", report.status, unsigned(report.usable));
    for (std::uint32_t i = 0; i < count; ++i)
        std::printf(" %u", devices[i]);
    std::printf("\n");

    vm::GrowableArray<std::uint32_t> selected;
    // From here on an HRESULT is printed as part of the report and does not stop the run, so a
    // failed selection still leads to the availability and reset lines and to exit code 0.
    const HRESULT selection = vm::selectGpuDevices(mask, &selected);
    std::printf("select 0x%08X", static_cast<unsigned>(selection));
    for (std::uint32_t d : selected)
        std::printf(" %u", d);
    std::printf("\n");

    std::int32_t mb = 0, major = 0, minor = 0;
    std::printf("availability 0x%08X\n", static_cast<unsigned>(vm::queryGpuAvailability(&mb, &major, &minor)));
    std::printf("reset 0x%08X\n", static_cast<unsigned>(vm::resetGpuDevices()));
    return 0;
}

} // namespace vmprobe
