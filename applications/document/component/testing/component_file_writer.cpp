/*
 * Builds component files and input table blocks as byte vectors, so that readers can be checked
 * against known content. makeComponentContent fills a ComponentFileContent from a seed,
 * writeComponentFile lays it out for a version, and componentChecksum folds cameras, points and
 * observations into one number. On the way, headerBytes places the fixed fields at the offsets
 * layoutOf gives, and SectionBuilder collects the arrays for compression. An element size set on a
 * SectionBuilder holds until the next one, so it must be set before the writes it is meant for.
 * Integers and records are copied in the machine's byte order.
 */
#include "applications/document/component/testing/component_file_writer.h"

#include "applications/core/streams/testing/zlib_reference.h"

#include <cstring>
#include <random>

namespace vm::testing {

namespace {

void put(std::vector<std::uint8_t>& out, const void* data, std::size_t size)
{
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + size);
}

template <class T>
void putValue(std::vector<std::uint8_t>& out, const T& value)
{
    put(out, &value, sizeof(value));
}

// The uncompressed content of a section, each write byte-planed by the
// element size in force when its length is a multiple of it.
class SectionBuilder {
public:
    void setElementSize(std::uint32_t size) { element_ = size; }
    void write(const void* data, std::size_t size)
    {
        // Each write is grouped on its own, so the way callers split their data into writes shows
        // in the stored bytes.
        const std::vector<std::uint8_t> grouped =
            groupBytePlanes(static_cast<const std::uint8_t*>(data), size, element_);
        put(raw_, grouped.data(), grouped.size());
    }
    template <class T>
    void writeArray(const std::vector<T>& items)
    {
        const std::uint64_t count = items.size();
        // Eight bytes are no multiple of the element sizes used with arrays here (16, 48, 184,
        // 200, 216), so the count stays ungrouped. An empty array is this count alone.
        write(&count, 8);
        for (std::size_t first = 0; first < items.size(); first += 65536) {
            // 70000 items go out as one write of 65536 and one of 4464, and the byte planes start
            // again with the second.
            const std::size_t k = std::min<std::size_t>(65536, items.size() - first);
            write(items.data() + first, k * sizeof(T));
        }
    }
    void appendTo(std::vector<std::uint8_t>& out) const
    {
        const std::vector<std::uint8_t> packed = zlibCompress(raw_.data(), raw_.size(), 5);
        const std::uint64_t count = packed.size();
        putValue(out, count);
        put(out, packed.data(), packed.size());
    }

private:
    std::uint32_t element_ = 1;
    std::vector<std::uint8_t> raw_;
};

// Offsets count from the first byte after the file's tag and version. -1 marks a field the version
// does not store; headerBytes tests for it on just four of the fields, so the others need a real
// offset in every row.
struct Layout {
    std::uint32_t size;
    int runId, origin, geoRotation, sceneScale, modelCode, marker, referenceCount, flags, similarity;
};

// The rows follow the member order of Layout and leave no gaps. In version 9 the run id ends at
// 32, the origin at 56, the rotation at 128, the scale at 132, the model code at 136 and the flags
// at 140, which is the size.
Layout layoutOf(std::uint32_t version)
{
    if (version <= 8)
        return {128, -1, 16, 40, 112, 116, 120, -1, 124, -1};
    if (version == 9)
        return {140, 16, 32, 56, 128, 132, -1, -1, 136, -1};
    if (version <= 11)
        return {144, 16, 32, 56, 128, 132, -1, 136, 140, -1};
    if (version <= 14)
        return {248, 16, 32, 56, 128, 132, -1, 136, 140, 144};
    // Bytes 248 to 264 stay zero in headerBytes; writeComponentFile fills them with two file
    // offsets once it knows them.
    return {264, 16, 32, 56, 128, 132, -1, 136, 140, 144};
}

std::vector<std::uint8_t> headerBytes(const ComponentFileContent& c, std::uint32_t version)
{
    const Layout l = layoutOf(version);
    std::vector<std::uint8_t> h(l.size, 0);
    std::memcpy(h.data(), c.id, 16);
    if (l.runId >= 0)
        std::memcpy(h.data() + l.runId, c.runId, 16);
    std::memcpy(h.data() + l.origin, c.origin, 24);
    std::memcpy(h.data() + l.geoRotation, c.geoRotation, 72);
    std::memcpy(h.data() + l.sceneScale, &c.sceneScale, 4);
    std::memcpy(h.data() + l.modelCode, &c.cameraModelCode, 4);
    if (l.marker >= 0) {
        // This must agree with writeComponentFile, which writes the 184-byte records under the
        // same condition.
        const std::uint32_t marker = c.droppedRecords ? 1 : 0x7FFFFFFF;
        std::memcpy(h.data() + l.marker, &marker, 4);
    }
    if (l.referenceCount >= 0)
        std::memcpy(h.data() + l.referenceCount, &c.referenceCount, 4);
    std::memcpy(h.data() + l.flags, &c.flags, 4);
    if (l.similarity >= 0)
        std::memcpy(h.data() + l.similarity, &c.similarity, 104);
    return h;
}

void writeCameras(SectionBuilder& section, const std::vector<CameraRecord>& cameras, std::uint32_t version)
{
    if (version >= 13) {
        section.setElementSize(216);
        section.writeArray(cameras);
        return;
    }
    // Before version 13 a camera has room for one calibration group, so just the first is kept.
    // Both record types share their first 192 bytes, and the two groups set by name bring the old
    // one to 200.
    std::vector<SingleGroupCameraRecord> old(cameras.size());
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        std::memcpy(&old[i], &cameras[i], 192);
        old[i].calibrationGroup = cameras[i].calibrationGroup[0];
        old[i].distortionGroup = cameras[i].distortionGroup;
    }
    section.setElementSize(200);
    section.writeArray(old);
}

} // namespace

ComponentFileContent makeComponentContent(std::uint32_t cameras, std::uint32_t points, std::uint32_t observations,
                                          std::uint32_t referencePoints, std::uint32_t seed)
{
    // All random values come from this one generator, so an added or moved draw changes everything
    // drawn after it for the same seed.
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    ComponentFileContent c;
    for (auto& b : c.id)
        b = static_cast<std::uint8_t>(random());
    for (auto& b : c.runId)
        b = static_cast<std::uint8_t>(random());
    c.origin[0] = 1000.5;
    c.origin[1] = -20.25;
    c.sceneScale = 0.5f;
    c.similarity.scale = 2.0;
    c.similarity.translation.z = 3.0;
    for (std::uint32_t i = 0; i < cameras; ++i) {
        CameraRecord r{};
        for (double& v : r.rotation.m)
            v = unit(random);
        r.translation = {unit(random), unit(random), unit(random)};
        r.intrinsics.focal = 1.0 + unit(random) * 0.1;
        // Indices run 1, 4, 7, so they never equal the camera's position, and a reader that
        // confuses the two is noticed. The table keys below run 2, 5, 8.
        r.inputIndex = i * 3 + 1;
        r.cameraFlags = i % 3 == 0 ? 4 : 0;
        for (auto& g : r.calibrationGroup)
            g = static_cast<std::int32_t>(i % 2);
        r.distortionGroup = -1;
        c.cameras.push_back(r);
        InputTag tag{};
        tag.bytes[0] = 0xA5;
        tag.bytes[15] = static_cast<std::uint8_t>(i);
        c.inputTags.push_back(tag);
    }
    const std::uint32_t total = points + referencePoints;
    c.referenceCount = referencePoints;
    std::vector<std::uint32_t> counts(total, 0);
    if (total > 0) {
        // One observation goes to each point while they last, then the rest fall on random points.
        // With 3 points and 5 observations the counts start as 1, 1, 1 and two more are added;
        // with 2 observations the last point keeps 0.
        std::uint32_t left = observations;
        for (std::uint32_t i = 0; i < total && left > 0; ++i, --left)
            counts[i] = 1;
        for (; left > 0; --left)
            ++counts[random() % total];
    }
    for (std::uint32_t i = 0; i < total; ++i) {
        PackedTrackPoint p{};
        p.position[0] = unit(random) * 10;
        p.position[1] = unit(random) * 10;
        p.position[2] = unit(random) * 10;
        p.position[3] = 1.0;
        p.colour = 0xFF000000u | static_cast<std::uint32_t>(random() & 0xFFFFFF);
        p.pointFlags = 1;
        p.observationCount = counts[i];
        // With 4 points and 2 reference points, entries 4 and 5 get the reference indices 0 and 1.
        p.referenceIndex = i < points ? -1 : static_cast<std::int32_t>(i - points);
        c.points.push_back(p);
    }
    for (std::uint32_t i = 0; i < observations; ++i) {
        PointObservation o{};
        o.cameraIndex = cameras ? static_cast<std::uint32_t>(random() % cameras) : 0;
        o.featureIndex = i;
        o.x = static_cast<float>(unit(random) * 0.5);
        o.y = static_cast<float>(unit(random) * 0.5);
        c.observations.push_back(o);
    }
    c.tableRecord[0] = 3;
    for (std::uint32_t i = 0; i < cameras; ++i) {
        std::array<std::int32_t, 9> values{};
        values[0] = static_cast<std::int32_t>(10 + i);
        values[1] = -static_cast<std::int32_t>(i);
        c.tableEntries.push_back({i * 3 + 2, values});
    }
    return c;
}

std::vector<std::uint8_t> writeInputTableBlock(const std::uint8_t record[72],
                                               const std::vector<std::pair<std::uint32_t, std::array<std::int32_t, 9>>>& entries,
                                               std::uint32_t version)
{
    std::vector<std::uint8_t> out;
    putValue(out, std::uint32_t(0x4D425250));
    putValue(out, version);
    putValue(out, static_cast<std::uint32_t>(entries.size()));
    SectionBuilder section;
    section.setElementSize(4);
    section.write(record, version == 3 ? 72 : 64);
    section.setElementSize(version == 1 ? 204 : 40);
    for (const auto& [key, values] : entries) {
        section.write(&key, 4);
        if (version == 1) {
            // Version 1 spends 200 bytes on the nine values: the first as an integer, then from
            // byte 8 eight slots of 24 bytes, each with its type at 8 and its value at 16. The
            // second slot therefore has its type at byte 40 and its double at 48.
            std::uint8_t old[200] = {};
            std::memcpy(old, &values[0], 4);
            for (int v = 0; v < 8; ++v) {
                std::uint8_t* typed = old + 8 + 24 * v;
                // Alternate between signed integers and doubles.
                const std::uint32_t type = v % 2 == 0 ? 1 : 4;
                std::memcpy(typed + 8, &type, 4);
                if (type == 1) {
                    std::memcpy(typed + 16, &values[1 + v], 4);
                } else {
                    const double d = values[1 + v];
                    std::memcpy(typed + 16, &d, 8);
                }
            }
            section.write(old, 200);
        } else {
            section.write(values.data(), 36);
        }
    }
    section.appendTo(out);
    return out;
}

std::vector<std::uint8_t> writeComponentFile(const ComponentFileContent& c, std::uint32_t version)
{
    std::vector<std::uint8_t> out;
    putValue(out, std::uint32_t(0x4D534254));
    putValue(out, version);
    const std::size_t headerAt = out.size();
    std::vector<std::uint8_t> header = headerBytes(c, version);
    put(out, header.data(), header.size());
    const std::vector<std::uint8_t> table = writeInputTableBlock(c.tableRecord, c.tableEntries, 3);

    if (version == 15) {
        SectionBuilder a;
        a.setElementSize(16);
        a.writeArray(c.inputTags);
        a.setElementSize(48);
        a.writeArray(c.points);
        a.setElementSize(16);
        a.writeArray(c.observations);
        a.appendTo(out);
        put(out, table.data(), table.size());
        // Nothing is written between these two positions, so both offsets are equal and the
        // extension is empty.
        const std::uint64_t extension = out.size();
        const std::uint64_t cameraSection = out.size();
        SectionBuilder cams;
        cams.setElementSize(216);
        cams.writeArray(c.cameras);
        cams.appendTo(out);
        // The offsets depend on the compressed size of what precedes them, so they are patched in
        // last. out.data() is fetched anew because the appends may have moved the buffer.
        std::memcpy(out.data() + headerAt + 248, &extension, 8);
        std::memcpy(out.data() + headerAt + 256, &cameraSection, 8);
        return out;
    }
    if (version <= 10) {
        // Up to version 10 the single tag lies uncompressed ahead of the section, behind its
        // length, which is 0 when there is no tag.
        const std::uint64_t length = c.inputTags.empty() ? 0 : 16;
        putValue(out, length);
        if (length)
            put(out, &c.inputTags[0], 16);
    }
    // The arrays share one compressed section, so their order and element sizes are part of the
    // format and must change together with the readers.
    SectionBuilder section;
    writeCameras(section, c.cameras, version);
    if (version <= 8 && c.droppedRecords) {
        section.setElementSize(184);
        section.writeArray(std::vector<DroppedOldRecord>(c.droppedRecords));
    }
    if (version >= 11) {
        section.setElementSize(16);
        section.writeArray(c.inputTags);
    }
    section.setElementSize(48);
    section.writeArray(c.points);
    section.setElementSize(16);
    section.writeArray(c.observations);
    section.appendTo(out);
    if (version >= 9)
        put(out, table.data(), table.size());
    // No extension for a plain component.
    if (version == 8)
        put(out, table.data(), table.size());
    return out;
}

std::uint64_t componentChecksum(const std::vector<CameraRecord>& cameras, const std::vector<PackedTrackPoint>& points,
                                const std::vector<PointObservation>& observations)
{
    std::uint64_t h = 0xCBF29CE484222325ull;
    // Whole records are hashed as memory, so every byte of a record counts, and so does the order
    // of the records. The product wraps modulo 2^64.
    auto mix = [&](const void* data, std::size_t size) {
        const auto* b = static_cast<const std::uint8_t*>(data);
        for (std::size_t i = 0; i < size; ++i) {
            h ^= b[i];
            h *= 0x100000001B3ull;
        }
    };
    for (const auto& c : cameras)
        mix(&c, sizeof(c));
    for (const auto& p : points)
        mix(&p, sizeof(p));
    for (const auto& o : observations)
        mix(&o, sizeof(o));
    return h;
}

} // namespace vm::testing
