/*
 * Tests the detection chain at several depths, from whole grey pages down to single blobs. In the
 * full chain a page is binarised against its local mean, dark pixels are joined row by row into
 * blobs, a closed blob passes the shape filter, and what remains goes as a candidate to the
 * decoder and its sink. The blob tests skip the first step by feeding black and white images
 * straight to the detector, with a filter that keeps everything and a sink that records
 * candidates. Blobs reach the filter only once a later row closes them, so those images end in
 * background rows.
 */
#include "applications/imaging/markers/marker_detector.h"

#include "applications/imaging/camera/testing/memory_bitmap_source.h"
#include "applications/imaging/codecs/wic_types.h"
#include "applications/imaging/markers/tests/marker_test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace vm {
namespace {

using testing::MemoryBitmapSource;
using testing::RecordingDetectionSink;

// The pixels are taken by value and moved on, so a caller passing its own vector keeps a separate
// copy and may go on changing it, as the degenerate blob test does.
Holder<IWICBitmapSource> greySource(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> pixels)
{
    Holder<IWICBitmapSource> source;
    EXPECT_EQ((createObject<IWICBitmapSource, MemoryBitmapSource>(source.put(), GUID_WICPixelFormat8bppGray, w, h, 1u,
                                                                  std::move(pixels))),
              S_OK);
    return source;
}

// A grey page with targets pasted at the given top-left corners.
struct Page {
    std::uint32_t width, height;
    std::vector<std::uint8_t> pixels;
    Page(std::uint32_t w, std::uint32_t h, std::uint8_t background = 230)
        : width(w), height(h), pixels(std::size_t(w) * h, background)
    {
    }
    // Overwrites the page including the target's white surround, and clips at the right and bottom
    // edges, which lets a test place a target partly outside.
    void paste(const testing::DrawnTarget& t, std::uint32_t left, std::uint32_t top)
    {
        for (std::uint32_t r = 0; r < t.size && top + r < height; ++r)
            for (std::uint32_t c = 0; c < t.size && left + c < width; ++c)
                pixels[std::size_t(top + r) * width + left + c] = t.pixels[std::size_t(r) * t.size + c];
    }
};

struct Found {
    std::int32_t code;
    double x, y;
    // Pyramid level at which the target was read, 0 being full resolution.
    std::int32_t level;
};

std::vector<Found> detect(const Page& page, std::int32_t type)
{
    Holder<RecordingDetectionSink> sink;
    EXPECT_EQ((createObject<RecordingDetectionSink, RecordingDetectionSink>(sink.put())), S_OK);
    // The temporary holder lives until the whole statement ends, so the raw pointer stays valid
    // throughout the call.
    EXPECT_EQ(detectMarkersInSource(greySource(page.width, page.height, page.pixels).get(), type, sink.get()), S_OK);
    std::vector<Found> found;
    for (std::size_t i = 0; i < sink->codes.size(); ++i) {
        Matrix3 m;
        EXPECT_EQ(targetToImage(sink->candidates[i], &m), S_OK);
        // Codes and candidates are recorded in parallel, entry i of one belonging to entry i of
        // the other. Elements 2 and 5 are the translation of the matrix, that is, where the
        // target's centre lands in the image.
        found.push_back({sink->codes[i], m.m[2], m.m[5], sink->candidates[i].level});
    }
    return found;
}

TEST(MarkerDetection, FindsTargetsOfEveryTypeWithTheirCentres)
{
    struct Case {
        std::int32_t type;
        std::uint32_t codeA, codeB;
    };
    for (const Case& c : {Case{0, 71, 819}, Case{1, 263, 11631}, Case{2, 1049, 174783}, Case{3, 5, 2045}}) {
        Page page(900, 700);
        // A small target read at full resolution and a large one whose
        // region only fits the patch two pyramid levels up.
        const std::uint32_t smallSize = c.type == 3 ? 161 : 121;
        const auto small = testing::drawTarget(c.type, smallSize, c.codeA);
        const auto large = testing::drawTarget(c.type, 186, c.codeB);
        page.paste(small, 60, 80);
        page.paste(large, 420, 200);
        const auto found = detect(page, c.type);
        ASSERT_EQ(found.size(), 2u) << c.type;
        for (const Found& f : found) {
            // The order of the results is not relied on; the code tells which of the two targets
            // was found.
            const bool isSmall = f.code == std::int32_t(c.codeA);
            EXPECT_TRUE(isSmall || f.code == std::int32_t(c.codeB)) << f.code;
            // Drawn centre: pixel size/2, whose square starts there.
            const double cx = isSmall ? 60 + smallSize / 2 + 0.5 : 420 + 93 + 0.5;
            // For the 121 pixel target this is 80 + 60 + 0.5 = 140.5, as the division drops the
            // half and the last term moves from the pixel's corner to its middle.
            const double cy = isSmall ? 80 + smallSize / 2 + 0.5 : 200 + 93 + 0.5;
            EXPECT_NEAR(f.x, cx, 0.5) << c.type;
            EXPECT_NEAR(f.y, cy, 0.5) << c.type;
            // Among the small targets only the 121 pixel ones are read at level 0; the 161 pixel
            // target of type 3 comes from level 1, like the large ones.
            EXPECT_EQ(f.level, isSmall && c.type != 3 ? 0 : 1) << c.type;
        }
    }
}

TEST(MarkerDetection, TargetTouchingTheBottomRowIsNotReported)
{
    const auto target = testing::drawTarget(0, 121, 75);
    Page page(400, 300);
    page.paste(target, 50, 50);
    // Only the first 100 of the 121 rows fit. The centre disc, around row 260 and about 20 pixels
    // in radius, is still whole, but the code ring would reach to about row 320, so the target
    // cannot be read.
    page.paste(target, 250, 300 - 100); // region reaches past the last row
    const auto found = detect(page, 0);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NEAR(found[0].y, 50 + 60.5, 0.5);
}

TEST(MarkerDetection, ThresholdWindowForImageSizes)
{
    struct Case {
        std::uint32_t w, h;
        std::int32_t window;
    };
    // The window is odd and held between 63 and 1023. Between those limits the values fit a
    // twentieth of the width made odd: 4000 gives 200 and so 201, 1280 gives 64 and so 65, while
    // 1000 would give 51 and is raised to 63.
    for (const Case& c :
         {Case{4000, 3000, 201}, Case{1000, 800, 63}, Case{1280, 960, 65}, Case{30000, 100, 1023}, Case{10, 10, 63}})
        EXPECT_EQ(markerThresholdWindow(c.w, c.h), c.window) << c.w;
}

TEST(BinarizingSource, MatchesTheWindowMeanAndLeavesTheBorderUnwritten)
{
    const std::uint32_t w = 97, h = 61;
    // The fixed seed gives the same image on every run, so a failure can be repeated.
    std::mt19937 random(3);
    std::vector<std::uint8_t> pixels(w * h);
    for (auto& p : pixels)
        p = std::uint8_t(random() % 256);
    struct Case {
        std::int32_t window, mode;
    };
    for (const Case& c : {Case{9, 1}, Case{15, 0}, Case{21, 2}}) {
        ThresholdParams params;
        params.window = c.window;
        params.offsetMode = c.mode;
        params.offset = 15;
        Holder<IWICBitmapSource> binary;
        // The grey source's holder ends with this statement while the binary source is used
        // further down, so the binary source has to keep its own reference.
        ASSERT_EQ(createBinarizingSource(binary.put(), &params, greySource(w, h, pixels).get()), S_OK);
        // 77 is neither 0 nor 255, the two values the source writes, so it marks bytes that were
        // left alone.
        std::vector<std::uint8_t> out(w * h, 77);
        // Two passes: the second restarts the integral rows at the top.
        for (int pass = 0; pass < 2; ++pass)
            ASSERT_EQ(binary->CopyPixels(nullptr, w, w * h, out.data()), S_OK);
        const int half = c.window / 2;
        // Mode 0 ignores the offset, mode 1 adds it to the pixel and mode 2 subtracts it.
        const int offset = c.mode == 0 ? 0 : c.mode == 1 ? 15 : -15;
        for (int y = 0; y < int(h); ++y)
            for (int x = 0; x < int(w); ++x) {
                const std::uint8_t got = out[std::size_t(y) * w + x];
                // Within half a window of an edge the window would leave the image. With window
                // 21, half is 10 and only rows 10 to 50 of the 61 are written.
                if (x < half || y < half || x >= int(w) - half || y >= int(h) - half) {
                    ASSERT_EQ(got, 77) << x << "," << y;
                    continue;
                }
                std::int64_t sum = 0;
                for (int dy = -half; dy <= half; ++dy)
                    for (int dx = -half; dx <= half; ++dx)
                        sum += pixels[std::size_t(y + dy) * w + x + dx];
                // Both sides are scaled by the window's area instead of dividing the sum, so no
                // rounding enters. For window 9 and pixel 100 with offset 15 the level is 115 * 81
                // = 9315: a smaller sum gives 255, and an equal one gives 0.
                const std::int64_t level = (std::int64_t(pixels[std::size_t(y) * w + x]) + offset) *
                                           std::int64_t(c.window) * c.window;
                ASSERT_EQ(got, sum < level ? 255 : 0) << x << "," << y << " window " << c.window;
            }
        // A rectangle of rows in the middle gives the same rows.
        std::vector<std::uint8_t> part(w * 5, 77);
        // Rows 30 to 34 lie inside the written band for all three windows. The side columns are
        // not written, but both buffers start at 77 and so agree there too.
        const WICRect rect{0, 30, std::int32_t(w), 5};
        ASSERT_EQ(binary->CopyPixels(&rect, w, w * 5, part.data()), S_OK);
        for (std::uint32_t i = 0; i < w * 5; ++i)
            ASSERT_EQ(part[i], out[30 * w + i]);
        // The last row is 60, so two rows from there run one past the image.
        const WICRect outside{0, 60, std::int32_t(w), 2};
        EXPECT_EQ(binary->CopyPixels(&outside, w, w * 2, part.data()), E_INVALIDARG);
        // Five rows at this stride need w * 5 bytes, and a shorter buffer is refused.
        EXPECT_EQ(binary->CopyPixels(&rect, w, w * 4, part.data()), E_INVALIDARG);
    }
    ThresholdParams even;
    // An even window has no middle pixel to compare with the mean.
    even.window = 64;
    Holder<IWICBitmapSource> binary;
    auto source = greySource(w, h, pixels);
    EXPECT_EQ(createBinarizingSource(binary.put(), &even, source.get()), kMarkerEvenWindow);
    ThresholdParams mode3;
    mode3.offsetMode = 3;
    EXPECT_EQ(createBinarizingSource(binary.put(), &mode3, source.get()), E_NOTIMPL);
    EXPECT_EQ(createBinarizingSource(binary.put(), nullptr, nullptr), E_POINTER);
    DetectorParams polarity2;
    polarity2.polarity = 2;
    Holder<IMarkerDetector> detector;
    EXPECT_EQ(createMarkerDetector(detector.put(), &polarity2), E_NOTIMPL);
    DetectorParams params;
    EXPECT_EQ(defaultDetectorParams(3, &params), S_OK);
    EXPECT_EQ(params.regionScale, 4.0);
    EXPECT_EQ(defaultDetectorParams(4, &params), E_NOTIMPL);
    // The refused call still writes the structure: regionScale goes from 4.0 back to 1.0, so
    // callers must not expect their earlier values to survive a failure.
    EXPECT_EQ(params.regionScale, 1.0);
}

BlobComponent blob(std::int32_t w, std::int32_t h, std::int32_t area)
{
    // The moment sums stay zero; these cases vary only the box and the area. The end coordinates
    // are exclusive, so the width is endX - minX.
    BlobComponent c{};
    c.minX = 10;
    c.minY = 20;
    c.endX = 10 + w;
    c.endY = 20 + h;
    c.area = area;
    return c;
}

TEST(BlobShapeFilter, SizeFillAndAspect)
{
    Holder<IBlobShapeFilter> filter;
    ASSERT_EQ(createBlobShapeFilter(filter.put(), nullptr), S_OK);
    struct Case {
        const char* what;
        BlobComponent c;
        bool rejected;
    };
    // Fill is area over box. 900 / 1156 is about 0.78, so 899 fails on area alone; 1257 / 1600 is
    // about pi / 4, the fill of a disc; 1040 / 1600 is 0.65 and is already rejected. The last two
    // both fill 0.75 of their box, so only the aspect differs: 160 / 40 = 4 passes and 161 / 40
    // does not.
    const Case cases[] = {
        {"899 pixels", blob(34, 34, 899), true},
        {"900 pixels, disc-like fill", blob(34, 34, 900), false},
        {"filled square", blob(40, 40, 1600), true},
        {"disc fill", blob(40, 40, 1257), false},
        {"fill just below 0.65", blob(40, 40, 1040), true},
        {"fill 0.66", blob(40, 40, 1056), false},
        {"four times as wide", blob(160, 40, 4800), false},
        {"wider than four times", blob(161, 40, 4830), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(filter->rejectBlob(&c.c) != 0, c.rejected) << c.what;
    // A null component counts as rejected.
    EXPECT_NE(filter->rejectBlob(nullptr), 0);
}

// Records every closed blob and keeps all; the sink records candidates.
class KeepAllFilter final : public ComObject<KeepAllFilter, IBlobShapeFilter> {
public:
    int rejectBlob(const BlobComponent* c) override
    {
        // The component is copied, so it can be examined after the run.
        blobs.push_back(*c);
        return 0;
    }
    std::vector<BlobComponent> blobs;
};

class CandidateRecorder final : public ComObject<CandidateRecorder, IMarkerCandidateSink> {
public:
    HRESULT decodeMarker(const MarkerCandidate& c, const std::uint8_t*) override
    {
        candidates.push_back(c);
        return E_FAIL; // ignored by the detector
    }
    std::vector<MarkerCandidate> candidates;
};

// A detector with default parameters whose filter and sink only record. The records grow with each
// run, so a test that runs two images needs two chains.
struct RawChain {
    Holder<IMarkerDetector> detector;
    Holder<KeepAllFilter> filter;
    Holder<CandidateRecorder> sink;
    RawChain()
    {
        EXPECT_EQ(createMarkerDetector(detector.put(), nullptr), S_OK);
        EXPECT_EQ((createObject<KeepAllFilter, KeepAllFilter>(filter.put())), S_OK);
        EXPECT_EQ((createObject<CandidateRecorder, CandidateRecorder>(sink.put())), S_OK);
        detector->setShapeFilter(filter.get());
        detector->setCandidateSink(sink.get());
    }
};

TEST(MarkerDetector, BlobsAreFourConnectedWithExactMoments)
{
    // Rows of a binary image: '#' foreground (0), '.' background.
    const char* rows[] = {
        "..##......#.", "..##.....#..", "....#...###.", "....#....#..", "##..........", "............",
    };
    const std::uint32_t w = 12, h = 6;
    std::vector<std::uint8_t> pixels;
    for (const char* r : rows)
        for (std::uint32_t x = 0; x < w; ++x)
            pixels.push_back(r[x] == '#' ? 0 : 255);
    RawChain chain;
    ASSERT_EQ(runMarkerDetection(greySource(w, h, pixels).get(), chain.detector.get()), S_OK);
    // The square and the bar touch only diagonally; the cross and the
    // pixel above it too. The bottom-left bar closes on the last row's
    // successor, which never comes... but the empty last row closes it.
    ASSERT_EQ(chain.filter->blobs.size(), 5u);
    // The recount takes every '#' in the blob's box, which works only because no box here contains
    // a pixel of another blob; a changed drawing must keep to that. For the cross it gives area 5,
    // sumX 45 and sumY 10. The moments use whole pixel indices, without a half-pixel shift.
    for (const BlobComponent& b : chain.filter->blobs) {
        std::int64_t area = 0, sx = 0, sy = 0, sxx = 0, sxy = 0, syy = 0;
        for (std::int32_t y = b.minY; y < b.endY; ++y)
            for (std::int32_t x = b.minX; x < b.endX; ++x)
                if (rows[y][x] == '#') {
                    ++area;
                    sx += x;
                    sy += y;
                    sxx += x * x;
                    sxy += x * y;
                    syy += y * y;
                }
        EXPECT_EQ(b.area, area) << b.minX << "," << b.minY;
        EXPECT_EQ(b.sumX, sx);
        EXPECT_EQ(b.sumY, sy);
        EXPECT_EQ(b.sumXX, sxx);
        EXPECT_EQ(b.sumXY, sxy);
        EXPECT_EQ(b.sumYY, syy);
    }
}

TEST(MarkerDetector, MergesBranchesIntoOneBlob)
{
    // A U shape and a W shape: branches opened on separate rows join
    // below, possibly several at once.
    const char* rows[] = {
        "#..#..#.#.#.",
        "#..#..#.#.#.",
        "####..#####.",
        "............",
    };
    const std::uint32_t w = 12, h = 4;
    std::vector<std::uint8_t> pixels;
    for (const char* r : rows)
        for (std::uint32_t x = 0; x < w; ++x)
            pixels.push_back(r[x] == '#' ? 0 : 255);
    RawChain chain;
    ASSERT_EQ(runMarkerDetection(greySource(w, h, pixels).get(), chain.detector.get()), S_OK);
    // Five branches are open after the first row and two blobs remain: the U has 2 + 2 + 4 = 8
    // pixels, the W has 6 + 5 = 11.
    ASSERT_EQ(chain.filter->blobs.size(), 2u);
    std::vector<std::int32_t> areas{chain.filter->blobs[0].area, chain.filter->blobs[1].area};
    // Sorted so that the test does not depend on which blob is closed first.
    std::sort(areas.begin(), areas.end());
    EXPECT_EQ(areas, (std::vector<std::int32_t>{8, 11}));
}

TEST(MarkerDetector, DegenerateBlobIsNotHandedOn)
{
    // A one-row bar has no height: its ellipse map cannot be inverted.
    const std::uint32_t w = 60, h = 20;
    std::vector<std::uint8_t> pixels(w * h, 255);
    for (std::uint32_t x = 10; x < 50; ++x)
        pixels[5 * w + x] = 0;
    // A solid block beside it is handed on.
    RawChain chain;
    ASSERT_EQ(runMarkerDetection(greySource(w, h, pixels).get(), chain.detector.get()), S_OK);
    // The bar does reach the filter, which keeps it; it is dropped afterwards, when no candidate
    // can be made from it.
    ASSERT_EQ(chain.filter->blobs.size(), 1u);
    EXPECT_TRUE(chain.sink->candidates.empty());

    for (std::uint32_t y = 9; y < 13; ++y)
        for (std::uint32_t x = 20; x < 26; ++x)
            pixels[y * w + x] = 0;
    RawChain second;
    ASSERT_EQ(runMarkerDetection(greySource(w, h, pixels).get(), second.detector.get()), S_OK);
    // The image still holds the bar, so one candidate means that only the block was handed on.
    ASSERT_EQ(second.sink->candidates.size(), 1u);
    Matrix3 m;
    ASSERT_EQ(targetToImage(second.sink->candidates[0], &m), S_OK);
    // The block covers columns 20 to 25, whose indices average 22.5; the centre is 23 because a
    // pixel's square extends from its index to the next. Rows 9 to 12 give 11 in the same way.
    EXPECT_NEAR(m.m[2], 23.0, 1e-9);
    EXPECT_NEAR(m.m[5], 11.0, 1e-9);
}

// A source that writes a dark stretch into its first five rows and leaves
// the bytes of every later row as it finds them, as the binarising source
// does near the border.
class PartialSource final : public ComObject<PartialSource, IWICBitmapSource> {
public:
    HRESULT GetSize(std::uint32_t* w, std::uint32_t* h) override
    {
        *w = 40;
        *h = 30;
        return S_OK;
    }
    HRESULT GetPixelFormat(WICPixelFormatGUID* f) override
    {
        *f = GUID_WICPixelFormat8bppGray;
        return S_OK;
    }
    HRESULT GetResolution(double* x, double* y) override
    {
        *x = *y = 96;
        return S_OK;
    }
    HRESULT CopyPalette(IWICPalette*) override { return E_NOTIMPL; }
    HRESULT CopyPixels(const WICRect* rect, std::uint32_t, std::uint32_t, std::uint8_t* out) override
    {
        // Fills a single row whatever the height of the rectangle, so this source suits only a
        // reader that asks for one row at a time.
        if (rect && rect->Y < 5)
            for (int x = 10; x < 20; ++x)
                out[x] = 0;
        return S_OK;
    }
};

TEST(MarkerDetector, UnwrittenRowBytesReadAsBackground)
{
    // Were the row buffer not refilled, the stretch of row 4 would carry
    // on to the last row and its blob never close.
    RawChain chain;
    Holder<IWICBitmapSource> partial;
    ASSERT_EQ((createObject<IWICBitmapSource, PartialSource>(partial.put())), S_OK);
    ASSERT_EQ(runMarkerDetection(partial.get(), chain.detector.get()), S_OK);
    ASSERT_EQ(chain.filter->blobs.size(), 1u);
    EXPECT_EQ(chain.filter->blobs[0].endY, 5);
    // Ten columns in each of rows 0 to 4; bytes left over from an earlier row would make the blob
    // taller.
    EXPECT_EQ(chain.filter->blobs[0].area, 50);
}

TEST(MarkerDetector, ErrorsOfTheChain)
{
    Holder<IMarkerDetector> detector;
    ASSERT_EQ(createMarkerDetector(detector.put(), nullptr), S_OK);
    ASSERT_EQ(detector->beginImage(10, 10), S_OK);
    // beginImage succeeds without the later stages; their absence is reported when the first row
    // is processed.
    EXPECT_EQ(detector->processRow(), kMarkerStageMissing);
    EXPECT_EQ(detector->beginImage(0, 10), E_INVALIDARG);
    EXPECT_EQ(runMarkerDetection(nullptr, detector.get()), E_POINTER);
    auto source = greySource(4, 4, std::vector<std::uint8_t>(16, 255));
    auto* memory = static_cast<MemoryBitmapSource*>(source.get());
    memory->failRequest = 2;
    RawChain chain;
    // A failure of the source ends the run and comes back unchanged.
    EXPECT_EQ(runMarkerDetection(source.get(), chain.detector.get()), E_FAIL);
}

} // namespace
} // namespace vm
