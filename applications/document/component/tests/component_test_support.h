// Helpers of the component tests: components filled from synthetic
// content, streams over bytes, files written whole.
#pragma once

#include "applications/core/streams/memory_stream.h"
#include "applications/document/component/component.h"
#include "applications/document/component/testing/component_file_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace vm::testing {

// Writing leaves the position at the end, so the stream is rewound before it is returned; a reader
// would otherwise find nothing. An empty vector skips the write and gives an empty stream.
inline Holder<IStream> streamOver(const std::vector<std::uint8_t>& bytes)
{
    Holder<IStream> stream;
    EXPECT_EQ(createPagedMemoryStream(stream.put()), S_OK);
    if (!bytes.empty()) {
        EXPECT_EQ(stream->Write(bytes.data(), static_cast<std::uint32_t>(bytes.size()), nullptr), S_OK);
    }
    EXPECT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
    return stream;
}

// Reads from the start wherever the stream stood, and leaves its position at the end. Callers that
// want to read the stream again must seek first.
inline std::vector<std::uint8_t> streamBytes(IStream* stream)
{
    std::uint64_t size = 0;
    EXPECT_EQ(IStream_Size(stream, &size), S_OK);
    std::vector<std::uint8_t> bytes(size);
    EXPECT_EQ(stream->Seek(0, STREAM_SEEK_SET, nullptr), S_OK);
    if (size) {
        EXPECT_EQ(stream->Read(bytes.data(), static_cast<std::uint32_t>(size), nullptr), S_OK);
    }
    return bytes;
}

// A component holding the content, as the alignment engine would fill one.
inline Holder<IComponent> componentFrom(const ComponentFileContent& c)
{
    Holder<IInputRecordTable> table;
    EXPECT_EQ(createInputRecordTableWith(table.put(), c.tableRecord), S_OK);
    for (const auto& [key, values] : c.tableEntries)
        EXPECT_EQ(table->setEntry(key, values.data()), S_OK);
    GUID runId;
    std::memcpy(&runId, c.runId, 16);
    // The content keeps reference points at the end of its point list, while createComponent wants
    // the two counts apart. With 22 stored points and 2 references this gives 20, and index 20
    // becomes refs[0] below. A referenceCount above the list size would wrap around.
    const std::uint32_t points = static_cast<std::uint32_t>(c.points.size()) - c.referenceCount;
    Holder<IComponent> component;
    EXPECT_EQ(createComponent(runId, c.cameraModelCode, c.cameras.size(), points, c.referenceCount,
                              c.observations.size(), table.get(), component.put()),
              S_OK);
    // Returns the empty holder instead of calling through null; callers check it with ASSERT_TRUE.
    if (!component)
        return component;
    for (std::uint32_t i = 0; i < c.cameras.size(); ++i)
        EXPECT_EQ(component->setCamera(i, c.cameras[i]), S_OK);
    // The getters return pointers into the component's own arrays, so the assignments below fill
    // the component directly. n is reused, and each loop must run before the next getter
    // overwrites it.
    InputTag* tags = nullptr;
    TrackPoint* pts = nullptr;
    TrackPoint* refs = nullptr;
    PointObservation* obs = nullptr;
    std::int32_t n = 0;
    EXPECT_EQ(component->getInputTags(&tags, &n), S_OK);
    for (std::int32_t i = 0; i < n; ++i)
        tags[i] = c.inputTags[i];
    EXPECT_EQ(component->getObservations(&obs, &n), S_OK);
    for (std::int32_t i = 0; i < n; ++i)
        obs[i] = c.observations[i];
    EXPECT_EQ(component->getPoints(&pts, &n), S_OK);
    EXPECT_EQ(component->getReferencePoints(&refs, &n), S_OK);
    // Observations lie in point order without gaps. Observation counts of 3, 2 and 4 make the runs
    // start at 0, 3 and 5, so the counts together must not exceed the number of observations.
    PointObservation* next = obs;
    for (std::size_t i = 0; i < c.points.size(); ++i) {
        TrackPoint& p = i < points ? pts[i] : refs[i - points];
        // Copies only the part that TrackPoint shares with the packed form. The link to the
        // observations is a pointer and not part of the content, so it is set separately.
        std::memcpy(&p, &c.points[i], sizeof(PackedTrackPoint));
        p.observations = next;
        next += c.points[i].observationCount;
    }
    component->setFlags(c.flags);
    component->setOrigin(c.origin);
    component->setGeoRotation(c.geoRotation);
    component->setSceneScale(c.sceneScale);
    return component;
}

// Cameras, stored points (reference points last) and observations of a
// component, loading it.
struct ComponentArrays {
    std::vector<CameraRecord> cameras;
    std::vector<PackedTrackPoint> points;
    std::vector<PointObservation> observations;
    std::vector<InputTag> tags;
    // How many entries at the end of points are reference points.
    std::uint32_t referenceCount = 0;
};

// Fetches all five arrays before writing anything, so a failing getter returns its code and leaves
// out untouched. The results are copies, which lets a test keep them while it changes the
// component.
inline HRESULT arraysOf(IComponent* component, ComponentArrays& out)
{
    CameraRecord* cameras = nullptr;
    InputTag* tags = nullptr;
    TrackPoint* points = nullptr;
    TrackPoint* refs = nullptr;
    PointObservation* obs = nullptr;
    std::int32_t nc = 0, nt = 0, np = 0, nr = 0, no = 0;
    HRESULT hr = component->getCameras(&cameras, &nc);
    if (SUCCEEDED(hr))
        hr = component->getInputTags(&tags, &nt);
    if (SUCCEEDED(hr))
        hr = component->getPoints(&points, &np);
    if (SUCCEEDED(hr))
        hr = component->getReferencePoints(&refs, &nr);
    if (SUCCEEDED(hr))
        hr = component->getObservations(&obs, &no);
    if (FAILED(hr))
        return hr;
    out.cameras.assign(cameras, cameras + nc);
    out.tags.assign(tags, tags + nt);
    out.observations.assign(obs, obs + no);
    out.points.clear();
    std::int64_t next = 0;
    for (std::int32_t i = 0; i < np + nr; ++i) {
        const TrackPoint& p = i < np ? points[i] : refs[i - np];
        PackedTrackPoint packed;
        std::memcpy(&packed, &p, sizeof(packed));
        out.points.push_back(packed);
        // Every point links to its own run of the observation array.
        if (p.observationCount && p.observations != obs + next)
            return E_FAIL;
        next += p.observationCount;
    }
    out.referenceCount = static_cast<std::uint32_t>(nr);
    return S_OK;
}

// Copies each char into one UTF-16 unit without decoding, which is right for ASCII text only.
inline std::u16string widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

inline void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    // Binary mode keeps line feed bytes from being expanded on Windows, and trunc drops what an
    // earlier, longer file held.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace vm::testing
