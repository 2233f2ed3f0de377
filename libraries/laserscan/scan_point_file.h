// Scan point files (".lsp", version 7): one cube face of a laser scan with
// its pinhole camera, colour image (PNG, alpha = intensity), the grid of
// its cells' depth ranges, its features and its points with their noise.
// The layout is the one the imaging group's laser-scan reader opens.
#pragma once

#include "libraries/laserscan/noise_profiles.h"
#include "libraries/laserscan/scan_faces.h"
#include "libraries/laserscan/scan_records.h"

#include <cstdint>
#include <vector>

namespace vm::laserscan {

inline constexpr std::uint32_t kScanPointFileVersion = 7;
inline constexpr std::uint64_t kScanPointHeaderBytes = 184;
// Cells with at least this many points, and feature lists longer than
// kRawFeatureLimit, are byte-shuffled and compressed.
inline constexpr std::uint32_t kPackedCellPoints = 128;
inline constexpr std::uint32_t kRawFeatureLimit = 32;

// What a face file takes from its scan besides the face.
struct ScanFileContext {
    GUID scanId{};
    std::int32_t flags = 0;
    double translation[3] = {0, 0, 0};
    const char16_t* coordinateSystemType = nullptr;
    const char16_t* coordinateSystemDefinition = nullptr;
};

// Writes `face` (its cells chaining into `points`, which hold face
// coordinates) to `path` under a temporary name in the same folder, moved
// into place once complete; on failure the temporary file is removed and
// `path` is untouched. The noise of every point is evaluated rounding
// toward negative infinity.
HRESULT writeScanPointFile(const ScanFace& face, const std::vector<ScanPoint>& points, const char16_t* path,
                           const ScanFileContext& context, const NoiseModel& noise);

} // namespace vm::laserscan
