// The store's stored block 'PCBM' (versions 0 to 6 read, 6 written). The
// reader takes the whole stream into memory first and checks every count
// against the bytes that are left before it sizes anything by it.

#include "applications/document/controlpoints/control_point_store_object.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/entities/persistence_context.h"
#include "platform/random_guid.h"

#include <cstring>
#include <new>

namespace vm {

namespace {

// Written as a raw integer, so on a little-endian machine the stream begins with the bytes 50 43
// 42 4D, which read as the four letters in order.
constexpr std::uint32_t kTag = 0x4D424350; // "PCBM"
constexpr std::uint32_t kWrittenVersion = 6;
constexpr std::size_t kReadChunk = 65536;
// Arrays of ImageMeasurement are copied to and from the stream as raw memory with this element
// size, so it has to equal the size of the struct. A new field there would change the stored
// format.
constexpr std::size_t kMeasurementBytes = 28;
// The leading part of PointMeasurementList, likewise copied raw in both directions.
constexpr std::size_t kListHeaderBytes = 48;

// Asks the stream itself for its persistence context and that for the map between coordinate
// systems and their stored indexes. A stream without one gives E_INVALIDARG, so saving and loading
// both stop before the first byte, even for old versions that store no coordinate system.
HRESULT coordinateIndexMap(IStream* stream, IObjectIndexMap** out)
{
    *out = nullptr;
    if (!stream)
        return E_INVALIDARG;
    Holder<IPersistenceContext> context;
    if (FAILED(stream->QueryInterface(IPersistenceContext::IID_, reinterpret_cast<void**>(context.put()))) || !context)
        return E_INVALIDARG;
    Holder<IUnknown> service;
    if (FAILED(context->GetService(kCoordinateSystemIndexMapKey, service.put())) || !service)
        return E_INVALIDARG;
    if (FAILED(service->QueryInterface(IObjectIndexMap::IID_, reinterpret_cast<void**>(out))) || !*out)
        return E_INVALIDARG;
    return S_OK;
}

// ---------------------------------------------------------------------------
// Writing.

class BlockWriter {
public:
    explicit BlockWriter(IStream* stream) : stream_(stream) {}

    // Splits large blocks into writes of at most 64 KiB: 150000 bytes go out as 65536, 65536 and
    // 18928. A size of zero writes nothing and succeeds.
    HRESULT bytes(const void* data, std::size_t size)
    {
        const auto* p = static_cast<const unsigned char*>(data);
        while (size > 0) {
            const auto n = static_cast<std::uint32_t>(size > kReadChunk ? kReadChunk : size);
            std::uint32_t written = 0;
            const HRESULT hr = stream_->Write(p, n, &written);
            if (FAILED(hr))
                return hr;
            // A stream may report success and still take fewer bytes; that counts as a failure,
            // since everything after it would be shifted.
            if (written != n)
                return E_FAIL;
            p += n;
            size -= n;
        }
        return S_OK;
    }
    // Writes the memory image of the value, so the width of the argument's type is part of the
    // format. Callers cast to a fixed-width type where the field's own type differs.
    template <class T>
    HRESULT value(const T& v)
    {
        return bytes(&v, sizeof(T));
    }
    // Stores the length in UTF-16 units and then the units without a terminator, so a three-letter
    // name takes 4 + 6 bytes. Null and empty strings both become a zero length and cannot be told
    // apart on reading.
    HRESULT text(IString* s)
    {
        const std::uint32_t n = s ? static_cast<std::uint32_t>(s->GetLength()) : 0;
        VM_RETURN_IF_FAILED(value(n));
        return n ? bytes(stringText(s), std::size_t(n) * 2) : S_OK;
    }
    // Only the header is stored. The entries are rebuilt on loading from the image sets, but the
    // count in the header still matters, because it decides how much room the loader carves. A
    // null list is written as an empty one.
    HRESULT listHeader(const PointMeasurementList* list)
    {
        PointMeasurementList header{};
        header.reserved1 = -1;
        if (list)
            header = *list;
        return bytes(&header, kListHeaderBytes);
    }
    HRESULT measurements(const std::vector<ImageMeasurement>& array)
    {
        VM_RETURN_IF_FAILED(value(std::uint64_t(array.size())));
        return array.empty() ? S_OK : bytes(array.data(), array.size() * kMeasurementBytes);
    }

private:
    IStream* stream_;
};

// ---------------------------------------------------------------------------
// Reading.

class BlockReader {
public:
    // Keeps a pointer into the caller's buffer, which must outlive the reader and not be resized
    // meanwhile.
    BlockReader(const unsigned char* data, std::size_t size) : data_(data), left_(size) {}

    std::size_t left() const { return left_; }
    // Either copies the full size and moves on, or fails and leaves both the output and the
    // position untouched.
    HRESULT bytes(void* out, std::size_t size)
    {
        if (size > left_)
            return E_FAIL;
        std::memcpy(out, data_, size);
        data_ += size;
        left_ -= size;
        return S_OK;
    }
    template <class T>
    HRESULT value(T& v)
    {
        return bytes(&v, sizeof(T));
    }
    // A text longer than the bytes left is refused before it is allocated.
    HRESULT text(StringHolder& out)
    {
        out.reset();
        std::uint32_t n = 0;
        VM_RETURN_IF_FAILED(value(n));
        if (n == 0)
            return S_OK;
        // Widened to 64 bits before doubling; in 32 bits a length of 0x80000000 would double to 0
        // and pass.
        if (std::uint64_t(n) * 2 > left_)
            return E_INVALIDARG;
        std::vector<char16_t> units;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            units.resize(n);
            return S_OK;
        }));
        VM_RETURN_IF_FAILED(bytes(units.data(), std::size_t(n) * 2));
        return setStringN(out, units.data(), n);
    }
    // An array count whose elements cannot fit the bytes left: E_INVALIDARG.
    HRESULT count(std::size_t elementBytes, std::uint64_t& n)
    {
        VM_RETURN_IF_FAILED(value(n));
        // Dividing the bytes left avoids the overflow that multiplying a stored 64-bit count could
        // cause. With 100 bytes left and 28-byte elements, 3 is the largest count accepted.
        if (n > left_ / elementBytes)
            return E_INVALIDARG;
        return S_OK;
    }

private:
    const unsigned char* data_;
    std::size_t left_;
};

// Grows the buffer by one chunk per round and ends only when a read delivers nothing, so a stream
// that returns short reads is still taken in full.
HRESULT readWholeStream(IStream* stream, std::vector<unsigned char>& out)
{
    return answerOutOfMemory([&] {
        for (;;) {
            const std::size_t at = out.size();
            out.resize(at + kReadChunk);
            std::uint32_t read = 0;
            const HRESULT hr = stream->Read(out.data() + at, kReadChunk, &read);
            if (FAILED(hr))
                return hr;
            // Cuts the buffer back to what arrived; otherwise a short read would leave zero bytes
            // in the middle of the data.
            out.resize(at + read);
            if (read == 0)
                return S_OK;
        }
    });
}

// Smallest stored size of one point, one image set and one constraint of a
// version: a point's name, type, six doubles, GUID and weights, then what
// the version adds.
std::size_t smallestPointBytes(std::uint32_t version)
{
    // These fixed parts come to 141 bytes, with the name counted as its length field alone.
    // Version 6 adds 48 + 4 + 48 + 8 + 16, which makes 265. The value must not exceed what a real
    // point can take, or valid streams would be refused.
    std::size_t bytes = 4 + 1 + 48 + 16 + 72;
    if (version == 1)
        bytes += 4;
    // Before version 3 a list was stored as a bare 32-bit count instead of a full header.
    bytes += version >= 3 ? kListHeaderBytes : 4;
    if (version >= 4)
        bytes += 4;
    if (version >= 6)
        bytes += kListHeaderBytes + 8 + 16;
    return bytes;
}
// The input id and one 64-bit count per stored array: 12 bytes before version 6, 20 from then on.
std::size_t smallestSetBytes(std::uint32_t version) { return version >= 6 ? 4 + 8 + 8 : 4 + 8; }
// Kind, name length, end points, the two values and the flags, 44 bytes in all.
constexpr std::size_t kSmallestConstraintBytes = 4 + 4 + 16 + 16 + 4;

// A point's name, type, position, GUID, weights and coordinate system; a
// point of a version before 5 gets a new GUID.
HRESULT readPointFields(BlockReader& r, std::uint32_t version, IObjectIndexMap* indexes, ControlPoint& point)
{
    StringHolder name;
    VM_RETURN_IF_FAILED(r.text(name));
    // The record holds a plain pointer, so the holder gives up its reference to the point here.
    point.name = name.detach();
    std::uint8_t type = 0;
    VM_RETURN_IF_FAILED(r.value(type));
    point.type = type;
    // Version 1 alone has four more bytes at this place; they are read only to keep the position
    // right.
    if (version == 1) {
        std::uint32_t dropped = 0;
        VM_RETURN_IF_FAILED(r.value(dropped));
    }
    VM_RETURN_IF_FAILED(r.bytes(point.position, sizeof(point.position)));
    VM_RETURN_IF_FAILED(r.bytes(point.extra, sizeof(point.extra)));
    // Read for old versions too, although replaced just below, because its 16 bytes are in the
    // stream either way.
    VM_RETURN_IF_FAILED(r.value(point.guid));
    if (version <= 4)
        VM_RETURN_IF_FAILED(createRandomGuid(&point.guid));
    VM_RETURN_IF_FAILED(r.bytes(point.weights, sizeof(point.weights)));
    if (version >= 4) {
        std::int32_t systemIndex = -1;
        VM_RETURN_IF_FAILED(r.value(systemIndex));
        Holder<IUnknown> object;
        // An index the map cannot resolve does not fail the load; the point just gets no
        // coordinate system from the stream. On success QueryInterface has added a reference,
        // which the point then holds.
        if (SUCCEEDED(indexes->Find(static_cast<std::uint32_t>(systemIndex), object.put())) && object)
            (void)object->QueryInterface(ICoordinateSystem::IID_, reinterpret_cast<void**>(&point.coordinateSystem));
    }
    return S_OK;
}

// A point's list of defined measurements, carved at its stored count
// (returned in capacity) and left empty for the image sets to fill.
HRESULT readDefinedList(BlockReader& r, std::uint32_t version, MeasurementArena& arena, ControlPoint& point,
                        std::uint32_t& capacity)
{
    PointMeasurementList stored{};
    if (version >= 3) {
        VM_RETURN_IF_FAILED(r.bytes(&stored, kListHeaderBytes));
    } else {
        std::uint32_t count = 0;
        VM_RETURN_IF_FAILED(r.value(count));
        // Builds the header that older versions did not store, enabled and with the stored count,
        // so the rest of the function works alike for all versions.
        stored = PointMeasurementList{{0, 0, 0, 1.0}, 0, kMeasurementListEnabled, count, -1};
    }
    VM_RETURN_IF_FAILED(arena.carve(stored.count, &point.measurements));
    capacity = stored.count;
    // The count doubles as the fill position when the measurements are attached, so it has to
    // start at 0 while `capacity` keeps the stored number. A stored count of 3 gives a list with
    // room for three entries and none in it yet.
    stored.count = 0;
    *point.measurements = stored;
    return S_OK;
}

// A point's suggested list (carved like the defined one) and its
// suggestion state, stored from version 6 on.
HRESULT readSuggestedList(BlockReader& r, MeasurementArena& arena, ControlPoint& point, PointSuggestionState& state,
                          std::uint32_t& capacity)
{
    PointMeasurementList stored{};
    VM_RETURN_IF_FAILED(r.bytes(&stored, kListHeaderBytes));
    VM_RETURN_IF_FAILED(arena.carve(stored.count, &point.suggested));
    capacity = stored.count;
    stored.count = 0;
    *point.suggested = stored;
    std::uint64_t rejected = 0;
    // The rejected images are 4-byte ids, and their count is checked against the bytes left before
    // the vector is sized.
    VM_RETURN_IF_FAILED(r.count(4, rejected));
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        state.rejectedImages.resize(rejected);
        return S_OK;
    }));
    if (rejected)
        VM_RETURN_IF_FAILED(r.bytes(state.rejectedImages.data(), rejected * 4));
    VM_RETURN_IF_FAILED(r.value(state.componentGuid));
    return S_OK;
}

// An image set's defined and (from version 6 on) suggested measurements.
HRESULT readSetArrays(BlockReader& r, std::uint32_t version, MeasurementSet& set)
{
    // Kind 0 is the defined array, kind 1 the suggested one, which stays empty for versions before
    // 6. Ids that come in with the raw bytes are overwritten by the caller.
    for (int kind = 0; kind < (version >= 6 ? 2 : 1); ++kind) {
        auto& array = kind ? set.suggested : set.defined;
        std::uint64_t n = 0;
        VM_RETURN_IF_FAILED(r.count(kMeasurementBytes, n));
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            array.resize(n);
            return S_OK;
        }));
        if (n)
            VM_RETURN_IF_FAILED(r.bytes(array.data(), n * kMeasurementBytes));
    }
    return S_OK;
}

// Files each measurement of an image set into its point's list, counting
// those whose point is out of range or whose list is already full.
void attachSetMeasurements(const MeasurementSet& set, std::uint32_t inputId, std::vector<ControlPoint>& points,
                           const std::vector<std::uint32_t> (&capacity)[2], std::uint32_t pointCount,
                           std::uint64_t& invalid)
{
    for (int kind = 0; kind < 2; ++kind) {
        const auto& array = kind ? set.suggested : set.defined;
        for (std::size_t k = 0; k < array.size(); ++k) {
            const ImageMeasurement& m = array[k];
            // The sign is tested before the cast, and the whole test comes before the index is
            // used on `points` and `capacity`.
            if (m.controlPoint < 0 || static_cast<std::uint32_t>(m.controlPoint) >= pointCount) {
                ++invalid;
                continue;
            }
            ControlPoint& point = points[m.controlPoint];
            PointMeasurementList* list = kind ? point.suggested : point.measurements;
            // The block was carved for exactly this many entries, so one more would write past it.
            // With room for two, a third measurement of the point is counted as invalid; it stays
            // in the image set but gets no entry in the list.
            if (list->count >= capacity[kind][m.controlPoint]) {
                ++invalid;
                continue;
            }
            // The entry records the position k in the set's array and a copy of the coordinates,
            // so a later change of the measurement has to reach both places.
            list->entries()[list->count++] = PointMeasurementEntry{inputId, static_cast<std::uint32_t>(k), m.x, m.y};
        }
    }
}

// Counts the constraint's end points in use that name no point; when bad
// control points are kept, such an end point is unset instead.
void checkConstraintEndpoints(DistanceConstraint& constraint, std::uint32_t pointCount, bool keepBad,
                              std::uint64_t& invalid)
{
    // Slots beyond those the kind uses are not looked at, whatever they contain.
    const int used = constraintEndpointCount(constraint.kind);
    for (int j = 0; j < used; ++j) {
        const std::int32_t e = constraint.endpoints[j];
        // An end point of -1 means unset and is accepted. With five points, -1 to 4 pass, while -2
        // and 5 are counted. The comparison is made in 64 bits because against an unsigned count
        // -1 would turn into a huge value.
        if (e < -1 || e >= static_cast<std::int64_t>(pointCount)) {
            ++invalid;
            if (keepBad) {
                constraint.endpoints[j] = -1;
                constraint.flags |= constraintEndpointUnset(j);
            }
        }
    }
}

} // namespace

// Writes the header, then points, image sets and constraints, in the order the loader reads them.
// Points are referred to by index, so their order in the stream matters. A failed write returns at
// once and leaves the stream partly written.
HRESULT ControlPointStoreObject::serializeControlPoints(IStream* stream)
{
    Holder<IObjectIndexMap> indexes;
    VM_RETURN_IF_FAILED(coordinateIndexMap(stream, indexes.put()));
    Guard guard(*this);
    BlockWriter w(stream);
    VM_RETURN_IF_FAILED(w.value(kTag));
    VM_RETURN_IF_FAILED(w.value(kWrittenVersion));
    VM_RETURN_IF_FAILED(w.value(static_cast<std::uint32_t>(points_.size())));
    VM_RETURN_IF_FAILED(w.value(static_cast<std::uint32_t>(sets_.size())));
    VM_RETURN_IF_FAILED(w.value(static_cast<std::uint32_t>(constraints_.size())));
    for (std::size_t i = 0; i < points_.size(); ++i) {
        const ControlPoint& point = points_[i];
        VM_RETURN_IF_FAILED(w.text(point.name));
        VM_RETURN_IF_FAILED(w.value(static_cast<std::uint8_t>(point.type)));
        VM_RETURN_IF_FAILED(w.bytes(point.position, sizeof(point.position)));
        VM_RETURN_IF_FAILED(w.bytes(point.extra, sizeof(point.extra)));
        VM_RETURN_IF_FAILED(w.value(point.guid));
        VM_RETURN_IF_FAILED(w.bytes(point.weights, sizeof(point.weights)));
        std::int32_t systemIndex = -1;
        std::uint32_t found = 0;
        // A point without a coordinate system, or with one the map does not know, is stored with
        // -1 instead of failing the save.
        if (point.coordinateSystem &&
            SUCCEEDED(indexes->Find(static_cast<const void*>(point.coordinateSystem), &found)))
            systemIndex = static_cast<std::int32_t>(found);
        VM_RETURN_IF_FAILED(w.value(systemIndex));
        VM_RETURN_IF_FAILED(w.listHeader(point.measurements));
        VM_RETURN_IF_FAILED(w.listHeader(point.suggested));
        // Taken by the point's index, which relies on `states_` being as long as `points_`.
        const PointSuggestionState& state = states_[i];
        VM_RETURN_IF_FAILED(w.value(std::uint64_t(state.rejectedImages.size())));
        if (!state.rejectedImages.empty())
            VM_RETURN_IF_FAILED(w.bytes(state.rejectedImages.data(), state.rejectedImages.size() * 4));
        VM_RETURN_IF_FAILED(w.value(state.componentGuid));
    }
    // The arrays are written in their current order, because the lists rebuilt on loading refer to
    // measurements by position.
    for (const MeasurementSet& set : sets_) {
        VM_RETURN_IF_FAILED(w.value(set.inputId));
        VM_RETURN_IF_FAILED(w.measurements(set.defined));
        VM_RETURN_IF_FAILED(w.measurements(set.suggested));
    }
    for (const DistanceConstraint& constraint : constraints_) {
        VM_RETURN_IF_FAILED(w.value(constraint.kind));
        VM_RETURN_IF_FAILED(w.text(constraint.name));
        VM_RETURN_IF_FAILED(w.bytes(constraint.endpoints, sizeof(constraint.endpoints)));
        VM_RETURN_IF_FAILED(w.value(constraint.value));
        VM_RETURN_IF_FAILED(w.value(constraint.secondValue));
        VM_RETURN_IF_FAILED(w.value(constraint.flags));
    }
    return S_OK;
}

HRESULT ControlPointStoreObject::deserializeControlPoints(IStream* stream)
{
    Holder<IObjectIndexMap> indexes;
    VM_RETURN_IF_FAILED(coordinateIndexMap(stream, indexes.put()));
    Guard guard(*this);
    // Done before the stream is read, so an empty one also leaves the numbering at 0. Ids are
    // handed out anew on each load and are not taken from the stream.
    nextId_ = 0;
    std::vector<unsigned char> block;
    VM_RETURN_IF_FAILED(readWholeStream(stream, block));
    // Projects saved before the store had content hold an empty stream.
    if (block.empty())
        return S_OK;
    BlockReader r(block.data(), block.size());
    std::uint32_t header[5] = {};
    VM_RETURN_IF_FAILED(r.bytes(header, sizeof(header)));
    const std::uint32_t version = header[1];
    if (header[0] != kTag || version > 6)
        return E_FAIL;
    const std::uint32_t pointCount = header[2], setCount = header[3], constraintCount = header[4];
    // Each count is tested on its own against all the bytes left, which bounds the reserves below.
    // With 2650 bytes left, a version 6 stream may claim at most 2650 / 265 = 10 points. The
    // reader still checks every later read.
    if (pointCount > r.left() / smallestPointBytes(version) || setCount > r.left() / smallestSetBytes(version) ||
        constraintCount > r.left() / kSmallestConstraintBytes)
        return E_INVALIDARG;

    // Room in each point's lists, index 0 for defined and 1 for suggested measurements, the same
    // order as `kind` further down.
    std::vector<std::uint32_t> capacity[2];
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        capacity[0].assign(pointCount, 0);
        capacity[1].assign(pointCount, 0);
        points_.reserve(pointCount);
        states_.reserve(pointCount);
        sets_.reserve(setCount);
        constraints_.reserve(constraintCount);
        return S_OK;
    }));
    for (std::uint32_t i = 0; i < pointCount; ++i) {
        VM_RETURN_IF_FAILED(appendPoint());
        // These references hold only until the next append, so they are taken afresh for each
        // point.
        ControlPoint& point = points_.back();
        PointSuggestionState& state = states_.back();
        point.id = nextId_++;
        VM_RETURN_IF_FAILED(readPointFields(r, version, indexes.get(), point));
        VM_RETURN_IF_FAILED(readDefinedList(r, version, arena_, point, capacity[0][i]));
        if (version >= 6) {
            VM_RETURN_IF_FAILED(readSuggestedList(r, arena_, point, state, capacity[1][i]));
        } else {
            // Older versions store no suggested list, yet each point needs one, since attaching
            // measurements reads the list's count without a null test.
            VM_RETURN_IF_FAILED(emptyList(&point.suggested));
        }
    }

    std::uint64_t invalid = 0;
    for (std::uint32_t j = 0; j < setCount; ++j) {
        std::uint32_t inputId = 0;
        VM_RETURN_IF_FAILED(r.value(inputId));
        MeasurementSet* set = nullptr;
        // A second set for the same input id would make the position stored in a list entry
        // ambiguous, so it fails the load.
        if (findSet(inputId))
            return E_INVALIDARG; // one set per image
        VM_RETURN_IF_FAILED(createSet(inputId, &set));
        VM_RETURN_IF_FAILED(readSetArrays(r, version, *set));
        for (int kind = 0; kind < 2; ++kind)
            for (ImageMeasurement& m : kind ? set->suggested : set->defined)
                m.id = nextId_++;
        // Needs the lists of all points, which is why the points come before the image sets in the
        // stream.
        attachSetMeasurements(*set, inputId, points_, capacity, pointCount, invalid);
    }

    // False without a host, so a true value also proves that `host_` is set, which the log call at
    // the end relies on.
    const bool keepBad = host_ && host_->enableBadControlPoints();
    for (std::uint32_t c = 0; c < constraintCount; ++c) {
        DistanceConstraint constraint{};
        constraint.id = nextId_++;
        VM_RETURN_IF_FAILED(r.value(constraint.kind));
        StringHolder name;
        VM_RETURN_IF_FAILED(r.text(name));
        VM_RETURN_IF_FAILED(r.bytes(constraint.endpoints, sizeof(constraint.endpoints)));
        VM_RETURN_IF_FAILED(r.value(constraint.value));
        VM_RETURN_IF_FAILED(r.value(constraint.secondValue));
        VM_RETURN_IF_FAILED(r.value(constraint.flags));
        // Later readers index points with the end points in use.
        checkConstraintEndpoints(constraint, pointCount, keepBad, invalid);
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            constraints_.push_back(constraint);
            return S_OK;
        }));
        // The name is handed over only after the record is in the vector. If the insertion fails,
        // the holder still owns the string and releases it.
        constraints_.back().name = name.detach();
    }

    if (invalid > 0) {
        // The total covers measurements with an unknown point, measurements beyond a full list and
        // bad end points. A single one fails the load, unless the host keeps bad control points;
        // then the number goes to the log and the load succeeds.
        if (!keepBad) {
            if (host_)
                host_->reportLoadError(u"The scene contains invalid control points.");
            return E_FAIL;
        }
        StringHolder line;
        if (SUCCEEDED(formatString(line, u"The scene contains %I64u invalid control points.",
                                   static_cast<unsigned long long>(invalid))))
            host_->writeLog(stringText(line));
    }
    return S_OK;
}

} // namespace vm
