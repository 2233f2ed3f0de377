// Test-side makers of alignment component files and separate feature-data
// files, through the alignment component itself, and a reader of the
// feature data a component sees.
#pragma once

#include "applications/core/streams/file_stream.h"
#include "applications/document/component/alignment_component.h"
#include "applications/document/component/input_record_table.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vm::testing {

template <class I>
Holder<I> queryOrFail(IUnknown* object)
{
    Holder<I> out;
    EXPECT_EQ(S_OK, object->QueryInterface(iidOf<I>(), reinterpret_cast<void**>(out.put())));
    return out;
}

// `keypoints` keypoints with 48-byte descriptors, their bytes drawn from
// the seed.
inline Holder<IFeatureDataReader> makeFeatureData(std::uint32_t keypoints, std::uint32_t seed)
{
    Holder<IFeatureDataReader> reader;
    EXPECT_EQ(S_OK, createFeatureDataReaderOfSize(reader.put(), keypoints, kDefaultFeatureDescriptorSize));
    FeatureKeypoint* k = nullptr;
    std::uint8_t* d = nullptr;
    std::uint64_t count = 0;
    std::int32_t size = 0;
    EXPECT_EQ(S_OK, reader->getFeatureData(&k, &d, &count, &size));
    std::uint32_t state = seed * 2654435761u + 1;
    auto next = [&] { return static_cast<std::uint8_t>((state = state * 1664525u + 1013904223u) >> 24); };
    for (std::uint64_t i = 0; i < count; ++i)
        for (std::uint8_t& b : k[i].bytes)
            b = next();
    for (std::uint64_t i = 0; i < count * std::uint64_t(size); ++i)
        d[i] = next();
    return reader;
}

// An alignment component of two cameras with its run lists (a run key,
// texts, a text pair, a named control point, group records) and feature
// data, saved as a component file; its input table holds `inputs` entries
// (keys 0 to inputs - 1). Gives the component's id.
inline GUID writeAlignmentFile(const std::string& path, std::uint32_t keypoints, std::uint32_t seed,
                               std::uint32_t inputs = 0)
{
    Holder<IComponent> component;
    EXPECT_EQ(S_OK, createAlignmentComponent(component.put()));
    Holder<IInputRecordTable> table;
    const std::uint8_t record[72] = {3};
    EXPECT_EQ(S_OK, createInputRecordTableWith(table.put(), record));
    for (std::uint32_t key = 0; key < inputs; ++key) {
        const std::int32_t values[kInputRecordValueCount] = {std::int32_t(40 + key), 7, 1};
        EXPECT_EQ(S_OK, table->setEntry(key, values));
    }
    auto setup = queryOrFail<IAlignmentComponentSetup>(component.get());
    auto extension = queryOrFail<IAlignmentComponent>(component.get());
    EXPECT_EQ(S_OK, setup->setupAlignmentComponent(0x101, 2, 0, 1, 0, 1, 2, table.get()));
    for (std::uint32_t i = 0; i < 2; ++i) {
        CameraRecord camera{};
        camera.rotation = Matrix3::identity();
        camera.intrinsics.focal = 1.0 + i;
        camera.inputIndex = i;
        EXPECT_EQ(S_OK, component->setCamera(i, camera));
        GroupRecord* group = nullptr;
        EXPECT_EQ(S_OK, extension->getGroupRecord(i, &group));
        group->index = static_cast<std::int32_t>(i);
        group->linked = -1;
        group->intrinsics.focal = 0.5 + i;
        group->distortionModel = kUnsetDistortionModel;
    }
    TrackPoint* references = nullptr;
    std::int32_t n = 0;
    EXPECT_EQ(S_OK, component->getReferencePoints(&references, &n));
    for (std::int32_t i = 0; i < n; ++i) {
        std::memset(&references[i], 0, sizeof(TrackPoint));
        references[i].position[3] = 1.0;
    }
    ControlPointRecord point;
    std::memset(point.bytes, static_cast<int>(seed & 0xFF), sizeof point.bytes);
    EXPECT_EQ(S_OK, setup->setControlPointRecord(0, u"gcp \"1\"", point));
    EXPECT_EQ(S_OK, setup->setRunText(0, u"run"));
    EXPECT_EQ(S_OK, setup->setRunText(1, u"R&D \u00e9"));
    EXPECT_EQ(S_OK, setup->setTextPair(0, u"left", u"right"));
    std::uint8_t key[16];
    for (int i = 0; i < 16; ++i)
        key[i] = static_cast<std::uint8_t>(seed * 31 + i);
    EXPECT_EQ(S_OK, extension->setRunKey(key));
    setup->setFeatureDataReader(makeFeatureData(keypoints, seed).get());
    EXPECT_EQ(S_OK, saveComponentFile(component.get(), utf8ToUtf16(path).c_str()));
    GUID id{};
    EXPECT_EQ(S_OK, component->getId(&id));
    return id;
}

// A separate feature-data file: one 'TBRD' block and nothing else.
inline void writeFeatureFile(const std::string& path, std::uint32_t keypoints, std::uint32_t seed)
{
    Holder<IStream> file;
    ASSERT_EQ(S_OK, createFileStream(file.put(), utf8ToUtf16(path).c_str(), kFileStreamCreate | kFileStreamWrite));
    ASSERT_EQ(S_OK, makeFeatureData(keypoints, seed)->writeFeatureDataBlock(file.get()));
}

// The keypoint bytes, then the descriptor bytes; empty when they cannot be
// read.
inline std::vector<std::uint8_t> readerBytes(IFeatureDataReader* reader)
{
    FeatureKeypoint* k = nullptr;
    std::uint8_t* d = nullptr;
    std::uint64_t count = 0;
    std::int32_t size = 0;
    if (!reader || FAILED(reader->getFeatureData(&k, &d, &count, &size)))
        return {};
    const auto* first = reinterpret_cast<const std::uint8_t*>(k);
    std::vector<std::uint8_t> bytes(first, first + count * sizeof(FeatureKeypoint));
    bytes.insert(bytes.end(), d, d + count * std::uint64_t(size));
    return bytes;
}

// The feature data as the component reads them.
inline std::vector<std::uint8_t> featureBytes(IUnknown* component)
{
    Holder<IAlignmentComponent> extension;
    if (!component ||
        FAILED(component->QueryInterface(iidOf<IAlignmentComponent>(), reinterpret_cast<void**>(extension.put()))))
        return {};
    Holder<IFeatureDataReader> reader;
    if (FAILED(extension->getFeatureDataReader(reader.put())))
        return {};
    return readerBytes(reader.get());
}

} // namespace vm::testing
