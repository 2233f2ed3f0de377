// The GPU device choice: keys by list position, ticks by device bit, and a
// save that writes a fresh mask of the listed devices only.
#include "applications/app/settings/gpu_selection.h"
#include "applications/mvs/gpu/gpu_devices.h"
#include "applications/mvs/gpu/gpu_result_codes.h"
#include "platform/cuda/cuda_runtime.h"

#include <gtest/gtest.h>

#include <vector>

namespace vm {
namespace {

cuda::DeviceDescription good(const char* name) { return {name, 7, 5, std::uint64_t(4) << 30}; }
cuda::DeviceDescription weak(const char* name) { return {name, 7, 5, std::uint64_t(200) << 20}; }

class GpuSelectionTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(S_OK, createPropertySet(settings_.put())); }
    void TearDown() override { cuda::restoreDefaultDeviceTable(); }
    Holder<IPropertySet> settings_;
};

TEST_F(GpuSelectionTest, EveryListedDeviceIsTickedWithoutASettingAndSavedAsItsBit)
{
    cuda::setDeviceTable({good("a"), good("b")});
    GpuDeviceChoice choice;
    ASSERT_EQ(S_OK, buildGpuDeviceChoice(settings_.get(), choice));
    ASSERT_EQ(2u, choice.count);
    EXPECT_TRUE(choice.values->GetBool(u"gpuId0", false));
    EXPECT_TRUE(choice.values->GetBool(u"gpuId1", false));
    ASSERT_EQ(S_OK, saveGpuDeviceChoice(choice, settings_.get()));
    EXPECT_EQ(0x3u, settings_->GetUInt32(kSelectedGpuDevicesSetting, 0));

    ASSERT_EQ(S_OK, choice.values->SetBool(u"gpuId0", 0));
    ASSERT_EQ(S_OK, choice.values->SetBool(u"gpuId1", 0));
    ASSERT_EQ(S_OK, saveGpuDeviceChoice(choice, settings_.get()));
    EXPECT_EQ(0u, settings_->GetUInt32(kSelectedGpuDevicesSetting, 7));
}

TEST_F(GpuSelectionTest, KeysFollowTheListAndBitsTheDeviceIndex)
{
    // Device 1 is not usable, so it is not listed: positions 0, 1, 2 are
    // devices 0, 2, 3.
    cuda::setDeviceTable({good("a"), weak("b"), good("c"), good("d")});
    ASSERT_EQ(S_OK, settings_->SetUInt32(kSelectedGpuDevicesSetting, 0xFFFFFFF6u)); // device 0 and 3 off
    GpuDeviceChoice choice;
    ASSERT_EQ(S_OK, buildGpuDeviceChoice(settings_.get(), choice));
    ASSERT_EQ(3u, choice.count);
    EXPECT_EQ(2u, choice.devices[1]);
    EXPECT_FALSE(choice.values->GetBool(u"gpuId0", true));
    EXPECT_TRUE(choice.values->GetBool(u"gpuId1", false));
    EXPECT_FALSE(choice.values->GetBool(u"gpuId2", true));
    ASSERT_EQ(S_OK, choice.values->SetBool(u"gpuId2", 1));
    ASSERT_EQ(S_OK, saveGpuDeviceChoice(choice, settings_.get()));
    // Devices 2 and 3; bit 1 and every unlisted bit cleared.
    EXPECT_EQ(0xCu, settings_->GetUInt32(kSelectedGpuDevicesSetting, 0));
}

TEST_F(GpuSelectionTest, NoUsableDeviceLeavesNothingToChoose)
{
    cuda::setDeviceTable({weak("a")});
    GpuDeviceChoice choice;
    EXPECT_EQ(kGpuNoSufficientDevice, buildGpuDeviceChoice(settings_.get(), choice));
    EXPECT_EQ(0u, choice.count);
    cuda::setDeviceTable({});
    EXPECT_EQ(kGpuNoDevice, buildGpuDeviceChoice(settings_.get(), choice));
    EXPECT_EQ(0u, choice.count);
    // Nothing listed: a save is refused rather than writing an empty mask.
    EXPECT_EQ(E_INVALIDARG, saveGpuDeviceChoice(choice, settings_.get()));
    EXPECT_EQ(7u, settings_->GetUInt32(kSelectedGpuDevicesSetting, 7));
}

} // namespace
} // namespace vm
