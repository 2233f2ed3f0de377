/*
 * Stores sample data as a block with a plain header and a compressed body, reads it back, and
 * wraps it in an object that answers queries by image key. Reading goes from the header through
 * the arrays to a consistency check, and then into the object, which builds its key index over the
 * data it takes over. Writer and reader must agree on the header offsets and on the order and
 * width of the four arrays, as the body carries no names for them.
 */
#include "applications/mvs/fusion/sample_set_object.h"

#include "applications/core/streams/compressed_streams.h"
#include "applications/core/streams/stream_arrays.h"
#include "applications/core/streams/stream_copy.h"

#include <cstring>
#include <utility>

namespace vm {

namespace {

constexpr std::uint8_t kTag[4] = {'T', 'B', 'S', 'S'};
constexpr std::uint32_t kVersion = 2;
// Four words of 4 bytes and four vectors of 16 bytes: 16 + 64 = 80.
constexpr std::uint32_t kHeaderBytes = 80;

void putWord(std::uint8_t* at, std::uint32_t v) { std::memcpy(at, &v, 4); }
std::uint32_t getWord(const std::uint8_t* at)
{
    std::uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

// The item size is set anew for each array because all four go through the same stream with
// different widths.
template <class T>
HRESULT writeArrayAs(ICompressedWriteStream* out, std::uint32_t width, const CountedBuffer<T>& array)
{
    VM_RETURN_IF_FAILED(out->SetItemSize(width));
    return writeStreamArray(out, array);
}

template <class T>
HRESULT readArrayAs(IInflateStream* in, std::uint32_t width, CountedBuffer<T>& array)
{
    VM_RETURN_IF_FAILED(in->SetItemSize(width));
    return readStreamArray(in, array);
}

} // namespace

// The queries index points and pairs without checking again, so data has to pass here before it is
// put into an object. Empty arrays pass.
HRESULT checkSampleSetArrays(const SampleSetData& data)
{
    const std::uint64_t points = data.points.size();
    if (data.radii.size() != points)
        return E_INVALIDARG;
    for (std::uint64_t i = 0; i < data.pairs.size(); ++i) {
        if (data.pairs.data()[i].pointIndex >= points)
            return E_INVALIDARG;
    }
    for (std::uint64_t i = 0; i < data.lists.size(); ++i) {
        const ImageList& list = data.lists.data()[i];
        // The 64-bit sum keeps a large first pair plus its count from wrapping to a small number.
        if (std::uint64_t(list.firstPair) + list.pairCount > data.pairs.size())
            return E_INVALIDARG;
    }
    return S_OK;
}

namespace {

class SampleSet final : public SampleSetObject<SampleSet> {
public:
    // Checks before taking the data over, so rejected data stays with the caller. The index is
    // built last because it reads the lists from data_.
    HRESULT init(SampleSetData&& data)
    {
        VM_RETURN_IF_FAILED(checkSampleSetArrays(data));
        data_ = std::move(data);
        return buildKeyIndex();
    }

    // ISampleSet, ISampleKind and IUnknown are one pointer.
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        if (iid == ISampleSet::IID_ || iid == ISampleKind::IID_ || iid == IID_IUnknown) {
            // With a null out the call only tells whether the interface is answered, and no
            // reference is added.
            if (out) {
                *out = primary();
                AddRef();
            }
            return S_OK;
        }
        return E_NOINTERFACE;
    }
};

} // namespace

HRESULT writeSampleSetBlock(IStream* stream, const SampleSetData& data)
{
    if (!stream)
        return E_INVALIDARG;
    std::uint8_t header[kHeaderBytes] = {};
    std::memcpy(header, kTag, 4);
    putWord(header + 4, kVersion);
    putWord(header + 8, data.partIndex);
    putWord(header + 12, 0);
    std::memcpy(header + 16, &data.min, 16);
    std::memcpy(header + 32, &data.max, 16);
    std::memcpy(header + 48, &data.origin, 16);
    std::memcpy(header + 64, &data.cellSize, 16);
    VM_RETURN_IF_FAILED(writeExactly(stream, header, kHeaderBytes));

    // The header is already written uncompressed; from here on everything goes through the
    // compressor, which Finish has to complete after the last array.
    Holder<ICompressedWriteStream> body;
    VM_RETURN_IF_FAILED(createCompressedWriteStream(body.put(), stream, nullptr));
    VM_RETURN_IF_FAILED(writeArrayAs(body.get(), 16, data.points));
    VM_RETURN_IF_FAILED(writeArrayAs(body.get(), 4, data.radii));
    VM_RETURN_IF_FAILED(writeArrayAs(body.get(), 8, data.pairs));
    VM_RETURN_IF_FAILED(writeArrayAs(body.get(), 16, data.lists));
    return body->Finish();
}

// Fills data step by step, so after a failure it may hold a part of the block and should not be
// used.
HRESULT readSampleSetBlock(IStream* stream, SampleSetData& data)
{
    if (!stream)
        return E_INVALIDARG;
    std::uint8_t header[kHeaderBytes];
    VM_RETURN_IF_FAILED(readExactly(stream, header, kHeaderBytes));
    if (std::memcmp(header, kTag, 4) != 0 || getWord(header + 4) != kVersion)
        return E_INVALIDARG;
    data.partIndex = getWord(header + 8);
    std::memcpy(&data.min, header + 16, 16);
    std::memcpy(&data.max, header + 32, 16);
    std::memcpy(&data.origin, header + 48, 16);
    std::memcpy(&data.cellSize, header + 64, 16);

    Holder<IInflateStream> body;
    VM_RETURN_IF_FAILED(openInflateStream(stream, nullptr, body.put()));
    // The same order and widths as in writeSampleSetBlock; a change on one side needs the same
    // change on the other.
    VM_RETURN_IF_FAILED(readArrayAs(body.get(), 16, data.points));
    VM_RETURN_IF_FAILED(readArrayAs(body.get(), 4, data.radii));
    VM_RETURN_IF_FAILED(readArrayAs(body.get(), 8, data.pairs));
    VM_RETURN_IF_FAILED(readArrayAs(body.get(), 16, data.lists));
    return checkSampleSetArrays(data);
}

// The output is nulled before anything can fail, so a caller never sees a stale pointer after an
// error.
HRESULT createSampleSetFromData(ISampleSet** out, SampleSetData&& data)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ISampleSet, SampleSet>(out, std::move(data));
}

// Reads into a local set first, so no object is created from a block that fails to read or to pass
// its checks.
HRESULT readSampleSet(ISampleSet** out, IStream* stream)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    SampleSetData data;
    VM_RETURN_IF_FAILED(readSampleSetBlock(stream, data));
    return createSampleSetFromData(out, std::move(data));
}

} // namespace vm
