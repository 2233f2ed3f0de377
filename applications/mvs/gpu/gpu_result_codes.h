// The result family of every GPU failure: a failed runtime call is
// 0x83330000 | its runtime error number, and the stage's own conditions are
// 0x83330FF0 to 0x83330FF5. Callers test the sign and pass codes up
// unchanged; the user texts come from the application's message table.
#pragma once

#include "platform/cuda/cuda_types.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

inline constexpr HRESULT kGpuRuntimeFailureBase = static_cast<HRESULT>(0x83330000u);
// Devices exist, none is sufficient.
inline constexpr HRESULT kGpuNoSufficientDevice = static_cast<HRESULT>(0x83330FF0u);
// No device can be counted.
inline constexpr HRESULT kGpuNoDevice = static_cast<HRESULT>(0x83330FF1u);
// Device allocations still live after a per-image pass.
inline constexpr HRESULT kGpuMemoryLeak = static_cast<HRESULT>(0x83330FF2u);
// A pending runtime error found by the error check, too many cameras for
// the constant tables, or a pitch that is no multiple of the element size.
inline constexpr HRESULT kGpuError = static_cast<HRESULT>(0x83330FF3u);
// The free-memory check before an allocation refused it.
inline constexpr HRESULT kGpuNotEnoughMemory = static_cast<HRESULT>(0x83330FF4u);
// A page-locked host allocation gave no memory.
inline constexpr HRESULT kGpuHostAllocationFailed = static_cast<HRESULT>(0x83330FF5u);

// S_OK for success, otherwise 0x83330000 | the runtime's number (low 16 bits).
inline HRESULT gpuRuntimeResult(cuda::Error error)
{
    if (error == cuda::kSuccess)
        return S_OK;
    return static_cast<HRESULT>(0x83330000u | (static_cast<std::uint32_t>(error) & 0xFFFFu));
}

} // namespace vm
