/*
 * Drives the runtime through its public calls and checks the error codes, the free-memory
 * arithmetic and the bytes that copies leave behind. The fixture cases start on device 0 of a
 * fixed two-device table with a clean last error, and the teardown puts the table and the planted
 * failures back. The two plain cases deal with the table itself: one parses text into a local
 * vector, the other rebuilds the default table and restores it by hand. Order matters inside a
 * case, because the current device and the last error belong to the thread, and reading a last
 * error or synchronising a failed stream uses that error up.
 */
#include "platform/cuda/cuda_runtime.h"
#include "platform/cuda/kernel_launch.h"
#include "platform/cuda/testing/device_table_test.h"
#include "platform/physical_memory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace vm::cuda {
namespace {

// The table the cases count on: device 0 has 64 MiB and device 1 has 8 MiB. Expected free sizes
// and the request that has to fail are worked out from the 64 MiB, so a change here has to be
// carried into those numbers.
class CudaRuntime : public vm::testing::DeviceTableTest {
protected:
    CudaRuntime() : DeviceTableTest({{"Alpha", 7, 5, 64ull << 20}, {"Beta", 2, 0, 8ull << 20}}) {}

    // Answers for whichever device is current, so a caller that has switched devices gets the
    // other one's figure. The check is an EXPECT because the fatal ASSERT macros cannot be used in
    // a function that returns a value.
    static std::size_t freeBytes()
    {
        std::size_t free = 0, total = 0;
        EXPECT_EQ(memGetInfo(&free, &total), kSuccess);
        return free;
    }
};

TEST(CudaDeviceTable, ParsesTheSpecificationAndRefusesMalformedOnes)
{
    std::vector<DeviceDescription> table;
    ASSERT_TRUE(parseDeviceTable("Alpha:2.0:1048576000,Beta:1.3:4294967296", &table));
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].name, "Alpha");
    EXPECT_EQ(table[0].major, 2);
    EXPECT_EQ(table[0].minor, 0);
    EXPECT_EQ(table[0].totalBytes, 1048576000u);
    EXPECT_EQ(table[1].name, "Beta");
    EXPECT_EQ(table[1].totalBytes, 4294967296u);

    ASSERT_TRUE(parseDeviceTable("none", &table));
    EXPECT_TRUE(table.empty());
    // The accepting limits: a name may hold spaces and '#', the minor number may be negative, and
    // the size may be the largest 64-bit value, 2^64 - 1. The refused list below has 2^64, one
    // more.
    ASSERT_TRUE(parseDeviceTable("Odd name #1:3.-1:18446744073709551615", &table));
    EXPECT_EQ(table[0].minor, -1);
    EXPECT_EQ(table[0].totalBytes, 18446744073709551615u);

    const std::string longName(256, 'n');
    for (const std::string& bad : std::vector<std::string>
         {"", "A", "A:2.0", "A:2:100", "A:2.0:", ":2.0:100", "A:2.0:100,", "A:x.0:100", "A:2.0:1e9",
          "A:2.0:18446744073709551616", "A:2.0:-1", "A:1234567890.0:1", "A:2.0:100:5", longName + ":2.0:1"}) {
        // The vector is given an entry first, so finding it empty afterwards shows that a refused
        // text clears the output. Without this it would still be empty from the round before.
        table.push_back({});
        EXPECT_FALSE(parseDeviceTable(bad.c_str(), &table)) << bad;
        EXPECT_TRUE(table.empty()) << bad;
    }
    std::string many;
    // The bound is inclusive, which makes kMaxDevices + 1 entries. Each entry is well formed, so
    // the number of them is what gets the text refused.
    for (std::size_t i = 0; i <= kMaxDevices; ++i)
        many += (i ? "," : "") + std::string("D:7.5:1");
    EXPECT_FALSE(parseDeviceTable(many.c_str(), &table));
}

TEST(CudaDefaultTable, OneProcessorDeviceWithHalfThePhysicalMemory)
{
    // With this variable set the default table does not come from the physical memory, and the
    // numbers below would not apply.
    if (std::getenv("VELDMARK_CUDA_DEVICES"))
        GTEST_SKIP() << "the environment chooses the table";
    // The size has to be in place before the table is restored, since the table is worked out from
    // it: 8 GiB here gives the device 4 GiB.
    vm::testing::setPhysicalMemoryBytes(8ull << 30);
    restoreDefaultDeviceTable();
    int count = 0;
    ASSERT_EQ(getDeviceCount(&count), kSuccess);
    ASSERT_EQ(count, 1);
    DeviceProperties p;
    ASSERT_EQ(getDeviceProperties(&p, 0), kSuccess);
    EXPECT_STREQ(p.name, "CPU");
    EXPECT_EQ(p.major, 7);
    EXPECT_EQ(p.minor, 5);
    EXPECT_EQ(p.totalGlobalMemory, 4ull << 30);
    // The table is built again after the size is changed, so the 4 GiB device does not stay behind
    // for later tests.
    vm::testing::setPhysicalMemoryBytes(0);
    restoreDefaultDeviceTable();
}

TEST_F(CudaRuntime, DevicesPropertiesAndThePerThreadCurrentDeviceAndLastError)
{
    int count = -1;
    ASSERT_EQ(getDeviceCount(&count), kSuccess);
    EXPECT_EQ(count, 2);
    DeviceProperties p;
    ASSERT_EQ(getDeviceProperties(&p, 1), kSuccess);
    EXPECT_STREQ(p.name, "Beta");
    EXPECT_EQ(p.major, 2);
    EXPECT_EQ(p.totalGlobalMemory, 8ull << 20);
    EXPECT_EQ(getDeviceProperties(&p, 2), kErrorInvalidDevice);
    // This error is left uncollected on purpose. Peeking does not clear it, and neither do the
    // successful calls that follow, so it is still there for the first getLastError on this thread
    // further down.
    EXPECT_EQ(setDevice(5), kErrorInvalidDevice);
    EXPECT_EQ(peekAtLastError(), kErrorInvalidDevice);

    ASSERT_EQ(setDevice(1), kSuccess);
    int seen = -1, device = -1;
    Error otherLastError = -1;
    // The thread starts after this one has moved to device 1 and has an error waiting, so
    // inheriting either would show. Joining before the checks makes the two captured variables
    // readable without a race.
    std::thread([&] {
        (void)getDevice(&seen);
        otherLastError = getLastError();
    }).join();
    EXPECT_EQ(seen, 0) << "another thread starts on device 0";
    EXPECT_EQ(otherLastError, kSuccess) << "the last error is the thread's own";
    ASSERT_EQ(getDevice(&device), kSuccess);
    EXPECT_EQ(device, 1);
    EXPECT_EQ(getLastError(), kErrorInvalidDevice);
    EXPECT_EQ(getLastError(), kSuccess) << "reading the last error clears it";

    // With no devices, index 0 answers "no device" rather than "invalid device", and the count is
    // still written, as 0. The fixture's teardown ignores the result of its own setDevice because
    // a case may end in this state.
    setDeviceTable({});
    EXPECT_EQ(getDeviceCount(&count), kErrorNoDevice);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(setDevice(0), kErrorNoDevice);
    void* block = nullptr;
    std::size_t pitch = 0;
    EXPECT_EQ(mallocPitch(&block, &pitch, 4, 4), kErrorNoDevice);
}

TEST_F(CudaRuntime, PitchedRowsRoundTo512AndFreeMemoryIsTotalMinusLive)
{
    const std::size_t total = 64ull << 20;
    EXPECT_EQ(freeBytes(), total);
    // Widths around the multiples of 512: 513 goes up to 1024, 4000 to 8 · 512 = 4096, while 512
    // and 1536 = 3 · 512 stay as they are.
    struct Case {
        std::size_t width, pitch;
    } cases[] = {{1, 512}, {512, 512}, {513, 1024}, {4000, 4096}, {1536, 1536}};
    std::vector<void*> blocks;
    std::size_t live = 0;
    for (const Case& c : cases) {
        void* block = nullptr;
        std::size_t pitch = 0;
        ASSERT_EQ(mallocPitch(&block, &pitch, c.width, 3), kSuccess);
        EXPECT_EQ(pitch, c.pitch) << c.width;
        // The padding counts as used memory. The five pitches add up to 7680, so after the loop 3
        // · 7680 = 23040 bytes are live.
        live += pitch * 3;
        EXPECT_EQ(freeBytes(), total - live);
        std::memset(block, 0x5A, pitch * 3); // the whole pitched block is usable
        blocks.push_back(block);
    }
    PitchedPtr volume;
    ASSERT_EQ(malloc3D(&volume, Extent{32000, 10, 2}), kSuccess);
    // 32000 is 62.5 · 512, so the pitch is 63 · 512 = 32256, while xsize keeps the width asked
    // for. Ten rows in each of two slices make the 20 rows subtracted below.
    EXPECT_EQ(volume.pitch, 32256u);
    EXPECT_EQ(volume.xsize, 32000u);
    EXPECT_EQ(volume.ysize, 10u);
    EXPECT_EQ(freeBytes(), total - live - 32256u * 20);
    EXPECT_EQ(testing::liveAllocationCount(0), 6u);

    // More than the free memory fails with the allocation error.
    void* tooBig = nullptr;
    std::size_t pitch = 0;
    // 2^20 · 64 is exactly the device's 64 MiB. It would fit an empty device and fails because the
    // six blocks above are still live.
    EXPECT_EQ(mallocPitch(&tooBig, &pitch, 1 << 20, 64), kErrorMemoryAllocation);
    // Rounding this width up to a multiple of 512 does not fit in size_t. The call must answer the
    // allocation error instead of handing out a small block from a wrapped size.
    EXPECT_EQ(mallocPitch(&tooBig, &pitch, SIZE_MAX - 3, 2), kErrorMemoryAllocation);
    EXPECT_EQ(getLastError(), kErrorMemoryAllocation);

    for (void* b : blocks)
        ASSERT_EQ(freeDevice(b), kSuccess);
    ASSERT_EQ(freeDevice(volume.ptr), kSuccess);
    EXPECT_EQ(freeBytes(), total);
    EXPECT_EQ(testing::liveAllocationCount(0), 0u);
}

TEST_F(CudaRuntime, StaleOrDoubleReleasesAnswerInvalidHandleAndFreeNothing)
{
    void* a = nullptr;
    void* b = nullptr;
    std::size_t pitch = 0;
    ASSERT_EQ(mallocPitch(&a, &pitch, 100, 2), kSuccess);
    ASSERT_EQ(mallocPitch(&b, &pitch, 100, 2), kSuccess);
    ArrayHandle array = 0;
    ASSERT_EQ(mallocArray(&array, kFormatUchar4, 8, 8, kArrayDefault), kSuccess);
    StreamHandle stream = 0;
    ASSERT_EQ(streamCreate(&stream), kSuccess);
    // Taken while both blocks, the array and the stream are live, so the later comparison measures
    // just what the releases in between give back.
    const std::size_t before = freeBytes();

    ASSERT_EQ(freeDevice(a), kSuccess);
    EXPECT_EQ(freeDevice(a), kErrorInvalidResourceHandle);
    EXPECT_EQ(freeDevice(static_cast<char*>(b) + 4), kErrorInvalidResourceHandle) << "inside a block";
    // Null is accepted as nothing to free, whereas the zero array handle below is refused.
    EXPECT_EQ(freeDevice(nullptr), kSuccess);
    ASSERT_EQ(freeArray(array), kSuccess);
    EXPECT_EQ(freeArray(array), kErrorInvalidResourceHandle);
    EXPECT_EQ(freeArray(0), kErrorInvalidResourceHandle);
    ASSERT_EQ(streamDestroy(stream), kSuccess);
    EXPECT_EQ(streamDestroy(stream), kErrorInvalidResourceHandle);
    EXPECT_EQ(streamSynchronize(stream), kErrorInvalidResourceHandle);
    // Block a gives back two rows of 512 and the array 8 · 8 texels of 4 bytes, 1280 bytes
    // together. Block b is still live, and a second return of a or of the array would make the sum
    // too large.
    EXPECT_EQ(freeBytes(), before + 512 * 2 + 8 * 8 * 4) << "each block returned once";

    // A block of one device is no handle on another.
    ASSERT_EQ(setDevice(1), kSuccess);
    // The lookup is made in the current device's allocations, so b is unknown here although it is
    // live on device 0. The refusal must leave it intact, as the release after switching back
    // shows.
    EXPECT_EQ(freeDevice(b), kErrorInvalidResourceHandle);
    ASSERT_EQ(setDevice(0), kSuccess);
    EXPECT_EQ(freeDevice(b), kSuccess);

    void* host = nullptr;
    ASSERT_EQ(hostAlloc(&host, 1000, kHostAllocPortable), kSuccess);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(host) % 4096, 0u);
    ASSERT_EQ(freeHost(host), kSuccess);
    EXPECT_EQ(freeHost(host), kErrorInvalidResourceHandle);
}

TEST_F(CudaRuntime, CopiesThroughPitchedMemoryArraysAndVolumes)
{
    // Host rows of 6 bytes, 4 rows, to a pitched block and back.
    std::vector<unsigned char> source(4 * 6);
    for (std::size_t i = 0; i < source.size(); ++i)
        source[i] = static_cast<unsigned char>(i + 1);
    void* device = nullptr;
    std::size_t pitch = 0;
    ASSERT_EQ(mallocPitch(&device, &pitch, 6, 4), kSuccess);
    ASSERT_EQ(memcpy2D(device, pitch, source.data(), 6, 6, 4, CopyKind::HostToDevice), kSuccess);
    // Rows of 8 bytes take the 6-byte rows, so each side has to be stepped by its own pitch. The
    // source bytes run from 1 to 24, so none can be mistaken for the zero fill.
    std::vector<unsigned char> back(4 * 8, 0);
    ASSERT_EQ(memcpy2D(back.data(), 8, device, pitch, 6, 4, CopyKind::DeviceToHost), kSuccess);
    for (std::size_t r = 0; r < 4; ++r)
        for (std::size_t c = 0; c < 6; ++c)
            EXPECT_EQ(back[r * 8 + c], source[r * 6 + c]);

    // Device ranges are checked: past the block, wider than the pitch.
    EXPECT_EQ(memcpy2D(device, pitch, source.data(), 6, 6, 5, CopyKind::HostToDevice), kErrorInvalidValue);
    // A destination pitch of 4 cannot hold a row of 6 bytes, even though a single row is copied.
    EXPECT_EQ(memcpy2D(back.data(), 4, device, pitch, 6, 1, CopyKind::DeviceToHost), kErrorInvalidValue);
    EXPECT_EQ(memcpy2D(source.data(), 6, back.data(), 8, 6, 1, CopyKind::HostToDevice), kErrorInvalidValue)
        << "a host pointer is no device memory";

    // Into a layered array through a volume, and out of it row by row.
    const std::size_t w = 3, h = 2, layers = 2;
    std::vector<Uchar4> texels(w * h * layers);
    for (std::size_t i = 0; i < texels.size(); ++i)
        texels[i] = Uchar4{static_cast<std::uint8_t>(i), 1, 2, 3};
    PitchedPtr volume;
    // Between pitched memories the extent's width is in bytes, here 3 texels · 4 = 12.
    ASSERT_EQ(malloc3D(&volume, Extent{w * 4, h, layers}), kSuccess);
    Copy3DParams up;
    up.srcPtr = PitchedPtr{texels.data(), w * 4, w * 4, h};
    up.dstPtr = volume;
    up.extent = Extent{w * 4, h, layers};
    up.kind = CopyKind::HostToDevice;
    ASSERT_EQ(memcpy3D(up), kSuccess);
    ArrayHandle array = 0;
    ASSERT_EQ(malloc3DArray(&array, kFormatUchar4, Extent{w, h, layers}, kArrayLayered), kSuccess);
    Copy3DParams toArray;
    toArray.srcPtr = volume;
    toArray.dstArray = array;
    // Once an array takes part the width is in texels, so the same rows are now 3 wide instead of
    // 12.
    toArray.extent = Extent{w, h, layers};
    toArray.kind = CopyKind::DeviceToDevice;
    ASSERT_EQ(memcpy3D(toArray), kSuccess);
    std::vector<Uchar4> layer1(w * h);
    Copy3DParams down;
    down.srcArray = array;
    // The third coordinate picks the layer. Layer 1 starts after w · h = 6 texels, so the first
    // texel read back has x = 6.
    down.srcPos = Position3{0, 0, 1};
    down.dstPtr = PitchedPtr{layer1.data(), w * 4, w * 4, h};
    down.extent = Extent{w, h, 1};
    down.kind = CopyKind::DeviceToHost;
    ASSERT_EQ(memcpy3D(down), kSuccess);
    for (std::size_t i = 0; i < w * h; ++i)
        EXPECT_EQ(layer1[i].x, texels[w * h + i].x);
    down.srcPos = Position3{0, 0, 2};
    EXPECT_EQ(memcpy3D(down), kErrorInvalidValue) << "past the last layer";

    // A 2-D array written with an offset and read back.
    ArrayHandle plain = 0;
    ASSERT_EQ(mallocArray(&plain, kFormatFloat1, 4, 3, kArrayDefault), kSuccess);
    const float row[2] = {1.5f, -2.5f};
    // Offsets and widths are in bytes. A row holds 4 floats = 16 bytes, so 8 + 8 just reaches its
    // end and fills elements 2 and 3; the next call's 12 + 8 = 20 runs past it.
    ASSERT_EQ(memcpy2DToArray(plain, 8, 2, row, 8, 8, 1, CopyKind::HostToDevice), kSuccess);
    EXPECT_EQ(memcpy2DToArray(plain, 12, 2, row, 8, 8, 1, CopyKind::HostToDevice), kErrorInvalidValue);
    float readBack[4] = {};
    ASSERT_EQ(memcpy2DFromArray(readBack, 16, plain, 0, 2, 16, 1, CopyKind::DeviceToHost), kSuccess);
    EXPECT_EQ(readBack[2], 1.5f);
    EXPECT_EQ(readBack[3], -2.5f);
    ASSERT_EQ(memcpyToArrayAsync(plain, 0, 0, row, 8, CopyKind::HostToDevice, kDefaultStream), kSuccess);
    ASSERT_EQ(memcpy2DToArrayAsync(plain, 0, 1, row, 8, 8, 1, CopyKind::HostToDevice, kDefaultStream), kSuccess);
    EXPECT_EQ(memcpy2DToArrayAsync(plain, 0, 1, row, 8, 8, 1, CopyKind::HostToDevice, StreamHandle{999}),
              kErrorInvalidResourceHandle);
    // No synchronisation stands between the asynchronous copies and this read, so their writes
    // must already be visible to it.
    ASSERT_EQ(memcpy2DFromArray(readBack, 16, plain, 0, 1, 16, 1, CopyKind::DeviceToHost), kSuccess);
    EXPECT_EQ(readBack[0], 1.5f);
    // The start is 2 · 16 + 8 = 40 and 12 more bytes reach 52, while the array ends at 3 · 16 =
    // 48.
    EXPECT_EQ(memcpyToArrayAsync(plain, 8, 2, row, 12, CopyKind::HostToDevice, kDefaultStream), kErrorInvalidValue);

    // Constant tables: whole, with an offset, never past the end.
    const float focal[2] = {800.0f, 900.0f};
    // The offset is in bytes, so 4 skips one float and the two values land in entries 1 and 2.
    // Further down, 76 + 8 = 84 runs past the 80 bytes of the table.
    ASSERT_EQ(memcpyToSymbol(ConstantTable::Focal, focal, sizeof focal, 4), kSuccess);
    float table[20] = {};
    ASSERT_EQ(memcpyFromSymbol(table, ConstantTable::Focal, sizeof table, 0), kSuccess);
    EXPECT_EQ(table[0], 0.0f);
    EXPECT_EQ(table[1], 800.0f);
    EXPECT_EQ(table[2], 900.0f);
    EXPECT_EQ(memcpyToSymbol(ConstantTable::Focal, focal, sizeof focal, 76), kErrorInvalidValue);
    EXPECT_EQ(constantTableBytes(ConstantTable::Projection), 960u);
    EXPECT_EQ(constantTableBytes(ConstantTable::Pattern), 1408u);
    EXPECT_EQ(constantTableBytes(ConstantTable::PatternColumns), 1056u);
}

// Large copies are shared out among the launch workers, a few rows or one
// long row cut into pieces. Each must leave the destination as a row by
// row memmove would, padding between rows untouched; overlapping sides
// (a copy one row down within one block) must keep the row order.
TEST_F(CudaRuntime, LargeCopiesLeaveWhatARowByRowMemmoveLeaves)
{
    struct Shape {
        std::size_t width, height, srcPitch, dstPitch;
        std::ptrdiff_t overlap; // destination rows after the source's, within one block; 0: apart
    };
    // Covers single long rows, two of them one byte apart around 1 MiB, many shorter rows, equal
    // and unequal pitches, and a shift by one row each way within one block. Overlapping shapes
    // need equal pitches, because the shift is one source pitch.
    const Shape shapes[] = {
        {3u << 20, 1, 3u << 20, 3u << 20, 0},          {(1u << 16) * 5 + 7, 3, 400000, 330000, 0},
        {100003, 20, 100352, 100003, 0},               {6144, 1024, 6144, 6656, 0},
        {1u << 20, 1, 1u << 20, 1u << 20, 0},          {(1u << 20) - 1, 1, 1u << 20, 1u << 20, 0},
        {70000, 40, 70000, 70000, 1},                  {70000, 40, 71000, 71000, -1},
        {(1u << 16) + 1, 63, (1u << 16) + 1, (1u << 17), 0}};
    std::uint32_t seed = 5;
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(::testing::Message() << shape.width << " x " << shape.height << ", pitches " << shape.srcPitch
                                          << " / " << shape.dstPitch << ", overlap " << shape.overlap);
        // The last row counts its width and not its pitch, so the buffer ends with the last byte
        // copied: 20 rows of 100003 at pitch 100352 take 19 · 100352 + 100003 = 2006691 bytes.
        const std::size_t srcBytes = (shape.height - 1) * shape.srcPitch + shape.width;
        const std::size_t dstBytes = (shape.height - 1) * shape.dstPitch + shape.width;
        const std::size_t shift = shape.overlap ? shape.srcPitch : 0;
        std::vector<unsigned char> block(shape.overlap ? srcBytes + shift : srcBytes + dstBytes);
        for (unsigned char& b : block) {
            // The fixed starting seed gives the same bytes on each run. The top byte is taken
            // because the low bits of such a sequence repeat quickly; the lowest one just
            // alternates.
            seed = seed * 1664525u + 1013904223u;
            b = static_cast<unsigned char>(seed >> 24);
        }
        std::vector<unsigned char> expected = block;
        const std::size_t srcAt = shape.overlap < 0 ? shift : 0;
        // Shifted down, the source is at 0 and the destination one pitch later; shifted up, the
        // two swap places. Kept apart, the destination follows directly after the source.
        const std::size_t dstAt = shape.overlap > 0 ? shift : (shape.overlap < 0 ? 0 : srcBytes);
        // Rows go in ascending order and in place. With the destination one row down, each row
        // reads what the step before has just written, so source row 0 ends up in all of them.
        // Copying rows in another order, or several at once, would give a different block.
        for (std::size_t row = 0; row < shape.height; ++row)
            std::memmove(expected.data() + dstAt + row * shape.dstPitch, expected.data() + srcAt + row * shape.srcPitch,
                         shape.width);
        ASSERT_EQ(memcpy2D(block.data() + dstAt, shape.dstPitch, block.data() + srcAt, shape.srcPitch, shape.width,
                           shape.height, CopyKind::HostToHost),
                  kSuccess);
        // The whole block is compared, so a changed padding byte or a damaged source fails as
        // well.
        EXPECT_TRUE(block == expected);
    }

    // A layer's rows to a pitched block and back, and between two blocks.
    const std::size_t width = 6144, height = 1024;
    std::vector<unsigned char> rows(width * height), back(width * height, 0);
    // i · 7 alone repeats every 256 bytes, and 6144 is a multiple of 256, so all rows would be
    // alike and a swapped pair would pass. The slowly growing second term makes neighbouring rows
    // differ.
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = static_cast<unsigned char>(i * 7 + i / 4099);
    void* first = nullptr;
    void* second = nullptr;
    std::size_t pitch = 0, pitch2 = 0;
    ASSERT_EQ(mallocPitch(&first, &pitch, width, height), kSuccess);
    ASSERT_EQ(mallocPitch(&second, &pitch2, width, height), kSuccess);
    ASSERT_EQ(memcpy2D(first, pitch, rows.data(), width, width, height, CopyKind::HostToDevice), kSuccess);
    ASSERT_EQ(memcpy2D(second, pitch2, first, pitch, width, height, CopyKind::DeviceToDevice), kSuccess);
    ASSERT_EQ(memcpy2D(back.data(), width, second, pitch2, width, height, CopyKind::DeviceToHost), kSuccess);
    EXPECT_TRUE(back == rows);
    ASSERT_EQ(freeDevice(first), kSuccess);
    ASSERT_EQ(freeDevice(second), kSuccess);
}

TEST_F(CudaRuntime, ResetFreesEverythingOfTheCurrentDeviceOnly)
{
    ASSERT_EQ(setDevice(1), kSuccess);
    // Live on device 1 for the whole test, so that the last check can show the reset of device 0
    // did not reach it.
    void* other = nullptr;
    std::size_t pitch = 0;
    ASSERT_EQ(mallocPitch(&other, &pitch, 16, 16), kSuccess);
    ASSERT_EQ(setDevice(0), kSuccess);

    void* block = nullptr;
    ASSERT_EQ(mallocPitch(&block, &pitch, 100, 100), kSuccess);
    ArrayHandle array = 0;
    ASSERT_EQ(malloc3DArray(&array, kFormatUchar4, Extent{4, 4, 2}, kArrayLayered), kSuccess);
    // The array is still bound when the reset frees it. A binding holds a plain pointer to an
    // object the device's array map owns, so the two have to go together.
    ASSERT_EQ(bindTextureToArray(TextureRef::Stor01, array, kFormatUchar4), kSuccess);
    StreamHandle stream = 0;
    ASSERT_EQ(streamCreate(&stream), kSuccess);
    const float pattern[4] = {1, 2, 3, 4};
    ASSERT_EQ(memcpyToSymbol(ConstantTable::Pattern, pattern, sizeof pattern, 0), kSuccess);
    ASSERT_EQ(setTextureSettings(TextureRef::Stor01, TextureSettings{false, FilterMode::Linear}), kSuccess);
    // Leaves a failure waiting on the default stream. If the reset kept it, the synchronisation
    // after the reset would answer it.
    testing::failNext(testing::FailPoint::Launch, kErrorIllegalAddress);
    launchKernel(Dim3{}, Dim3{}, kDefaultStream, [] {});

    ASSERT_EQ(deviceReset(), kSuccess);
    EXPECT_EQ(testing::liveAllocationCount(0), 0u);
    EXPECT_EQ(testing::liveStreamCount(0), 0u);
    EXPECT_EQ(freeBytes(), 64ull << 20);
    EXPECT_EQ(freeDevice(block), kErrorInvalidResourceHandle);
    EXPECT_EQ(freeArray(array), kErrorInvalidResourceHandle);
    EXPECT_EQ(streamSynchronize(stream), kErrorInvalidResourceHandle);
    EXPECT_EQ(deviceSynchronize(), kSuccess) << "pending failures go with the reset";
    // Filled with 9 so that a zero can only have come from the table, whose first entry was 1
    // before the reset.
    float back[4] = {9, 9, 9, 9};
    ASSERT_EQ(memcpyFromSymbol(back, ConstantTable::Pattern, sizeof back, 0), kSuccess);
    EXPECT_EQ(back[0], 0.0f);
    TextureSettings settings;
    ASSERT_EQ(getTextureSettings(TextureRef::Stor01, &settings), kSuccess);
    EXPECT_EQ(settings.filter, FilterMode::Point);
    EXPECT_EQ(testing::liveAllocationCount(1), 1u) << "the other device keeps its memory";
}

TEST_F(CudaRuntime, PlantedFailuresHitTheNextOperationOfTheirKindOnce)
{
    struct Case {
        testing::FailPoint point;
        Error error;
    } cases[] = {{testing::FailPoint::Allocation, kErrorMemoryAllocation},
                 {testing::FailPoint::Copy, kErrorInvalidValue},
                 {testing::FailPoint::MemoryQuery, kErrorDevicesUnavailable},
                 {testing::FailPoint::Synchronisation, kErrorIllegalAddress},
                 {testing::FailPoint::Launch, kErrorIllegalAddress}};
    std::vector<unsigned char> host(64);
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.point));
        testing::failNext(c.point, c.error);
        void* block = nullptr;
        std::size_t pitch = 0;
        std::size_t free = 7, total = 7;
        switch (c.point) {
        case testing::FailPoint::Allocation:
            EXPECT_EQ(mallocPitch(&block, &pitch, 8, 8), c.error);
            EXPECT_EQ(testing::liveAllocationCount(0), 0u);
            break;
        case testing::FailPoint::Copy:
            // Even a copy between two host ranges takes the planted copy failure. The halves of
            // the 64-byte buffer do not overlap.
            EXPECT_EQ(memcpy(host.data() + 32, host.data(), 8, CopyKind::HostToHost), c.error);
            break;
        case testing::FailPoint::MemoryQuery:
            EXPECT_EQ(memGetInfo(&free, &total), c.error);
            EXPECT_EQ(free, 7u) << "a failed query writes nothing";
            EXPECT_EQ(total, 7u);
            break;
        case testing::FailPoint::Synchronisation:
            EXPECT_EQ(streamSynchronize(kDefaultStream), c.error);
            break;
        case testing::FailPoint::Launch: {
            bool ran = false;
            launchKernel(Dim3{}, Dim3{}, kDefaultStream, [&ran] { ran = true; });
            EXPECT_FALSE(ran);
            // The failure is kept in the stream's state and becomes the thread's last error when
            // the synchronisation below answers it. Code that checks right after a launch sees
            // nothing.
            EXPECT_EQ(getLastError(), kSuccess) << "a launch failure waits for the synchronisation";
            EXPECT_EQ(deviceSynchronize(), c.error);
            break;
        }
        case testing::FailPoint::Count:
            break;
        }
        // Holds for the launch case too, as its synchronisation has recorded the error by now.
        // Reading it also clears it for the next round.
        EXPECT_EQ(getLastError(), c.error);
        // Once only.
        EXPECT_EQ(mallocPitch(&block, &pitch, 8, 8), kSuccess);
        EXPECT_EQ(freeDevice(block), kSuccess);
        EXPECT_EQ(memGetInfo(&free, &total), kSuccess);
        EXPECT_EQ(deviceSynchronize(), kSuccess);
    }

    testing::nextHostAllocationGivesNull();
    // Starts as a non-null value, so the null must have been written by the call. Success with a
    // null pointer is possible here, which means that checking the error code alone is not enough.
    void* host2 = reinterpret_cast<void*>(1);
    EXPECT_EQ(hostAlloc(&host2, 100, kHostAllocPortable), kSuccess);
    EXPECT_EQ(host2, nullptr);
}

TEST_F(CudaRuntime, StreamsReturnTheFailuresOfTheirQueuedWorkAtSynchronisation)
{
    StreamHandle a = 0, b = 0;
    ASSERT_EQ(streamCreate(&a), kSuccess);
    ASSERT_EQ(streamCreate(&b), kSuccess);
    EXPECT_NE(a, b);
    EXPECT_EQ(testing::liveStreamCount(0), 2u);

    testing::failNext(testing::FailPoint::Launch, kErrorIllegalAddress);
    launchKernel(Dim3{}, Dim3{}, a, [] {});
    EXPECT_EQ(getLastError(), kSuccess);
    // Stream b is synchronised first, while the failure of a is still waiting, to show that each
    // stream keeps its own.
    EXPECT_EQ(streamSynchronize(b), kSuccess) << "another stream's failure is not this one's";
    EXPECT_EQ(streamSynchronize(a), kErrorIllegalAddress);
    EXPECT_EQ(getLastError(), kErrorIllegalAddress);
    EXPECT_EQ(streamSynchronize(a), kSuccess) << "reported once";

    // A destroy waits first: the failure is answered and the stream stays.
    testing::failNext(testing::FailPoint::Launch, kErrorIllegalAddress);
    launchKernel(Dim3{}, Dim3{}, b, [] {});
    // Answering the failure also clears it, which is why the same destroy succeeds two lines on. A
    // caller that gives up after the first answer leaves the stream live.
    EXPECT_EQ(streamDestroy(b), kErrorIllegalAddress);
    EXPECT_EQ(testing::liveStreamCount(0), 2u);
    EXPECT_EQ(streamDestroy(b), kSuccess);
    EXPECT_EQ(streamDestroy(a), kSuccess);
    EXPECT_EQ(testing::liveStreamCount(0), 0u);

    // Work queued on a stream runs in queue order.
    std::vector<int> order;
    ASSERT_EQ(streamCreate(&a), kSuccess);
    // Each kernel takes its own copy of i but shares the vector by reference, so the vector has to
    // outlive the queued work and is read after the synchronisation.
    for (int i = 0; i < 3; ++i)
        launchKernel(Dim3{}, Dim3{}, a, [&order, i] { order.push_back(i); });
    EXPECT_EQ(streamSynchronize(a), kSuccess);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(streamDestroy(a), kSuccess);
}

} // namespace
} // namespace vm::cuda
