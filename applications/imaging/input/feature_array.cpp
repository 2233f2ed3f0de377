/*
 * Holds fixed-size feature records in one 16-byte aligned block and moves them to and from a
 * stream as a header followed by the raw bytes. Creation and reading apply the same shape and size
 * checks, so the product of count and element size fits in 32 bits wherever it is needed later.
 * Loading starts from an empty array and fills it through read, which replaces the contents only
 * after the whole block has arrived.
 */
#include "applications/imaging/input/feature_array.h"

#include "applications/core/base/memory.h"
#include "applications/core/base/object_model.h"
#include "platform/little_endian.h"

#include <cstring>
#include <new>

namespace vm {
namespace {

// 16-byte aligned block over allocateBlock: the offset to the start of the
// allocation sits in the byte before the aligned data.
void* allocateAligned(std::uint32_t bytes)
{
    // The 16 extra bytes make room for the shift. They also make a request for 0 bytes a real
    // allocation, so an empty array still has a block.
    std::uint8_t* raw = static_cast<std::uint8_t*>(allocateBlock(std::size_t(bytes) + 16));
    if (!raw)
        return nullptr;
    // The shift is 1 to 16, never 0: an address ending in 8 moves by 8, an aligned one by 16.
    // There is thus always a byte in front of the data to record it.
    const std::size_t shift = 16 - (reinterpret_cast<std::uintptr_t>(raw) & 15);
    std::uint8_t* aligned = raw + shift;
    aligned[-1] = static_cast<std::uint8_t>(shift);
    return aligned;
}

void freeAligned(void* block)
{
    if (!block)
        return;
    std::uint8_t* aligned = static_cast<std::uint8_t*>(block);
    // Steps back by the recorded shift to the address that allocateBlock returned. Only blocks
    // from allocateAligned may come here.
    freeBlock(aligned - aligned[-1]);
}

// Whether count elements of elementSize bytes can be held: elements of no
// size cannot back a non-zero count.
bool validShape(std::uint32_t count, std::uint32_t elementSize)
{
    return elementSize != 0 || count == 0;
}

// The data size, or false when it does not fit in 32 bits.
bool dataBytes(std::uint32_t count, std::uint32_t elementSize, std::uint32_t* bytes)
{
    // Multiplied in 64 bits so that overflow shows: 65536 elements of 65536 bytes make 2^32, one
    // more than the limit.
    const std::uint64_t total = std::uint64_t(count) * elementSize;
    if (total > 0xFFFFFFFFu)
        return false;
    *bytes = static_cast<std::uint32_t>(total);
    return true;
}

// Bytes left in the stream after its position; false when it cannot tell.
bool bytesLeft(IStream* stream, std::uint64_t* left)
{
    std::uint64_t here = 0;
    std::uint64_t end = 0;
    if (FAILED(stream->Seek(0, STREAM_SEEK_CUR, &here)) || FAILED(stream->Seek(0, STREAM_SEEK_END, &end)))
        return false;
    // The position must be put back, because the caller goes on to read the data from there.
    if (FAILED(stream->Seek(std::int64_t(here), STREAM_SEEK_SET, nullptr)))
        return false;
    *left = end >= here ? end - here : 0;
    return true;
}

// Owns the aligned block. The count and element size always describe that block, and their product
// fits in 32 bits.
class FeatureArray final : public ComObject<FeatureArray, IFeatureArray> {
public:
    ~FeatureArray() override { freeAligned(data_); }

    // Meant for a fresh object: it sets data_ without releasing an earlier block. The other fields
    // are set only once the allocation has succeeded.
    HRESULT init(std::uint32_t count, std::uint32_t kind, std::uint32_t elementSize)
    {
        if (!validShape(count, elementSize))
            return E_INVALIDARG;
        std::uint32_t bytes = 0;
        if (!dataBytes(count, elementSize, &bytes))
            return E_OUTOFMEMORY;
        data_ = allocateAligned(bytes);
        if (!data_)
            return E_OUTOFMEMORY;
        count_ = count;
        kind_ = kind;
        elementSize_ = elementSize;
        return S_OK;
    }

    std::uint32_t getKind() override { return kind_; }
    std::uint32_t getCount() override { return count_; }
    void* getData() override { return data_; }
    std::uint32_t getElementSize() override { return elementSize_; }

    HRESULT writeFeatureArray(IStream* stream) override
    {
        if (!stream)
            return E_INVALIDARG;
        // The header is five little-endian 32-bit words: tag, version, kind, element size and
        // count. The data follows as it lies in memory, with no byte-order conversion.
        std::uint8_t header[kFeatureBlockHeaderSize];
        storeLe32(header, kFeatureBlockTag);
        storeLe32(header + 4, kFeatureBlockVersion);
        storeLe32(header + 8, kind_);
        storeLe32(header + 12, elementSize_);
        storeLe32(header + 16, count_);
        std::uint32_t written = 0;
        HRESULT hr = stream->Write(header, sizeof(header), &written);
        if (FAILED(hr))
            return hr;
        // A stream may report success for a partial write, so the byte count is checked as well.
        if (written != sizeof(header))
            return E_FAIL;
        const std::uint32_t bytes = count_ * elementSize_; // checked at creation
        // An empty array consists of the header alone.
        if (!bytes)
            return S_OK;
        hr = stream->Write(data_, bytes, &written);
        if (FAILED(hr))
            return hr;
        return written == bytes ? S_OK : E_FAIL;
    }

    // On failure the array keeps its old contents, though the stream may have advanced.
    HRESULT read(IStream* stream)
    {
        if (!stream)
            return E_INVALIDARG;
        std::uint8_t header[kFeatureBlockHeaderSize];
        std::uint32_t got = 0;
        HRESULT hr = stream->Read(header, sizeof(header), &got);
        if (FAILED(hr))
            return hr;
        if (got != sizeof(header))
            return E_FAIL;
        if (loadLe32(header) != kFeatureBlockTag || loadLe32(header + 4) != kFeatureBlockVersion)
            return E_INVALIDARG;
        const std::uint32_t elementSize = loadLe32(header + 12);
        const std::uint32_t count = loadLe32(header + 16);
        if (!validShape(count, elementSize))
            return E_INVALIDARG;
        std::uint32_t bytes = 0;
        if (!dataBytes(count, elementSize, &bytes))
            return E_OUTOFMEMORY;
        // A damaged count must not size an allocation beyond what is there.
        std::uint64_t left = 0;
        // When the stream cannot tell its length the read goes ahead, and a short read is caught
        // below.
        if (bytesLeft(stream, &left) && left < bytes)
            return E_FAIL;
        void* data = allocateAligned(bytes);
        if (!data)
            return E_OUTOFMEMORY;
        if (bytes) {
            hr = stream->Read(data, bytes, &got);
            // The new block is not yet owned by the object, so it has to be released here.
            if (FAILED(hr) || got != bytes) {
                freeAligned(data);
                return FAILED(hr) ? hr : E_FAIL;
            }
        }
        // The old block is released only now, when nothing can fail any more.
        freeAligned(data_);
        data_ = data;
        count_ = count;
        elementSize_ = elementSize;
        return S_OK;
    }

private:
    void* data_ = nullptr;
    std::uint32_t count_ = 0;
    std::uint32_t kind_ = 0;
    std::uint32_t elementSize_ = 0;
};

} // namespace

HRESULT createFeatureArray(IFeatureArray** out, std::uint32_t count, std::uint32_t kind, std::uint32_t elementSize)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IFeatureArray, FeatureArray>(out, count, kind, elementSize);
}

// Fixes the kind and the record size, so callers choose only the count.
HRESULT createDescriptorArray(IFeatureArray** out, std::uint32_t count)
{
    return createFeatureArray(out, count, kFeatureDescriptors, kScanDescriptorSize);
}

HRESULT readFeatureArray(IFeatureArray* array, IStream* stream)
{
    if (!array)
        return E_INVALIDARG;
    // The cast is unchecked: the array must be one made by createFeatureArray, not another
    // implementation of the interface.
    return static_cast<FeatureArray*>(array)->read(stream);
}

HRESULT loadFeatureArray(IFeatureArray** out, IStream* stream)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IFeatureArray> array;
    // A count of 0 with element size 0 passes the shape check and gives read an object to fill. If
    // reading fails, the holder releases it and the output stays null.
    VM_RETURN_IF_FAILED(createFeatureArray(array.put(), 0, 0, 0));
    VM_RETURN_IF_FAILED(readFeatureArray(array.get(), stream));
    *out = array.detach();
    return S_OK;
}

} // namespace vm
