/*
 * Checks how the row and column counts and angular ranges of a scan are estimated from its points,
 * and how whole E57 files are converted with that estimate. The sampling tests pass regular grids,
 * thinned grids and random directions straight to the estimator. The conversion tests build a file
 * with three scans in memory and run it through convertE57Scans; one sink records the scans handed
 * on, another the messages and percentages, and the latter can also cancel the run through its
 * return value.
 */
#include "libraries/laserscan/e57_conversion.h"

#include "libraries/laserscan/testing/e57_open_bytes.h"
#include "libraries/laserscan/testing/e57_scan_xml.h"
#include "libraries/laserscan/testing/e57_test_file.h"
#include "libraries/laserscan/testing/scan_grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace vm::laserscan {
namespace {

using namespace testing;

// The vector is not const because the estimator may rewrite the azimuths in place. `az` and `el`
// receive the first and last angle of each range, in radians.
bool estimate(std::vector<ScanPoint>& p, std::uint32_t& rows, std::uint32_t& columns, float az[2], float el[2])
{
    return estimateScanSampling(p.data(), static_cast<std::uint32_t>(p.size()), rows, columns, az, el);
}

TEST(ScanSamplingTest, RegularGridsGiveTheirRowsAndColumns)
{
    struct Case {
        std::uint32_t columns, rows;
        double azimuth0, step;
    };
    // The second grid has 90,000 points, more than a 16-bit count could hold.
    const Case cases[] = {{60, 40, 10 * kDegree, 0.2 * kDegree},
                          {300, 300, -30 * kDegree, 0.1 * kDegree},
                          {200, 100, 100 * kDegree, 0.05 * kDegree}};
    for (const auto& c : cases) {
        auto p = scanGrid(c.columns, c.rows, c.azimuth0, -5 * kDegree, c.step);
        std::uint32_t rows = 0, columns = 0;
        float az[2], el[2];
        ASSERT_TRUE(estimate(p, rows, columns, az, el)) << c.columns;
        EXPECT_EQ(rows, c.rows);
        EXPECT_EQ(columns, c.columns);
        EXPECT_NEAR(az[0], c.azimuth0, 1e-6);
        // The range ends on the last row, not one step behind it: 40 rows of 0.2 degrees from -5
        // end at -5 + 39 * 0.2 = 2.8 degrees.
        EXPECT_NEAR(el[1], -5 * kDegree + (c.rows - 1) * c.step, 1e-6);
    }
}

TEST(ScanSamplingTest, AzimuthsAcrossTheHalfTurnFormOneRange)
{
    auto p = scanGrid(100, 30, 175 * kDegree, 0, 0.2 * kDegree);
    ASSERT_LT(p.back().y, 0); // the writer wrapped the last columns to negative azimuths
    std::uint32_t rows = 0, columns = 0;
    float az[2], el[2];
    ASSERT_TRUE(estimate(p, rows, columns, az, el));
    // The last column is at 175 + 99 * 0.2 = 194.8 degrees, stored by the grid as -165.2. The
    // range has to run on past 180 instead of splitting into two pieces at the ends of the circle.
    EXPECT_NEAR(az[0], 175 * kDegree, 1e-5);
    EXPECT_NEAR(az[1], (175 + 99 * 0.2) * kDegree, 1e-5);
    EXPECT_EQ(columns, 100u);
    EXPECT_EQ(rows, 30u);
    // Holds only if the estimator has also turned the points' own negative azimuths by a full
    // turn, so that they agree with the range it reports.
    for (const auto& q : p)
        ASSERT_GE(q.y, az[0]);
}

TEST(ScanSamplingTest, ScatteredOrDegeneratePointsFail)
{
    // A fixed seed keeps the engine's sequence the same on each run.
    std::mt19937 random(7);
    std::uniform_real_distribution<float> angle(-0.3f, 0.3f);
    std::vector<ScanPoint> scattered;
    for (int i = 0; i < 5000; ++i)
        scattered.push_back(ScanPoint{5, angle(random), angle(random), 0, 0, 0, 0, 0});
    std::uint32_t rows = 0, columns = 0;
    float az[2], el[2];
    EXPECT_FALSE(estimate(scattered, rows, columns, az, el));

    std::vector<ScanPoint> none;
    EXPECT_FALSE(estimate(none, rows, columns, az, el));
    std::vector<ScanPoint> one = {ScanPoint{1, 0.1f, 0.1f, 0, 0, 0, 0, 0}};
    EXPECT_FALSE(estimate(one, rows, columns, az, el));
    auto flat = scanGrid(100, 1, 0, 0, 0.1 * kDegree); // no elevation span
    EXPECT_FALSE(estimate(flat, rows, columns, az, el));
    // Steps too fine for 65,535 rows over the span.
    auto tall = scanGrid(20, 20, 0, 0, 0.001 * kDegree);
    // A single point 3 radians up stretches the span: at 0.001 degrees, or about 0.0000175
    // radians, a step, that would be some 172,000 rows.
    tall.push_back(ScanPoint{1, 0, 3.0f, 0, 0, 0, 0, 0});
    EXPECT_FALSE(estimate(tall, rows, columns, az, el));
}

TEST(ScanSamplingTest, AGridWithEverySecondRowMissingHasTheDoubledStep)
{
    auto full = scanGrid(120, 80, 0, 0, 0.1 * kDegree);
    std::vector<ScanPoint> even;
    // The grid runs column by column with 80 points in each, so i % 80 is the row. Rows 0, 2, ...
    // 78 remain, which makes 40 rows at 0.2 degrees.
    for (std::size_t i = 0; i < full.size(); ++i)
        if ((i % 80) % 2 == 0)
            even.push_back(full[i]);
    std::uint32_t rows = 0, columns = 0;
    float az[2], el[2];
    ASSERT_TRUE(estimate(even, rows, columns, az, el));
    EXPECT_EQ(rows, 40u);
    EXPECT_EQ(columns, 120u);
}

TEST(ScanSamplingTest, DominantStepFollowsTheRowFactors)
{
    auto h = std::make_unique<StepHistogram>();
    h->clear();
    for (int i = 0; i < 100; ++i)
        h->add(0.05 * kDegree);
    // Steps go in as radians and come out in 1/4096 of a degree, so 0.05 degrees should give about
    // 204.8. An emptied histogram has no dominant step and gives 0.
    EXPECT_NEAR(estimateDominantStep(*h), 0.05 * 4096, 0.5);
    h->clear();
    EXPECT_EQ(estimateDominantStep(*h), 0);
    double slope = 0, intercept = 0, r2 = 0;
    const double x[] = {1, 2, 3}, y[] = {2, 4, 6}, flat[] = {1, 1, 1};
    ASSERT_TRUE(fitLine(x, y, 3, slope, intercept, r2));
    EXPECT_DOUBLE_EQ(slope, 2);
    EXPECT_DOUBLE_EQ(r2, 1);
    // Constant y values leave no variance for r2 to explain, and constant x values leave the slope
    // undefined; both are refused.
    EXPECT_FALSE(fitLine(x, flat, 3, slope, intercept, r2));
    EXPECT_FALSE(fitLine(flat, y, 3, slope, intercept, r2));
}

// Keeps what the conversion hands on. It takes over the points' storage by moving, and the same
// index in both vectors belongs to the same scan.
class RecordingSink final : public ScanConversionSink {
public:
    HRESULT submitScan(const ScanDescription& d, std::vector<ScanPoint>&& points) override
    {
        descriptions.push_back(d);
        scans.push_back(std::move(points));
        return S_OK;
    }
    std::vector<ScanDescription> descriptions;
    std::vector<std::vector<ScanPoint>> scans;
};

// Records messages and percentages, and asks for cancellation by returning E_ABORT once the
// reported value reaches cancelAt.
class LogSink final : public ComObject<LogSink, IProgressReportCallback> {
public:
    void BeginStage(std::uint32_t, float) override {}
    HRESULT ReportProgress(std::uint32_t done, std::uint32_t) override
    {
        percents.push_back(done);
        return done >= cancelAt ? E_ABORT : S_OK;
    }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(TextOrStringId text, ...) override
    {
        // Takes the argument as a pointer to zero-terminated text and copies it; further arguments
        // are ignored, so a format string would be kept as it stands.
        logs.push_back(reinterpret_cast<const char16_t*>(text));
        return S_OK;
    }
    bool IsCancelled() override { return false; }
    void EndStage(HRESULT, std::int32_t*) override {}
    HRESULT ReportError(HRESULT, TextOrStringId, const char16_t*) override { return S_OK; }
    HRESULT CreateChildSink(IProgressReportCallback** out) override
    {
        return out ? (*out = nullptr, E_NOTIMPL) : E_POINTER;
    }
    std::vector<std::uint32_t> percents;
    std::vector<std::u16string> logs;
    // Above any percentage, so nothing is cancelled unless a test lowers it.
    std::uint32_t cancelAt = 1000;
};

// Scan 0 a spherical grid with 8-bit colours and no intensity, scan 1
// scattered points, scan 2 without points.
std::vector<std::uint8_t> twoScanFile()
{
    E57TestFile f;
    // 60 columns by 40 rows give 2,400 points. Their x, y and z hold range, azimuth and elevation
    // here.
    auto grid = scanGrid(60, 40, 0, 0, 0.2 * kDegree);
    std::vector<float> r, a, e;
    std::vector<std::uint64_t> red, green, blue;
    for (std::size_t i = 0; i < grid.size(); ++i) {
        r.push_back(grid[i].x);
        a.push_back(grid[i].y);
        e.push_back(grid[i].z);
        red.push_back(i % 256);
        green.push_back(30);
        blue.push_back(60);
    }
    const std::size_t half = grid.size() / 2;
    // Cuts out `count` records of `size` bytes, starting at record `first`. This works for the
    // colours as well because they are 8 bits wide and so fill whole bytes.
    const auto split = [&](const std::vector<std::uint8_t>& all, std::size_t first, std::size_t count,
                           std::size_t size) {
        return std::vector<std::uint8_t>(all.begin() + static_cast<std::ptrdiff_t>(first * size),
                                         all.begin() + static_cast<std::ptrdiff_t>((first + count) * size));
    };
    const auto R = rawValues(r), A = rawValues(a), E = rawValues(e);
    const auto cr = packBits(red, 8), cg = packBits(green, 8), cb = packBits(blue, 8);
    // Two packets of 1,200 records with a packet of type 2 between them, so reading this scan also
    // crosses a packet boundary.
    const std::uint64_t at0 = f.addCompressedVector(
        {{split(R, 0, half, 4), split(A, 0, half, 4), split(E, 0, half, 4), split(cr, 0, half, 1),
          split(cg, 0, half, 1), split(cb, 0, half, 1)},
         {split(R, half, half, 4), split(A, half, half, 4), split(E, half, half, 4), split(cr, half, half, 1),
          split(cg, half, half, 1), split(cb, half, half, 1)}},
        {0});
    std::mt19937 random(5);
    std::uniform_real_distribution<float> angle(-0.3f, 0.3f);
    std::vector<float> sr, sa, se;
    for (int i = 0; i < 3000; ++i) {
        sr.push_back(4);
        sa.push_back(angle(random));
        se.push_back(angle(random));
    }
    const std::uint64_t at1 = f.addCompressedVector({{rawValues(sr), rawValues(sa), rawValues(se)}});
    const std::string spherical = floatField("sphericalRange", "single") + floatField("sphericalAzimuth", "single") +
                                  floatField("sphericalElevation", "single");
    const std::string colour = integerField("colorRed", 0, 255) + integerField("colorGreen", 0, 255) +
                               integerField("colorBlue", 0, 255);
    // The sections had to be added first, since the XML carries their offsets at0 and at1. The
    // last scan has no points element.
    return f.finish(e57Xml(scanXml("s0", pointsXml(at0, grid.size(), spherical + colour)) +
                           scanXml("s1", pointsXml(at1, sr.size(), spherical)) + scanXml("s2", "")));
}

TEST(E57ConversionTest, ScansAreReadEstimatedAndHandedOn)
{
    OpenedE57 opened(twoScanFile());
    ASSERT_TRUE(opened.document);
    RecordingSink sink;
    LogSink* progress = nullptr;
    Holder<IProgressReportCallback> holder;
    ASSERT_TRUE(SUCCEEDED(createObject<IProgressReportCallback, LogSink>(holder.put())));
    // Borrowed from the holder, which keeps the object alive; it must not be used after the holder
    // is gone.
    progress = static_cast<LogSink*>(holder.get());
    ScanImportOptions options;
    options.flags = 5;
    // The scan without points fails the file; the others are still converted.
    EXPECT_EQ(convertE57Scans(*opened.file, *opened.document, options, progress, sink), E_FAIL);
    // Scan 1 is not handed on either: its random directions give no sampling, which logs the
    // single warning checked below.
    ASSERT_EQ(sink.scans.size(), 1u);
    const ScanDescription& d = sink.descriptions[0];
    EXPECT_EQ(d.scanIndex, 0u);
    EXPECT_EQ(d.flags, 5);
    EXPECT_EQ(d.pointCount, 2400u);
    EXPECT_EQ(d.width % 2, 0u);
    EXPECT_EQ(d.height % 2, 0u);
    EXPECT_GE(d.width, 8u);
    EXPECT_EQ(d.rotation[0], 1.0f);
    const auto& points = sink.scans[0];
    ASSERT_EQ(points.size(), 2400u);
    // Cartesian now: the first point lies at azimuth 0, elevation 0, range 5.
    EXPECT_NEAR(points[0].x, 5, 1e-5);
    EXPECT_NEAR(points[0].y, 0, 1e-5);
    EXPECT_EQ(points[1].red, 1);
    // Without an intensity field the mean of the colours is used, rounded: (1 + 30 + 60) / 3 =
    // 30.33 gives 30.
    EXPECT_EQ(points[1].intensity, static_cast<std::uint8_t>(std::trunc((1 + 30 + 60) / 3.0 + 0.5)));
    ASSERT_EQ(progress->logs.size(), 1u);
    EXPECT_EQ(progress->logs[0], u"warning: Sampling estimation failed. Probably, the imported data are not a scan.");
    ASSERT_FALSE(progress->percents.empty());
    EXPECT_EQ(progress->percents.back(), 67u);
    // The percentages must rise strictly, so the same value may not be reported twice.
    for (std::size_t i = 1; i < progress->percents.size(); ++i)
        EXPECT_GT(progress->percents[i], progress->percents[i - 1]);

    // Cancelling through the progress sink stops the file.
    RecordingSink none;
    Holder<IProgressReportCallback> cancelling;
    ASSERT_TRUE(SUCCEEDED(createObject<IProgressReportCallback, LogSink>(cancelling.put())));
    // The first report of 10 percent or more returns E_ABORT. That comes before scan 0 is
    // complete, so the sink receives nothing.
    static_cast<LogSink*>(cancelling.get())->cancelAt = 10;
    EXPECT_EQ(convertE57Scans(*opened.file, *opened.document, options, cancelling.get(), none), E_ABORT);
    EXPECT_TRUE(none.scans.empty());
    EXPECT_EQ(static_cast<LogSink*>(cancelling.get())->logs.back(), u"warning: Process aborted.");
}

TEST(E57ConversionTest, MissingArgumentsAndFilesFail)
{
    RecordingSink sink;
    ScanImportOptions options;
    EXPECT_EQ(convertE57File(nullptr, &options, nullptr, &sink), E_INVALIDARG);
    // The file does not exist, yet the result is E_INVALIDARG, so the missing options must be
    // noticed before the path is opened. With options given, the same path ends in E_FAIL.
    EXPECT_EQ(convertE57File(u"/nonexistent/a.e57", nullptr, nullptr, &sink), E_INVALIDARG);
    EXPECT_EQ(convertE57File(u"/nonexistent/a.e57", &options, nullptr, &sink), E_FAIL);
}

} // namespace
} // namespace vm::laserscan
