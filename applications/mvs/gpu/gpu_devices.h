// Which GPU devices the program may use: enumeration with the device
// requirement, the user's selection by mask, the availability check and the
// reset of every usable device before a GPU job.
//
// A device is sufficient with compute capability major >= 2, minor >= 0 and
// at least 1000 MB, where MB is trunc(total bytes · 2^-20). The operations
// change the calling thread's current device and are called from the job
// thread before GPU workers start, or from the settings panel; a reset
// while workers run would destroy their allocations. A query that fails
// answers its failure and leaves no last error on the calling thread for a
// later check to find; a successful one leaves the last error as it was.
#pragma once

#include "applications/core/containers/growable_array.h"
#include "platform/hresult.h"

#include <cstdint>

namespace vm {

// The setting that holds the user's device mask (bit d = device d) and its
// default, every device.
inline constexpr const char16_t* kSelectedGpuDevicesSetting = u"selectedCudaGpuDevices";
inline constexpr std::uint32_t kAllGpuDevices = 0xFFFFFFFFu;

// The requirement `queryGpuAvailability` reports.
inline constexpr std::int32_t kMinimumGpuMemoryMb = 1000;
inline constexpr std::int32_t kMinimumGpuMajor = 2;
inline constexpr std::int32_t kMinimumGpuMinor = 0;

// Enumeration limits: the selection, display and availability operations
// list at most 32 devices, the resets 64.
inline constexpr std::uint32_t kGpuListMaximum = 32;
inline constexpr std::uint32_t kGpuResetMaximum = 64;

inline constexpr std::size_t kGpuReportTextUnits = 1000;

enum : std::int32_t {
    kGpuStatusUsable = 0,
    kGpuStatusNoDevice = 1,
    kGpuStatusNoneSufficient = 2,
};

struct CudaDeviceReport {
    // One line per device in device order, zero-terminated. A line that
    // would not fit whole is dropped and enumeration goes on.
    char16_t text[kGpuReportTextUnits];
    std::int32_t status;
    // 1 only with status 0.
    std::uint8_t usable;
};

// Fills the report, and `devices` (room for `maximum` numbers) with the
// sufficient devices among the first min(maximum, device count) numbers in
// ascending order. `count` is 0 unless the report is usable.
void enumerateCudaDevices(CudaDeviceReport* report, std::uint32_t* devices, std::uint32_t* count,
                          std::uint32_t maximum);

// kGpuNoDevice for status 1, kGpuNoSufficientDevice for status 2, else S_OK.
HRESULT gpuReportResult(const CudaDeviceReport& report);

// Enumeration with maximum 32 for the selection panel and the engine's
// start-up; `devices` holds room for 32.
HRESULT listGpuDevicesForDisplay(std::uint32_t* devices, std::uint32_t* count);

// The device's name (8-bit text) into `name` of `capacity` bytes (at most
// 1024 used); a failed property query answers its mapped code and leaves
// `name` untouched.
HRESULT getCudaDeviceName(int device, char* name, std::size_t capacity);

// The usable devices whose bit is set in `mask`, ascending; `list` is
// emptied first. An empty list with S_OK is possible. E_OUTOFMEMORY when the
// list cannot grow.
HRESULT selectGpuDevices(std::uint32_t mask, GrowableArray<std::uint32_t>* list);

// Writes the requirement (1000 MB, 2, 0) and answers the enumeration's
// result.
HRESULT queryGpuAvailability(std::int32_t* minimumMemoryMb, std::int32_t* minimumMajor,
                             std::int32_t* minimumMinor);

// Makes each usable device (maximum 64) current, zeroes its counters and
// resets it; the first failure ends it, devices already reset stay so.
HRESULT resetGpuDevices();

HRESULT setCudaDevice(int device);

// Zeroes the current device's counters and resets it.
HRESULT resetCurrentCudaDevice();

} // namespace vm
