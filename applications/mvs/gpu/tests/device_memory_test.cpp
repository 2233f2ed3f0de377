/*
 * Checks the allocation records for device memory: how sizes are rounded, how live counts and
 * bytes follow each allocation and release, and what a refusal leaves behind. The fixture offers
 * two 1 GiB devices with device 0 current, and tests swap in other tables where size or index
 * matters. Results are compared on three levels: the record, the per-device counters and the
 * runtime's own count of live allocations. Shortage tests also install a notice recorder to read
 * the text that was raised.
 */
#include "applications/mvs/gpu/device_memory.h"

#include "applications/mvs/gpu/gpu_notice.h"
#include "applications/mvs/gpu/gpu_result_codes.h"
#include "applications/mvs/gpu/tests/gpu_test_support.h"

#include <string>

namespace vm {
namespace {

using testing::GpuTest;

// Leaves the stack below the caller full of ones, so that a value read
// without being set is a huge number rather than a lucky zero.
[[gnu::noinline]] void fillStackWithOnes()
{
    // Volatile keeps the compiler from dropping writes to an array that is never read.
    volatile unsigned char junk[64 * 1024];
    for (std::size_t i = 0; i < sizeof junk; ++i)
        junk[i] = 0xFF;
}

class DeviceMemory : public GpuTest {
protected:
    void SetUp() override { useDevices({{"Device", 7, 5, 1ull << 30}, {"Other", 7, 5, 1ull << 30}}); }
};

TEST_F(DeviceMemory, PitchedRowsAreRequestedInWhole512ByteUnits)
{
    // The expected count is the width rounded up until the row is both whole elements and whole
    // 512-byte units. For 48-byte elements the smallest such step is 32 elements (1536 bytes), so
    // a width of 16 becomes 32. For 16-byte elements, 2000 make 32000 bytes, which round to 63
    // units or 2016 elements.
    struct Case {
        std::uint64_t elementSize, width, requestElements;
    } cases[] = {{1, 700, 1024}, {4, 1000, 1024}, {8, 100, 128}, {12, 100, 128},
                 {16, 2000, 2016}, {48, 16, 32}, {4, 128, 128}, {1, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.elementSize << " x " << c.width);
        EXPECT_EQ(roundedPitchWidth(c.elementSize, c.width), c.requestElements);
        DevicePitchedBuffer buffer;
        // The zero-width case is accepted as well and counts as one live allocation, so it too
        // must be freed.
        ASSERT_EQ(allocPitchedBuffer(&buffer, c.elementSize, c.width, 3), S_OK);
        EXPECT_EQ(buffer.width, c.width) << "the record keeps the requested width";
        // The runtime may choose a wider pitch than requested, so this is a lower bound; the
        // accounting below uses the actual pitch.
        EXPECT_GE(buffer.pitchBytes, c.requestElements * c.elementSize);
        EXPECT_EQ(buffer.pitchBytes % c.elementSize, 0u);
        EXPECT_EQ(buffer.pitchElements, buffer.pitchBytes / c.elementSize);
        EXPECT_EQ(buffer.accountedBytes, buffer.pitchBytes * 3);
        EXPECT_EQ(liveCount(0), 1);
        EXPECT_EQ(liveBytes(0), buffer.accountedBytes);
        ASSERT_EQ(freePitchedBuffer(&buffer), S_OK);
        EXPECT_EQ(liveCount(0), 0);
        EXPECT_EQ(liveBytes(0), 0u);
    }
    DevicePitchedBuffer states;
    ASSERT_EQ(allocRandomStateBlock(&states), S_OK);
    EXPECT_EQ(states.pitchBytes, 1536u);
    // 1536 bytes over 32 elements means 48 bytes for one random state.
    EXPECT_EQ(states.pitchElements, 32u);
    ASSERT_EQ(freePitchedBuffer(&states), S_OK);
    DevicePitchedBuffer odd;
    EXPECT_EQ(allocPitchedBuffer(&odd, 3, 10, 10), E_INVALIDARG);
}

TEST_F(DeviceMemory, EveryKindIsCountedAndReleasedOnceBackToTheStart)
{
    DevicePitchedBuffer buffer;
    DeviceArray array2D, surfaceArray;
    DeviceLayeredArray images, floats, pairs;
    DevicePitchedVolume volume;
    ASSERT_EQ(allocPitchedBuffer(&buffer, 4, 100, 10), S_OK);
    ASSERT_EQ(allocDeviceArray(&array2D, DeviceArrayFormat::Float2, 30, 20), S_OK);
    ASSERT_EQ(allocDeviceArray(&surfaceArray, DeviceArrayFormat::Float4Surface, 30, 20), S_OK);
    ASSERT_EQ(allocLayeredArray(&images, 30, 20, 5, false), S_OK);
    ASSERT_EQ(allocLayeredFloatArray(&floats, 30, 20, 3), S_OK);
    ASSERT_EQ(allocLayeredFloat2Array(&pairs, 30, 20), S_OK);
    ASSERT_EQ(allocPitchedVolume(&volume, 16, 100, 10, 3), S_OK);

    // Arrays are accounted without any pitch, as texel size times width, height and layers; the
    // buffer and the volume count their pitch instead.
    EXPECT_EQ(array2D.accountedBytes, 8u * 30 * 20);
    EXPECT_EQ(surfaceArray.accountedBytes, 16u * 30 * 20);
    EXPECT_EQ(images.accountedBytes, 4u * 30 * 20 * 5);
    EXPECT_EQ(floats.accountedBytes, 4u * 30 * 20 * 3);
    EXPECT_EQ(pairs.layers, 2u);
    EXPECT_EQ(pairs.accountedBytes, 8u * 30 * 20 * 2);
    // The extent's width is in bytes: 16 times 100. Rounded up to 512-byte units, 1600 becomes the
    // pitch of 2048.
    EXPECT_EQ(volume.extent.width, 1600u);
    EXPECT_EQ(volume.pitchBytes, 2048u);
    EXPECT_EQ(volume.accountedBytes, 2048u * 10 * 3);
    EXPECT_EQ(liveCount(0), 7);
    EXPECT_EQ(liveBytes(0), buffer.accountedBytes + array2D.accountedBytes + surfaceArray.accountedBytes +
                                images.accountedBytes + floats.accountedBytes + pairs.accountedBytes +
                                volume.accountedBytes);
    EXPECT_EQ(allocPitchedBuffer(&buffer, 4, 1, 1), E_UNEXPECTED) << "a live record is not overwritten";
    EXPECT_EQ(bindLayeredSurface(floats.array), cuda::kSuccess);
    // This array was allocated with its last argument false, the float one with surface access.
    // The refused bind leaves an error pending, which is cleared next.
    EXPECT_EQ(bindLayeredSurface(images.array), cuda::kErrorInvalidValue) << "no surface load/store";
    (void)cuda::getLastError();

    // The second round frees records that are already empty: it must succeed and must not push the
    // counters below zero.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(freePitchedBuffer(&buffer), S_OK);
        EXPECT_EQ(freeDeviceArray(&array2D), S_OK);
        EXPECT_EQ(freeDeviceArray(&surfaceArray), S_OK);
        EXPECT_EQ(freeLayeredArray(&images), S_OK);
        EXPECT_EQ(freeLayeredArray(&floats), S_OK);
        EXPECT_EQ(freeLayeredArray(&pairs), S_OK);
        EXPECT_EQ(freePitchedVolume(&volume), S_OK);
        EXPECT_EQ(liveCount(0), 0) << "round " << round;
        EXPECT_EQ(liveBytes(0), 0u) << "round " << round;
        EXPECT_EQ(cuda::testing::liveAllocationCount(0), 0u);
    }
}

TEST_F(DeviceMemory, AFailedReleaseKeepsTheRecordLiveForALaterRetry)
{
    DevicePitchedBuffer buffer;
    ASSERT_EQ(allocPitchedBuffer(&buffer, 4, 10, 10), S_OK);
    // Released under another device: the runtime refuses the handle.
    ASSERT_EQ(cuda::setDevice(1), cuda::kSuccess);
    // The handle belongs to device 0, so the runtime answers 400 (0x190). The count moves only
    // after a successful release, and device 1's count is not touched either.
    EXPECT_EQ(freePitchedBuffer(&buffer), static_cast<HRESULT>(0x83330190u));
    EXPECT_EQ(buffer.allocated, 1);
    EXPECT_EQ(liveCount(0), 1);
    EXPECT_EQ(liveCount(1), 0);
    ASSERT_EQ(cuda::setDevice(0), cuda::kSuccess);
    EXPECT_EQ(freePitchedBuffer(&buffer), S_OK);
    EXPECT_EQ(liveCount(0), 0);

    // A runtime failure of the allocation itself keeps the record empty.
    cuda::testing::failNext(cuda::testing::FailPoint::Allocation, cuda::kErrorMemoryAllocation);
    // The null record is refused before the runtime is asked, so the armed failure is still
    // waiting for the next allocation, which returns it as error 2.
    EXPECT_EQ(allocPitchedVolume(nullptr, 4, 1, 1, 1), E_POINTER);
    DevicePitchedVolume volume;
    EXPECT_EQ(allocPitchedVolume(&volume, 4, 10, 10, 2), static_cast<HRESULT>(0x83330002u));
    EXPECT_EQ(volume.allocated, 0);
    EXPECT_EQ(liveCount(0), 0);
}

TEST_F(DeviceMemory, AShortageIsNoticedWithoutWaitingAndRefused)
{
    // A float4 volume of 2000 x 1000 needs 80.76 MB with the headroom.
    struct Case {
        // A row of 32000 bytes is rounded to 32256, so 1000 rows take 30.76 MB; the other 50 MB of
        // the need are headroom. 85000000 bytes are 81.06 MB and pass, 84000000 are 80.11 MB and
        // fail.
        std::uint64_t total;
        HRESULT result;
    } cases[] = {{85000000, S_OK}, {84000000, kGpuNotEnoughMemory}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.total);
        useDevices({{"Device", 7, 5, c.total}});
        // Created anew for each case, so the notices of one case cannot be counted in the next.
        GpuNoticeRecorder recorder;
        DevicePitchedVolume volume;
        EXPECT_EQ(allocPitchedVolume(&volume, 16, 2000, 1000, 1), c.result);
        if (SUCCEEDED(c.result)) {
            EXPECT_TRUE(recorder.notices().empty());
            EXPECT_EQ(liveCount(0), 1);
            EXPECT_EQ(freePitchedVolume(&volume), S_OK);
            // The checks below describe a refusal and do not hold for the case that got its
            // memory.
            continue;
        }
        EXPECT_EQ(volume.allocated, 0);
        EXPECT_EQ(liveCount(0), 0);
        EXPECT_EQ(liveBytes(0), 0u);
        EXPECT_EQ(cuda::testing::liveAllocationCount(0), 0u);
        const auto notices = recorder.notices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].caption, u"nVidia CUDA");
        EXPECT_EQ(notices[0].text, u"An error has occurred in CUDA module.\nLow device 0 memory - used: 0.000000, free: "
                                   u"80.108643, total: 80.108643, needed 80.761719 (Try to turn off multi-gpu mode "
                                   u"(SLI). )\n");
    }
}

TEST_F(DeviceMemory, AFailedMemoryQueryRefusesTheAllocation)
{
    GpuNoticeRecorder recorder;
    cuda::testing::failNext(cuda::testing::FailPoint::MemoryQuery, cuda::kErrorDevicesUnavailable);
    DeviceLayeredArray images;
    // Must run directly before the allocation, so that the allocation's locals land on the
    // overwritten stack. Memory figures left unset by the failed query would then look like plenty
    // of free memory and let the allocation through.
    fillStackWithOnes();
    EXPECT_EQ(allocLayeredArray(&images, 16, 16, 1, false), kGpuNotEnoughMemory);
    EXPECT_EQ(images.allocated, 0);
    EXPECT_EQ(liveCount(0), 0);
    const auto notices = recorder.notices();
    ASSERT_EQ(notices.size(), 1u);
    // Finding the text at position 0 is a prefix test; the needed amount that follows is left
    // open. The zeros show that the figures were initialised and not taken from the stack.
    EXPECT_EQ(notices[0].text.rfind(u"An error has occurred in CUDA module.\nLow device 0 memory - used: 0.000000, "
                                    u"free: 0.000000, total: 0.000000",
                                    0),
              0u);
    // The next query works again.
    EXPECT_EQ(allocLayeredArray(&images, 16, 16, 1, false), S_OK);
    EXPECT_EQ(freeLayeredArray(&images), S_OK);
}

TEST_F(DeviceMemory, CreatedRecordsAreDeletedWithTheirMemoryAndNothingIsLeftOnFailure)
{
    DevicePitchedBuffer* buffer = nullptr;
    DeviceArray* array = nullptr;
    DeviceLayeredArray* layered = nullptr;
    DevicePitchedVolume* volume = nullptr;
    // The create functions allocate the record as well as its device memory, and the matching
    // destroy functions release both and null the caller's pointer.
    ASSERT_EQ(createPitchedBuffer(8, 64, 8, &buffer), S_OK);
    ASSERT_EQ(createDeviceArray(64, 8, &array), S_OK);
    EXPECT_EQ(array->format, cuda::kFormatFloat2);
    ASSERT_EQ(createLayeredArray(64, 8, 3, true, &layered), S_OK);
    ASSERT_EQ(createPitchedVolume(64, 8, 3, &volume), S_OK);
    EXPECT_EQ(liveCount(0), 4);

    // Device-to-device copies between them.
    DevicePitchedBuffer* staging = nullptr;
    // The copies need matching shapes: 64 by 8 elements of 4 bytes for the Uchar4 array, and 64 by
    // 8 by 3 for the volume and the layered array.
    ASSERT_EQ(createPitchedBuffer(4, 64, 8, &staging), S_OK);
    DeviceArray texels;
    ASSERT_EQ(allocDeviceArray(&texels, DeviceArrayFormat::Uchar4, 64, 8), S_OK);
    EXPECT_EQ(copyPitchedBufferToArray(*staging, texels.array), S_OK);
    EXPECT_EQ(copyVolumeToLayeredArray(*layered, volume->pointer), S_OK);
    EXPECT_EQ(freeDeviceArray(&texels), S_OK);
    EXPECT_EQ(destroyPitchedBuffer(&staging), S_OK);

    EXPECT_EQ(destroyPitchedBuffer(&buffer), S_OK);
    EXPECT_EQ(destroyDeviceArray(&array), S_OK);
    EXPECT_EQ(destroyLayeredArray(&layered), S_OK);
    EXPECT_EQ(destroyPitchedVolume(&volume), S_OK);
    EXPECT_EQ(buffer, nullptr);
    EXPECT_EQ(array, nullptr);
    EXPECT_EQ(destroyDeviceArray(&array), S_OK) << "an empty slot";
    EXPECT_EQ(liveCount(0), 0);

    GpuNoticeRecorder quiet;
    // A made-up non-null value shows that the slot is nulled on failure and not just left alone.
    // It must never be dereferenced or destroyed.
    array = reinterpret_cast<DeviceArray*>(1);
    // With 8-byte texels the request is 2^63 bytes, which still fits an unsigned 64-bit count, so
    // the free-memory check refuses it and not a wrapped size.
    EXPECT_EQ(createDeviceArray(1ull << 40, 1ull << 20, &array), kGpuNotEnoughMemory);
    EXPECT_EQ(array, nullptr);
    // Creating refuses 12-byte elements, although allocPitchedBuffer accepts them in the rounding
    // test above.
    EXPECT_EQ(createPitchedBuffer(12, 10, 10, &buffer), E_INVALIDARG);
    EXPECT_EQ(buffer, nullptr);
}

TEST_F(DeviceMemory, DevicesWithoutCountersAreRefusedBeforeAllocating)
{
    // Index 64 exists in this table of 65 but has no counters. The refusal must come first, as
    // memory allocated there could not be accounted for.
    std::vector<cuda::DeviceDescription> table(65, cuda::DeviceDescription{"D", 7, 5, 1ull << 30});
    useDevices(table);
    ASSERT_EQ(cuda::setDevice(64), cuda::kSuccess);
    DevicePitchedBuffer buffer;
    EXPECT_EQ(allocPitchedBuffer(&buffer, 4, 10, 10), static_cast<HRESULT>(0x83330065u));
    EXPECT_EQ(cuda::testing::liveAllocationCount(64), 0u);
}

} // namespace
} // namespace vm
