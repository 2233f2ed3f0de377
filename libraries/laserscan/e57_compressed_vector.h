// Compressed vectors of an E57 file: the description (record count,
// section offset and the prototype's fields placed into fixed column
// slots), the data packets read one at a time, the decoding of each
// field's bytestream (bit-packed integers or IEEE floats) into a value
// buffer of 65,536 slots per column, and the readers that fill scan points
// from the buffers.
//
// A packet may hold more values of a field than its buffer has free slots
// (64 KiB of one-bit values); a column decodes only what fits and keeps its
// place in the packet's bytes (byte and bit offset) to go on before the next
// packet is read. Empty and index packets are passed over by their length.
#pragma once

#include "libraries/laserscan/e57_element.h"
#include "libraries/laserscan/e57_paged_file.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace vm::laserscan {

enum E57ColumnSetKind { kE57PointColumns = 18, kE57GroupColumns = 3 };

enum E57PointSlot : std::uint32_t {
    kSlotCartesianX = 0,
    kSlotCartesianY = 1,
    kSlotCartesianZ = 2,
    kSlotCartesianInvalidState = 3,
    kSlotIntensity = 4,
    kSlotColorRed = 5,
    kSlotColorGreen = 6,
    kSlotColorBlue = 7,
    kSlotRowIndex = 8,
    kSlotColumnIndex = 9,
    kSlotReturnIndex = 10,
    kSlotReturnCount = 11,
    kSlotSphericalRange = 12,
    kSlotSphericalAzimuth = 13,
    kSlotSphericalElevation = 14,
    kSlotSphericalInvalidState = 15,
    kSlotAmplitude = 16,
    kSlotReflectance = 17,
};

enum class E57BufferKind { uint8, uint16, uint32, float64 };

class E57ValueBuffer {
public:
    static constexpr std::uint32_t kCapacity = 65536;
    explicit E57ValueBuffer(E57BufferKind kind) : kind_(kind) {}
    E57BufferKind kind() const { return kind_; }
    std::uint32_t count() const { return count_; }
    std::uint32_t freeSlots() const { return kCapacity - count_; }
    bool getInt32(std::uint32_t index, std::int32_t& out) const;
    bool getByte(std::uint32_t index, std::uint8_t& out) const;
    bool getFloat(std::uint32_t index, float& out) const;
    bool getDouble(std::uint32_t index, double& out) const;
    void dropFront(std::uint32_t n);
    // Both false when the buffer is full.
    bool appendDouble(double v);
    bool appendInt64(std::int64_t v);
    void clear() { start_ = count_ = 0; }

private:
    // The values lie at start_ .. start_ + count_ of a store twice the
    // capacity, so that dropping the front is a move of start_ and the
    // values are moved down only once per capacity of drops.
    static constexpr std::uint32_t kStore = 2 * kCapacity;
    bool makeRoom();
    E57BufferKind kind_;
    std::uint32_t start_ = 0;
    std::uint32_t count_ = 0;
    std::vector<double> doubles_;
    std::vector<std::uint32_t> integers_;
};

enum class E57FieldType { scaledInteger, integer, float32, float64 };

struct E57FieldDecoder {
    E57FieldType type = E57FieldType::integer;
    double scale = 1.0;
    double offset = 0.0;
    std::int64_t minimum = INT64_MIN;
    std::int64_t maximum = INT64_MAX;
    std::uint32_t bits = 0; // bit-packed fields
    std::uint32_t wordBits = 0; // 8, 16, 32 or 64
};

// The significant bits of max - min as an unsigned 64-bit difference.
std::uint32_t bitWidthOfRange(std::int64_t minimum, std::int64_t maximum);
// Null for a refused field (unknown type, a parameter that does not
// convert, a precision other than "single" or "double", a width of 0).
bool makeE57FieldDecoder(const E57Element& field, E57FieldDecoder& out);

struct E57Column {
    std::uint32_t bytestream = 0;
    E57FieldDecoder decoder;
    std::unique_ptr<E57ValueBuffer> buffer;
    std::uint64_t toDecode = 0;
    // The field's bytestream bytes not yet decoded (from this and earlier
    // packets) and the bit position of the next value in them: a value may
    // straddle packets, and a full value buffer leaves the rest of a
    // packet's bytes for the next call.
    std::vector<std::uint8_t> pending;
    std::uint64_t bitPosition = 0; // from the start of `pending`
};

class E57PacketReader;

class E57CompressedVector {
public:
    std::uint64_t recordCount() const { return recordCount_; }
    std::uint64_t fileOffset() const { return fileOffset_; }
    std::uint32_t slotCount() const { return static_cast<std::uint32_t>(columns_.size()); }
    std::uint32_t filledSlots() const { return filled_; }
    const E57Column* column(std::uint32_t slot) const
    {
        return slot < columns_.size() ? columns_[slot].get() : nullptr;
    }
    std::unique_ptr<E57PacketReader> createReader();

private:
    friend std::unique_ptr<E57CompressedVector> readE57CompressedVector(const E57Element& element,
                                                                        E57ColumnSetKind kind);
    friend class E57PacketReader;
    std::uint64_t fileOffset_ = 0;
    std::uint64_t recordCount_ = 0;
    std::vector<std::unique_ptr<E57Column>> columns_;
    std::uint32_t filled_ = 0;
    bool tooManyFields_ = false;
};

// False when the vector's section cannot be read or cannot hold its
// records (at least one bit each): the record count is then not to be
// trusted for an allocation.
bool checkE57RecordCount(const E57CompressedVector& vector, E57PagedFile& file);

// Null when "@fileOffset" or "@recordCount" is missing or does not convert
// or the prototype is not an element. Fields named like no slot are skipped
// with "unknown component: NAME" on the standard error stream.
std::unique_ptr<E57CompressedVector> readE57CompressedVector(const E57Element& element, E57ColumnSetKind kind);

inline constexpr std::uint32_t kE57PacketFailed = 0xFFFFFFFFu;
inline constexpr std::uint32_t kE57MaximumBytestreams = 256;

class E57PacketReader {
public:
    explicit E57PacketReader(E57CompressedVector& vector) : vector_(vector) {}
    // The number of complete records now in every column's buffer; 0 when
    // all records have been delivered, kE57PacketFailed on any error.
    // Drops the records of the previous call from the buffers first.
    // Memory running out fails the pass too.
    std::uint32_t readPacket(E57PagedFile& file);
    const E57ValueBuffer* column(std::uint32_t slot) const;

private:
    std::uint32_t readPacketUnguarded(E57PagedFile& file);
    bool nextDataPacket(E57PagedFile& file);
    void decode(E57Column& c);
    bool start(E57PagedFile& file);

    E57CompressedVector& vector_;
    bool started_ = false;
    std::uint64_t toDeliver_ = 0;
    std::uint32_t lastCount_ = 0;
    std::uint64_t nextPacket_ = 0; // logical offset of the next packet
    std::vector<std::uint8_t> packet_;
};

struct E57IntensityLimits {
    double intensityMinimum = 0;
    double intensityMaximum = 0;
};

struct E57ColorLimits {
    double colorRedMinimum = 0, colorRedMaximum = 0;
    double colorGreenMinimum = 0, colorGreenMaximum = 0;
    double colorBlueMinimum = 0, colorBlueMaximum = 0;
};

enum class E57PointKind { cartesian, cartesianState, spherical, sphericalState };

// Range, azimuth and elevation of record k; false for a record with a
// non-zero invalid state, values that are not finite or a range of 0.
class E57PointReader {
public:
    E57PointReader(E57PointKind kind, const E57PacketReader& reader);
    E57PointKind kind() const { return kind_; }
    bool read(std::uint32_t k, float out[3]) const;

private:
    E57PointKind kind_;
    const E57ValueBuffer* value_[4] = {};
};

// Chooses Cartesian columns (with the invalid state when it has a column)
// before spherical ones; null when neither set is complete.
std::unique_ptr<E57PointReader> makeE57PointReader(const E57PacketReader& reader);

// A channel value v as (v - minimum) × 255 / span, clamped to 0…255 and
// rounded; a span ≤ 0 takes v unscaled (clamped).
class E57ChannelScale {
public:
    E57ChannelScale() = default;
    E57ChannelScale(double minimum, double maximum);
    std::uint8_t apply(double v) const;

private:
    double minimum_ = 0;
    double scale_ = 1;
    bool scaled_ = false;
};

struct E57Rgbi {
    std::uint8_t red, green, blue, intensity;
};

class E57ColorReader {
public:
    // Without limits the values are taken as 8-bit (scale 1/255 × 255).
    E57ColorReader(const E57PacketReader& reader, const E57ColorLimits* limits);
    bool read(std::uint32_t k, E57Rgbi& point) const;

private:
    const E57ValueBuffer* value_[3];
    E57ChannelScale scale_[3];
};

class E57IntensityReader {
public:
    E57IntensityReader(const E57PacketReader& reader, const E57IntensityLimits& limits);
    bool read(std::uint32_t k, E57Rgbi& point) const;

private:
    const E57ValueBuffer* value_;
    E57ChannelScale scale_;
};

// Made only when the columns (and limits, for intensity) exist.
std::unique_ptr<E57ColorReader> makeE57ColorReader(const E57PacketReader& reader, const E57ColorLimits* limits);
std::unique_ptr<E57IntensityReader> makeE57IntensityReader(const E57PacketReader& reader,
                                                           const E57IntensityLimits* limits);

} // namespace vm::laserscan
