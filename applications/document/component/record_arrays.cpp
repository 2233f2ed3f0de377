#include "applications/document/component/record_arrays.h"

#include "applications/core/streams/stream_arrays.h"
#include "applications/document/component/compressed_section.h"

#include <cstring>

namespace vm {

namespace {

// The bytes the stream can still deliver after its position, or the
// stream's own size when it cannot tell its position.
std::uint64_t remainingBytes(IStream* stream)
{
    std::uint64_t total = 0;
    if (FAILED(IStream_Size(stream, &total)))
        return 0;
    std::uint64_t position = 0;
    if (FAILED(stream->Seek(0, STREAM_SEEK_CUR, &position)))
        return total;
    return position <= total ? total - position : 0;
}

template <class T>
HRESULT readRecords(IStream* stream, CountedBuffer<T>& array, std::uint64_t limit)
{
    if (!stream)
        return E_INVALIDARG;
    constexpr std::uint64_t kSize = sizeof(T);
    std::uint64_t count = 0;
    VM_RETURN_IF_FAILED(readExactly(stream, &count, 8));
    std::uint64_t room = remainingBytes(stream);
    if (limit < room)
        room = limit;
    if (count > room / kSize)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(array.reallocate(count));
    return detail::readArrayElements(stream, array.data(), count, static_cast<std::uint32_t>(kSize), S_OK);
}

} // namespace

CameraRecord expandCameraRecord(const CameraRecord200& old)
{
    CameraRecord record;
    std::memcpy(&record, &old, 192);
    setCalibrationGroup(record, old.calibrationGroup);
    record.distortionGroup = old.distortionGroup;
    record.unused = 0;
    return record;
}

HRESULT resizeArray216(CountedBuffer<CameraRecord>& array, std::uint64_t count) { return array.reallocate(count); }
HRESULT resizeArray200(CountedBuffer<CameraRecord200>& array, std::uint64_t count)
{
    return array.reallocate(count);
}
HRESULT resizeArray184(CountedBuffer<DroppedRecord184>& array, std::uint64_t count)
{
    return array.reallocate(count);
}
HRESULT resizeArray48(CountedBuffer<PackedTrackPoint>& array, std::uint64_t count)
{
    return array.reallocate(count);
}

HRESULT readStreamArray216(IStream* stream, CountedBuffer<CameraRecord>& array, std::uint64_t limit)
{
    return readRecords(stream, array, limit);
}
HRESULT readStreamArray200(IStream* stream, CountedBuffer<CameraRecord200>& array, std::uint64_t limit)
{
    return readRecords(stream, array, limit);
}
HRESULT readStreamArray184(IStream* stream, CountedBuffer<DroppedRecord184>& array, std::uint64_t limit)
{
    return readRecords(stream, array, limit);
}
HRESULT readStreamArray48(IStream* stream, CountedBuffer<PackedTrackPoint>& array, std::uint64_t limit)
{
    return readRecords(stream, array, limit);
}
HRESULT readComponentArray16(IStream* stream, CountedBuffer<InputTag>& array, std::uint64_t limit)
{
    return readRecords(stream, array, limit);
}
HRESULT readComponentArray16(IStream* stream, CountedBuffer<PointObservation>& array, std::uint64_t limit)
{
    return readRecords(stream, array, limit);
}

HRESULT writeRecordArray(IStream* stream, const void* records, std::uint64_t count, std::uint32_t size)
{
    if (!stream)
        return E_INVALIDARG;
    return detail::writeCountedArray(stream, records, count, size);
}

HRESULT writeStreamArray216(IStream* stream, const CameraRecord* records, std::uint64_t count)
{
    return writeRecordArray(stream, records, count, sizeof(CameraRecord));
}

} // namespace vm
