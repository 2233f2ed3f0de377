// Test-side writer of component files of every stored version, written
// against zlib directly and sharing no stream code with the readers it
// checks, and a generator of synthetic component content.
#pragma once

#include "applications/document/component/component_records.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace vm::testing {

struct ComponentFileContent {
    std::uint8_t id[16] = {};
    std::uint8_t runId[16] = {};
    double origin[3] = {};
    double geoRotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float sceneScale = 1.0f;
    std::uint32_t cameraModelCode = 0x101;
    std::uint32_t flags = 0x10400;
    SimilarityTransform similarity = kIdentitySimilarity;
    std::vector<CameraRecord> cameras;
    // Versions 7 to 10 store one tag for all cameras: the first one here.
    std::vector<InputTag> inputTags;
    // The points, the reference points last.
    std::vector<PackedTrackPoint> points;
    std::uint32_t referenceCount = 0;
    std::vector<PointObservation> observations;
    std::uint8_t tableRecord[72] = {};
    std::vector<std::pair<std::uint32_t, std::array<std::int32_t, 9>>> tableEntries;
    // Versions 7 and 8: how many 184-byte records to carry (0 writes the
    // marker that says there are none).
    std::uint32_t droppedRecords = 0;
};

// Cameras, points and observations drawn from the seed; every point has at
// least one observation when there are observations, and the observation
// counts add up.
ComponentFileContent makeComponentContent(std::uint32_t cameras, std::uint32_t points, std::uint32_t observations,
                                          std::uint32_t referencePoints, std::uint32_t seed);

// The 'PRBM' block in `version` (1 to 3).
std::vector<std::uint8_t> writeInputTableBlock(const std::uint8_t record[72],
                                               const std::vector<std::pair<std::uint32_t, std::array<std::int32_t, 9>>>& entries,
                                               std::uint32_t version);

// A whole component file of `version` (7 to 15).
std::vector<std::uint8_t> writeComponentFile(const ComponentFileContent& content, std::uint32_t version);

// FNV-1a over every camera, stored point and observation.
std::uint64_t componentChecksum(const std::vector<CameraRecord>& cameras, const std::vector<PackedTrackPoint>& points,
                                const std::vector<PointObservation>& observations);

} // namespace vm::testing
