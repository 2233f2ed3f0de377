// The run's feature data and their 'TBRD' block: the reader object, the
// block's three versions and the exact copy of one block.
#include "applications/core/base/object_model.h"
#include "applications/document/component/alignment_component.h"
#include "applications/document/component/compressed_section.h"
#include "applications/document/component/record_arrays.h"

#include <cstring>

namespace vm {
namespace {

// The 20-byte header of versions 1 and 2; descriptorSize at offset 16.
constexpr std::uint32_t kOldFeatureHeaderBytes = 20;

// Holds keypoints and descriptors as two parallel arrays: the descriptor of keypoint i starts at
// byte i * descriptorSize_. It is either created zero-filled at a given size or created empty and
// filled by read().
class FeatureDataReader final : public ComObject<FeatureDataReader, IFeatureDataReader> {
public:
    HRESULT init() { return S_OK; }
    HRESULT init(std::uint64_t count, std::int32_t descriptorSize)
    {
        if (descriptorSize < 0)
            return E_INVALIDARG;
        // One descriptor per keypoint: 1000 keypoints with descriptors of 64 bytes need 64,000
        // bytes.
        const std::uint64_t bytes = saturatingBytes(count, static_cast<std::uint64_t>(descriptorSize));
        VM_RETURN_IF_FAILED(keypoints_.reallocateFilled(count, 0));
        VM_RETURN_IF_FAILED(descriptors_.reallocateFilled(bytes, 0));
        descriptorSize_ = descriptorSize;
        return S_OK;
    }

    // Hands out the object's own arrays for reading and writing. The pointers belong to the reader
    // and last only as long as it does, and a later read() replaces the arrays behind them.
    HRESULT getFeatureData(FeatureKeypoint** keypoints, std::uint8_t** descriptors, std::uint64_t* count,
                           std::int32_t* descriptorSize) override
    {
        if (!keypoints || !descriptors || !count || !descriptorSize)
            return E_POINTER;
        *keypoints = keypoints_.data();
        *descriptors = descriptors_.data();
        *count = keypoints_.size();
        *descriptorSize = descriptorSize_;
        return S_OK;
    }

    HRESULT writeFeatureDataBlock(IStream* stream) override
    {
        if (!stream)
            return E_INVALIDARG;
        // Always writes the newest form: tag, version and descriptor size, then the keypoints
        // compressed, then the descriptors uncompressed.
        const std::uint32_t head[3] = {kFeatureDataBlockTag, kFeatureDataBlockVersion,
                                       static_cast<std::uint32_t>(descriptorSize_)};
        VM_RETURN_IF_FAILED(writeExactly(stream, head, sizeof(head)));
        CompressedSectionWriter section;
        VM_RETURN_IF_FAILED(section.init());
        VM_RETURN_IF_FAILED(section.setItemSize(sizeof(FeatureKeypoint)));
        VM_RETURN_IF_FAILED(writeRecordArray(section.stream(), keypoints_.data(), keypoints_.size()));
        VM_RETURN_IF_FAILED(section.finish());
        VM_RETURN_IF_FAILED(section.writeTo(stream));
        return writeRecordArray(stream, descriptors_.data(), descriptors_.size());
    }

    // Reads any of the three versions. The members change only after everything has been checked,
    // so a failed read leaves the object as it was. The final check divides instead of
    // multiplying, so it cannot overflow: 640 bytes at 64 per descriptor serve 10 keypoints, and
    // an 11th makes the block invalid.
    HRESULT read(IStream* stream)
    {
        if (!stream)
            return E_INVALIDARG;
        std::uint32_t head[2] = {};
        VM_RETURN_IF_FAILED(readExactly(stream, head, sizeof(head)));
        if (head[0] != kFeatureDataBlockTag)
            return E_INVALIDARG;
        const std::uint32_t version = head[1];
        if (version < 1 || version > 3)
            return E_INVALIDARG;
        std::uint32_t descriptorSize = 0;
        if (version == 3) {
            VM_RETURN_IF_FAILED(readExactly(stream, &descriptorSize, 4));
        } else {
            // Of the old header only the descriptor size is used; the 16 bytes before it are read
            // to get past them.
            std::uint8_t header[kOldFeatureHeaderBytes];
            VM_RETURN_IF_FAILED(readExactly(stream, header, sizeof(header)));
            std::memcpy(&descriptorSize, header + 16, 4);
        }
        // The size is kept as a signed 32-bit value, and a larger one would become negative.
        if (descriptorSize > 0x7FFFFFFF)
            return E_INVALIDARG;
        CountedBuffer<FeatureKeypoint> keypoints;
        CountedBuffer<std::uint8_t> descriptors;
        {
            CompressedSectionReader section;
            VM_RETURN_IF_FAILED(section.open(stream));
            const std::uint64_t limit = section.expandedLimit();
            VM_RETURN_IF_FAILED(section.setItemSize(sizeof(FeatureKeypoint)));
            VM_RETURN_IF_FAILED(readRecordArray(section.stream(), keypoints, limit));
            // Version 1 has the descriptors in the same compressed section, shuffled by the
            // descriptor size, so they must be read before the section reader goes away.
            if (version == 1) {
                VM_RETURN_IF_FAILED(section.setItemSize(descriptorSize));
                VM_RETURN_IF_FAILED(readRecordArray(section.stream(), descriptors, limit));
            }
        }
        // From version 2 the descriptors stand uncompressed behind the section, where open() has
        // left the stream.
        if (version >= 2)
            VM_RETURN_IF_FAILED(readRecordArray(stream, descriptors));
        // Users index the descriptors by keypoint: they must all be there.
        if (descriptorSize != 0 && descriptors.size() / descriptorSize < keypoints.size())
            return E_INVALIDARG;
        keypoints_ = static_cast<CountedBuffer<FeatureKeypoint>&&>(keypoints);
        descriptors_ = static_cast<CountedBuffer<std::uint8_t>&&>(descriptors);
        descriptorSize_ = static_cast<std::int32_t>(descriptorSize);
        return S_OK;
    }

private:
    CountedBuffer<FeatureKeypoint> keypoints_;
    CountedBuffer<std::uint8_t> descriptors_;
    // A reader without content reports this size until read() replaces it.
    std::int32_t descriptorSize_ = kDefaultFeatureDescriptorSize;
};

// Copies a u64 byte count and that many bytes, refusing a count beyond the
// source's rest before anything of it is written.
HRESULT copyCountedBytes(IStream* source, IStream* destination)
{
    std::uint64_t count = 0;
    VM_RETURN_IF_FAILED(readExactly(source, &count, 8));
    if (count > detail::streamBytesLeft(source))
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(writeExactly(destination, &count, 8));
    CountedBuffer<std::uint8_t> piece;
    // The buffer is no larger than the data, so a small block does not cost a whole chunk. With a
    // count of 0 the loop below never runs and the copy consists of the count alone.
    VM_RETURN_IF_FAILED(piece.reallocate(count < kStreamCopyChunk ? count : kStreamCopyChunk));
    for (std::uint64_t done = 0; done < count;) {
        const std::uint32_t n = static_cast<std::uint32_t>(count - done < piece.size() ? count - done : piece.size());
        VM_RETURN_IF_FAILED(readExactly(source, piece.data(), n));
        VM_RETURN_IF_FAILED(writeExactly(destination, piece.data(), n));
        done += n;
    }
    return S_OK;
}

} // namespace

// The arrays are empty only in content: they hold count zeroed keypoints and their zeroed
// descriptors, for the caller to fill through getFeatureData.
HRESULT createEmptyFeatureDataReader(IFeatureDataReader** out, std::uint64_t count)
{
    return createFeatureDataReaderOfSize(out, count, kDefaultFeatureDescriptorSize);
}

HRESULT createFeatureDataReaderOfSize(IFeatureDataReader** out, std::uint64_t count, std::int32_t descriptorSize)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    const HRESULT hr = createObject<IFeatureDataReader, FeatureDataReader>(out, count, descriptorSize);
    return hr;
}

HRESULT createFeatureDataReader(IFeatureDataReader** out, IStream* stream)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The holder releases the reader if reading fails, so the caller gets an object only when the
    // whole block was good and sees null otherwise.
    Holder<IFeatureDataReader> reader;
    const HRESULT made = createObject<IFeatureDataReader, FeatureDataReader>(reader.put());
    if (FAILED(made))
        return made;
    // The cast is valid because the object was created as a FeatureDataReader just above; read()
    // is not part of the interface.
    VM_RETURN_IF_FAILED(static_cast<FeatureDataReader*>(reader.get())->read(stream));
    *out = reader.detach();
    return S_OK;
}

// Copies one block in its own version, without inflating or converting it. Only the tag, version
// and byte counts are checked, not the content. Both streams end up right behind the block, so
// blocks that follow one another can be copied by repeated calls.
HRESULT copyFeatureDataBlock(IStream* source, IStream* destination)
{
    if (!source || !destination)
        return E_INVALIDARG;
    std::uint32_t head[2] = {};
    VM_RETURN_IF_FAILED(readExactly(source, head, sizeof(head)));
    if (head[0] != kFeatureDataBlockTag || head[1] < 1 || head[1] > 3)
        return E_INVALIDARG;
    std::uint8_t header[kOldFeatureHeaderBytes];
    // Version 3 has only the 4-byte descriptor size here, the older versions their 20-byte header.
    const std::uint32_t headerBytes = head[1] == 3 ? 4 : kOldFeatureHeaderBytes;
    VM_RETURN_IF_FAILED(readExactly(source, header, headerBytes));
    VM_RETURN_IF_FAILED(writeExactly(destination, head, sizeof(head)));
    VM_RETURN_IF_FAILED(writeExactly(destination, header, headerBytes));
    // The compressed section; version 1 keeps the descriptors inside it.
    VM_RETURN_IF_FAILED(copyCountedBytes(source, destination));
    // The separate descriptor array of versions 2 and 3 has the same shape, a count and its bytes,
    // since its records are single bytes.
    if (head[1] >= 2)
        VM_RETURN_IF_FAILED(copyCountedBytes(source, destination));
    return S_OK;
}

} // namespace vm
