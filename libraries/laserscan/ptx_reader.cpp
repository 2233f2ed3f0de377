/*
 * Reads a text file of gridded laser scans and hands each usable one to the sink as a compact
 * point array with its grid description. readPtxFile loops over the scans, readPtxScan takes the
 * header and secures the memory, and readPtxPoints parses the lines and derives angular range and
 * resolution. They share one scanner position, so the lines of a scan that is ignored must be
 * consumed too, or the next scan would start in the wrong place. PtxProgress likewise carries the
 * report threshold from scan to scan.
 */
#include "libraries/laserscan/ptx_reader.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/math/rounding_mode_scope.h"
#include "platform/random_guid.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <limits>
#include <new>
#include <numbers>
#include <vector>

namespace vm::laserscan {

namespace {

constexpr char16_t kCorrupted[] = u"Incomplete or corrupted data";
constexpr char16_t kSmallGrid[] = u"WARNING: Point cloud with width or height below 32 ignored";
// The shortest point line: "0 0 0 0" and its line feed.
constexpr std::uint64_t kMinimumPointLineBytes = 8;
// Faces can therefore add at most 4096² × 48 bytes, about 805 MB, to the cost of a scan.
constexpr std::uint32_t kMaxFaceSize = 4096;

bool isWhite(std::uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A number must end at white space or the end of the data: "12x" and text
// where a number belongs are malformed, so that a damaged file cannot be
// read over and over without progress.
HRESULT checkNumberEnd(const TextScanner& scanner, HRESULT hr)
{
    if (FAILED(hr))
        return hr;
    // A success other than S_OK passes without a look at the current character and is returned as
    // S_OK.
    if (hr == S_OK && !isWhite(scanner.current()))
        return E_FAIL;
    return S_OK;
}

HRESULT readNumber(TextScanner& scanner, double* out)
{
    return checkNumberEnd(scanner, scanner.readDecimalNumber(out));
}

HRESULT readUnsigned(TextScanner& scanner, std::uint32_t* out)
{
    return checkNumberEnd(scanner, scanner.readUnsignedNumber(out));
}

void reportCorrupted(IProgressReportCallback* progress, HRESULT hr)
{
    // E_ABORT, the code of an aborted operation, says nothing about the data and gets no message.
    if (progress && hr != E_ABORT)
        progress->ReportError(hr, textArgument(kCorrupted), u"ELID");
}

// The low byte of trunc(value × 255); values beyond 64 bits give 0.
std::uint8_t intensityByte(double value)
{
    // 0.5 gives 127 (127.5 cut), 1.0 gives 255, and 2.0 gives 510, whose low byte is 254.
    const double scaled = std::trunc(value * 255.0);
    // The negated test catches NaN as well, whose conversion to an integer is undefined.
    if (!(std::fabs(scaled) < 9.0e18))
        return 0;
    return static_cast<std::uint8_t>(static_cast<std::int64_t>(scaled) & 0xFF);
}

// Moves `value` by a full turn towards the centre of [low, high], then
// widens the range to hold it.
void widenAngularRange(double& value, double& low, double& high)
{
    // atan2 jumps from π to -π. With the range [3.0, 3.1] and the value -3.1 the centre is 3.05,
    // so the value becomes about 3.18 and the range grows by 0.08; without the turn it would span
    // 6.2.
    const double centre = (low + high) * 0.5;
    if (value < centre - std::numbers::pi)
        value += 2.0 * std::numbers::pi;
    else if (value > centre + std::numbers::pi)
        value -= 2.0 * std::numbers::pi;
    low = std::min(low, value);
    high = std::max(high, value);
}

// Reads x, y, z and intensity, then either nothing or three colours. `point` is written even when
// it is not to be kept; `stored` tells the caller which.
HRESULT readPointLine(TextScanner& scanner, const ScanImportOptions& options, ScanPoint& point, bool& stored)
{
    double x = 0;
    double y = 0;
    double z = 0;
    double intensity = 0;
    VM_RETURN_IF_FAILED(readNumber(scanner, &x));
    VM_RETURN_IF_FAILED(readNumber(scanner, &y));
    VM_RETURN_IF_FAILED(readNumber(scanner, &z));
    VM_RETURN_IF_FAILED(readNumber(scanner, &intensity));
    const std::uint8_t level = intensityByte(intensity);
    std::uint8_t red = level;
    std::uint8_t green = level;
    std::uint8_t blue = level;
    // S_OK means that another value follows on this line. The end of the data is accepted, since
    // the last line may lack its line feed.
    HRESULT hr = scanner.testValueOnLine();
    if (hr == S_OK) {
        std::uint32_t r = 0;
        std::uint32_t g = 0;
        std::uint32_t b = 0;
        VM_RETURN_IF_FAILED(readUnsigned(scanner, &r));
        VM_RETURN_IF_FAILED(readUnsigned(scanner, &g));
        VM_RETURN_IF_FAILED(readUnsigned(scanner, &b));
        hr = scanner.testValueOnLine();
        if (hr == S_OK)
            return kPtxExtraValue;
        if (FAILED(hr) && hr != STRSAFE_E_END_OF_FILE)
            return hr;
        // With channel 1 the colours are read only to get past them, and the point stays grey at
        // its intensity level.
        if (options.featureInputChannel != 1) {
            red = static_cast<std::uint8_t>(r);
            green = static_cast<std::uint8_t>(g);
            blue = static_cast<std::uint8_t>(b);
        }
    } else if (FAILED(hr) && hr != STRSAFE_E_END_OF_FILE) {
        return hr;
    }
    // The narrowed floats, not the doubles, decide whether the point is kept, since readPtxPoints
    // takes the angles from them.
    point.x = static_cast<float>(x);
    point.y = static_cast<float>(y);
    point.z = static_cast<float>(z);
    point.blue = blue;
    point.green = green;
    point.red = red;
    point.intensity = level;
    point.link = 0;
    // A missing measurement, or a point whose direction cannot be taken.
    stored = std::isfinite(point.x) && std::isfinite(point.y) && std::isfinite(point.z) &&
             !(point.x == 0.0f && point.y == 0.0f && point.z == 0.0f);
    return S_OK;
}

} // namespace

// Estimates the bytes needed to convert one scan, with a face side spanning a quarter turn. At
// 1000 pixels per radian the side is 1570, so the faces add 1570² × 48 = 118,315,200 bytes.
std::uint64_t scanConversionCost(std::uint64_t pointCount, float pixelsPerRadianX)
{
    std::uint64_t face = 0;
    const double size = std::trunc(std::numbers::pi / 2.0 * static_cast<double>(pixelsPerRadianX));
    if (size >= kMaxFaceSize)
        face = kMaxFaceSize;
    else if (size > 0)
        face = static_cast<std::uint64_t>(size);
    // The limit keeps points × 16 within half the 64-bit range, so that adding the faces cannot
    // overflow.
    const std::uint64_t points = std::min<std::uint64_t>(pointCount, std::numeric_limits<std::uint64_t>::max() / 32);
    return points * 16 + face * face * 48;
}

// Fills `points`, which must have room for columns × rows entries, with the kept points only.
// S_FALSE means that they span no angle in at least one direction.
HRESULT readPtxPoints(TextScanner& scanner, std::uint32_t columns, std::uint32_t rows, ScanPoint* points,
                      const ScanImportOptions& options, IProgressReportCallback* progress, PtxProgress& state,
                      ScanDescription& grid)
{
    std::uint32_t stored = 0;
    double azimuth[2] = {0, 0};
    double elevation[2] = {0, 0};
    std::uint32_t columnRange[2] = {0, 0};
    std::uint32_t rowRange[2] = {0, 0};
    const auto total = static_cast<std::uint32_t>(std::min<std::uint64_t>(scanner.size() / 1000, 0xFFFFFFFFu));
    // A grid without rows has no points however wide it claims to be.
    for (std::uint32_t i = 0; rows != 0 && i < columns; ++i) {
        for (std::uint32_t j = 0; j < rows; ++j) {
            if (progress) {
                const std::uint64_t k = scanner.position() / 1000;
                // Positions count in units of 1000 bytes, so after one report the next comes about
                // a megabyte of text later.
                if (k > state.threshold) {
                    VM_RETURN_IF_FAILED(progress->ReportProgress(static_cast<std::uint32_t>(k), total));
                    state.threshold = k + 1000;
                }
            }
            // This is the next free slot, not i × rows + j: a rejected point is overwritten by the
            // next line, so the kept ones lie without gaps.
            ScanPoint& point = points[stored];
            bool keep = false;
            const HRESULT hr = readPointLine(scanner, options, point, keep);
            if (FAILED(hr)) {
                reportCorrupted(progress, hr);
                return hr;
            }
            if (!keep)
                continue;
            double a = std::atan2(static_cast<double>(point.y), static_cast<double>(point.x));
            double e = std::atan2(static_cast<double>(point.z), std::sqrt(static_cast<double>(point.x) * point.x +
                                                                          static_cast<double>(point.y) * point.y));
            // The first kept point sets the ranges; widening from the initial zeros would pull in
            // angle 0 and cell 0.
            if (stored == 0) {
                azimuth[0] = azimuth[1] = a;
                elevation[0] = elevation[1] = e;
                columnRange[0] = columnRange[1] = i;
                rowRange[0] = rowRange[1] = j;
            } else {
                widenAngularRange(a, azimuth[0], azimuth[1]);
                widenAngularRange(e, elevation[0], elevation[1]);
                columnRange[0] = std::min(columnRange[0], i);
                columnRange[1] = std::max(columnRange[1], i);
                rowRange[0] = std::min(rowRange[0], j);
                rowRange[1] = std::max(rowRange[1], j);
            }
            ++stored;
        }
    }
    const double azimuthSpan = azimuth[1] - azimuth[0];
    const double elevationSpan = elevation[1] - elevation[0];
    // Without a kept point, or with only one, the spans are 0, and the steps below would divide by
    // them.
    if (!(azimuthSpan > 0) || !(elevationSpan > 0)) {
        grid.width = 0;
        grid.height = 0;
        grid.pointCount = 0;
        return S_FALSE;
    }
    // The coarser direction sets the resolution. Columns 0 to 999 over 2 radians give 499.5 and
    // rows 0 to 499 over 1 radian give 499, so s is 499, the width 998 and the height 500.
    double s = std::min(static_cast<double>(rowRange[1] - rowRange[0]) / elevationSpan,
                        static_cast<double>(columnRange[1] - columnRange[0]) / azimuthSpan);
    // Raises s until both sides reach 8 pixels. It only grows, so the second step cannot undo the
    // first.
    if (s * azimuthSpan < 8)
        s = 8 / azimuthSpan;
    if (s * elevationSpan < 8)
        s = 8 / elevationSpan;
    // Rounds a side down to an even number, capped first because converting a larger double to 32
    // bits is undefined.
    const auto side = [](double extent) {
        const double v = std::trunc(extent + 1);
        const auto n = v >= 4294967294.0 ? 4294967294u : static_cast<std::uint32_t>(v);
        return n & ~1u;
    };
    grid.azimuthMax = static_cast<float>(azimuth[1]);
    grid.elevationMax = static_cast<float>(elevation[1]);
    grid.width = side(s * azimuthSpan);
    grid.height = side(s * elevationSpan);
    // Taken from the final even side and not from s: 997 / 2 = 498.5 in the example above.
    grid.pixelsPerRadianX = static_cast<float>((grid.width - 1.0) / azimuthSpan);
    grid.pixelsPerRadianY = static_cast<float>((grid.height - 1.0) / elevationSpan);
    grid.pointCount = stored;
    return S_OK;
}

HRESULT readPtxScan(TextScanner& scanner, std::uint32_t columns, std::uint32_t rows, std::uint32_t scanIndex,
                    const ScanImportOptions& options, IProgressReportCallback* progress, PtxProgress& state,
                    ScanConversionSink& sink)
{
    // The first 12 numbers are read only to get past them. The 4 by 4 matrix starts at 12, and its
    // last row, from 24 on, holds the translation.
    double header[28];
    for (double& value : header) {
        const HRESULT hr = readNumber(scanner, &value);
        if (FAILED(hr)) {
            reportCorrupted(progress, hr);
            return hr;
        }
    }
    ScanDescription description;
    // Matrix row k (its first three numbers) is column k of the rotation,
    // which the description keeps column by column: file order.
    for (int k = 0; k < 3; ++k) {
        for (int c = 0; c < 3; ++c)
            description.rotation[k * 3 + c] = static_cast<float>(header[12 + k * 4 + c]);
        description.translation[k] = header[24 + k];
    }
    VM_RETURN_IF_FAILED(createRandomGuid(&description.scanId));
    description.scanIndex = scanIndex;
    description.flags = options.flags;
    description.coordinateSystemType = options.coordinateSystemType;
    description.coordinateSystemDefinition = options.coordinateSystemDefinition;

    // The grid must fit in what is left of the file before anything is
    // asked for it.
    const std::uint64_t count = std::uint64_t{columns} * rows;
    const std::uint64_t left = scanner.size() - std::min(scanner.size(), scanner.position());
    // 1000 by 1000 points need at least 8,000,000 bytes. Kept points are counted in 32 bits, hence
    // the second limit.
    if (count > left / kMinimumPointLineBytes || count > 0xFFFFFFFFu) {
        reportCorrupted(progress, E_INVALIDARG);
        return E_INVALIDARG;
    }
    // Asked before the buffer is allocated, at the 16 bytes a point that scanConversionCost counts
    // too.
    VM_RETURN_IF_FAILED(sink.waitForBudget(count * 16));
    std::vector<ScanPoint> points;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        points.resize(static_cast<std::size_t>(count));
        return S_OK;
    }));
    const HRESULT hr = readPtxPoints(scanner, columns, rows, points.data(), options, progress, state, description);
    if (FAILED(hr))
        return hr;
    // Tested only now because the scanner has to be past the point lines. The sides are those the
    // file states, however many points were kept.
    if (columns < kPtxMinimumGridSide || rows < kPtxMinimumGridSide) {
        if (progress)
            progress->Log(textArgument(kSmallGrid));
        return S_OK;
    }
    if (hr == S_FALSE)
        return S_OK; // no angular extent
    // Cuts off the slots of dropped points before the sink takes over the array.
    points.resize(description.pointCount);
    points.shrink_to_fit();
    return sink.submitScan(description, std::move(points));
}

HRESULT readPtxFile(const char16_t* path, const ScanImportOptions* options, IProgressReportCallback* progress,
                    ScanConversionSink* sink)
{
    if (!path || !options || !sink)
        return E_INVALIDARG;
    // The arithmetic below, including the narrowing to float, runs with rounding toward minus
    // infinity, and so do the calls into the sink.
    const RoundingModeScope rounding(FE_DOWNWARD);
    TextScanner scanner;
    VM_RETURN_IF_FAILED(scanner.openFile(path));
    PtxProgress state;
    // Ignored scans count too, so the index is the scan's place in the file.
    for (std::uint32_t index = 0;; ++index) {
        std::uint32_t columns = 0;
        std::uint32_t rows = 0;
        HRESULT hr = scanner.readUnsignedNumber(&columns);
        // Only before a scan's first number is the end of the data a normal end, so an empty file
        // succeeds. After the column count it is reported as corruption.
        if (hr == STRSAFE_E_END_OF_FILE)
            return S_OK;
        hr = checkNumberEnd(scanner, hr);
        if (SUCCEEDED(hr))
            hr = readUnsigned(scanner, &rows);
        if (FAILED(hr)) {
            reportCorrupted(progress, hr);
            return hr;
        }
        VM_RETURN_IF_FAILED(readPtxScan(scanner, columns, rows, index, *options, progress, state, *sink));
    }
}

} // namespace vm::laserscan
