// E57 scan conversion: every scan of an ".e57" file read into ScanPoints,
// its angular sampling estimated from the points alone, the points turned
// into scanner-frame coordinates and the scan, with its ScanDescription,
// handed to a ScanConversionSink (the laser-scan import job queues its
// conversion task there). A scan whose sampling cannot be estimated is
// skipped with a warning: such data is most likely not a terrestrial scan.
#pragma once

#include "applications/core/tasks/progress_report.h"
#include "libraries/laserscan/e57_document.h"
#include "libraries/laserscan/scan_records.h"

#include <cstdint>
#include <vector>

namespace vm::laserscan {

class ScanConversionSink {
public:
    virtual ~ScanConversionSink() = default;
    // Takes the scan's points (scanner frame) over; a failure drops the
    // scan without failing the file.
    virtual HRESULT submitScan(const ScanDescription& description, std::vector<ScanPoint>&& points) = 0;
    // Called before a scan's points are allocated: blocks until `bytes` of
    // memory budget are free (the import job asks its pool). A failure ends
    // the scan with it.
    virtual HRESULT waitForBudget(std::uint64_t bytes)
    {
        (void)bytes;
        return S_OK;
    }
};

// Ranges with wrap-around (azimuths moved into the azimuth range), then the
// angular steps; false when the points show no regular sampling.
bool estimateScanSampling(ScanPoint* points, std::uint32_t count, std::uint32_t& rows, std::uint32_t& columns,
                          float azimuthRange[2], float elevationRange[2]);
bool estimateAngularSteps(const ScanPoint* points, std::uint32_t count, const float azimuthRange[2],
                          const float elevationRange[2], std::uint32_t& rows, std::uint32_t& columns);

inline constexpr std::uint32_t kStepRows = 16;
inline constexpr std::uint32_t kStepBins = 4096;
// 16 rows of 4096 bins of 1/4096 degree; row r holds the steps × (1 + r/15).
struct StepHistogram {
    float bins[kStepRows][kStepBins];
    void clear();
    void add(double stepRadians);
};

// The slope of the rows' refined means over their factors (bins), or 0
// when no line with r² ≥ 0.9 goes through them.
double estimateDominantStep(const StepHistogram& histogram);
// False when Sxx or Syy is 0.
bool fitLine(const double* x, const double* y, std::uint32_t n, double& slope, double& intercept, double& r2);

// (range, azimuth, elevation) to x = r cos(el) cos(az), y = r cos(el)
// sin(az), z = r sin(el), in place.
void sphericalToCartesian(ScanPoint* points, std::uint32_t count);

// The scans of an open document, each handed to `sink`. E_FAIL for a scan
// that cannot be read (the others are still converted) and when no scan was
// submitted; E_ABORT when the progress sink cancels.
HRESULT convertE57Scans(E57PagedFile& file, const E57Document& document, const ScanImportOptions& options,
                        IProgressReportCallback* progress, ScanConversionSink& sink);

// Opens `path` and converts its scans under round-toward-negative rounding.
HRESULT convertE57File(const char16_t* path, const ScanImportOptions* options, IProgressReportCallback* progress,
                       ScanConversionSink* sink);

// The points of scan `index` as read (range, azimuth, elevation, colours)
// before any estimation; E_FAIL when the scan cannot be read.
HRESULT readE57ScanPoints(E57PagedFile& file, const E57Scan& scan, std::vector<ScanPoint>& points,
                          IProgressReportCallback* progress = nullptr, std::uint32_t scanIndex = 0,
                          std::uint32_t scanCount = 1, std::uint32_t* reported = nullptr);

} // namespace vm::laserscan
