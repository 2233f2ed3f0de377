// The camera-file reader of `vmprobe project` and `camera-source` on
// arbitrary text: it either refuses or hands back 26 finite numbers ending
// in a positive whole image size.
#include "tools/vmprobe/probe_camera_file.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    double numbers[vmprobe::kCameraNumbers];
    if (!vmprobe::parseCameraFile("fuzz", "input", text, numbers))
        return 0;
    for (double v : numbers)
        if (!std::isfinite(v))
            std::abort();
    if (!(numbers[24] >= 1 && numbers[25] >= 1 && numbers[24] == std::floor(numbers[24])))
        std::abort();
    return 0;
}
