/*
 * Checks the stored form of feature arrays: a 20-byte header of five 32-bit words followed by the
 * elements. Arrays are created, written to a memory stream and read back, either into a new array
 * with loadFeatureArray or over an existing one with readFeatureArray. The damaged headers come
 * from the same header function that gives the expected bytes of the round trip, so a change of
 * layout has to be made there.
 */
#include "applications/imaging/input/feature_array.h"

#include "applications/core/base/memory.h"
#include "applications/core/base/object_model.h"
#include "applications/core/streams/memory_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using vm::Holder;
using vm::IFeatureArray;

// The stream is created for exactly these bytes, so a block that announces more data than it has
// runs into the end.
Holder<IStream> streamWith(const std::vector<std::uint8_t>& bytes)
{
    Holder<IStream> stream;
    EXPECT_EQ(vm::createMemoryStream(stream.put(), std::uint32_t(bytes.size())), S_OK);
    std::uint32_t written = 0;
    if (!bytes.empty()) {
        EXPECT_EQ(stream->Write(bytes.data(), std::uint32_t(bytes.size()), &written), S_OK);
    }
    // Writing leaves the position at the end; without the rewind the reader would find no header.
    stream->Seek(0, STREAM_SEEK_SET, nullptr);
    return stream;
}

std::vector<std::uint8_t> blockOf(IFeatureArray* array)
{
    Holder<IStream> stream;
    EXPECT_EQ(vm::createMemoryStream(stream.put(), 1u << 16), S_OK);
    EXPECT_EQ(array->writeFeatureArray(stream.get()), S_OK);
    std::uint64_t end = 0;
    // A seek by 0 reports the current position, which is the number of bytes written. The 65536
    // given at creation says nothing about the block's length.
    stream->Seek(0, STREAM_SEEK_CUR, &end);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(end));
    stream->Seek(0, STREAM_SEEK_SET, nullptr);
    std::uint32_t got = 0;
    if (!bytes.empty()) {
        EXPECT_EQ(stream->Read(bytes.data(), std::uint32_t(bytes.size()), &got), S_OK);
    }
    return bytes;
}

std::vector<std::uint8_t> header(std::uint32_t version, std::uint32_t kind, std::uint32_t size, std::uint32_t count)
{
    std::vector<std::uint8_t> out(20);
    const std::uint32_t words[] = {vm::kFeatureBlockTag, version, kind, size, count};
    std::memcpy(out.data(), words, sizeof(words)); // the test hosts are little-endian
    return out;
}

// The kind is written into the block, yet a loaded array reports kind 0. Whoever loads a block has
// to know from elsewhere what it holds.
TEST(FeatureArray, BlocksRoundTripAndReadBackAsKindZero)
{
    struct Case {
        std::uint32_t kind, elementSize, count;
    };
    const Case cases[] = {{vm::kFeaturePositions, 8, 5}, {vm::kFeatureColours, 4, 3}, {vm::kFeatureDescriptors, 48, 2},
                          {vm::kFeatureKeys, 4, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        Holder<IFeatureArray> array;
        ASSERT_EQ(vm::createFeatureArray(array.put(), c.count, c.kind, c.elementSize), S_OK);
        // Elements start on a 16-byte boundary, and the case with no elements is held to this as
        // well.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(array->getData()) % 16, 0u);
        auto* bytes = static_cast<std::uint8_t*>(array->getData());
        // The factor 7 is odd, so the values do not repeat within 256 bytes. The largest case has
        // 96 bytes, and a shifted or swapped copy would therefore show in the comparison.
        for (std::uint32_t i = 0; i < c.count * c.elementSize; ++i)
            bytes[i] = std::uint8_t(i * 7 + 1);
        const auto block = blockOf(array.get());
        ASSERT_EQ(block.size(), 20u + c.count * c.elementSize);
        EXPECT_EQ(std::vector<std::uint8_t>(block.begin(), block.begin() + 20),
                  header(1, c.kind, c.elementSize, c.count));

        Holder<IStream> stream = streamWith(block);
        Holder<IFeatureArray> loaded;
        ASSERT_EQ(vm::loadFeatureArray(loaded.put(), stream.get()), S_OK);
        EXPECT_EQ(loaded->getKind(), 0u);
        EXPECT_EQ(loaded->getCount(), c.count);
        EXPECT_EQ(loaded->getElementSize(), c.elementSize);
        EXPECT_EQ(std::memcmp(loaded->getData(), array->getData(), c.count * c.elementSize), 0);
    }
}

// A failed read leaves the array as it was; a damaged header never sizes
// an allocation beyond the bytes that follow it.
TEST(FeatureArray, DamagedBlocksFailAndKeepTheOldElements)
{
    struct Case {
        const char* name;
        std::vector<std::uint8_t> block;
        HRESULT result;
    };
    auto withData = [](std::vector<std::uint8_t> h, std::size_t data) {
        h.resize(h.size() + data, 0xAB);
        return h;
    };
    std::vector<std::uint8_t> badTag = header(1, 0, 4, 0);
    badTag[0] = 'X';
    // 12 bytes end after the kind word, so element size and count are absent.
    std::vector<std::uint8_t> shortHeader = header(1, 0, 4, 1);
    shortHeader.resize(12);
    // In the cut case 3 elements of 4 bytes need 12 bytes and 11 follow. In the overflow case
    // 0x10000 * 0x10000 is 2^32, which would wrap to 0 in 32 bits and pass for an empty array.
    const Case cases[] = {
        {"version 2", withData(header(2, 0, 4, 1), 4), E_INVALIDARG},
        {"other tag", badTag, E_INVALIDARG},
        {"short header", shortHeader, E_FAIL},
        {"data cut short", withData(header(1, 0, 4, 3), 11), E_FAIL},
        {"count far beyond the data", withData(header(1, 0, 4, 0x3FFFFFFF), 8), E_FAIL},
        {"size overflows 32 bits", withData(header(1, 0, 0x10000, 0x10000), 8), E_OUTOFMEMORY},
        // Elements of no size cannot back a count: the array would claim
        // storage it does not have.
        {"element size 0 with a count", withData(header(1, 0, 0, 5), 8), E_INVALIDARG},
        {"element size 0 with the largest count", header(1, 4, 0, 0xFFFFFFFF), E_INVALIDARG},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Holder<IFeatureArray> array;
        ASSERT_EQ(vm::createFeatureArray(array.put(), 2, vm::kFeatureColours, 4), S_OK);
        std::memset(array->getData(), 0x5A, 8);
        Holder<IStream> stream = streamWith(c.block);
        // Cases that must end in E_INVALIDARG run with allocations failing at once. If the reader
        // allocated before checking the header, the result would be another error.
        vm::testing::failAllocationAfter(c.result == E_INVALIDARG ? 0 : -1);
        const HRESULT hr = vm::readFeatureArray(array.get(), stream.get());
        // Switched off before the checks and the second load, which need memory themselves.
        vm::testing::failAllocationAfter(-1);
        EXPECT_EQ(hr, c.result);
        EXPECT_EQ(array->getCount(), 2u);
        EXPECT_EQ(array->getElementSize(), 4u);
        // Byte 7 is the last of the old 2 * 4 bytes, so the storage must still be there in full.
        EXPECT_EQ(static_cast<std::uint8_t*>(array->getData())[7], 0x5A);

        // The first read has moved the position, so the second way of loading gets a fresh stream.
        Holder<IStream> again = streamWith(c.block);
        Holder<IFeatureArray> loaded;
        EXPECT_EQ(vm::loadFeatureArray(loaded.put(), again.get()), c.result);
        EXPECT_FALSE(loaded);
    }
}

TEST(FeatureArray, CreationRefusesSizesBeyondThirtyTwoBits)
{
    Holder<IFeatureArray> array;
    EXPECT_EQ(vm::createFeatureArray(array.put(), 0x10000, 0, 0x10000), E_OUTOFMEMORY);
    // Seven elements of size 0 are refused here just as they are in a stored block.
    EXPECT_EQ(vm::createFeatureArray(array.put(), 7, vm::kFeatureKeys, 0), E_INVALIDARG);
    EXPECT_FALSE(array);
    // An empty array may have any element size, 0 included.
    ASSERT_EQ(vm::createFeatureArray(array.put(), 0, vm::kFeatureKeys, 0), S_OK);
    // For an empty array the 20 header bytes alone are a complete block.
    Holder<IStream> empty = streamWith(header(1, 2, 0, 0));
    Holder<IFeatureArray> loaded;
    ASSERT_EQ(vm::loadFeatureArray(loaded.put(), empty.get()), S_OK);
    EXPECT_EQ(loaded->getCount(), 0u);
    EXPECT_EQ(vm::createFeatureArray(nullptr, 1, 0, 4), E_POINTER);
    ASSERT_EQ(vm::createDescriptorArray(array.put(), 3), S_OK);
    EXPECT_EQ(array->getKind(), std::uint32_t(vm::kFeatureDescriptors));
    EXPECT_EQ(array->getElementSize(), 48u);
    EXPECT_EQ(array->writeFeatureArray(nullptr), E_INVALIDARG);
}

} // namespace
