// The camera file reader over arbitrary bytes: nothing crashes or hangs,
// and what it accepts is written, read back and written again to the same
// bytes.
#include "applications/render/scene/camera_file.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    vm::CameraFileContent content;
    std::string message;
    const HRESULT hr = vm::parseCameraFile(data, size, &content, &message);
    if (FAILED(hr)) {
        if (hr == vm::kCameraFileRefused && message.empty())
            std::abort();
        return 0;
    }
    std::string first;
    if (FAILED(vm::formatCameraFile(content, &first)))
        std::abort();
    vm::CameraFileContent again;
    if (FAILED(vm::parseCameraFile(first.data(), first.size(), &again, &message)))
        std::abort();
    std::string second;
    if (FAILED(vm::formatCameraFile(again, &second)) || second != first)
        std::abort();
    return 0;
}
