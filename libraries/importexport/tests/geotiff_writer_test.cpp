#include "libraries/importexport/testing/ortho_stand_ins.h"
#include "libraries/importexport/tests/export_test_support.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <array>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <utility>
#include <vector>

namespace vm::importexport::testing {
namespace {

using Orvanta::ImportExport::ExportOrthoProjectionToTiff;
using Orvanta::ImportExport::TiffExportParameterBag;
using Orvanta::ImportExport::TiffExportPointerBag;

// Plain ASCII, so the tests can widen it to UTF-16 by copying it character by character.
constexpr const char* kUtm33 = "+proj=utm +zone=33 +datum=WGS84 +units=m +no_defs";

// Records the progress reports and can cancel an export through the result of ReportProgress.
// IsCancelled stays false, so that result is the one way this sink asks for a stop.
class ProgressLog final : public ComObject<ProgressLog, IProgressReportCallback> {
public:
    std::vector<std::pair<std::uint32_t, std::uint32_t>> reports;
    // Number of the report that is answered with E_ABORT; the default is too large to be reached.
    // The log is not cleared between exports, so reports of earlier write() calls in the same test
    // count as well.
    std::size_t cancelAfter = ~std::size_t(0);
    void BeginStage(std::uint32_t, float) override {}
    HRESULT ReportProgress(std::uint32_t done, std::uint32_t total) override
    {
        // Stored before the comparison, so the cancelling report is part of the log: with
        // cancelAfter = 2 the first report returns S_OK and the second E_ABORT.
        reports.emplace_back(done, total);
        return reports.size() >= cancelAfter ? E_ABORT : S_OK;
    }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(TextOrStringId, ...) override { return S_OK; }
    bool IsCancelled() override { return false; }
    void EndStage(HRESULT, std::int32_t*) override {}
    HRESULT ReportError(HRESULT, TextOrStringId, const char16_t*) override { return S_OK; }
    HRESULT CreateChildSink(IProgressReportCallback** out) override
    {
        *out = nullptr;
        return E_NOTIMPL;
    }
};

// Read handle that closes the file at the end of its scope. The handle is null when the file
// cannot be opened, so tests check tif before they use the other methods.
struct Tiff {
    TIFF* tif = nullptr;
    explicit Tiff(const std::filesystem::path& path) : tif(TIFFOpen(path.c_str(), "r")) {}
    ~Tiff()
    {
        if (tif)
            TIFFClose(tif);
    }
    // Returns an empty vector for an absent tag, which is how the tests show that a tag was not
    // written. The values are copied because libtiff keeps ownership of the array it hands out.
    std::vector<double> doubles(std::uint32_t tag) const
    {
        std::uint16_t count = 0;
        double* values = nullptr;
        if (TIFFGetField(tif, tag, &count, &values) != 1)
            return {};
        return std::vector<double>(values, values + count);
    }
    // Sizes as stored in the file, after compression. They equal the pixel data size when the
    // export is uncompressed.
    std::vector<std::uint64_t> stripBytes() const
    {
        std::vector<std::uint64_t> out;
        for (std::uint32_t s = 0; s < TIFFNumberOfStrips(tif); ++s)
            out.push_back(TIFFGetStrileByteCount(tif, s));
        return out;
    }
    // Decoded content of one strip. The buffer has the size of a full strip and is then cut to
    // what libtiff delivered, so a short last strip gives fewer bytes and a read error gives an
    // empty vector.
    std::vector<unsigned char> strip(std::uint32_t s) const
    {
        std::vector<unsigned char> out(TIFFStripSize(tif));
        const tmsize_t n = TIFFReadEncodedStrip(tif, s, out.data(), static_cast<tmsize_t>(out.size()));
        out.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
        return out;
    }
};

// GeoTIFF tag numbers, used to read the georeference back through plain libtiff calls.
constexpr std::uint32_t kGeoKeyDirectory = 34735;
constexpr std::uint32_t kPixelScale = 33550;
constexpr std::uint32_t kTiePoints = 33922;
constexpr std::uint32_t kTransformation = 34264;

class GeoTiffWriterTest : public vm::testing::TempFolderTest {
protected:
    GeoTiffWriterTest() : TempFolderTest("vm-geotiff")
    {
        projection.AddRef();
        raster.AddRef();
        sampler.AddRef();
        progress.AddRef();
        // 10 rows at 4 rows per strip give strips of 4, 4 and 2 rows, so the default image always
        // has a short last strip.
        params.width = 5;
        params.height = 10;
        params.rowsPerStrip = 4;
        // Pixel size 0.5 without rotation, y pointing down, and the map position of the first
        // pixel's centre in the last two values.
        const double g[6] = {0.5, 0, 0, -0.5, 500000, 4500000};
        std::copy(g, g + 6, params.geoTransform);
        colour();
    }

    // BGRA: blue x, green y, red x + 10 y, alpha 0 on the diagonal.
    void colour()
    {
        params.mode = 0;
        raster.pixel = [](std::uint32_t x, std::uint32_t y, unsigned char out[4]) {
            out[0] = static_cast<unsigned char>(x);
            out[1] = static_cast<unsigned char>(y);
            out[2] = static_cast<unsigned char>(x + 10 * y);
            out[3] = x == y ? 0 : 255;
        };
    }
    // Gives NaN where x * y leaves 3 on division by 7, for example at (1, 3). Elsewhere the values
    // in the default image run from 1 at (4, 0) down to -8.75 at (0, 9), so both sides of the
    // clamping bound occur. The steps of 0.75 are exact in float.
    static float sample(std::uint32_t x, std::uint32_t y)
    {
        if ((x * y) % 7 == 3)
            return std::nanf("");
        return (static_cast<float>(x) - static_cast<float>(y)) * 0.75f - 2.0f;
    }
    // Hands the float over as the raw four bytes of a pixel, the same size as a BGRA pixel.
    void floats(std::int32_t mode)
    {
        params.mode = mode;
        raster.pixel = [](std::uint32_t x, std::uint32_t y, unsigned char out[4]) {
            const float v = sample(x, y);
            std::memcpy(out, &v, 4);
        };
    }
    HRESULT write(bool* georeferenced = nullptr)
    {
        // The raster follows the parameters at each call. Negative sizes from the bad parameter
        // cases become 0 here, while params keeps the negative value that the export has to
        // refuse.
        raster.width = static_cast<std::uint32_t>(std::max(params.width, 0));
        raster.height = static_cast<std::uint32_t>(std::max(params.height, 0));
        bool flag = false;
        TiffExportPointerBag bag{&projection, &raster, &sampler, withProgress ? &progress : nullptr};
        // The export is always given a valid flag pointer; the local one serves tests that do not
        // ask for the outcome.
        const HRESULT hr = ExportOrthoProjectionToTiff(&bag, &params, target().u16string().c_str(),
                                                       georeferenced ? georeferenced : &flag);
        return hr;
    }
    std::filesystem::path target() const { return dir_ / "out.tif"; }
    // Looks for the target and for the ".new" name beside it, which must be gone after success and
    // failure alike.
    bool leftovers() const
    {
        return std::filesystem::exists(target()) || std::filesystem::exists(dir_ / "out.tif.new");
    }

    StandInProjection projection;
    StandInRaster raster;
    StandInSampler sampler;
    ProgressLog progress;
    bool withProgress = true;
    TiffExportParameterBag params{};
};

TEST_F(GeoTiffWriterTest, ColourStripsAreRgbaWithAssociatedAlphaAndPixelScale)
{
    projection.georeferenced = true;
    projection.definition = std::u16string(kUtm33, kUtm33 + std::strlen(kUtm33));
    params.compression = 1;
    bool georeferenced = false;
    ASSERT_EQ(S_OK, write(&georeferenced));
    EXPECT_TRUE(georeferenced);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out.tif.new"));
    // One report per strip, giving rows done and total rows. The last one counts the real 10 rows,
    // not 12.
    EXPECT_EQ((std::vector<std::pair<std::uint32_t, std::uint32_t>>{{4, 10}, {8, 10}, {10, 10}}), progress.reports);

    Tiff t(target());
    ASSERT_NE(nullptr, t.tif);
    std::uint32_t u32 = 0;
    std::uint16_t u16 = 0;
    char* text = nullptr;
    ASSERT_EQ(1, TIFFGetField(t.tif, TIFFTAG_SOFTWARE, &text));
    EXPECT_STREQ("Veldmark", text);
    TIFFGetField(t.tif, TIFFTAG_ROWSPERSTRIP, &u32);
    EXPECT_EQ(4u, u32);
    TIFFGetField(t.tif, TIFFTAG_COMPRESSION, &u16);
    EXPECT_EQ(COMPRESSION_LZW, u16);
    TIFFGetField(t.tif, TIFFTAG_SAMPLESPERPIXEL, &u16);
    EXPECT_EQ(4, u16);
    std::uint16_t extraCount = 0;
    std::uint16_t* extra = nullptr;
    ASSERT_EQ(1, TIFFGetField(t.tif, TIFFTAG_EXTRASAMPLES, &extraCount, &extra));
    ASSERT_EQ(1, extraCount);
    EXPECT_EQ(EXTRASAMPLE_ASSOCALPHA, extra[0]);
    // Without rotation the georeference is a pixel scale and one tie point. The scale is positive
    // although the y step is -0.5, and the tie point sets raster position (0.5, 0.5), the middle
    // of the first pixel, to the map origin.
    EXPECT_EQ((std::vector<double>{0.5, 0.5, 0}), t.doubles(kPixelScale));
    EXPECT_EQ((std::vector<double>{0.5, 0.5, 0, 500000, 4500000, 0}), t.doubles(kTiePoints));
    EXPECT_TRUE(t.doubles(kTransformation).empty());
    std::uint16_t keyCount = 0;
    std::uint16_t* keys = nullptr;
    EXPECT_EQ(1, TIFFGetField(t.tif, kGeoKeyDirectory, &keyCount, &keys));
    // A GeoKey directory starts with a header of four values, so more than four means that at
    // least one key is present.
    EXPECT_GT(keyCount, 4);

    for (std::uint32_t s = 0; s < 3; ++s) {
        const std::vector<unsigned char> strip = t.strip(s);
        const std::uint32_t rows = s < 2 ? 4 : 2;
        ASSERT_EQ(rows * 5 * 4, strip.size()) << s;
        for (std::uint32_t i = 0; i < rows * 5; ++i) {
            const std::uint32_t x = i % 5;
            const std::uint32_t y = s * 4 + i / 5;
            // Red and blue change places against the BGRA source, and the colours of transparent
            // pixels are kept: (2, 2) must come back as 22, 2, 2, 0.
            EXPECT_EQ((std::vector<unsigned>{x + 10 * y, y, x, x == y ? 0u : 255u}),
                      (std::vector<unsigned>{strip[4 * i], strip[4 * i + 1], strip[4 * i + 2], strip[4 * i + 3]}));
        }
    }
}

// The short last strip is stored with its own rows only: with the full
// strip length the rows of the strip before would follow in the file.
TEST_F(GeoTiffWriterTest, ShortLastStripHoldsOnlyItsRows)
{
    for (const std::int32_t mode : {0, 1}) {
        mode == 0 ? colour() : floats(mode);
        ASSERT_EQ(S_OK, write()) << mode;
        Tiff t(target());
        ASSERT_NE(nullptr, t.tif);
        // 5 pixels of 4 bytes make 20 bytes a row, so 4 rows give 80 and the last 2 rows give 40,
        // in colour and float mode alike. Compression is off here, which makes the stored sizes
        // predictable.
        EXPECT_EQ((std::vector<std::uint64_t>{80, 80, 40}), t.stripBytes()) << mode;
    }
    // The rectangles asked of the raster over both exports. Right and bottom are inclusive: {0, 8,
    // 4, 9} is columns 0 to 4 of rows 8 and 9, so the last request does not go past the image.
    std::vector<std::array<std::int32_t, 4>> rects;
    for (const ImageRect& r : raster.copies)
        rects.push_back({r.left, r.top, r.right, r.bottom});
    EXPECT_EQ((std::vector<std::array<std::int32_t, 4>>{
                  {0, 0, 4, 3}, {0, 4, 4, 7}, {0, 8, 4, 9}, {0, 0, 4, 3}, {0, 4, 4, 7}, {0, 8, 4, 9}}),
              rects);
}

TEST_F(GeoTiffWriterTest, FloatSamplesAreClampedAndTransformedPerMode)
{
    projection.georeferenced = true;
    projection.definition = std::u16string(kUtm33, kUtm33 + std::strlen(kUtm33));
    projection.depth = 6.0; // bound -3
    // Off-diagonal terms that are not zero cannot be expressed as a pixel scale, so the full
    // transformation tag is expected instead.
    const double g[6] = {0.4, 0.3, 0.3, -0.4, 500000, 4500000};
    std::copy(g, g + 6, params.geoTransform);
    // Height (x M02 + y M12 + v M22 + M32) / (x M03 + y M13 + v M23 + M33).
    const double m[16] = {1, 0, 0.5, 0.01, 0, 1, -0.25, 0.02, 0, 0, 2, 0.001, 0, 0, 7, 1.5};
    std::copy(m, m + 16, sampler.matrix.m);
    params.layerIndex = 3;
    for (const std::int32_t mode : {1, 2}) {
        floats(mode);
        params.bigTiff = mode == 2;
        params.compression = mode == 2 ? 2 : 0;
        ASSERT_EQ(S_OK, write()) << mode;
        Tiff t(target());
        ASSERT_NE(nullptr, t.tif);
        EXPECT_EQ(mode == 2, TIFFIsBigTIFF(t.tif) != 0);
        std::uint16_t u16 = 0;
        TIFFGetField(t.tif, TIFFTAG_SAMPLEFORMAT, &u16);
        EXPECT_EQ(SAMPLEFORMAT_IEEEFP, u16);
        TIFFGetField(t.tif, TIFFTAG_COMPRESSION, &u16);
        EXPECT_EQ(mode == 2 ? COMPRESSION_DEFLATE : COMPRESSION_NONE, u16);
        // The origin moves from the centre of the first pixel to its corner by half a step along
        // both axes: 0.5 * (0.4 + 0.3) = 0.35 is taken from x, and 0.5 * (0.3 - 0.4) = -0.05 taken
        // from y adds 0.05.
        EXPECT_EQ(
            (std::vector<double>{0.4, 0.3, 0, 500000 - 0.35, 0.3, -0.4, 0, 4500000 + 0.05, 0, 0, 0, 0, 0, 0, 0, 1}),
            t.doubles(kTransformation));
        EXPECT_TRUE(t.doubles(kPixelScale).empty());
        for (std::uint32_t s = 0; s < 3; ++s) {
            const std::vector<unsigned char> strip = t.strip(s);
            ASSERT_EQ((s < 2 ? 4u : 2u) * 20u, strip.size());
            for (std::uint32_t i = 0; i < strip.size() / 4; ++i) {
                const std::uint32_t x = i % 5;
                const std::uint32_t y = s * 4 + i / 5;
                float v = sample(x, y);
                // Written as a negated comparison so that NaN, which fails every ordered
                // comparison, is raised to the bound too. Clamping comes before the
                // transformation: pixel (1, 3) is NaN, becomes -3 and ends as 0.75 / 1.567, about
                // 0.479.
                if (!(v >= -3.0f))
                    v = -3.0f;
                const double expected = (x * 0.5 + y * -0.25 + v * 2.0 + 7.0) / (x * 0.01 + y * 0.02 + v * 0.001 + 1.5);
                float stored;
                std::memcpy(&stored, strip.data() + 4 * i, 4);
                EXPECT_EQ(static_cast<float>(expected), stored) << x << " " << y;
            }
        }
    }
    // One entry per export and not per strip: mode 1 asks for kind 1, mode 2 for kind 0, both with
    // the layer index 3 from the parameters.
    EXPECT_EQ((std::vector<std::uint32_t>{1, 0}), sampler.kinds);
    EXPECT_EQ((std::vector<std::uint32_t>{3, 3}), sampler.centres);
}

// The flag tells whether the georeference turned out as requested, not whether the file has one. A
// projection without georeference gives true and no geo tags; an unusable or empty definition
// gives false, yet the image is still written and the call returns S_OK.
TEST_F(GeoTiffWriterTest, GeoreferenceOutcomes)
{
    bool georeferenced = false;
    ASSERT_EQ(S_OK, write(&georeferenced));
    EXPECT_TRUE(georeferenced);
    {
        Tiff t(target());
        std::uint16_t keyCount = 0;
        std::uint16_t* keys = nullptr;
        EXPECT_EQ(0, TIFFGetField(t.tif, kGeoKeyDirectory, &keyCount, &keys));
        EXPECT_TRUE(t.doubles(kPixelScale).empty());
    }
    projection.georeferenced = true;
    projection.definition = u"+proj=nonsense +what";
    // Set to true first, so that the false expected below must come from the call.
    georeferenced = true;
    ASSERT_EQ(S_OK, write(&georeferenced));
    EXPECT_FALSE(georeferenced);
    projection.definition.clear();
    georeferenced = true;
    ASSERT_EQ(S_OK, write(&georeferenced));
    EXPECT_FALSE(georeferenced);
}

TEST_F(GeoTiffWriterTest, PathReachesTheFileSystemAsUtf8)
{
    bool georeferenced = false;
    // Calls the export directly because write() has a fixed target, so the raster size has to be
    // set by hand. The progress sink is left null, which the export accepts.
    TiffExportPointerBag bag{&projection, &raster, &sampler, nullptr};
    raster.width = 5;
    raster.height = 10;
    const std::u16string path = dir_.u16string() + u"/\u00F6rtho \u5730\u56FE.tif";
    ASSERT_EQ(S_OK, ExportOrthoProjectionToTiff(&bag, &params, path.c_str(), &georeferenced));
    // The expected name is spelled as UTF-8 bytes: U+00F6 is C3 B6, U+5730 is E5 9C B0 and U+56FE
    // is E5 9B BE.
    EXPECT_TRUE(std::filesystem::exists(dir_ / "\xC3\xB6rtho \xE5\x9C\xB0\xE5\x9B\xBE.tif"));
}

// A folder joined with the stored separator names the same file as
// everywhere else in the program.
TEST_F(GeoTiffWriterTest, StoredSeparatorsReachTheFileSystemAsSlashes)
{
    bool georeferenced = false;
    TiffExportPointerBag bag{&projection, &raster, &sampler, nullptr};
    raster.width = 5;
    raster.height = 10;
    std::filesystem::create_directories(dir_ / "out");
    // A backslash is an ordinary file name character on POSIX systems. Left unconverted, the path
    // would name a file called "out\ortho.tif" in the outer folder instead of one inside "out".
    const std::u16string path = dir_.u16string() + u"/out\\ortho.tif";
    ASSERT_EQ(S_OK, ExportOrthoProjectionToTiff(&bag, &params, path.c_str(), &georeferenced));
    EXPECT_TRUE(std::filesystem::exists(dir_ / "out" / "ortho.tif"));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out\\ortho.tif.new"));
}

// Bad parameters are refused before anything is opened or asked.
TEST_F(GeoTiffWriterTest, BadParametersAreRefusedBeforeTheFileExists)
{
    const struct {
        const char* what;
        void (*change)(TiffExportParameterBag&);
    } cases[] = {
        {"rows per strip 0", [](TiffExportParameterBag& p) { p.rowsPerStrip = 0; }},
        {"rows per strip -1", [](TiffExportParameterBag& p) { p.rowsPerStrip = -1; }},
        {"width 0", [](TiffExportParameterBag& p) { p.width = 0; }},
        {"height -5", [](TiffExportParameterBag& p) { p.height = -5; }},
        {"mode 7", [](TiffExportParameterBag& p) { p.mode = 7; }},
        {"mode -1", [](TiffExportParameterBag& p) { p.mode = -1; }},
        {"strip beyond 32 bits",
         [](TiffExportParameterBag& p) {
             // 2^20 pixels of 4 bytes in 2^12 rows make a strip of 2^34 bytes, although each
             // parameter is in range by itself.
             p.width = 1 << 20;
             p.height = 1 << 12;
             p.rowsPerStrip = 1 << 12;
         }},
    };
    for (const auto& c : cases) {
        // Undoes the previous case, since each change works on the shared params. Without it a
        // later case could be refused for an earlier reason.
        colour();
        params.width = 5;
        params.height = 10;
        params.rowsPerStrip = 4;
        c.change(params);
        EXPECT_EQ(E_INVALIDARG, write()) << c.what;
        EXPECT_FALSE(leftovers()) << c.what;
    }
    // Checked after all the cases: none of them may have read a pixel or asked the sampler for a
    // matrix.
    EXPECT_TRUE(raster.copies.empty());
    EXPECT_TRUE(sampler.kinds.empty());
}

// Fails the export at the raster, at the sampler and by cancelling, each time passing the error
// code through. The target must still hold its old content afterwards, so new data may not reach
// that name before the export has succeeded.
TEST_F(GeoTiffWriterTest, FailuresLeaveAnEarlierFileUntouched)
{
    {
        std::ofstream out(target(), std::ios::binary);
        out << "earlier";
    }
    raster.failure = E_UNEXPECTED;
    EXPECT_EQ(E_UNEXPECTED, write());
    raster.failure = S_OK;
    // Float mode is needed from here on, as it is the mode in which the sampler's matrix is used.
    floats(1);
    sampler.failure = E_ACCESSDENIED;
    EXPECT_EQ(E_ACCESSDENIED, write());
    sampler.failure = S_OK;
    progress.cancelAfter = 2;
    EXPECT_EQ(E_ABORT, write());
    EXPECT_EQ("earlier", readAll(target()));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "out.tif.new"));
}

// A full disk, here a file size limit: below the first strip the strip
// write fails (0x8C000001 for classic TIFF, E_FAIL for BigTIFF); just above
// the strip the directory cannot be written at the end, which is a failure
// too, not a success with a broken file.
TEST_F(GeoTiffWriterTest, WriteFailuresOfAFullDiskAreReported)
{
    floats(1);
    // A single uncompressed strip of 16 * 16 * 4 = 1024 bytes. A limit of 100 lets the file header
    // through and stops the strip.
    params.width = 16;
    params.height = 16;
    params.rowsPerStrip = 16;
    withProgress = false;
    const struct {
        rlim_t limit;
        bool bigTiff;
        HRESULT expected;
    } cases[] = {
        {100, false, Orvanta::ImportExport::kTiffStripWriteFailed},
        {100, true, E_FAIL},
        {8 + 16 * 16 * 4 + 16, false, E_FAIL}, // header and strip, not the directory
    };
    struct sigaction ignore {};
    struct sigaction previous {};
    // Exceeding the file size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored the write call returns an error instead, as it does on a full disk.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(0, sigaction(SIGXFSZ, &ignore, &previous));
    rlimit old{};
    ASSERT_EQ(0, getrlimit(RLIMIT_FSIZE, &old));
    for (const auto& c : cases) {
        params.bigTiff = c.bigTiff;
        rlimit small = old;
        // Lowers the soft limit and leaves the hard one, so the old value can be set again without
        // special rights.
        small.rlim_cur = c.limit;
        ASSERT_EQ(0, setrlimit(RLIMIT_FSIZE, &small));
        const HRESULT hr = write();
        // Restored right after the export, before the checks, so that the limit does not affect
        // files the test program writes itself.
        setrlimit(RLIMIT_FSIZE, &old);
        EXPECT_EQ(c.expected, hr) << c.limit << " " << c.bigTiff;
        EXPECT_FALSE(leftovers());
    }
    sigaction(SIGXFSZ, &previous, nullptr);
}

} // namespace
} // namespace vm::importexport::testing
