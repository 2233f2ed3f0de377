// The conversion of one read scan into its scan point files: the points
// projected into the panorama and sorted into the six cube faces, features
// detected on the panorama's grey image and mapped into their faces, and
// every face that received points written as "<base>_<n>.lsp" (n = scan
// index × 6 + face) and handed to the import's ScanFileSink. Runs under
// round-toward-negative rounding.
#pragma once

#include "applications/core/tasks/progress_report.h"
#include "libraries/laserscan/noise_profiles.h"
#include "libraries/laserscan/scan_faces.h"
#include "libraries/laserscan/scan_records.h"

#include <string>
#include <vector>

namespace vm::laserscan {

class ScanFileSink {
public:
    virtual ~ScanFileSink() = default;
    // A face file was written; the import adds it as an input.
    virtual HRESULT addScanFile(const char16_t* path) = 0;
};

// The panorama's grey rows (15 × blue + 75 × green + 38 × red) through the
// feature detector, 128 columns of the row start repeated after a closed
// circle; each keypoint mapped into its face.
HRESULT detectPanoramaFeatures(const ScanDescription& description, const ScanPanorama& panorama,
                               ScanFace (&faces)[kScanFaceCount]);

// Converts one scan (its points in the scanner frame; they are reused as
// face points). A scan whose faces would be below 8 pixels is skipped with
// a log line and no file. A face that cannot be written is reported with
// its path; the other faces are still written and the first failure is
// the result.
HRESULT convertScan(const ScanDescription& description, std::vector<ScanPoint>& points, const std::u16string& base,
                    const NoiseModel& noise, ScanFileSink& sink, IProgressReportCallback* progress);

} // namespace vm::laserscan
