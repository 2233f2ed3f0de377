// PTX scans: the text export of terrestrial laser scanners, one or more
// ordered scans each made of a header (columns, rows, the scanner position
// and axes, a 4 × 4 transformation) and its points column after column,
// "x y z intensity [red green blue]" per line. Each scan becomes a
// ScanDescription with the panorama grid derived from its points' angles
// and an array of ScanPoints, handed to a ScanConversionSink.
#pragma once

#include "applications/core/tasks/progress_report.h"
#include "applications/core/text/text_scanner.h"
#include "libraries/laserscan/e57_conversion.h"
#include "libraries/laserscan/scan_records.h"

#include <cstdint>

namespace vm::laserscan {

// A colour triple followed by a further value on its point line.
inline constexpr HRESULT kPtxExtraValue = makeHresult(0x85010001u);
// Scans with fewer columns or rows are not converted.
inline constexpr std::uint32_t kPtxMinimumGridSide = 32;

// The progress threshold of one file (kilobytes read before the next
// report).
struct PtxProgress {
    std::uint64_t threshold = 0;
};

// Reads the columns × rows point lines into `points` (room for all of
// them), dropping missing measurements (0, 0, 0) and points without a
// direction (a non-finite coordinate), and fills the grid fields of
// `grid`. S_OK, S_FALSE when the stored points have no angular extent
// (width, height and pointCount 0), or the failure: a truncated or
// malformed line (reported as "Incomplete or corrupted data"),
// kPtxExtraValue, E_ABORT on cancel.
HRESULT readPtxPoints(TextScanner& scanner, std::uint32_t columns, std::uint32_t rows, ScanPoint* points,
                      const ScanImportOptions& options, IProgressReportCallback* progress, PtxProgress& state,
                      ScanDescription& grid);

// One scan after its columns and rows: the header, the budget, the points
// and the hand-over to `sink`. A grid the rest of the file cannot hold (8
// bytes per point line at least) is refused with E_INVALIDARG before any
// budget is asked or memory allocated. Small grids and scans without
// angular extent are dropped with S_OK.
HRESULT readPtxScan(TextScanner& scanner, std::uint32_t columns, std::uint32_t rows, std::uint32_t scanIndex,
                    const ScanImportOptions& options, IProgressReportCallback* progress, PtxProgress& state,
                    ScanConversionSink& sink);

// Every scan of the file, under round-toward-negative rounding. Scans
// handed to the sink before a failure stay handed over.
HRESULT readPtxFile(const char16_t* path, const ScanImportOptions* options, IProgressReportCallback* progress,
                    ScanConversionSink* sink);

// Memory a scan's conversion task holds: its points and six faces of at
// most 4096 × 4096 pixels, in 64 bits.
std::uint64_t scanConversionCost(std::uint64_t pointCount, float pixelsPerRadianX);

} // namespace vm::laserscan
