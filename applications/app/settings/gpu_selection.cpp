/*
 * Turns the saved bit mask of GPU devices into one boolean per list position, and the booleans
 * back into a mask. Position and device number can differ: the values are keyed by position, while
 * the devices array beside them says which bit each position stands for, so both must stay
 * together until saving.
 */
#include "applications/app/settings/gpu_selection.h"

#include "applications/mvs/gpu/gpu_devices.h"

#include <string>

namespace vm {

std::u16string gpuChoiceKey(std::uint32_t position)
{
    const std::string digits = std::to_string(position);
    std::u16string key = u"gpuId";
    key.append(digits.begin(), digits.end());
    return key;
}

HRESULT buildGpuDeviceChoice(IPropertySet* settings, GpuDeviceChoice& out)
{
    out.count = 0;
    out.values = Holder<IPropertySet>();
    std::uint32_t devices[kGpuListMaximum] = {};
    std::uint32_t count = 0;
    VM_RETURN_IF_FAILED(listGpuDevicesForDisplay(devices, &count));
    if (count > kGpuListMaximum)
        return E_INVALIDARG;
    Holder<IPropertySet> values;
    VM_RETURN_IF_FAILED(createPropertySet(values.put()));
    if (count == 0) {
        out.values = values;
        return S_FALSE;
    }
    const std::uint32_t mask = settings ? settings->GetUInt32(kSelectedGpuDevicesSetting, kAllGpuDevices)
                                        : kAllGpuDevices;
    for (std::uint32_t i = 0; i < count; ++i) {
        // A shift by 32 or more is undefined, hence the range test first. With devices {2, 0} and
        // mask 4, position 0 is ticked and position 1 is not.
        const bool ticked = devices[i] < 32 && ((mask >> devices[i]) & 1u) != 0;
        VM_RETURN_IF_FAILED(values->SetBool(gpuChoiceKey(i).c_str(), ticked ? 1 : 0));
        out.devices[i] = devices[i];
    }
    // Set last, so that a failure above leaves the count at 0.
    out.count = count;
    out.values = values;
    return S_OK;
}

HRESULT saveGpuDeviceChoice(const GpuDeviceChoice& choice, IPropertySet* settings)
{
    if (!settings || !choice.values || choice.count > kGpuListMaximum)
        return E_INVALIDARG;
    std::uint32_t mask = 0;
    for (std::uint32_t i = 0; i < choice.count; ++i)
        if (choice.values->GetBool(gpuChoiceKey(i).c_str(), true))
            mask |= 1u << (choice.devices[i] & 31u);
    return settings->SetUInt32(kSelectedGpuDevicesSetting, mask);
}

} // namespace vm
