/*
 * Turns the scans of an E57 file into Cartesian point lists, each with image-like dimensions.
 * convertE57File opens the file and convertE57Scans walks the scans: it reads points as range,
 * azimuth and elevation, derives rows and columns from the spacing of the angles, converts the
 * points in place and moves them to the sink. The order matters, because the sampling estimate
 * reads y and z as angles, which the conversion overwrites. Spacing comes from histograms of angle
 * differences at several scale factors. An unreadable scan leaves the loop running, while E_ABORT
 * ends it at once.
 */
#include "libraries/laserscan/e57_conversion.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/streams/file_stream.h"
#include "libraries/laserscan/xml_grammar.h"
#include "platform/file_status.h"
#include "platform/random_guid.h"

#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstring>
#include <memory>

namespace vm::laserscan {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kCellsPerRadian = 28.6479;
constexpr std::uint32_t kMaximumSteps = 65535;
// Bounds the counter table of estimateAngularSteps: 4,194,304 cells of 4 bytes are 16 MiB.
constexpr std::uint32_t kMaximumCoarseCells = 1u << 22;
const char16_t kSamplingWarning[] = u"warning: Sampling estimation failed. Probably, the imported data are not a scan.";
const char16_t kAbortWarning[] = u"warning: Process aborted.";

// trunc(span / step + 0.5) + 1, failing for more than 65,535 steps.
bool stepCount(double span, double stepRadians, std::uint32_t& out)
{
    const double steps = std::trunc(span / stepRadians + 0.5);
    // The negated comparison also turns away NaN, and the infinite quotient of a zero step exceeds
    // the limit, so the cast stays in range. The extra 1 counts both ends: a span of 1.0 with
    // steps of 0.25 gives 4 steps and 5 samples.
    if (!(steps >= 0) || steps > kMaximumSteps)
        return false;
    out = static_cast<std::uint32_t>(steps) + 1;
    return true;
}

double binsToRadians(double bins) { return bins / kStepBins * kPi / 180.0; }

} // namespace

void StepHistogram::clear() { std::memset(bins, 0, sizeof bins); }

// Splits one angle difference between two neighbouring bins, weighted by closeness, so that a
// row's mean keeps fractions of a bin. A step of 0.01 degree is f = 40.96 in row 0, adding 0.04 to
// bin 40 and 0.96 to bin 41; in row 15 the factor is 2 and f = 81.92.
void StepHistogram::add(double stepRadians)
{
    const double degrees = stepRadians * 180.0 / kPi;
    for (std::uint32_t r = 0; r < kStepRows; ++r) {
        const double f = (1.0 + r / 15.0) * degrees * kStepBins;
        // The upper limit keeps bin + 1 inside the row and drops differences of about one degree
        // or more; the lower one drops repeated angles. The test is made per row: a step of 0.6
        // degree counts in rows 0 to 9 and is left out from row 10 on.
        if (!(f > 2 && f < kStepBins - 1))
            continue;
        const auto bin = static_cast<std::uint32_t>(f);
        const double frac = f - bin;
        bins[r][bin] += static_cast<float>(1 - frac);
        bins[r][bin + 1] += static_cast<float>(frac);
    }
}

// Least-squares fit; r2 is the squared correlation, 1 for a perfect line. On false the outputs are
// untouched. A single point gives false as well, since its sxx is 0.
bool fitLine(const double* x, const double* y, std::uint32_t n, double& slope, double& intercept, double& r2)
{
    if (n == 0)
        return false;
    double mx = 0, my = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        mx += x[i];
        my += y[i];
    }
    mx /= n;
    my /= n;
    double sxx = 0, syy = 0, sxy = 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        sxx += (x[i] - mx) * (x[i] - mx);
        syy += (y[i] - my) * (y[i] - my);
        sxy += (x[i] - mx) * (y[i] - my);
    }
    if (sxx == 0 || syy == 0)
        return false;
    slope = sxy / sxx;
    intercept = my - slope * mx;
    r2 = sxy * sxy / (sxx * syy);
    return true;
}

// A real step appears in each row at its size times the row's factor, so the row means lie on a
// line whose slope is the step in bins. Means of 41 at factor 1 and 82 at factor 2 give 41.
// Scattered differences do not line up this way.
double estimateDominantStep(const StepHistogram& h)
{
    double xs[kStepRows], ys[kStepRows];
    std::uint32_t n = 0;
    for (std::uint32_t r = 0; r < kStepRows; ++r) {
        double w = 0, m = 0;
        for (std::uint32_t b = 0; b < kStepBins; ++b) {
            w += h.bins[r][b];
            m += h.bins[r][b] * static_cast<double>(b);
        }
        if (!(w > 0))
            continue;
        m /= w;
        double var = 0;
        for (std::uint32_t b = 0; b < kStepBins; ++b)
            var += h.bins[r][b] * (b - m) * (b - m);
        const double sigma = std::sqrt(var / w);
        const double centre = std::round(m);
        // The second mean covers four rounded standard deviations around the first, which sheds
        // distant outliers. A mean of 100.2 with a sigma of 2.7 keeps bins 88 to 112; a sigma
        // below 0.5 keeps just the centre bin.
        const double window = 4 * std::round(sigma);
        const auto lo = static_cast<std::int64_t>(std::max(0.0, centre - window));
        const auto hi = static_cast<std::int64_t>(std::min<double>(kStepBins - 1, centre + window));
        double w2 = 0, m2 = 0;
        for (std::int64_t b = lo; b <= hi; ++b) {
            w2 += h.bins[r][b];
            m2 += h.bins[r][b] * static_cast<double>(b);
        }
        const double refined = w2 > 0 ? m2 / w2 : 0;
        if (refined != 0) {
            xs[n] = 1.0 + r / 15.0;
            ys[n] = refined;
            ++n;
        }
    }
    double slope = 0, intercept = 0, r2 = 0;
    // The negated tests refuse NaN too. The intercept plays no part in the decision.
    if (!fitLine(xs, ys, n, slope, intercept, r2) || !(r2 >= 0.9) || !(slope > 0))
        return 0;
    return slope;
}

// Finds the fullest coarse cell, measures the elevation step between successive points in it, then
// uses that step to sort points into slots and measure the azimuth step within a slot. This
// depends on the order of the points in the array. On false, rows may already have been written,
// so the outputs count only after true.
bool estimateAngularSteps(const ScanPoint* points, std::uint32_t count, const float azimuthRange[2],
                          const float elevationRange[2], std::uint32_t& rows, std::uint32_t& columns)
{
    if (count == 0)
        return false;
    const double a0 = azimuthRange[0], a1 = azimuthRange[1], e0 = elevationRange[0], e1 = elevationRange[1];
    const double aSpan = a1 - a0, eSpan = e1 - e0;
    if (!(aSpan > 0) || !(eSpan > 0) || !std::isfinite(aSpan) || !std::isfinite(eSpan))
        return false;
    // A cell is about 2 degrees wide: an azimuth span of 2π gives 180 + 1 = 181 columns.
    const double aCells = std::trunc(kCellsPerRadian * aSpan + 0.5) + 1;
    const double eCells = std::trunc(kCellsPerRadian * eSpan + 0.5) + 1;
    if (aCells * eCells > kMaximumCoarseCells)
        return false;
    const auto A = static_cast<std::uint32_t>(aCells), E = static_cast<std::uint32_t>(eCells);
    const auto cellOf = [&](const ScanPoint& p, std::uint32_t& col, std::uint32_t& row) {
        const double c = std::trunc((p.y - a0) / aSpan * (A - 1) + 0.5);
        const double r = std::trunc((p.z - e0) / eSpan * (E - 1) + 0.5);
        // NaN and angles outside the ranges have no cell. Elevations can fall outside, because
        // estimateScanSampling shifts stored azimuths but not stored elevations.
        if (!(c >= 0 && c < A && r >= 0 && r < E))
            return false;
        col = static_cast<std::uint32_t>(c);
        row = static_cast<std::uint32_t>(r);
        return true;
    };
    std::vector<std::uint32_t> cells(static_cast<std::size_t>(A) * E, 0);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t c = 0, r = 0;
        if (cellOf(points[i], c, r))
            ++cells[static_cast<std::size_t>(r) * A + c];
    }
    std::size_t best = 0;
    for (std::size_t i = 1; i < cells.size(); ++i)
        if (cells[i] > cells[best])
            best = i;
    const std::uint32_t bestRow = static_cast<std::uint32_t>(best / A), bestCol = static_cast<std::uint32_t>(best % A);

    auto histogram = std::make_unique<StepHistogram>();
    histogram->clear();
    double cellAz0 = 0, cellAz1 = 0, cellEl0 = 0, cellEl1 = 0;
    bool first = true;
    // For elevations up to π/2 the first difference is at least π/2, far above what
    // StepHistogram::add accepts, so this starting value leaves no trace in the histogram.
    double previous = kPi;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t c = 0, r = 0;
        if (!cellOf(points[i], c, r) || c != bestCol || r != bestRow)
            continue;
        const double az = points[i].y, el = points[i].z;
        if (first) {
            cellAz0 = cellAz1 = az;
            cellEl0 = cellEl1 = el;
            first = false;
        }
        cellAz0 = std::min(cellAz0, az);
        cellAz1 = std::max(cellAz1, az);
        cellEl0 = std::min(cellEl0, el);
        cellEl1 = std::max(cellEl1, el);
        histogram->add(std::fabs(el - previous));
        previous = el;
    }
    const double stepEl = estimateDominantStep(*histogram);
    if (stepEl == 0 || !stepCount(eSpan, binsToRadians(stepEl), rows))
        return false;

    const double cellElSpan = cellEl1 - cellEl0;
    // About two slots per elevation step, which keeps neighbouring scan rows apart. With 1,801
    // rows and 91 cells, 2 * 1800 / 91 + 0.5 is 40.06, hence 40 slots.
    const double slotsReal = std::trunc(2.0 * (rows - 1) / E + 0.5);
    if (!(cellElSpan > 0) || !(slotsReal >= 1) || slotsReal > 2.0 * kMaximumSteps)
        return false;
    const auto n = static_cast<std::uint32_t>(slotsReal);
    // Each slot remembers the azimuth of its latest point, so a difference spans one sweep to the
    // next at nearly the same elevation. The initial 4π is at least 2π away from azimuths up to
    // 2π, so a slot's first point is not counted.
    std::vector<double> last(n, 4 * kPi);
    histogram->clear();
    for (std::uint32_t i = 0; i < count; ++i) {
        const double az = points[i].y, el = points[i].z;
        if (az < cellAz0 || az > cellAz1 || el < cellEl0 || el > cellEl1)
            continue;
        const double s = std::trunc((el - cellEl0) * (n - 1) / cellElSpan + 0.5);
        const auto slot = static_cast<std::uint32_t>(std::clamp(s, 0.0, static_cast<double>(n - 1)));
        histogram->add(std::fabs(az - last[slot]));
        last[slot] = az;
    }
    const double stepAz = estimateDominantStep(*histogram);
    return stepAz != 0 && stepCount(aSpan, binsToRadians(stepAz), columns);
}

bool estimateScanSampling(ScanPoint* points, std::uint32_t count, std::uint32_t& rows, std::uint32_t& columns,
                          float azimuthRange[2], float elevationRange[2])
{
    if (count == 0)
        return false;
    // Grows the range point by point, first shifting an angle by one turn if it lies more than π
    // from the middle of the range so far. With a range of 3.0 to 3.1, an angle of -3.1 becomes
    // 3.18 and extends the range slightly instead of stretching it across the circle.
    const auto widen = [&](float ScanPoint::*angle, float range[2]) {
        range[0] = range[1] = points[0].*angle;
        for (std::uint32_t i = 1; i < count; ++i) {
            float a = points[i].*angle;
            const float c = 0.5f * (range[0] + range[1]);
            if (a < c - static_cast<float>(kPi))
                a += static_cast<float>(2 * kPi);
            else if (a > c + static_cast<float>(kPi))
                a -= static_cast<float>(2 * kPi);
            range[0] = std::min(range[0], a);
            range[1] = std::max(range[1], a);
        }
    };
    widen(&ScanPoint::y, azimuthRange);
    widen(&ScanPoint::z, elevationRange);
    // Applies the same shift to the stored azimuths, so that they fit the range the grid is built
    // on. The change remains even when the estimate fails.
    for (std::uint32_t i = 0; i < count; ++i) {
        if (points[i].y < azimuthRange[0])
            points[i].y += static_cast<float>(2 * kPi);
        else if (points[i].y > azimuthRange[1])
            points[i].y -= static_cast<float>(2 * kPi);
    }
    bool ok = false;
    const HRESULT hr = answerOutOfMemory([&]() -> HRESULT {
        ok = estimateAngularSteps(points, count, azimuthRange, elevationRange, rows, columns);
        return S_OK;
    });
    return SUCCEEDED(hr) && ok;
}

void sphericalToCartesian(ScanPoint* points, std::uint32_t count)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        // The inputs are copied first because each result overwrites one of them. Range 2, azimuth
        // π/2 and elevation 0 become about (0, 2, 0).
        const double r = points[i].x, az = points[i].y, el = points[i].z;
        points[i].x = static_cast<float>(r * std::cos(el) * std::cos(az));
        points[i].y = static_cast<float>(r * std::cos(el) * std::sin(az));
        points[i].z = static_cast<float>(r * std::sin(el));
    }
}

HRESULT readE57ScanPoints(E57PagedFile& file, const E57Scan& scan, std::vector<ScanPoint>& points,
                          IProgressReportCallback* progress, std::uint32_t scanIndex, std::uint32_t scanCount,
                          std::uint32_t* reported)
{
    points.clear();
    // Later steps count points in 32 bits, hence the upper limit on records.
    if (!scan.points || !checkE57RecordCount(*scan.points, file) || scan.points->recordCount() > UINT32_MAX)
        return E_FAIL;
    const std::uint64_t records = scan.points->recordCount();
    auto reader = scan.points->createReader();
    auto pointReader = makeE57PointReader(*reader);
    if (!pointReader)
        return E_FAIL;
    auto intensityReader = makeE57IntensityReader(*reader, scan.intensityLimits.get());
    auto colorReader = makeE57ColorReader(*reader, scan.colorLimits.get());
    // The count is bounded by the section's bits, not by what a damaged
    // file will deliver: reserve only a first share and let the array grow.
    points.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(records, 1u << 20)));
    std::uint64_t read = 0;
    for (;;) {
        const std::uint32_t n = reader->readPacket(file);
        if (n == 0)
            break;
        if (n == kE57PacketFailed)
            return E_FAIL;
        for (std::uint32_t k = 0; k < n; ++k) {
            // A record without a readable position is dropped, so the result can be shorter than
            // the record count.
            float rae[3];
            if (!pointReader->read(k, rae))
                continue;
            E57Rgbi c{0, 0, 0, 0};
            const bool haveColour = colorReader && colorReader->read(k, c);
            const bool haveIntensity = intensityReader && intensityReader->read(k, c);
            // Fills whichever of colour and intensity is absent. Colour 10, 20, 40 alone gives
            // intensity 23, intensity alone gives a grey, and with neither the point is black with
            // intensity 255.
            if (haveColour && !haveIntensity) {
                c.intensity = static_cast<std::uint8_t>(std::trunc((c.red + c.green + c.blue) / 3.0 + 0.5));
            } else if (!haveColour && haveIntensity) {
                c.red = c.green = c.blue = c.intensity;
            } else if (!haveColour) {
                c.red = c.green = c.blue = 0;
                c.intensity = 255;
            }
            points.push_back(ScanPoint{rae[0], rae[1], rae[2], c.blue, c.green, c.red, c.intensity, 0});
        }
        read += n;
        // Each scan gets an equal share of the progress: half of scan 1 out of 4 is 0.25 + 0.125,
        // reported as 38 percent. The product of records and scanCount fits 64 bits, as both are
        // below 2^32.
        if (progress && records && scanCount) {
            const double fraction = static_cast<double>(scanIndex) / scanCount +
                                    static_cast<double>(read) / (records * scanCount);
            const auto percent = static_cast<std::uint32_t>(std::trunc(fraction * 100 + 0.5));
            // Sharing the counter between scans keeps the percentage rising and avoids a call per
            // packet. Without a counter each packet reports.
            if (!reported || percent > *reported) {
                if (reported)
                    *reported = percent;
                const HRESULT hr = progress->ReportProgress(percent, 100);
                if (FAILED(hr))
                    return hr;
            }
        }
    }
    return S_OK;
}

HRESULT convertE57Scans(E57PagedFile& file, const E57Document& document, const ScanImportOptions& options,
                        IProgressReportCallback* progress, ScanConversionSink& sink)
{
    const std::uint32_t scanCount = document.summary().scanCount;
    HRESULT result = S_OK;
    std::uint32_t submitted = 0, reported = 0;
    for (std::uint32_t i = 0; i < scanCount; ++i) {
        auto scan = document.scan(i);
        if (!scan) {
            // The first failure is kept as the final answer, while the remaining scans are still
            // converted.
            if (SUCCEEDED(result))
                result = E_FAIL;
            continue;
        }
        ScanDescription description;
        setScanPoseFromE57(description, scan->pose.get());
        (void)createRandomGuid(&description.scanId);
        description.scanIndex = i;
        description.flags = options.flags;
        description.coordinateSystemType = options.coordinateSystemType;
        description.coordinateSystemDefinition = options.coordinateSystemDefinition;

        std::vector<ScanPoint> points;
        HRESULT hr = answerOutOfMemory(
            [&] { return readE57ScanPoints(file, *scan, points, progress, i, scanCount, &reported); });
        if (hr == E_ABORT) {
            if (progress)
                progress->Log(textArgument(kAbortWarning));
            return E_ABORT;
        }
        if (FAILED(hr)) {
            if (SUCCEEDED(result))
                result = hr;
            continue;
        }
        std::uint32_t rows = 0, columns = 0;
        float az[2] = {}, el[2] = {};
        const auto count = static_cast<std::uint32_t>(points.size());
        // Unlike a read failure, a failed estimate leaves result alone. If no scan gets through,
        // the zero submitted count still yields E_FAIL.
        if (!estimateScanSampling(points.data(), count, rows, columns, az, el)) {
            if (progress)
                progress->Log(textArgument(kSamplingWarning));
            continue;
        }
        sphericalToCartesian(points.data(), count);
        const double aSpan = az[1] - az[0], eSpan = el[1] - el[0];
        // One density for both axes, the coarser of the two, so pixels are nearly square. 1,001
        // rows over 2 radians give 500 and 3,001 columns over 5 radians give 600, so s is 500. The
        // next tests raise it until each side spans at least about 8 pixels.
        double s = std::min((rows - 1) / eSpan, (columns - 1) / aSpan);
        if (s * aSpan < 8)
            s = 8 / aSpan;
        if (s * eSpan < 8)
            s = 8 / eSpan;
        // Clearing the lowest bit makes the sizes even: in the example 2501 becomes 2500 and 1001
        // becomes 1000.
        const auto width = static_cast<std::uint32_t>(std::trunc(s * aSpan + 1)) & ~1u;
        const auto height = static_cast<std::uint32_t>(std::trunc(s * eSpan + 1)) & ~1u;
        description.azimuthMax = az[1];
        description.elevationMax = el[1];
        description.width = width;
        description.height = height;
        // Recomputed from the rounded sizes, so that the first and last pixel centres span the
        // range exactly: 2499 / 5 = 499.8.
        description.pixelsPerRadianX = static_cast<float>((width - 1.0) / aSpan);
        description.pixelsPerRadianY = static_cast<float>((height - 1.0) / eSpan);
        description.pointCount = count;
        if (SUCCEEDED(sink.submitScan(description, std::move(points))))
            ++submitted;
    }
    if (FAILED(result))
        return result;
    return submitted ? S_OK : E_FAIL;
}

HRESULT convertE57File(const char16_t* path, const ScanImportOptions* options, IProgressReportCallback* progress,
                       ScanConversionSink* sink)
{
    if (!path || !options || !sink)
        return E_INVALIDARG;
    auto parser = createXmlGrammarParser();
    if (!parser)
        return E_FAIL;
    Holder<IStream> stream;
    if (FAILED(createFileStream(stream.put(), path, 0)))
        return E_FAIL;
    FileStatus status;
    // A failed status query is passed on as size 0 rather than ending the import here.
    const std::uint64_t size = SUCCEEDED(getFileStatus(path, &status)) ? status.size : 0;
    StreamByteSource source(stream.get());
    // The rounding mode outlives this call, so the caller's mode is saved and put back after the
    // conversion.
    const int mode = std::fegetround();
    std::fesetround(FE_DOWNWARD);
    HRESULT hr = E_FAIL;
    if (auto file = openE57PagedFile(source, size))
        if (auto document = openE57Document(*file, *parser))
            hr = convertE57Scans(*file, *document, *options, progress, *sink);
    std::fesetround(mode);
    return hr;
}

} // namespace vm::laserscan
