/*
 * Measures what a stream can still deliver, as a bound for record counts, and converts
 * single-group camera records to CameraRecord.
 */
#include "applications/document/component/record_arrays.h"

#include "applications/document/component/compressed_section.h"

#include <cstring>

namespace vm {

std::uint64_t detail::streamBytesLeft(IStream* stream)
{
    std::uint64_t total = 0;
    if (FAILED(IStream_Size(stream, &total)))
        return 0;
    std::uint64_t position = 0;
    if (FAILED(stream->Seek(0, STREAM_SEEK_CUR, &position)))
        return total;
    // A position beyond the end gives 0; the unsigned subtraction would wrap to a huge bound.
    return position <= total ? total - position : 0;
}

CameraRecord expandCameraRecord(const SingleGroupCameraRecord& old)
{
    CameraRecord record;
    // The first 192 bytes are taken over unchanged; the groups are then set separately.
    std::memcpy(&record, &old, 192);
    setCalibrationGroup(record, old.calibrationGroup);
    record.distortionGroup = old.distortionGroup;
    record.unused = 0;
    return record;
}

} // namespace vm
