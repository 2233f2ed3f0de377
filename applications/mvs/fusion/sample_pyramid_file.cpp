/*
 * Writes a sample pyramid as one block and reads back a single level of it. The writer puts the
 * tag, the version and all level descriptors in front of the payload, which it copies unchanged.
 * The reader picks one descriptor, skips to that level's bytes, loads them into one buffer and
 * checks the indices before anyone can see the data. Both sides share pyramidLevelBytes, so sizes
 * in the header and in the payload follow one rule.
 */
#include "applications/mvs/fusion/sample_pyramid_file.h"

#include "applications/core/streams/stream_copy.h"

#include <cstring>

namespace vm {

namespace {

constexpr std::uint8_t kTag[4] = {'T', 'B', 'L', 'S'};
constexpr std::uint32_t kVersion = 2;
// 4 bytes of tag, 4 of version and three descriptors of 16 bytes: 8 + 48 = 56.
constexpr std::uint32_t kHeaderBytes = 56;

// Owns the bytes of one level and hands out pointers into them. The stream is used only during
// init and is not kept.
class SampleLevel final : public ComObject<SampleLevel, ISampleLevel> {
public:
    // The stream must stand at the start of the block, which need not be the start of the stream.
    HRESULT init(std::uint32_t level, IStream* stream)
    {
        if (level >= kPyramidLevels)
            return E_INVALIDARG;
        std::uint64_t start = 0;
        VM_RETURN_IF_FAILED(stream->Seek(0, STREAM_SEEK_CUR, &start));
        std::uint8_t header[kHeaderBytes];
        VM_RETURN_IF_FAILED(readExactly(stream, header, kHeaderBytes));
        std::uint32_t version;
        std::memcpy(&version, header + 4, 4);
        if (std::memcmp(header, kTag, 4) != 0 || version != kVersion)
            return E_INVALIDARG;
        // Level 1, for example, has its descriptor at byte 8 + 16 = 24.
        std::memcpy(&descriptor_, header + 8 + 16 * level, 16);
        const std::uint64_t bytes = pyramidLevelBytes(descriptor_);
        const std::uint64_t size = streamSize(stream);
        const std::uint64_t from = start + kHeaderBytes + descriptor_.offset;
        // Compared in two steps so that nothing wraps: size - from is taken only once from is
        // known not to exceed size.
        if (from > size || bytes > size - from)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(buffer_.reallocate(bytes));
        // The seek is relative to the end of the header, so it relies on streamSize leaving the
        // position where it was.
        if (descriptor_.offset)
            VM_RETURN_IF_FAILED(stream->Seek(descriptor_.offset, STREAM_SEEK_CUR, nullptr));
        // Reads at most 1 GiB at a time, as the piece length is a 32-bit value: 2.5 GiB take three
        // reads. An empty level reads nothing.
        for (std::uint64_t done = 0; done < bytes;) {
            const std::uint64_t left = bytes - done;
            const std::uint32_t piece = left < (1u << 30) ? std::uint32_t(left) : (1u << 30);
            VM_RETURN_IF_FAILED(readExactly(stream, buffer_.data() + done, piece));
            done += piece;
        }
        // The three arrays lie back to back in the buffer. With 3 positions and 5 pairs, the pairs
        // start at byte 36 and the lists at byte 76.
        positions_ = reinterpret_cast<const LevelPosition*>(buffer_.data());
        pairs_ = reinterpret_cast<const ObservationPair*>(buffer_.data() + 12ull * descriptor_.positions);
        lists_ = reinterpret_cast<const ImageList*>(buffer_.data() + 12ull * descriptor_.positions +
                                                    8ull * descriptor_.pairs);
        for (std::uint32_t i = 0; i < descriptor_.pairs; ++i) {
            if (pairAt(i).pointIndex >= descriptor_.positions)
                return E_INVALIDARG;
        }
        for (std::uint32_t i = 0; i < descriptor_.lists; ++i) {
            const ImageList list = listAt(i);
            // Summed in 64 bits: in 32 bits a first pair of 0xFFFFFFFF with a count of 2 would
            // wrap to 1 and pass.
            if (std::uint64_t(list.firstPair) + list.pairCount > descriptor_.pairs)
                return E_INVALIDARG;
        }
        return S_OK;
    }

    HRESULT getLevelPositions(const LevelPosition** outData, std::uint64_t* outCount) override
    {
        return handOut(positions_, descriptor_.positions, outData, outCount);
    }
    HRESULT getLevelPairs(const ObservationPair** outData, std::uint64_t* outCount) override
    {
        return handOut(pairs_, descriptor_.pairs, outData, outCount);
    }
    HRESULT getLevelLists(const ImageList** outData, std::uint64_t* outCount) override
    {
        return handOut(lists_, descriptor_.lists, outData, outCount);
    }

private:
    // The pointers handed out belong to this object, so a caller must hold its reference while
    // using them.
    template <class T>
    static HRESULT handOut(const T* data, std::uint32_t count, const T** outData, std::uint64_t* outCount)
    {
        if (!outData || !outCount)
            return E_POINTER;
        *outData = data;
        *outCount = count;
        return S_OK;
    }

    // Copies the bytes out, so the check does not depend on the alignment of the array within the
    // buffer.
    ObservationPair pairAt(std::uint32_t i) const
    {
        ObservationPair p;
        std::memcpy(&p, reinterpret_cast<const std::uint8_t*>(pairs_) + 8ull * i, 8);
        return p;
    }
    ImageList listAt(std::uint32_t i) const
    {
        ImageList l;
        std::memcpy(&l, reinterpret_cast<const std::uint8_t*>(lists_) + 16ull * i, 16);
        return l;
    }

    PyramidLevelDescriptor descriptor_{};
    CountedBuffer<std::uint8_t> buffer_;
    const LevelPosition* positions_ = nullptr;
    const ObservationPair* pairs_ = nullptr;
    const ImageList* lists_ = nullptr;
};

} // namespace

std::uint64_t pyramidLevelBytes(const PyramidLevelDescriptor& level)
{
    return 12ull * level.positions + 8ull * level.pairs + 16ull * level.lists;
}

HRESULT writeSamplePyramidBlock(IStream* stream, const SamplePyramid& pyramid)
{
    if (!stream)
        return E_INVALIDARG;
    std::uint64_t total = 0;
    for (const PyramidLevelDescriptor& level : pyramid.levels)
        total += pyramidLevelBytes(level);
    // Checked before the first write, so a mismatch leaves the stream untouched.
    if (total != pyramid.bytes.size())
        return E_INVALIDARG;
    std::uint8_t header[kHeaderBytes];
    std::memcpy(header, kTag, 4);
    std::memcpy(header + 4, &kVersion, 4);
    std::memcpy(header + 8, pyramid.levels, sizeof pyramid.levels);
    VM_RETURN_IF_FAILED(writeExactly(stream, header, kHeaderBytes));
    for (std::uint64_t done = 0; done < total;) {
        const std::uint64_t left = total - done;
        const std::uint32_t piece = left < (1u << 30) ? std::uint32_t(left) : (1u << 30);
        VM_RETURN_IF_FAILED(writeExactly(stream, pyramid.bytes.data() + done, piece));
        done += piece;
    }
    return S_OK;
}

HRESULT readSampleLevel(ISampleLevel** out, std::uint32_t level, IStream* stream)
{
    // Adopted before any check, so the caller's reference is released on every path, even when out
    // is null.
    Holder<IStream> owned = Holder<IStream>::adopt(stream);
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!owned)
        return E_INVALIDARG;
    return createObject<ISampleLevel, SampleLevel>(out, level, owned.get());
}

} // namespace vm
