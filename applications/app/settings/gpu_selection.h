// The user's choice of the CUDA devices the depth maps may use: the usable
// devices (at most 32, in display order) each with one boolean value under
// "gpuId<position>" in a value store, ticked when the device's bit is set in
// the "selectedCudaGpuDevices" mask (every device when absent). Saving
// writes a fresh mask of the ticked devices, so the bits of devices that are
// not listed end up cleared; no settings event is sent, the depth-map stage
// reads the mask when it next prepares its devices.
//
// Threads: the thread that shows the choice.
#pragma once

#include "applications/core/properties/property_set.h"

#include <cstdint>
#include <string>

namespace vm {

struct GpuDeviceChoice {
    std::uint32_t devices[32] = {};
    std::uint32_t count = 0;
    Holder<IPropertySet> values;
};

// The key of the list position: "gpuId0", "gpuId1", ...
std::u16string gpuChoiceKey(std::uint32_t position);

// The usable devices and their values from `settings` (may be null: every
// device ticked). The device list's failure unchanged (no device, none
// sufficient: nothing to choose, `out` empty); S_FALSE for an empty list;
// E_INVALIDARG for more than 32 devices.
HRESULT buildGpuDeviceChoice(IPropertySet* settings, GpuDeviceChoice& out);

// The mask of the ticked devices (a missing value counts as ticked) written
// to `settings` as "selectedCudaGpuDevices". E_INVALIDARG, nothing written,
// for a choice without its value store.
HRESULT saveGpuDeviceChoice(const GpuDeviceChoice& choice, IPropertySet* settings);

} // namespace vm
