// The 'TBSM' stream of a component: the version-15 writer, the in-place
// update, the lazily completed version-15 reader and the readers of the
// older versions.
#include "applications/core/streams/file_stream.h"
#include "applications/document/component/component_object.h"
#include "applications/document/component/compressed_section.h"
#include "applications/document/component/record_arrays.h"

#include <cstring>

namespace vm {

namespace {

// Moves to an absolute position. Positions in the component files are unsigned 64-bit values,
// while Seek takes a signed distance.
HRESULT seekTo(IStream* stream, std::uint64_t position)
{
    // A position of 2^63 or more would turn negative in the cast below, so it is refused before
    // the stream moves.
    if (position > static_cast<std::uint64_t>(INT64_MAX))
        return E_INVALIDARG;
    return stream->Seek(static_cast<std::int64_t>(position), STREAM_SEEK_SET, nullptr);
}

// Where the fields of the older headers lie; -1 for a field the version
// lacks.
struct OldHeaderLayout {
    // Bytes the whole header takes. It starts right after the 8-byte tag and version, and the
    // offsets below count from its first byte, not from the start of the stream.
    std::uint32_t size;
    int runId;
    int origin;
    int geoRotation;
    int sceneScale;
    int modelCode;
    int marker;
    int referenceCount;
    int flags;
    int similarity;
};

// The fields lie without gaps. Up to version 8 the id takes bytes 0-15, the origin 16-39, the
// rotation 40-111, the scale 112-115, the model code 116-119, the marker 120-123 and the flags
// 124-127, which makes 128. From version 9 a 16-byte run id follows the id, so the origin up to
// the model code move on by 16.
OldHeaderLayout oldHeaderLayout(std::uint32_t version)
{
    if (version <= 8)
        return {128, -1, 16, 40, 112, 116, 120, -1, 124, -1};
    if (version == 9)
        return {140, 16, 32, 56, 128, 132, -1, -1, 136, -1};
    // The reference count takes bytes 136-139 and pushes the flags to 140.
    if (version <= 11)
        return {144, 16, 32, 56, 128, 132, -1, 136, 140, -1};
    // Versions 12 to 14 append the similarity: 144 + 104 bytes gives 248. The buffer in
    // readOldHeader has exactly this size, so a longer layout would need a larger buffer there.
    return {248, 16, 32, 56, 128, 132, -1, 136, 140, 144};
}

// Marker value in the headers of versions 7 and 8 that says the track section holds no array of
// dropped records.
inline constexpr std::uint32_t kNoDroppedRecords = 0x7FFFFFFF;

// Splits the stored points into the two arrays and links every point to
// its observations. Counts must fit the 32-bit views handed out, the
// reference points must be among the points, the observation counts must
// add up to the observation array, and every observation must name a
// camera of the component.
HRESULT splitPoints(const CountedBuffer<PackedTrackPoint>& packed, std::uint64_t referenceCount,
                    std::uint64_t cameraCount, ComponentBulk& bulk)
{
    const std::uint64_t total = packed.size();
    if (total > kMaxComponentCount || bulk.observations.size() > kMaxComponentCount || referenceCount > total)
        return E_INVALIDARG;
    std::uint64_t sum = 0;
    for (const PackedTrackPoint& p : packed)
        sum += p.observationCount; // at most 2^31 * 2^32: no overflow in 64 bits
    // The sums must be equal. The stored points carry counts but no offsets, so with a surplus or
    // a shortage the running pointer below would hand out the wrong observations or run past the
    // array.
    if (sum != bulk.observations.size())
        return E_INVALIDARG;
    for (const PointObservation& o : bulk.observations)
        if (o.cameraIndex >= cameraCount)
            return E_INVALIDARG;
    // Allocation waits until the checks have passed, so total - referenceCount cannot wrap below
    // zero.
    VM_RETURN_IF_FAILED(bulk.points.reallocate(total - referenceCount));
    VM_RETURN_IF_FAILED(bulk.referencePoints.reallocate(referenceCount));
    // Observations are stored in the order of their points. With counts 2 and 3, the first point
    // starts at observation 0, the second at 2 and the next at 5.
    PointObservation* next = bulk.observations.data();
    for (std::uint64_t i = 0; i < total; ++i) {
        // Reference points are the last ones stored. With 5 points and a reference count of 2,
        // entries 0-2 go to points and entries 3 and 4 to referencePoints[0] and [1].
        TrackPoint& point = i < total - referenceCount ? bulk.points[i]
                                                       : bulk.referencePoints[i - (total - referenceCount)];
        // The first 48 bytes of TrackPoint have the layout of PackedTrackPoint; the pointer behind
        // them is set separately. A field added to one struct must be added to the other at the
        // same offset.
        std::memcpy(&point, &packed[i], sizeof(PackedTrackPoint));
        // A point without observations also gets an address, that of the next point's first
        // observation or the end of the array, so users must look at the count before following
        // it.
        point.observations = next;
        next += packed[i].observationCount;
    }
    return S_OK;
}

HRESULT checkCameraCount(const CountedBuffer<CameraRecord>& cameras)
{
    return cameras.size() > kMaxComponentCount ? E_INVALIDARG : S_OK;
}

// Input tags are one per camera or absent.
HRESULT checkInputTags(const ComponentBulk& bulk, std::uint64_t cameraCount)
{
    return bulk.inputTags.empty() || bulk.inputTags.size() == cameraCount ? S_OK : E_INVALIDARG;
}

// The compressed camera section of version 15.
HRESULT readCameraSection(IStream* stream, CountedBuffer<CameraRecord>& cameras)
{
    // The reader takes exactly the counted bytes from the stream, so afterwards the stream stands
    // right behind the section, however much of the content was inflated.
    CompressedSectionReader section;
    VM_RETURN_IF_FAILED(section.open(stream));
    VM_RETURN_IF_FAILED(section.setItemSize(sizeof(CameraRecord)));
    VM_RETURN_IF_FAILED(readRecordArray(section.stream(), cameras, section.expandedLimit()));
    return checkCameraCount(cameras);
}

// Builds the section in memory only. The caller decides when it reaches a stream, so a failure in
// here leaves the file untouched.
HRESULT buildCameraSection(CompressedSectionWriter& section, const CountedBuffer<CameraRecord>& cameras)
{
    VM_RETURN_IF_FAILED(section.init());
    VM_RETURN_IF_FAILED(section.setItemSize(sizeof(CameraRecord)));
    VM_RETURN_IF_FAILED(writeRecordArray(section.stream(), cameras.data(), cameras.size()));
    return section.finish();
}

} // namespace

// Fills in all that the component itself knows. The two section positions stay zero, and the
// caller has to set them before the header counts as final.
void Component::fillHeader(ComponentHeader15& header) const
{
    // Clearing the whole struct also gives fixed bytes to whatever is not assigned below.
    std::memset(&header, 0, sizeof(header));
    header.id = id_;
    header.runId = runId_;
    std::memcpy(header.origin, origin_, sizeof(origin_));
    std::memcpy(header.geoRotation, geoRotation_, sizeof(geoRotation_));
    header.sceneScale = sceneScale_;
    header.cameraModelCode = cameraModelCode_;
    header.referencePointCount = static_cast<std::uint32_t>(referencePoints_.size());
    header.flags = flags_;
    header.similarity = similarity_;
}

// Takes over the arrays of a finished read. They are moved because the points hold raw addresses
// into the observation array; observations copied to a new block would leave those addresses
// pointing at the old one. The points and observations must therefore change hands together.
void Component::adoptBulk(ComponentBulk& bulk, bool withCameras)
{
    // The lazy version-15 reader passes false: its cameras were read by readComponentV15 and may
    // have been changed since, so they must not be replaced by the empty array in bulk.
    if (withCameras)
        cameras_ = static_cast<CountedBuffer<CameraRecord>&&>(bulk.cameras);
    inputTags_ = static_cast<CountedBuffer<InputTag>&&>(bulk.inputTags);
    points_ = static_cast<CountedBuffer<TrackPoint>&&>(bulk.points);
    referencePoints_ = static_cast<CountedBuffer<TrackPoint>&&>(bulk.referencePoints);
    observations_ = static_cast<CountedBuffer<PointObservation>&&>(bulk.observations);
}

// ---------------------------------------------------------------------------
// Writing

HRESULT Component::saveToStream(IStream* stream)
{
    if (!stream)
        return E_INVALIDARG;
    // Points, tags and the input table of a version-15 component may still exist only in its file.
    // They have to be in memory before the first byte is written, as the body is built from the
    // members.
    VM_RETURN_IF_FAILED(loadComponentStream());
    // The stream must stand at position 0, because writeComponentBody later seeks to the absolute
    // position 8 to rewrite the header behind these two words.
    const std::uint32_t head[2] = {kComponentStreamTag, kComponentStreamVersion};
    VM_RETURN_IF_FAILED(writeExactly(stream, head, sizeof(head)));
    VM_RETURN_IF_FAILED(writeComponentBody(stream));
    // Only a complete save may say the file matches the component.
    modified_ = false;
    streamVersion_ = kComponentStreamVersion;
    return S_OK;
}

// Writes tags, points and observations as one compressed section. The points are joined into one
// array, ordinary ones first and reference points last, which is the order splitPoints undoes with
// the reference count in the header.
HRESULT Component::writeTrackSection(IStream* stream)
{
    const std::uint64_t total = points_.size() + referencePoints_.size();
    if (total > kMaxComponentCount)
        return E_INVALIDARG;
    CountedBuffer<PackedTrackPoint> packed;
    VM_RETURN_IF_FAILED(packed.reallocate(total));
    std::uint64_t sum = 0;
    const PointObservation* first = observations_.data();
    const std::uint64_t available = observations_.size();
    // First pass: pack the points, check their links and add up the observations, so that the
    // second pass can copy into an array of the exact size without further checks.
    for (std::uint64_t i = 0; i < total; ++i) {
        const TrackPoint& point = i < points_.size() ? points_[i] : referencePoints_[i - points_.size()];
        std::memcpy(&packed[i], &point, sizeof(PackedTrackPoint));
        // A point's observations must lie inside the observation array.
        if (point.observationCount > 0) {
            // The offset is counted in observations and added in 64 bits. With 100 available, a
            // point at offset 98 with 2 observations passes, while one with 3 gives 101 and is
            // refused.
            if (!point.observations || point.observations < first ||
                std::uint64_t(point.observations - first) + point.observationCount > available)
                return E_INVALIDARG;
        }
        sum += point.observationCount;
    }
    // The same limit splitPoints applies to the observation array; a larger sum would produce a
    // file that cannot be read back.
    if (sum > kMaxComponentCount)
        return E_INVALIDARG;
    // The observations are copied again in point order. In memory a point may refer to any place
    // in the array, but the stored form has no offsets and relies on the order alone. Observations
    // no point refers to are left out.
    CountedBuffer<PointObservation> gathered;
    VM_RETURN_IF_FAILED(gathered.reallocate(sum));
    PointObservation* out = gathered.data();
    for (std::uint64_t i = 0; i < total; ++i) {
        const TrackPoint& point = i < points_.size() ? points_[i] : referencePoints_[i - points_.size()];
        if (point.observationCount > 0)
            std::memcpy(out, point.observations, point.observationCount * sizeof(PointObservation));
        out += point.observationCount;
    }

    CompressedSectionWriter section;
    VM_RETURN_IF_FAILED(section.init());
    // The item size has to be set before each array and match the reader's, since it controls the
    // byte shuffling. The order tags, points, observations is fixed by readComponentBulk.
    VM_RETURN_IF_FAILED(section.setItemSize(sizeof(InputTag)));
    VM_RETURN_IF_FAILED(writeRecordArray(section.stream(), inputTags_.data(), inputTags_.size()));
    VM_RETURN_IF_FAILED(section.setItemSize(sizeof(PackedTrackPoint)));
    VM_RETURN_IF_FAILED(writeRecordArray(section.stream(), packed.data(), total));
    VM_RETURN_IF_FAILED(section.setItemSize(sizeof(PointObservation)));
    VM_RETURN_IF_FAILED(writeRecordArray(section.stream(), gathered.data(), sum));
    VM_RETURN_IF_FAILED(section.finish());
    return section.writeTo(stream);
}

// Writes the header twice: first to reserve its place, then with the two positions known only once
// the parts before them are written. The camera section comes last, so that Update can replace it
// by one of any length without moving anything else.
HRESULT Component::writeComponentBody(IStream* stream)
{
    // The readers expect an input table directly behind the track section, so a component without
    // one cannot be written.
    if (!inputTable_)
        return E_UNEXPECTED;
    ComponentHeader15 header;
    fillHeader(header);
    VM_RETURN_IF_FAILED(writeExactly(stream, &header, sizeof(header)));
    VM_RETURN_IF_FAILED(writeTrackSection(stream));
    VM_RETURN_IF_FAILED(inputTable_->writeInputRecordTable(stream));
    // Seeking by 0 from the current place only reports the position. The value is absolute, which
    // is how readComponentV15 uses it.
    VM_RETURN_IF_FAILED(stream->Seek(0, STREAM_SEEK_CUR, &header.extensionPosition));
    VM_RETURN_IF_FAILED(writeExtension(stream));
    VM_RETURN_IF_FAILED(stream->Seek(0, STREAM_SEEK_CUR, &header.cameraSectionPosition));
    CompressedSectionWriter cameras;
    VM_RETURN_IF_FAILED(buildCameraSection(cameras, cameras_));
    VM_RETURN_IF_FAILED(cameras.writeTo(stream));
    // Back to the header, behind the 8 bytes of tag and version. The stream is left right after
    // the header, not at its end.
    VM_RETURN_IF_FAILED(seekTo(stream, 8));
    return writeExactly(stream, &header, sizeof(header));
}

// Rewrites the header and the camera section of an existing version-15 stream. Track section,
// input table and extension stay as stored, so the component need not be fully loaded; changes to
// those parts are not written here. The stream must stand at position 0 on entry.
HRESULT Component::Update(IStream* stream)
{
    if (!stream)
        return E_INVALIDARG;
    std::uint32_t head[2] = {};
    VM_RETURN_IF_FAILED(readExactly(stream, head, sizeof(head)));
    // Only version 15 keeps the cameras in a section of their own at the end; the older versions
    // have them inside the track section and cannot be updated in place.
    if (head[0] != kComponentStreamTag || head[1] != kComponentStreamVersion)
        return E_INVALIDARG;
    ComponentHeader15 stored;
    VM_RETURN_IF_FAILED(readExactly(stream, &stored, sizeof(stored)));
    std::uint64_t size = 0;
    VM_RETURN_IF_FAILED(IStream_Size(stream, &size));
    // The position comes from the file and is about to be written to. One inside the header or
    // past the end would damage the header or leave a hole.
    if (stored.cameraSectionPosition < kComponentBodyStart || stored.cameraSectionPosition > size)
        return E_INVALIDARG;

    // The new section exists whole before the stream is touched.
    CompressedSectionWriter cameras;
    VM_RETURN_IF_FAILED(buildCameraSection(cameras, cameras_));

    ComponentHeader15 header;
    fillHeader(header);
    // Both parts stay where they are, so their stored positions replace the zeros fillHeader left.
    header.extensionPosition = stored.extensionPosition;
    header.cameraSectionPosition = stored.cameraSectionPosition;
    // The point section stays as it is, so its split must too (a component
    // not yet loaded holds no reference points to count).
    header.referencePointCount = stored.referencePointCount;
    VM_RETURN_IF_FAILED(seekTo(stream, 8));
    VM_RETURN_IF_FAILED(writeExactly(stream, &header, sizeof(header)));
    VM_RETURN_IF_FAILED(seekTo(stream, stored.cameraSectionPosition));
    // Bytes of a longer old section may stay behind the new one; readers
    // take the section's own byte count and never look past it.
    VM_RETURN_IF_FAILED(cameras.writeTo(stream));
    modified_ = false;
    pointsTransformed_ = false;
    return S_OK;
}

// ---------------------------------------------------------------------------
// Reading

HRESULT Component::Load(IStream* stream)
{
    if (!stream)
        return E_INVALIDARG;
    modified_ = false;
    std::uint32_t head[2] = {};
    VM_RETURN_IF_FAILED(readExactly(stream, head, sizeof(head)));
    if (head[0] != kComponentStreamTag)
        return E_INVALIDARG;
    return readComponentByVersion(stream, head[1]);
}

HRESULT Component::readComponentByVersion(IStream* stream, std::uint32_t version)
{
    // Remembered so that loadComponentStream can tell whether the file it opens later still has
    // the version seen here.
    streamVersion_ = version;
    if (version == kComponentStreamVersion)
        return readComponentV15(stream);
    // Version 15 has been dealt with above, so this refuses newer streams and those older than the
    // oldest known version.
    if (version < kOldestComponentStreamVersion || version > kComponentStreamVersion)
        return E_FAIL;
    return readComponentOld(stream, version);
}

// Reads the header, the extension and the cameras only. The track section and the input table are
// skipped by seeking and left to loadComponentStream, which opens the file again by its name.
HRESULT Component::readComponentV15(IStream* stream)
{
    if (!lock_.isInitialised())
        return E_UNEXPECTED; // lazy loading needs the lock
    // Arrays from an earlier load no longer belong to this stream; the cleared flag makes the next
    // loadComponentStream read them anew.
    loaded_.store(false, std::memory_order_release);
    ComponentHeader15 header;
    VM_RETURN_IF_FAILED(readExactly(stream, &header, sizeof(header)));
    std::uint64_t size = 0;
    VM_RETURN_IF_FAILED(IStream_Size(stream, &size));
    if (header.extensionPosition < kComponentBodyStart || header.extensionPosition > size ||
        header.cameraSectionPosition < kComponentBodyStart || header.cameraSectionPosition > size)
        return E_INVALIDARG;
    id_ = header.id;
    runId_ = header.runId;
    std::memcpy(origin_, header.origin, sizeof(origin_));
    std::memcpy(geoRotation_, header.geoRotation, sizeof(geoRotation_));
    sceneScale_ = header.sceneScale;
    cameraModelCode_ = header.cameraModelCode;
    flags_ = header.flags;
    similarity_ = header.similarity;
    VM_RETURN_IF_FAILED(seekTo(stream, header.extensionPosition));
    VM_RETURN_IF_FAILED(readExtension(stream));
    VM_RETURN_IF_FAILED(seekTo(stream, header.cameraSectionPosition));
    VM_RETURN_IF_FAILED(readCameraSection(stream, cameras_));
    return resetCameraModelObject();
}

// Completes a version-15 component on first need. Later calls return after one atomic load; the
// acquire here pairs with the release store at the end, so a thread that sees true also sees the
// arrays written before it.
HRESULT Component::loadComponentStream()
{
    if (loaded_.load(std::memory_order_acquire))
        return S_OK;
    LockGuard guard(lock_);
    // Another thread may have finished loading while this one waited for the lock. Without the
    // second look the arrays would be read again and replaced under the users of the first result.
    if (loaded_.load(std::memory_order_acquire))
        return S_OK;
    const char16_t* path = GetFileName();
    if (!path || !*path)
        return E_FAIL;
    Holder<IStream> file;
    VM_RETURN_IF_FAILED(createFileStream(file.put(), path, 0));
    std::uint32_t head[2] = {};
    VM_RETURN_IF_FAILED(readExactly(file.get(), head, sizeof(head)));
    if (head[0] != kComponentStreamTag)
        return E_INVALIDARG;
    // The file may have been replaced since Load by one of another version, whose tracks would not
    // belong to the cameras in memory.
    if (head[1] != streamVersion_)
        return E_UNEXPECTED;
    if (head[1] != kComponentStreamVersion)
        return E_FAIL;
    VM_RETURN_IF_FAILED(readComponentBulk(file.get()));
    // Set only after success: a failed attempt leaves the flag false, and the next call tries
    // again.
    loaded_.store(true, std::memory_order_release);
    return S_OK;
}

// Reads what readComponentV15 skipped. The stream must stand behind the tag and version.
// Everything goes into locals first, so the members change only when all parts have been read and
// checked.
HRESULT Component::readComponentBulk(IStream* stream)
{
    // The header is read again mainly for the reference point count, which is needed to split the
    // points and is not kept by readComponentV15.
    ComponentHeader15 header;
    VM_RETURN_IF_FAILED(readExactly(stream, &header, sizeof(header)));
    ComponentBulk bulk;
    CountedBuffer<PackedTrackPoint> packed;
    {
        CompressedSectionReader section;
        VM_RETURN_IF_FAILED(section.open(stream));
        const std::uint64_t limit = section.expandedLimit();
        VM_RETURN_IF_FAILED(section.setItemSize(sizeof(InputTag)));
        VM_RETURN_IF_FAILED(readRecordArray(section.stream(), bulk.inputTags, limit));
        VM_RETURN_IF_FAILED(section.setItemSize(sizeof(PackedTrackPoint)));
        VM_RETURN_IF_FAILED(readRecordArray(section.stream(), packed, limit));
        VM_RETURN_IF_FAILED(section.setItemSize(sizeof(PointObservation)));
        VM_RETURN_IF_FAILED(readRecordArray(section.stream(), bulk.observations, limit));
    }
    // The cameras are already in the component, so tags and observations are checked against
    // cameras_; bulk.cameras is empty here.
    VM_RETURN_IF_FAILED(checkInputTags(bulk, cameras_.size()));
    VM_RETURN_IF_FAILED(splitPoints(packed, header.referencePointCount, cameras_.size(), bulk));
    Holder<IInputRecordTable> table;
    // No seek is needed: the section reader consumed exactly its counted bytes, and the table
    // follows directly.
    VM_RETURN_IF_FAILED(loadInputRecordTable(table.put(), stream));
    adoptBulk(bulk, false);
    inputTable_ = static_cast<Holder<IInputRecordTable>&&>(table);
    return S_OK;
}

// Version 7 stores no input table, so one is made with an all-zero entry for the input of each
// camera. The cameras must have been adopted before. Cameras that share an input set the same
// entry to the same zeros.
HRESULT Component::buildDefaultInputRecordTable()
{
    Holder<IInputRecordTable> table;
    VM_RETURN_IF_FAILED(createInputRecordTableWith(table.put(), nullptr));
    const std::int32_t zero[kInputRecordValueCount] = {};
    for (const CameraRecord& camera : cameras_)
        VM_RETURN_IF_FAILED(table->setEntry(camera.inputIndex, zero));
    inputTable_ = static_cast<Holder<IInputRecordTable>&&>(table);
    return S_OK;
}

namespace {

// Streams up to version 10 may hold one tag for every camera, kept when the
// blob is exactly one tag long and skipped otherwise.
HRESULT readSharedOldTag(IStream* stream, InputTag* tag, bool* shared)
{
    // The blob is a 64-bit length and that many bytes. In a version 9 stream the length lies at
    // 148 and the blob at 156, so a length of 40 is skipped by seeking to 196.
    std::uint64_t length = 0;
    HRESULT hr = readExactly(stream, &length, 8);
    std::uint64_t position = 0, size = 0;
    if (SUCCEEDED(hr))
        hr = stream->Seek(0, STREAM_SEEK_CUR, &position);
    if (SUCCEEDED(hr))
        hr = IStream_Size(stream, &size);
    // Testing the position first keeps size - position from wrapping, and comparing with the rest
    // avoids a sum that could overflow.
    if (SUCCEEDED(hr) && (position > size || length > size - position))
        hr = E_INVALIDARG;
    if (SUCCEEDED(hr) && length == sizeof(*tag)) {
        hr = readExactly(stream, tag, sizeof(*tag));
        *shared = true;
    } else if (SUCCEEDED(hr)) {
        hr = seekTo(stream, position + length);
    }
    return hr;
}

// The compressed track section of an older stream: cameras (single-group
// records before version 13), the dropped records of version 8 and before,
// input tags from version 11, then the packed points and observations.
HRESULT readOldTrackSection(IStream* stream, std::uint32_t version, std::uint32_t marker, ComponentBulk& bulk,
                            CountedBuffer<PackedTrackPoint>& packed)
{
    CompressedSectionReader section;
    VM_RETURN_IF_FAILED(section.open(stream));
    const std::uint64_t limit = section.expandedLimit();
    // The camera records changed form with version 13; both branches end with current records in
    // bulk.cameras, so nothing after this depends on the stored form.
    if (version >= 13) {
        VM_RETURN_IF_FAILED(section.setItemSize(sizeof(CameraRecord)));
        VM_RETURN_IF_FAILED(readRecordArray(section.stream(), bulk.cameras, limit));
    } else {
        CountedBuffer<SingleGroupCameraRecord> old;
        VM_RETURN_IF_FAILED(section.setItemSize(sizeof(SingleGroupCameraRecord)));
        VM_RETURN_IF_FAILED(readRecordArray(section.stream(), old, limit));
        VM_RETURN_IF_FAILED(bulk.cameras.reallocate(old.size()));
        for (std::uint64_t i = 0; i < old.size(); ++i)
            bulk.cameras[i] = expandCameraRecord(old[i]);
    }
    VM_RETURN_IF_FAILED(checkCameraCount(bulk.cameras));
    // The records are of no use but have to be read: a compressed stream has no seek to the next
    // array, and the points begin only after them.
    if (version <= 8 && marker != kNoDroppedRecords) {
        CountedBuffer<DroppedOldRecord> dropped;
        VM_RETURN_IF_FAILED(section.setItemSize(sizeof(DroppedOldRecord)));
        VM_RETURN_IF_FAILED(readRecordArray(section.stream(), dropped, limit));
    }
    if (version >= 11) {
        VM_RETURN_IF_FAILED(section.setItemSize(sizeof(InputTag)));
        VM_RETURN_IF_FAILED(readRecordArray(section.stream(), bulk.inputTags, limit));
    }
    VM_RETURN_IF_FAILED(section.setItemSize(sizeof(PackedTrackPoint)));
    VM_RETURN_IF_FAILED(readRecordArray(section.stream(), packed, limit));
    VM_RETURN_IF_FAILED(section.setItemSize(sizeof(PointObservation)));
    return readRecordArray(section.stream(), bulk.observations, limit);
}

} // namespace

// Copies the fields field by field from a raw byte buffer, as their offsets differ between
// versions. The outputs marker and referenceCount are written only if the version has them, so the
// caller must set defaults first.
HRESULT Component::readOldHeader(IStream* stream, std::uint32_t version, std::uint32_t* marker,
                                 std::uint64_t* referenceCount)
{
    const OldHeaderLayout layout = oldHeaderLayout(version);
    // As large as the largest layout, the 248 bytes of versions 12 to 14.
    std::uint8_t header[248] = {};
    const HRESULT hr = readExactly(stream, header, layout.size);
    if (FAILED(hr))
        return hr;
    std::memcpy(&id_, header, 16);
    if (layout.runId >= 0)
        std::memcpy(&runId_, header + layout.runId, 16);
    std::memcpy(origin_, header + layout.origin, 24);
    std::memcpy(geoRotation_, header + layout.geoRotation, 72);
    std::memcpy(&sceneScale_, header + layout.sceneScale, 4);
    std::memcpy(&cameraModelCode_, header + layout.modelCode, 4);
    if (layout.marker >= 0)
        std::memcpy(marker, header + layout.marker, 4);
    if (layout.referenceCount >= 0) {
        std::uint32_t count = 0;
        std::memcpy(&count, header + layout.referenceCount, 4);
        *referenceCount = count;
    }
    std::memcpy(&flags_, header + layout.flags, 4);
    if (layout.similarity >= 0)
        std::memcpy(&similarity_, header + layout.similarity, sizeof(similarity_));
    // Up to version 13 a stored scale of zero is taken as 1; a zero in version 14 is kept.
    if (version <= 13 && sceneScale_ == 0.0f)
        sceneScale_ = 1.0f;
    return hr;
}

// Reads the optional shared tag and the track section, checks them and adopts the result, cameras
// included. Until adoption all data is in locals, so a failure keeps the component's former
// arrays.
HRESULT Component::readOldTracks(IStream* stream, std::uint32_t version, std::uint32_t marker,
                                 std::uint64_t referenceCount)
{
    ComponentBulk bulk;
    bool sharedTag = false;
    InputTag tag{};
    HRESULT hr = S_OK;
    if (version <= 10)
        hr = readSharedOldTag(stream, &tag, &sharedTag);
    CountedBuffer<PackedTrackPoint> packed;
    if (SUCCEEDED(hr))
        hr = readOldTrackSection(stream, version, marker, bulk, packed);
    // The single tag is spread over all cameras, giving the one-per-camera form checkInputTags
    // demands. This has to wait for the section, which tells the number of cameras.
    if (SUCCEEDED(hr) && sharedTag) {
        hr = bulk.inputTags.reallocate(bulk.cameras.size());
        if (SUCCEEDED(hr))
            for (InputTag& t : bulk.inputTags)
                t = tag;
    }
    if (SUCCEEDED(hr))
        hr = checkInputTags(bulk, bulk.cameras.size());
    if (SUCCEEDED(hr))
        hr = splitPoints(packed, version >= 10 ? referenceCount : 0, bulk.cameras.size(), bulk);
    if (SUCCEEDED(hr))
        adoptBulk(bulk, true);
    return hr;
}

// Reads what follows the track section. The place of the input table depends on the version:
// before the extension from version 9, behind it in version 8, and absent in version 7. The stream
// is read in sequence, so the order of these steps must match.
HRESULT Component::readOldTables(IStream* stream, std::uint32_t version)
{
    Holder<IInputRecordTable> table;
    if (version >= 9) {
        VM_RETURN_IF_FAILED(loadInputRecordTable(table.put(), stream));
        inputTable_ = static_cast<Holder<IInputRecordTable>&&>(table);
    }
    HRESULT hr = readExtension(stream);
    // Streams up to version 13 numbered the two models they could hold 5
    // and 3.
    if (SUCCEEDED(hr) && version <= 13) {
        if (cameraModelCode_ == 5)
            cameraModelCode_ = makeCameraModelCode(kFamilyFree, kFormFocalCentre, kDistortionBrown3);
        else if (cameraModelCode_ == 3)
            cameraModelCode_ = makeCameraModelCode(kFamilyFree, kFormFocalCentre, kDistortionDivision);
    }
    if (SUCCEEDED(hr))
        hr = resetCameraModelObject();
    // Needs the cameras that readOldTracks adopted.
    if (SUCCEEDED(hr) && version == 7)
        hr = buildDefaultInputRecordTable();
    if (SUCCEEDED(hr) && version == 8) {
        hr = loadInputRecordTable(table.put(), stream);
        if (SUCCEEDED(hr))
            inputTable_ = static_cast<Holder<IInputRecordTable>&&>(table);
    }
    return hr;
}

HRESULT Component::readComponentOld(IStream* stream, std::uint32_t version)
{
    // Older streams are read whole: nothing is left for lazy loading, also
    // when this component came from a version-15 stream before.
    loaded_.store(true, std::memory_order_release);
    // Defaults for versions without these fields: no dropped records and no reference points.
    std::uint32_t marker = kNoDroppedRecords;
    std::uint64_t referenceCount = 0;
    // The three steps follow the stream from front to back, each starting where the one before
    // stopped, so they cannot be reordered.
    HRESULT hr = readOldHeader(stream, version, &marker, &referenceCount);
    if (SUCCEEDED(hr))
        hr = readOldTracks(stream, version, marker, referenceCount);
    if (SUCCEEDED(hr))
        hr = readOldTables(stream, version);
    if (version <= 8) {
        // These versions kept no run id; the flags stand in for it.
        std::memset(&runId_, 0, sizeof(runId_));
        std::memcpy(&runId_, &flags_, 4);
    }
    return hr;
}

} // namespace vm
