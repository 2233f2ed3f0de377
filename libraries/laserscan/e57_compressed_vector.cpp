/*
 * Turns the packed columns of an E57 section into range, angle, colour and intensity values.
 * readE57CompressedVector matches prototype fields to fixed slots and gives each matched slot a
 * column with its decoder, undecoded bytes and value buffer. A packet reader then alternates
 * between decoding what is pending and fetching another data packet until every column holds at
 * least one record. The columns belong to the vector, so packet readers made from it share them,
 * and the first readPacket call of each resets them. Point, colour and intensity readers borrow
 * the buffers, so the vector must outlive them.
 */
#include "libraries/laserscan/e57_compressed_vector.h"

#include "applications/core/base/out_of_memory.h"
#include "platform/wide_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace vm::laserscan {

namespace {

struct SlotName {
    std::u16string_view name;
    E57BufferKind kind;
};

// The index in this table is the slot number, so the order must match E57PointSlot. The kind fixes
// how values are stored, whatever type the file's field has.
constexpr SlotName kPointSlots[kE57PointColumns] = {
    {u"cartesianX", E57BufferKind::float64},
    {u"cartesianY", E57BufferKind::float64},
    {u"cartesianZ", E57BufferKind::float64},
    {u"cartesianInvalidState", E57BufferKind::uint8},
    {u"intensity", E57BufferKind::float64},
    {u"colorRed", E57BufferKind::uint16},
    {u"colorGreen", E57BufferKind::uint16},
    {u"colorBlue", E57BufferKind::uint16},
    {u"rowIndex", E57BufferKind::uint32},
    {u"columnIndex", E57BufferKind::uint32},
    {u"returnIndex", E57BufferKind::uint8},
    {u"returnCount", E57BufferKind::uint8},
    {u"sphericalRange", E57BufferKind::float64},
    {u"sphericalAzimuth", E57BufferKind::float64},
    {u"sphericalElevation", E57BufferKind::float64},
    {u"sphericalInvalidState", E57BufferKind::uint8},
    {u"rlms:amplitude", E57BufferKind::float64},
    {u"rlms:reflectance", E57BufferKind::float64},
};

constexpr SlotName kGroupSlots[kE57GroupColumns] = {
    {u"startPointIndex", E57BufferKind::uint32},
    {u"idElementValue", E57BufferKind::uint32},
    {u"pointCount", E57BufferKind::uint32},
};

// Undecoded bytes the columns may hold together while one of them waits
// for its values.
constexpr std::size_t kMaximumPendingBytes = 64u << 20;

std::uint64_t le64(const std::uint8_t* p)
{
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

std::int64_t truncated(double v)
{
    // Written as a negated comparison so that NaN also lands here; casting NaN or a value outside
    // the int64 range would be undefined. In range the fraction is dropped towards zero, so -2.9
    // gives -2.
    if (!(std::fabs(v) < 9.2233720368547758e18))
        return 0;
    return static_cast<std::int64_t>(v);
}

// An absent attribute counts as success and leaves the caller's default in out; only one that is
// present but does not convert fails.
bool optionalDouble(const E57Element& e, std::u16string_view name, double& out)
{
    const E57Node* n = e.find(name);
    return !n || n->toDouble(out);
}

bool optionalInt64(const E57Element& e, std::u16string_view name, std::int64_t& out)
{
    const E57Node* n = e.find(name);
    return !n || n->toInt64(out);
}

// Reads n bits (1 to 64) from a bit position, lowest bit first. Position 5 with n = 6 takes the
// top 3 bits of byte 0, then byte 1 shifted up by 3, and the mask drops the 5 surplus bits. The
// caller must have checked that all n bits are present.
std::uint64_t extractBits(const std::uint8_t* bytes, std::uint64_t position, std::uint32_t n)
{
    std::size_t byte = static_cast<std::size_t>(position >> 3);
    const unsigned shift = static_cast<unsigned>(position & 7);
    std::uint64_t v = bytes[byte++] >> shift;
    unsigned got = 8 - shift;
    while (got < n) {
        v |= static_cast<std::uint64_t>(bytes[byte++]) << got;
        got += 8;
    }
    // Shifting a 64-bit value by 64 is undefined, so a full-width value skips the mask; its
    // surplus high bits already fell off in the shift above.
    return n < 64 ? v & ((std::uint64_t(1) << n) - 1) : v;
}

} // namespace

// ------------------------------------------------------------------ buffers

bool E57ValueBuffer::getDouble(std::uint32_t index, double& out) const
{
    if (index >= count_)
        return false;
    out = kind_ == E57BufferKind::float64 ? doubles_[start_ + index] : static_cast<double>(integers_[start_ + index]);
    return true;
}

bool E57ValueBuffer::getFloat(std::uint32_t index, float& out) const
{
    double v = 0;
    if (!getDouble(index, v))
        return false;
    out = static_cast<float>(v);
    return true;
}

bool E57ValueBuffer::getInt32(std::uint32_t index, std::int32_t& out) const
{
    if (index >= count_)
        return false;
    out = kind_ == E57BufferKind::float64
              ? static_cast<std::int32_t>(static_cast<std::uint32_t>(truncated(doubles_[start_ + index])))
              : static_cast<std::int32_t>(integers_[start_ + index]);
    return true;
}

bool E57ValueBuffer::getByte(std::uint32_t index, std::uint8_t& out) const
{
    std::int32_t v = 0;
    if (!getInt32(index, v))
        return false;
    out = static_cast<std::uint8_t>(v);
    return true;
}

void E57ValueBuffer::dropFront(std::uint32_t n)
{
    n = std::min(n, count_);
    start_ += n;
    count_ -= n;
    if (count_ == 0)
        start_ = 0;
}

// Makes sure slot start_ + count_ exists in the store, which is allocated on the first append;
// false when 65,536 values are already held.
bool E57ValueBuffer::makeRoom()
{
    if (count_ >= kCapacity)
        return false;
    std::size_t size = kind_ == E57BufferKind::float64 ? doubles_.size() : integers_.size();
    if (size == 0) {
        if (kind_ == E57BufferKind::float64)
            doubles_.resize(kStore);
        else
            integers_.resize(kStore);
        size = kStore;
    }
    // At the end of the store the live values sit wholly in its upper half. With 40,000 values
    // start_ is 91,072 and they move to 0, leaving room for many appends before the next move.
    if (start_ + count_ == size) {
        if (kind_ == E57BufferKind::float64)
            std::memmove(doubles_.data(), doubles_.data() + start_, count_ * sizeof(double));
        else
            std::memmove(integers_.data(), integers_.data() + start_, count_ * sizeof(std::uint32_t));
        start_ = 0;
    }
    return true;
}

bool E57ValueBuffer::appendDouble(double v)
{
    // Floating-point values in an integer slot lose their fraction and then wrap to the slot's
    // width: 200.7 is kept as 200, and 300 in a uint8 buffer as 44.
    if (kind_ != E57BufferKind::float64)
        return appendInt64(truncated(v));
    if (!makeRoom())
        return false;
    doubles_[start_ + count_++] = v;
    return true;
}

bool E57ValueBuffer::appendInt64(std::int64_t v)
{
    switch (kind_) {
    case E57BufferKind::float64:
        return appendDouble(static_cast<double>(v));
    case E57BufferKind::uint8:
        v &= 0xFF;
        break;
    case E57BufferKind::uint16:
        v &= 0xFFFF;
        break;
    case E57BufferKind::uint32:
        v &= 0xFFFFFFFF;
        break;
    }
    if (!makeRoom())
        return false;
    integers_[start_ + count_++] = static_cast<std::uint32_t>(v);
    return true;
}

// ------------------------------------------------------------------ fields

std::uint32_t bitWidthOfRange(std::int64_t minimum, std::int64_t maximum)
{
    // Subtracting as unsigned avoids signed overflow: INT64_MIN to INT64_MAX gives all ones and 64
    // bits, and -5 to 10 gives 15 and 4 bits.
    std::uint64_t d = static_cast<std::uint64_t>(maximum) - static_cast<std::uint64_t>(minimum);
    std::uint32_t bits = 0;
    while (d) {
        ++bits;
        d >>= 1;
    }
    return bits;
}

bool makeE57FieldDecoder(const E57Element& field, E57FieldDecoder& out)
{
    const E57Node* typeNode = field.find(u"@type");
    const std::u16string* type = typeNode ? typeNode->text() : nullptr;
    if (!type)
        return false;
    E57FieldDecoder d;
    if (*type == u"ScaledInteger" || *type == u"Integer") {
        d.type = *type == u"Integer" ? E57FieldType::integer : E57FieldType::scaledInteger;
        if (d.type == E57FieldType::scaledInteger &&
            (!optionalDouble(field, u"@scale", d.scale) || !optionalDouble(field, u"@offset", d.offset)))
            return false;
        if (!optionalInt64(field, u"@minimum", d.minimum) || !optionalInt64(field, u"@maximum", d.maximum))
            return false;
        if (d.maximum < d.minimum)
            return false;
        d.bits = bitWidthOfRange(d.minimum, d.maximum);
        if (d.bits == 0)
            return false;
        d.wordBits = d.bits <= 8 ? 8 : d.bits <= 16 ? 16 : d.bits <= 32 ? 32 : 64;
    } else if (*type == u"Float") {
        d.type = E57FieldType::float64;
        if (const E57Node* precision = field.find(u"@precision")) {
            const std::u16string* p = precision->text();
            if (!p)
                return false;
            if (*p == u"single")
                d.type = E57FieldType::float32;
            else if (*p != u"double")
                return false;
        }
        d.bits = d.type == E57FieldType::float32 ? 32 : 64;
        d.wordBits = d.bits;
    } else {
        return false;
    }
    out = d;
    return true;
}

// ------------------------------------------------------------------ vectors

std::unique_ptr<E57CompressedVector> readE57CompressedVector(const E57Element& element, E57ColumnSetKind kind)
{
    const E57Node* offset = element.find(u"@fileOffset");
    const E57Node* count = element.find(u"@recordCount");
    const E57Element* prototype = element.childElement(u"prototype");
    std::int64_t o = 0, n = 0;
    if (!offset || !count || !prototype || !offset->toInt64(o) || !count->toInt64(n) || n < 0)
        return nullptr;
    auto vector = std::make_unique<E57CompressedVector>();
    vector->fileOffset_ = static_cast<std::uint64_t>(o);
    vector->recordCount_ = static_cast<std::uint64_t>(n);
    vector->columns_.resize(kind);
    const SlotName* slots = kind == kE57PointColumns ? kPointSlots : kGroupSlots;

    // The fields in the order of their positions.
    struct Field {
        std::int64_t position;
        const std::u16string* name;
        const E57Element* element;
    };
    std::vector<Field> fields;
    for (const auto& entry : prototype->entries()) {
        if (entry.name.empty() || entry.name[0] == u'@' || entry.name == u"$" || entry.name == u"#")
            continue;
        const auto add = [&](const E57Node& node) {
            const E57Element* f = node.element();
            const E57Node* position = f ? f->find(u"#") : nullptr;
            std::int64_t p = 0;
            if (position && position->toInt64(p))
                fields.push_back(Field{p, &entry.name, f});
        };
        if (const auto* items = entry.value.array())
            for (const auto& item : *items)
                add(item);
        else
            add(entry.value);
    }
    // A bytestream is numbered by its field's rank among the sorted positions, not by the position
    // itself: positions 2, 5 and 9 become streams 0, 1 and 2.
    std::sort(fields.begin(), fields.end(), [](const Field& a, const Field& b) { return a.position < b.position; });
    if (fields.size() > kE57MaximumBytestreams) {
        // The vector is returned without columns, so its record count and offset can still be
        // read, but E57PacketReader::start() refuses it.
        vector->tooManyFields_ = true;
        return vector;
    }
    for (std::size_t i = 0; i < fields.size(); ++i) {
        E57FieldDecoder decoder;
        // Skipped fields still use up their index i, which keeps later columns lined up with their
        // bytestreams.
        if (!makeE57FieldDecoder(*fields[i].element, decoder))
            continue;
        std::uint32_t slot = kind;
        for (std::uint32_t s = 0; s < static_cast<std::uint32_t>(kind); ++s)
            if (slots[s].name == *fields[i].name)
                slot = s;
        if (slot == static_cast<std::uint32_t>(kind)) {
            std::fprintf(stderr, "unknown component: %s\n", utf16ToUtf8(*fields[i].name).c_str());
            continue;
        }
        if (vector->columns_[slot])
            continue; // a second field of the same name keeps its bytestream unused
        auto column = std::make_unique<E57Column>();
        column->bytestream = static_cast<std::uint32_t>(i);
        column->decoder = decoder;
        column->buffer = std::make_unique<E57ValueBuffer>(slots[slot].kind);
        vector->columns_[slot] = std::move(column);
        ++vector->filled_;
    }
    return vector;
}

std::unique_ptr<E57PacketReader> E57CompressedVector::createReader()
{
    return std::make_unique<E57PacketReader>(*this);
}

namespace {

bool readSectionHeader(const E57CompressedVector& vector, E57PagedFile& file, std::uint64_t& logicalLength,
                       std::uint64_t& dataOffset)
{
    std::uint8_t header[32];
    if (!file.seek(vector.fileOffset()) || !file.read(header, sizeof header) || header[0] != 1)
        return false;
    logicalLength = le64(header + 8);
    dataOffset = le64(header + 16);
    return true;
}

} // namespace

bool checkE57RecordCount(const E57CompressedVector& vector, E57PagedFile& file)
{
    std::uint64_t length = 0, data = 0;
    if (!readSectionHeader(vector, file, length, data))
        return false;
    // A decodable field takes at least one bit per record, so a section of 100 bytes can hold at
    // most 800 records. Comparing the length with the file size first bounds it before the
    // multiplication.
    return length <= file.logicalSize() && vector.recordCount() <= length * 8;
}

// ------------------------------------------------------------------ packets

const E57ValueBuffer* E57PacketReader::column(std::uint32_t slot) const
{
    const E57Column* c = vector_.column(slot);
    return c ? c->buffer.get() : nullptr;
}

// Resets the shared columns for a fresh pass, so a reader must not be started while another on the
// same vector is midway. A vector with no records needs nothing from the file.
bool E57PacketReader::start(E57PagedFile& file)
{
    started_ = true;
    toDeliver_ = vector_.recordCount_;
    lastCount_ = 0;
    for (auto& c : vector_.columns_)
        if (c) {
            c->toDecode = vector_.recordCount_;
            c->pending.clear();
            c->bitPosition = 0;
            c->buffer->clear();
        }
    if (vector_.tooManyFields_)
        return false;
    if (toDeliver_ == 0)
        return true;
    std::uint64_t length = 0, data = 0;
    if (!readSectionHeader(vector_, file, length, data) || vector_.recordCount_ > length * 8)
        return false;
    // Packet lengths count logical bytes, so the position is kept in logical form and turned into
    // a physical offset only for seeking.
    nextPacket_ = file.logicalOf(data);
    return true;
}

bool E57PacketReader::nextDataPacket(E57PagedFile& file)
{
    for (;;) {
        const std::uint64_t physical = file.physicalOf(nextPacket_);
        std::uint8_t header[4];
        if (physical == UINT64_MAX || !file.seek(physical) || !file.read(header, sizeof header))
            return false;
        // The stored length is one less than the real one, counted from the packet's first byte:
        // bytes FF 03 mean 1,024. The result is at least 1, so the loop moves forward on every
        // turn.
        const std::uint32_t length = (header[2] | (header[3] << 8)) + 1u;
        if (nextPacket_ > UINT64_MAX - length)
            return false;
        nextPacket_ += length;
        if (header[0] == 0 || header[0] == 2)
            continue; // index and empty packets carry no values
        if (header[0] != 1 || length < 6)
            return false;
        // packet_ starts after the 4 header bytes: the stream count is at 0, the 16-bit stream
        // lengths follow from 2, and the data comes after them.
        packet_.resize(length - 4);
        if (!file.read(packet_.data(), packet_.size()))
            return false;
        const std::uint32_t streams = packet_[0] | (packet_[1] << 8);
        if (streams > kE57MaximumBytestreams || 6 + 2 * streams > length)
            return false;
        // With two streams of 100 and 50 bytes the data begins at 6 and total is 156. The sum is
        // checked before anything is appended, so a packet whose lengths do not fit changes no
        // column.
        std::uint64_t position = 2 + 2 * streams; // within packet_
        std::uint64_t total = position;
        for (std::uint32_t i = 0; i < streams; ++i)
            total += packet_[2 + 2 * i] | (packet_[3 + 2 * i] << 8);
        if (total > packet_.size())
            return false;
        std::size_t held = 0;
        for (const auto& c : vector_.columns_)
            if (c)
                held += c->pending.size() - static_cast<std::size_t>(c->bitPosition / 8);
        for (std::uint32_t i = 0; i < streams; ++i) {
            const std::uint32_t bytes = packet_[2 + 2 * i] | (packet_[3 + 2 * i] << 8);
            // Streams whose field got no column match nothing here, but position still moves past
            // their bytes.
            for (auto& c : vector_.columns_)
                if (c && c->bytestream == i) {
                    if (held + bytes > kMaximumPendingBytes)
                        return false;
                    held += bytes;
                    c->pending.insert(c->pending.end(), packet_.begin() + static_cast<std::ptrdiff_t>(position),
                                      packet_.begin() + static_cast<std::ptrdiff_t>(position + bytes));
                }
            position += bytes;
        }
        return true;
    }
}

// Decodes until the column has all its records, its buffer is full or fewer bits than one value
// remain; leftover bits wait in pending for the next packet. Each value taken lowers toDecode by
// one and raises the buffer's count by one, so both together stay equal to the records still to
// deliver.
void E57PacketReader::decode(E57Column& c)
{
    const E57FieldDecoder& d = c.decoder;
    E57ValueBuffer& out = *c.buffer;
    const std::uint64_t totalBits = static_cast<std::uint64_t>(c.pending.size()) * 8;
    const std::uint8_t* bytes = c.pending.data();
    while (c.toDecode > 0 && out.freeSlots() > 0 && c.bitPosition <= totalBits && totalBits - c.bitPosition >= d.bits) {
        const std::uint64_t raw = extractBits(bytes, c.bitPosition, d.bits);
        c.bitPosition += d.bits;
        --c.toDecode;
        switch (d.type) {
        case E57FieldType::scaledInteger: {
            // Packed integers are offsets from the minimum, added as unsigned so that wrapping is
            // defined. With minimum -5, scale 0.5 and offset 10, raw 3 becomes -2 and then 9.
            const auto value = static_cast<std::int64_t>(raw + static_cast<std::uint64_t>(d.minimum));
            out.appendDouble(static_cast<double>(value) * d.scale + d.offset);
            break;
        }
        case E57FieldType::integer:
            out.appendInt64(static_cast<std::int64_t>(raw + static_cast<std::uint64_t>(d.minimum)));
            break;
        case E57FieldType::float32: {
            const auto bits32 = static_cast<std::uint32_t>(raw);
            float f;
            std::memcpy(&f, &bits32, 4);
            out.appendDouble(f);
            break;
        }
        case E57FieldType::float64: {
            double v;
            std::memcpy(&v, &raw, 8);
            out.appendDouble(v);
            break;
        }
        }
    }
    // Decoded bytes are dropped once they are half of what is held, so that
    // each byte is moved a bounded number of times.
    const std::uint64_t used = c.bitPosition / 8;
    // With 1,000 bytes held and bitPosition 4,003, 500 bytes go and the position becomes 3, still
    // pointing at the same bit.
    if (used && used * 2 >= c.pending.size()) {
        c.pending.erase(c.pending.begin(), c.pending.begin() + static_cast<std::ptrdiff_t>(used));
        c.bitPosition -= used * 8;
    }
}

std::uint32_t E57PacketReader::readPacket(E57PagedFile& file)
{
    std::uint32_t n = kE57PacketFailed;
    if (FAILED(answerOutOfMemory([&] {
            n = readPacketUnguarded(file);
            return S_OK;
        })))
        return kE57PacketFailed;
    return n;
}

// Delivers as many records as the shortest column holds. With counts of 65,536, 500 and 800 it
// returns 500, and the surplus stays buffered for the next call.
std::uint32_t E57PacketReader::readPacketUnguarded(E57PagedFile& file)
{
    if (!started_ && !start(file))
        return kE57PacketFailed;
    if (toDeliver_ == 0)
        return 0;
    // The previous records are dropped only now so that callers can read them between calls.
    // Dropping the same count everywhere keeps index k the same record in all columns.
    for (auto& c : vector_.columns_)
        if (c)
            c->buffer->dropFront(lastCount_);
    lastCount_ = 0;
    for (;;) {
        std::uint64_t n = UINT64_MAX;
        bool any = false, starving = false;
        for (auto& c : vector_.columns_) {
            if (!c)
                continue;
            // Decoding comes before any packet is read, because a buffer that was full last time
            // may have left values in pending.
            decode(*c);
            any = true;
            n = std::min<std::uint64_t>(n, c->buffer->count());
            if (c->buffer->count() == 0 && c->toDecode == 0)
                starving = true;
        }
        if (!any || starving)
            return kE57PacketFailed;
        n = std::min(n, toDeliver_);
        if (n > 0) {
            toDeliver_ -= n;
            lastCount_ = static_cast<std::uint32_t>(n);
            return lastCount_;
        }
        // At least one column is empty here; a full one goes on collecting bytes in pending
        // meanwhile, up to the limit of kMaximumPendingBytes.
        if (!nextDataPacket(file))
            return kE57PacketFailed;
    }
}

// ------------------------------------------------------------------ readers

E57PointReader::E57PointReader(E57PointKind kind, const E57PacketReader& reader) : kind_(kind)
{
    const bool cartesian = kind == E57PointKind::cartesian || kind == E57PointKind::cartesianState;
    const std::uint32_t first = cartesian ? kSlotCartesianX : kSlotSphericalRange;
    // Relies on the three coordinates having consecutive slot numbers. makeE57PointReader() makes
    // sure that the three columns exist, as read() needs them.
    for (std::uint32_t i = 0; i < 3; ++i)
        value_[i] = reader.column(first + i);
    if (kind == E57PointKind::cartesianState)
        value_[3] = reader.column(kSlotCartesianInvalidState);
    if (kind == E57PointKind::sphericalState)
        value_[3] = reader.column(kSlotSphericalInvalidState);
}

bool E57PointReader::read(std::uint32_t k, float out[3]) const
{
    // Only the two state kinds set value_[3]. k must be below the count readPacket() returned,
    // since a longer column also holds values of later records.
    if (value_[3]) {
        std::uint8_t state = 1;
        if (!value_[3]->getByte(k, state) || state != 0)
            return false;
    }
    float v[3];
    for (int i = 0; i < 3; ++i)
        if (!value_[i]->getFloat(k, v[i]) || !std::isfinite(v[i]))
            return false;
    if (kind_ == E57PointKind::cartesian || kind_ == E57PointKind::cartesianState) {
        // (3, 4, 0) gives range 5, azimuth about 0.927 radians and elevation 0. The squares are
        // taken in float, so very large coordinates overflow to infinity and are refused below.
        const float range = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (!(range > 0) || !std::isfinite(range))
            return false;
        out[0] = range;
        out[1] = std::atan2(v[1], v[0]);
        // Rounding can push the quotient just past 1, where asin would give NaN.
        out[2] = std::asin(std::clamp(v[2] / range, -1.0f, 1.0f));
        return true;
    }
    if (v[0] == 0)
        return false;
    out[0] = v[0];
    out[1] = v[1];
    out[2] = v[2];
    return true;
}

std::unique_ptr<E57PointReader> makeE57PointReader(const E57PacketReader& reader)
{
    if (reader.column(kSlotCartesianX) && reader.column(kSlotCartesianY) && reader.column(kSlotCartesianZ))
        return std::make_unique<E57PointReader>(
            reader.column(kSlotCartesianInvalidState) ? E57PointKind::cartesianState : E57PointKind::cartesian, reader);
    if (reader.column(kSlotSphericalRange) && reader.column(kSlotSphericalAzimuth) &&
        reader.column(kSlotSphericalElevation))
        return std::make_unique<E57PointReader>(
            reader.column(kSlotSphericalInvalidState) ? E57PointKind::sphericalState : E57PointKind::spherical, reader);
    return nullptr;
}

E57ChannelScale::E57ChannelScale(double minimum, double maximum) : minimum_(minimum)
{
    const double span = maximum - minimum;
    // Without a positive finite span, a minimum of 0 and a scale of 1 make apply() only clamp and
    // round.
    scaled_ = span > 0 && std::isfinite(span);
    scale_ = scaled_ ? 255.0 / span : 1.0;
    if (!scaled_)
        minimum_ = 0;
}

std::uint8_t E57ChannelScale::apply(double v) const
{
    const double scaled = (v - minimum_) * scale_;
    // Negated so that NaN gives 0 too. Below 255 the rounding sum stays under 256, so the cast
    // fits; with limits 0 to 1,023, the value 512 scales to about 127.6 and gives 128.
    if (!(scaled > 0))
        return 0;
    if (scaled >= 255)
        return 255;
    return static_cast<std::uint8_t>(scaled + 0.5);
}

E57ColorReader::E57ColorReader(const E57PacketReader& reader, const E57ColorLimits* limits)
{
    for (int i = 0; i < 3; ++i)
        value_[i] = reader.column(kSlotColorRed + i);
    if (limits) {
        scale_[0] = E57ChannelScale(limits->colorRedMinimum, limits->colorRedMaximum);
        scale_[1] = E57ChannelScale(limits->colorGreenMinimum, limits->colorGreenMaximum);
        scale_[2] = E57ChannelScale(limits->colorBlueMinimum, limits->colorBlueMaximum);
    } else {
        for (auto& s : scale_)
            s = E57ChannelScale(0, 255);
    }
}

bool E57ColorReader::read(std::uint32_t k, E57Rgbi& point) const
{
    // The three values are fetched before the first write, so a failed read leaves point
    // untouched. Intensity is not set here but by E57IntensityReader.
    double v[3];
    for (int i = 0; i < 3; ++i)
        if (!value_[i]->getDouble(k, v[i]))
            return false;
    point.red = scale_[0].apply(v[0]);
    point.green = scale_[1].apply(v[1]);
    point.blue = scale_[2].apply(v[2]);
    return true;
}

E57IntensityReader::E57IntensityReader(const E57PacketReader& reader, const E57IntensityLimits& limits)
    : value_(reader.column(kSlotIntensity)), scale_(limits.intensityMinimum, limits.intensityMaximum)
{
}

bool E57IntensityReader::read(std::uint32_t k, E57Rgbi& point) const
{
    double v = 0;
    if (!value_->getDouble(k, v))
        return false;
    point.intensity = scale_.apply(v);
    return true;
}

std::unique_ptr<E57ColorReader> makeE57ColorReader(const E57PacketReader& reader, const E57ColorLimits* limits)
{
    if (!reader.column(kSlotColorRed) || !reader.column(kSlotColorGreen) || !reader.column(kSlotColorBlue))
        return nullptr;
    return std::make_unique<E57ColorReader>(reader, limits);
}

std::unique_ptr<E57IntensityReader> makeE57IntensityReader(const E57PacketReader& reader,
                                                           const E57IntensityLimits* limits)
{
    if (!reader.column(kSlotIntensity))
        return nullptr;
    // The default limits are both 0, which gives no span, so intensities are then only clamped and
    // rounded: 0.7 becomes 1 and 300 becomes 255.
    return std::make_unique<E57IntensityReader>(reader, limits ? *limits : E57IntensityLimits{});
}

} // namespace vm::laserscan
