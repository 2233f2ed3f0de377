/*
 * Runs generated PTX text through readPtxScan and checks the scans, budget requests, progress and
 * errors that come out. The functions header and grid write the text, readText plays the importer
 * that loops over the scans of one file, and two recording classes stand in for the progress
 * display and the receiver of the scans. Because the points come from a known sphere and angle
 * step, the expected ranges, densities and counts can be worked out by hand. The last test checks
 * the memory estimate scanConversionCost by itself.
 */
#include "libraries/laserscan/ptx_reader.h"

#include "applications/core/streams/memory_stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

namespace {

using namespace vm::laserscan;

// Keeps what the reader reports so that tests can compare it afterwards. Setting cancel makes
// ReportProgress return E_ABORT and IsCancelled return true, so the reader sees the wish whichever
// way it asks.
class RecordingProgress final : public vm::ComObject<RecordingProgress, vm::IProgressReportCallback> {
public:
    void BeginStage(std::uint32_t, float) override {}
    HRESULT ReportProgress(std::uint32_t done, std::uint32_t) override
    {
        reports.push_back(done);
        return cancel ? E_ABORT : S_OK;
    }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(vm::TextOrStringId format, ...) override
    {
        // Only messages passed as text are kept; a string id is not a pointer and must not be read
        // as one. The format is stored without filling in its arguments.
        if (!vm::isStringIdArgument(format) && format)
            logs.emplace_back(reinterpret_cast<const char16_t*>(format));
        return S_OK;
    }
    bool IsCancelled() override { return cancel; }
    void EndStage(HRESULT, std::int32_t*) override {}
    HRESULT ReportError(HRESULT code, vm::TextOrStringId message, const char16_t* detail) override
    {
        errors.push_back(code);
        errorTexts.emplace_back(reinterpret_cast<const char16_t*>(message));
        // A missing detail is stored as empty text so that errors, errorTexts and details keep the
        // same length and one index addresses one report.
        details.emplace_back(detail ? detail : u"");
        return S_OK;
    }
    HRESULT CreateChildSink(vm::IProgressReportCallback** out) override
    {
        *out = nullptr;
        return E_NOTIMPL;
    }
    std::vector<std::uint32_t> reports;
    std::vector<std::u16string> logs;
    std::vector<HRESULT> errors;
    std::vector<std::u16string> errorTexts;
    std::vector<std::u16string> details;
    bool cancel = false;
};

struct Scan {
    ScanDescription description;
    std::vector<ScanPoint> points;
};

// Takes over the points of each scan and grants every budget request at once, so the reader never
// waits here. Scans are stored in order of arrival, which differs from their scanIndex once a
// small scan has been skipped.
class RecordingSink : public ScanConversionSink {
public:
    HRESULT submitScan(const ScanDescription& description, std::vector<ScanPoint>&& points) override
    {
        scans.push_back({description, std::move(points)});
        return S_OK;
    }
    HRESULT waitForBudget(std::uint64_t bytes) override
    {
        budgets.push_back(bytes);
        return S_OK;
    }
    std::vector<Scan> scans;
    std::vector<std::uint64_t> budgets;
};

// A header of `columns` × `rows` with a recognisable matrix: rotation
// numbers 0.1 ... 0.9 by row, translation 10 20 30.
std::string header(std::uint32_t columns, std::uint32_t rows)
{
    // Ten lines: the two counts, a position, three axes and a 4 × 4 matrix with one row to a line.
    // The position is 0 0 0 while the last matrix row holds 10 20 30, so a translation of 30 shows
    // that the matrix is the source.
    return std::to_string(columns) + "\n" + std::to_string(rows) +
           "\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n0.1 0.2 0.3 0\n0.4 0.5 0.6 0\n0.7 0.8 0.9 0\n10 20 30 1\n";
}

// Points on a sphere of radius 5: column i at azimuth around `azimuth0`,
// row j at elevation; every point with (i + j) % 7 == 3 missing.
std::string grid(std::uint32_t columns, std::uint32_t rows, bool colour, double azimuth0 = 0.3,
                 std::uint32_t* stored = nullptr)
{
    std::string text;
    char line[160];
    std::uint32_t count = 0;
    // Columns form the outer loop because the points of a scan follow one another column by
    // column.
    for (std::uint32_t i = 0; i < columns; ++i) {
        for (std::uint32_t j = 0; j < rows; ++j) {
            if ((i + j) % 7 == 3) {
                // A missing point still takes a line, at the origin and with intensity 0.5. The
                // reader has to count it against the grid size yet leave it out of the result.
                text += colour ? "0 0 0 0.5 0 0 0\n" : "0 0 0 0.5\n";
                continue;
            }
            const double a = azimuth0 + 0.01 * i;
            const double e = -0.2 + 0.01 * j;
            // Nine decimals keep the angles recomputed from the text within the 1e-5 that the
            // tests allow. The intensity runs through 0, 0.25, 0.5, 0.75 and 1 from column to
            // column.
            std::snprintf(line, sizeof line, "%.9f %.9f %.9f %.4f", 5 * std::cos(e) * std::cos(a),
                          5 * std::cos(e) * std::sin(a), 5 * std::sin(e), (i % 5) / 4.0);
            text += line;
            if (colour) {
                // Red starts at 256, beyond one byte, so column 0 must come out as 0. This tells
                // taking the low byte apart from clamping, which would give 255.
                std::snprintf(line, sizeof line, " %u %u %u", 256 + i, j, 7);
                text += line;
            }
            text += "\n";
            ++count;
        }
    }
    if (stored)
        *stored = count;
    return text;
}

// Reads scans until the text ends. The loop reads the two counts itself and leaves the rest of the
// scan to readPtxScan, which must stop exactly before the next column count. The index grows for
// skipped scans too, and state is shared by all scans so that progress runs on across them. A null
// progress is allowed.
HRESULT readText(const std::string& text, RecordingSink& sink, RecordingProgress* progress,
                 const ScanImportOptions& options = {})
{
    vm::ReadOnlyMemoryStream stream;
    vm::initReadOnlyMemoryStream(stream);
    vm::setReadOnlyMemoryStreamBuffer(stream, text.data(), text.size());
    vm::TextScanner scanner;
    VM_RETURN_IF_FAILED(scanner.attach(&stream));
    PtxProgress state;
    for (std::uint32_t index = 0;; ++index) {
        std::uint32_t columns = 0;
        std::uint32_t rows = 0;
        HRESULT hr = scanner.readUnsignedNumber(&columns);
        // The end of the text is a normal finish only here, where a new scan would begin. Anywhere
        // later it means a scan was cut off and is returned as a failure.
        if (hr == STRSAFE_E_END_OF_FILE)
            return S_OK;
        VM_RETURN_IF_FAILED(hr);
        VM_RETURN_IF_FAILED(scanner.readUnsignedNumber(&rows));
        VM_RETURN_IF_FAILED(readPtxScan(scanner, columns, rows, index, options, progress, state, sink));
    }
}

TEST(PtxReader, ReadsScansWithTheirFramesAndSkipsSmallGrids)
{
    std::uint32_t stored0 = 0;
    std::uint32_t stored2 = 0;
    // The middle grid is 31 columns wide and gets skipped; the last is 32 × 32 and is kept, so 32
    // is the smallest accepted side. Reading the last one correctly also shows that the skipped
    // points were consumed.
    const std::string text = header(40, 36) + grid(40, 36, true, 0.3, &stored0) + header(31, 40) + grid(31, 40, false) +
                             header(32, 32) + grid(32, 32, false, -1.0, &stored2);
    RecordingSink sink;
    vm::Holder<RecordingProgress> progress;
    ASSERT_EQ(S_OK, (vm::createObject<RecordingProgress, RecordingProgress>(progress.put())));
    ASSERT_EQ(readText(text, sink, progress.get()), S_OK);
    ASSERT_EQ(sink.scans.size(), 2u);
    // The budget counts the missing points too.
    ASSERT_GE(sink.budgets.size(), 3u);
    // 40 × 36 × 16 = 23040 bytes, asked for the full grid because the number of missing points is
    // not known until the lines have been read.
    EXPECT_EQ(sink.budgets[0], 40u * 36u * 16u);
    EXPECT_EQ(progress->logs,
              std::vector<std::u16string>{u"WARNING: Point cloud with width or height below 32 ignored"});

    const Scan& first = sink.scans[0];
    EXPECT_EQ(first.description.scanIndex, 0u);
    EXPECT_EQ(sink.scans[1].description.scanIndex, 2u);
    EXPECT_EQ(first.description.pointCount, stored0);
    EXPECT_EQ(first.points.size(), stored0);
    EXPECT_EQ(sink.scans[1].description.pointCount, stored2);
    const float rotation[9] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f};
    for (int k = 0; k < 9; ++k)
        EXPECT_FLOAT_EQ(first.description.rotation[k], rotation[k]);
    EXPECT_DOUBLE_EQ(first.description.translation[2], 30.0);
    EXPECT_NE(std::memcmp(&first.description.scanId, &sink.scans[1].description.scanId, sizeof(GUID)), 0);
    // Low bytes of the colours, the intensity byte trunc(i × 255).
    const ScanPoint& p = first.points[0];
    EXPECT_EQ(p.red, 0);
    EXPECT_EQ(p.green, 0);
    EXPECT_EQ(p.blue, 7);
    EXPECT_EQ(p.intensity, 0);
    EXPECT_EQ(first.points[31].intensity, 63); // column 1 (31 points in column 0): 0.25 × 255
    // 0.01 rad per column and row: 100 pixels per radian, even sizes.
    EXPECT_NEAR(first.description.azimuthMax, 0.3 + 0.39, 1e-5);
    EXPECT_NEAR(first.description.elevationMax, -0.2 + 0.35, 1e-5);
    EXPECT_EQ(first.description.width % 2, 0u);
    EXPECT_EQ(first.description.height % 2, 0u);
    EXPECT_NEAR(first.description.pixelsPerRadianX, 100, 3);
    // 0.35 × 100 may fall just short of 35 in the angles: 34 or 36 rows.
    EXPECT_NEAR(first.description.pixelsPerRadianY, (first.description.height - 1) / 0.35, 0.01);
    EXPECT_GE(first.description.height, 34u);
}

TEST(PtxReader, IntensityChannelGreysTheColoursAndTheLastLineMayLackItsLineFeed)
{
    for (bool colour : {false, true}) {
        std::string text = header(32, 32) + grid(32, 32, colour);
        // Removes the final line feed. The last grid point, 31 + 31 = 62 with remainder 6, is not
        // a missing one, so the text now ends in the digits of a real point.
        text.pop_back();
        RecordingSink sink;
        ScanImportOptions options;
        options.featureInputChannel = 1;
        ASSERT_EQ(readText(text, sink, nullptr, options), S_OK) << colour;
        ASSERT_EQ(sink.scans.size(), 1u);
        for (const ScanPoint& p : sink.scans[0].points) {
            ASSERT_EQ(p.red, p.intensity);
            ASSERT_EQ(p.green, p.intensity);
            ASSERT_EQ(p.blue, p.intensity);
        }
        RecordingSink full;
        // Restoring the line feed must give the same number of points, so the shortened last line
        // was neither lost nor read twice.
        ASSERT_EQ(readText(text + "\n", full, nullptr, options), S_OK);
        EXPECT_EQ(full.scans[0].points.size(), sink.scans[0].points.size());
    }
}

TEST(PtxReader, AzimuthsAcrossTheBackGetOneContinuousRange)
{
    RecordingSink sink;
    // The columns run from π − 0.2 to π + 0.19, while atan2 jumps from π to −π on the way. Without
    // unrolling, the range would span nearly the full circle and the density would drop to about
    // 39 / 6.28 = 6 pixels per radian instead of 100.
    ASSERT_EQ(readText(header(40, 32) + grid(40, 32, false, std::numbers::pi - 0.2), sink, nullptr), S_OK);
    ASSERT_EQ(sink.scans.size(), 1u);
    const ScanDescription& d = sink.scans[0].description;
    EXPECT_NEAR(d.azimuthMax, std::numbers::pi - 0.2 + 0.39, 1e-5);
    EXPECT_NEAR(d.pixelsPerRadianX, 100, 3);
}

TEST(PtxReader, RefusesBrokenScansWithTheCorruptionReport)
{
    const std::string good = header(32, 32) + grid(32, 32, false);
    std::string eight = header(32, 32) + grid(32, 32, true);
    // The search starts 40 characters into the first point line, so the line feed found is the one
    // ending it. That line then carries eight values where a coloured point has seven.
    eight.insert(eight.find('\n', header(32, 32).size() + 40), " 9");
    struct Case {
        const char* name;
        std::string text;
        HRESULT expected;
    } cases[] = {
        {"truncated", good.substr(0, good.size() - 700), STRSAFE_E_END_OF_FILE},
        {"truncated header", header(32, 32).substr(0, 30), STRSAFE_E_END_OF_FILE},
        {"colour with a fourth value", eight, kPtxExtraValue},
        {"text for a number", header(32, 32) + "1 2 x 4\n" + grid(32, 32, false), E_FAIL},
        // 4000000000 × 4000000000 wraps to a small product in 32 bits.
        {"huge grid", header(4000000000u, 4000000000u) + grid(2, 2, false), E_INVALIDARG},
        {"grid beyond the file", header(1000, 1000) + grid(32, 32, false), E_INVALIDARG},
    };
    for (const Case& c : cases) {
        RecordingSink sink;
        vm::Holder<RecordingProgress> progress;
        ASSERT_EQ(S_OK, (vm::createObject<RecordingProgress, RecordingProgress>(progress.put())));
        // A good scan always comes first, so each case also shows that an error later in the file
        // does not take back what was already submitted.
        EXPECT_EQ(readText(good + c.text, sink, progress.get()), c.expected) << c.name;
        // The scan before stays handed over; the broken one is not.
        EXPECT_EQ(sink.scans.size(), 1u) << c.name;
        ASSERT_EQ(progress->errors.size(), 1u) << c.name;
        EXPECT_EQ(progress->errorTexts[0], u"Incomplete or corrupted data") << c.name;
        EXPECT_EQ(progress->details[0], u"ELID") << c.name;
        if (c.expected == E_INVALIDARG) {
            // The one recorded request belongs to the good scan. A grid larger than the remaining
            // text could hold has to be turned down before memory is asked for.
            EXPECT_EQ(sink.budgets.size(), 1u) << c.name << ": budget asked for a refused grid";
        }
    }
}

TEST(PtxReader, AGridWithoutRowsOrColumnsIsSkippedAtOnce)
{
    // Nothing to read whatever the other side says: the scan is too small
    // and the next one follows.
    for (const auto& [columns, rows] : {std::pair{4294967288u, 0u}, std::pair{0u, 4294967288u}}) {
        const std::string text = header(columns, rows) + header(32, 32) + grid(32, 32, false);
        RecordingSink sink;
        vm::Holder<RecordingProgress> progress;
        ASSERT_EQ(S_OK, (vm::createObject<RecordingProgress, RecordingProgress>(progress.put())));
        EXPECT_EQ(readText(text, sink, progress.get()), S_OK) << columns << " x " << rows;
        EXPECT_EQ(sink.scans.size(), 1u) << columns << " x " << rows;
        EXPECT_TRUE(progress->errors.empty()) << columns << " x " << rows;
    }
}

TEST(PtxReader, DropsPointsWithoutADirection)
{
    // The first three point lines replaced: non-finite coordinates (1e999,
    // beyond float) and the origin.
    std::string rest = grid(32, 32, false);
    // These are rows 0 to 2 of column 0, none of which is a missing point, so replacing them
    // lowers the expected count by exactly 3.
    for (int line = 0; line < 3; ++line)
        rest.erase(0, rest.find('\n') + 1);
    const std::string text = header(32, 32) + "1e999 1 1 0.5\n1 -1e40 1 0.5\n0 0 0 0.9\n" + rest;
    RecordingSink sink;
    ASSERT_EQ(readText(text, sink, nullptr), S_OK);
    ASSERT_EQ(sink.scans.size(), 1u);
    std::uint32_t expected = 0;
    // Called only for the number of real points; the returned text is not needed.
    grid(32, 32, false, 0.3, &expected);
    EXPECT_EQ(sink.scans[0].points.size(), expected - 3);
    for (const ScanPoint& p : sink.scans[0].points) {
        ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
        ASSERT_FALSE(p.x == 0 && p.y == 0 && p.z == 0);
    }
}

TEST(PtxReader, ProgressIsReportedAboutOncePerMegabyteAndCancels)
{
    const std::string text = header(400, 400) + grid(400, 400, true);
    RecordingSink sink;
    vm::Holder<RecordingProgress> progress;
    ASSERT_EQ(S_OK, (vm::createObject<RecordingProgress, RecordingProgress>(progress.put())));
    ASSERT_EQ(readText(text, sink, progress.get()), S_OK);
    // The text holds several million characters, enough for several reports. The bounds allow up
    // to two more than the whole megabytes, such as a report at the start or end.
    const std::size_t megabytes = text.size() / 1000000;
    EXPECT_GE(progress->reports.size(), megabytes);
    EXPECT_LE(progress->reports.size(), megabytes + 2);
    progress->cancel = true;
    progress->errors.clear();
    RecordingSink cancelled;
    // Cancelling returns E_ABORT without handing over a scan and without the corruption report,
    // since the data is not at fault. The errors were cleared first so that only this run counts.
    EXPECT_EQ(readText(text, cancelled, progress.get()), E_ABORT);
    EXPECT_TRUE(cancelled.scans.empty());
    EXPECT_TRUE(progress->errors.empty());
}

TEST(ScanConversionCost, LimitsTheFaceAndStaysIn64Bits)
{
    // The face is 100 × π / 2 = 157 pixels wide, not rounded to an even size here, and costs 48
    // bytes per pixel on top of 16 per point: 16000 + 1183152 bytes.
    EXPECT_EQ(scanConversionCost(1000, 100.0f), 1000u * 16 + 157u * 157 * 48);
    // A tiny angular span gives a huge pixel density: the face stops at 4096.
    EXPECT_EQ(scanConversionCost(1000, 1.0e30f), 1000u * 16 + 4096ull * 4096 * 48);
    EXPECT_EQ(scanConversionCost(1000, std::numeric_limits<float>::infinity()), 1000u * 16 + 4096ull * 4096 * 48);
    // A density that is not a number or is negative yields no face, which leaves the points alone:
    // 10 × 16 = 160.
    EXPECT_EQ(scanConversionCost(10, std::nanf("")), 160u);
    EXPECT_EQ(scanConversionCost(10, -5.0f), 160u);
}

} // namespace
