/*
 * Tests the ortho export from its text helpers up to whole runs, and then the export of the
 * reconstruction region. The first tests call plain functions for format order, file names and
 * world file numbers. The record tests send XML through a memory stream into a record and then
 * apply that record to a setup, which is where texts are refused. The job tests build a projection
 * in the fixture's disk cache, wrap it in an ortho document, add it to a setup, run the export and
 * look at what lies in the temporary folder. The region tests need a started project with a
 * current component, and collect the errors a task reports through a sink.
 */
#include "applications/app/jobs/ortho/ortho_export_job.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/context_services.h"
#include "applications/app/context/scene_paths.h"
#include "applications/app/context/tests/context_test_support.h"
#include "applications/app/jobs/model/reset_ground_command.h"
#include "applications/app/members/notification_center.h"
#include "applications/app/members/progress_tracker.h"
#include "applications/document/ortho/region_box.h"

#include "applications/app/members/testing/tracker_progress_service.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/imaging/codecs/wic_types.h"
#include "applications/ortho/tests/ortho_export_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace vm {
namespace {

// The entry starts zeroed and the loop stops before the terminator, so the copied text is ended by
// the zeros behind it. That holds as long as the extension is shorter than the entry's array.
ImageEncoderEntry encoder(const GUID& id, const char16_t* extension)
{
    ImageEncoderEntry entry{};
    entry.container = id;
    for (int k = 0; extension[k]; ++k)
        entry.extension[k] = extension[k];
    return entry;
}

// Joins the extensions in list order with a space after each one, the last included. The expected
// texts therefore end in a space, and a single comparison covers both the order and the number of
// entries.
std::u16string extensions(const GrowableArray<ImageEncoderEntry>& list)
{
    std::u16string out;
    for (const ImageEncoderEntry& e : list) {
        out += e.extension;
        out += u' ';
    }
    return out;
}

TEST(OrthoExportFormats, TiffComesFirstAndThePyramidsLast)
{
    struct Case {
        std::vector<ImageEncoderEntry> encoders;
        std::u16string expected;
    };
    // The first format is put in place by a swap, not by an insertion. For png, jpg, tiff the
    // first and third change places, which gives tiff, jpg, png, so png ends up behind jpg. The
    // empty case shows that no encoder at all still yields a TIFF entry and the two pyramid
    // formats.
    const std::vector<Case> cases = {
        {{encoder(GUID_ContainerFormatPng, u"png"), encoder(GUID_ContainerFormatJpeg, u"jpg"),
          encoder(GUID_ContainerFormatTiff, u"tiff")},
         u"tiff jpg png kml kmz "},
        // Without a TIFF encoder an entry "tif" is appended and swapped with
        // the first.
        {{encoder(GUID_ContainerFormatPng, u"png"), encoder(GUID_ContainerFormatJpeg, u"jpg")},
         u"tif jpg png kml kmz "},
        {{}, u"tif kml kmz "},
    };
    for (const Case& c : cases) {
        GrowableArray<ImageEncoderEntry> list;
        ASSERT_EQ(S_OK, buildOrthoExportFormats(c.encoders.data(), c.encoders.size(), list));
        EXPECT_EQ(c.expected, extensions(list));
        // The container ids are checked as well as the texts, because an appended "tif" entry must
        // carry the TIFF container too. The two pyramid formats are found by counting from the
        // end, since the list length differs from case to case.
        EXPECT_TRUE(list[0].container == GUID_ContainerFormatTiff);
        EXPECT_TRUE(list[list.size() - 2].container == kOrthoKmlFormat);
        EXPECT_TRUE(list[list.size() - 1].container == kOrthoKmzFormat);
    }
    // The list of the running system is checked for its first entry alone, so the test does not
    // depend on which other encoders are installed.
    GrowableArray<ImageEncoderEntry> real;
    ASSERT_EQ(S_OK, listOrthoExportFormats(real));
    EXPECT_TRUE(real[0].container == GUID_ContainerFormatTiff);
}

TEST(OrthoExportNames, WorldFileExtensionsAndStems)
{
    // The extension is made of the first letter, the last letter and a "w": "jpeg" gives j, g, w.
    // With the single letter "j" the first and the last are the same character, hence "jjw".
    const std::pair<const char16_t*, const char16_t*> worlds[] = {
        {u"tif", u"tfw"}, {u"jpeg", u"jgw"}, {u"png", u"pgw"}, {u"j", u"jjw"}};
    for (const auto& [extension, expected] : worlds) {
        std::u16string out;
        ASSERT_EQ(S_OK, worldFileExtensionOf(extension, out));
        EXPECT_EQ(std::u16string(expected), out);
    }
    // An empty extension has neither a first nor a last letter to build from, so it is refused.
    std::u16string none;
    EXPECT_EQ(E_INVALIDARG, worldFileExtensionOf(u"", none));

    OrthoExportSetup setup;
    setup.basePath = u"/o/ortho";
    // The last two arguments are a zero-based index and the number of projections. A single
    // projection gets no number; otherwise index + 1 is written with five digits, so index 2 of 3
    // becomes 00003. The stem ends in a dot, ready for an extension to be appended.
    EXPECT_EQ(u"/o/ortho.", orthoFileStem(setup, u"A", 0, 1));
    EXPECT_EQ(u"/o/ortho00001.", orthoFileStem(setup, u"A", 0, 3));
    EXPECT_EQ(u"/o/ortho00003.", orthoFileStem(setup, u"A", 2, 3));
    setup.appendName = true;
    EXPECT_EQ(u"/o/ortho North.", orthoFileStem(setup, u"North", 0, 1));
    EXPECT_EQ(u"/o/ortho00002 North.", orthoFileStem(setup, u"North", 1, 2));
    // A name never leaves the chosen folder or breaks the name.
    EXPECT_EQ(u"/o/ortho .._.._etc_x_y.", orthoFileStem(setup, u"../../etc\\x\ty", 0, 1));
    // A null name counts as an empty one: the separating space stays and nothing follows it.
    EXPECT_EQ(u"/o/ortho .", orthoFileStem(setup, nullptr, 0, 1));
}

TEST(OrthoExportNames, WorldFileNamesTheUpperLeftPixelCentre)
{
    // getOrthoGeoTransform's numbers of a north-up raster whose first pixel
    // has its corner at (1000, 2000), 0.5 units a pixel.
    const double corner[6] = {0.5, 0.0, 0.0, -0.5, 1000.0, 2000.0};
    // The transform gives the pixel's corner, while a world file wants its centre. Half a pixel is
    // added along both axes: 1000 + 0.5 / 2 = 1000.25 and 2000 - 0.5 / 2 = 1999.75. The first four
    // numbers pass through unchanged.
    EXPECT_EQ("0.5000000000\r\n0.0000000000\r\n0.0000000000\r\n-0.5000000000\r\n1000.2500000000\r\n"
              "1999.7500000000\r\n",
              orthoWorldFileText(corner));
    // A rotated raster moves by half of both pixel axes.
    const double rotated[6] = {0.0, 1.0, 1.0, 0.0, 10.0, 20.0};
    const std::string text = orthoWorldFileText(rotated);
    // Here x takes its half step from the other pixel axis: 10 + (0 + 1) / 2 = 10.5 and 20 + (1 +
    // 0) / 2 = 20.5. Code that used just the two diagonal terms would leave the corner where it
    // was.
    EXPECT_NE(std::string::npos, text.find("10.5000000000\r\n20.5000000000\r\n"));
}

class OrthoExportRecordTest : public ::testing::Test {
protected:
    // Writing leaves the stream's position at its end, so it must be set back to the start before
    // the reader gets it. The checks are EXPECT and not ASSERT because ASSERT can only be used in
    // functions returning void.
    HRESULT read(const std::string& xml, OrthoProjectionExportRecord& record)
    {
        Holder<IStream> stream;
        EXPECT_EQ(S_OK, createMemoryStream64(stream.put(), xml.size()));
        std::uint32_t written = 0;
        EXPECT_EQ(S_OK, stream->Write(xml.data(), static_cast<std::uint32_t>(xml.size()), &written));
        EXPECT_EQ(S_OK, stream->Seek(0, STREAM_SEEK_SET, nullptr));
        return readOrthoExportRecord(stream.get(), record);
    }
};

TEST_F(OrthoExportRecordTest, DefaultsAndValues)
{
    OrthoProjectionExportRecord record{};
    // An element without children makes the reader supply each value itself, so the checks below
    // pin the defaults and not the zeroed record.
    ASSERT_EQ(S_OK, read("<OrthoProjectionExport/>", record));
    EXPECT_EQ(std::u16string(u"NONE"), stringText(record.orthoProjectionName));
    EXPECT_EQ(std::u16string(u"orthoProjection"), stringText(record.fileNameWithoutExt));
    EXPECT_EQ(std::u16string(u"tif"), stringText(record.extension));
    EXPECT_EQ(std::u16string(u"color"), stringText(record.pixelType));
    EXPECT_TRUE(record.exportWorldFile);
    EXPECT_TRUE(record.exportProjectionParametersFile);
    EXPECT_FALSE(record.exportAsBigTiff);
    // The tile format of a pyramid has no default. This is why a "kml" record that doesn't name
    // one is refused when it is applied.
    EXPECT_EQ(nullptr, stringText(record.pyramidFileExtension));
    // A record without the pyramid values takes the dialog's defaults.
    EXPECT_EQ(80u, record.pyramidJpegQuality);
    EXPECT_EQ(1024u, record.pyramidTileSide);

    ASSERT_EQ(S_OK, read("<OrthoProjectionExport><orthoProjectionName>North wall A</orthoProjectionName>"
                         "<folder>/data/out dir</folder><extension>png</extension><pixelType>altitude</pixelType>"
                         "<exportWorldFile>0</exportWorldFile><pyramidTileSide>128</pyramidTileSide>"
                         "<pyramidFileExtension>jpg</pyramidFileExtension></OrthoProjectionExport>",
                         record));
    EXPECT_EQ(std::u16string(u"North wall A"), stringText(record.orthoProjectionName));
    EXPECT_EQ(std::u16string(u"/data/out dir"), stringText(record.folder));
    EXPECT_EQ(std::u16string(u"png"), stringText(record.extension));
    EXPECT_EQ(std::u16string(u"altitude"), stringText(record.pixelType));
    EXPECT_FALSE(record.exportWorldFile);
    EXPECT_EQ(128u, record.pyramidTileSide);
    EXPECT_EQ(std::u16string(u"jpg"), stringText(record.pyramidFileExtension));
}

// Reading accepts a text whatever its spelling, and the refusal comes when the record is applied.
// That is why the read is asserted to succeed even for the bad cases. The comparison respects
// case: "color" passes and "Color" does not.
TEST_F(OrthoExportRecordTest, TextsAreComparedExactly)
{
    struct Case {
        const char* element;
        HRESULT expected;
    };
    const Case cases[] = {
        {"<pixelType>color</pixelType>", S_OK},
        {"<pixelType>Color</pixelType>", E_INVALIDARG},
        {"<pixelType>depth</pixelType>", S_OK},
        {"<compression>LZW</compression>", E_INVALIDARG},
        {"<compression>lzw</compression>", S_OK},
        {"<worldFileCoordinateSystemType>image</worldFileCoordinateSystemType>", S_OK},
        {"<worldFileCoordinateSystemType>Image</worldFileCoordinateSystemType>", E_INVALIDARG},
        {"<extension>TIF</extension>", E_INVALIDARG},
        {"<extension>bmpx</extension>", E_INVALIDARG},
        // A pyramid without its tile format is refused.
        {"<extension>kml</extension>", E_INVALIDARG},
        {"<extension>kmz</extension><pyramidFileExtension>gif9</pyramidFileExtension>", E_INVALIDARG},
    };
    for (const Case& c : cases) {
        OrthoProjectionExportRecord record{};
        ASSERT_EQ(S_OK, read(std::string("<OrthoProjectionExport>") + c.element + "</OrthoProjectionExport>", record));
        // Each case gets a fresh setup, so nothing an earlier case applied can influence the next
        // result.
        OrthoExportSetup setup;
        EXPECT_EQ(c.expected, applyOrthoExportRecord(setup, record)) << c.element;
    }
    OrthoProjectionExportRecord record{};
    ASSERT_EQ(S_OK, read("<OrthoProjectionExport><pixelType>altitude</pixelType><folder>/x</folder>"
                         "<fileNameWithoutExt>dsm</fileNameWithoutExt></OrthoProjectionExport>",
                         record));
    OrthoExportSetup setup;
    ASSERT_EQ(S_OK, applyOrthoExportRecord(setup, record));
    // The pixel type "altitude" sets two values together, the kind and the pixel type. A setup
    // filled by hand for a surface model has to set both as well.
    EXPECT_EQ(1, setup.kind);
    EXPECT_EQ(kOrthoPixelAltitude, setup.pixelType);
    // Folder and file name are joined with a backslash, even when the folder itself is written
    // with forward slashes.
    EXPECT_EQ(std::u16string(u"/x\\dsm"), setup.basePath);
    // The record names no extension, so this follows from the default "tif": t, f, w.
    EXPECT_EQ(std::u16string(u"tfw"), setup.worldFileExtension);
}

// A document host over the fixture's cache.
class FixtureHost final : public OrthoDocumentHost {
public:
    // The cache is borrowed from the test fixture, which owns it.
    explicit FixtureHost(IFileDiskCache* cache) : cache_(cache) {}
    IFileDiskCache* diskCache() override { return cache_; }
    void countOrthoProjection() override {}

private:
    IFileDiskCache* cache_;
};

class OrthoExportJobTest : public testing::OrthoExportTest {
protected:
    // Wraps a projection of the given shape in a named ortho document, as the export expects it.
    // The document also needs parameters and a region, so it gets default parameters and a box of
    // 1 x 1 x 1 at the origin without a coordinate system. Null angles leave the region unrotated.
    OrthoExportItem item(const testing::OrthoFixtureShape& shape, const char16_t* name,
                         const double angles[3] = nullptr)
    {
        host_ = std::make_unique<FixtureHost>(cache_.get());
        Holder<IOrthoProjection> projection = build(shape);
        Holder<IOrthoParameters> parameters;
        EXPECT_EQ(S_OK, createDefaultOrthoParameters(parameters.put()));
        RegionBlock block{};
        EXPECT_EQ(S_OK, setString(block.globalCoordinateSystem, u"NONE"));
        EXPECT_EQ(S_OK, setString(block.globalCoordinateSystemName, u"NONE"));
        for (int k = 0; k < 3; ++k) {
            block.widthHeightDepth[k] = 1;
            block.yawPitchRoll[k] = angles ? angles[k] : 0.0;
        }
        const double centre[3] = {0, 0, 0};
        Holder<IReconstructionRegion> region;
        EXPECT_EQ(S_OK, createRegionRecord(region.put(), block, centre, SimilarityTransform::identity()));
        OrthoExportItem out;
        EXPECT_EQ(S_OK, createOrthoDocument(host_.get(), out.document.put(), parameters.get(), region.get(),
                                            projection.get()));
        EXPECT_EQ(S_OK, out.document->setName(name));
        return out;
    }
    // The world file extension is derived here from the image extension because the export takes
    // both from the setup. The base path carries no extension and no dot; the export adds the
    // number, the dot and the extension.
    OrthoExportSetup setup(const GUID& container, const char16_t* extension, const std::string& base)
    {
        OrthoExportSetup s;
        s.format = encoder(container, extension);
        EXPECT_EQ(S_OK, worldFileExtensionOf(extension, s.worldFileExtension));
        s.basePath = path(base);
        return s;
    }
    // Binary mode keeps CR LF as two characters on Windows, which the line count of the world file
    // relies on. A file that can't be opened reads as an empty text, so a missing file shows up as
    // a failed comparison.
    std::string text(const std::string& name)
    {
        std::ifstream in(dir_ / name, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }
    std::unique_ptr<FixtureHost> host_;
};

TEST_F(OrthoExportJobTest, GeoTiffWithWorldAndParametersFiles)
{
    testing::OrthoFixtureShape shape;
    shape.georeferenced = true;
    OrthoExportSetup s = setup(GUID_ContainerFormatTiff, u"tif", "ortho");
    s.infoFile = true;
    s.projections.push_back(item(shape, u"A"));
    // Starts as true so that the check for false proves that the run has set it.
    bool warn = true;
    ASSERT_EQ(S_OK, runOrthoExport(s, nullptr, nullptr, &warn));
    EXPECT_FALSE(warn);
    EXPECT_TRUE(exists("ortho.tif"));
    EXPECT_TRUE(exists("ortho.vmortho"));
    const std::string world = text("ortho.tfw");
    // Six lines, each ended by CR LF, the last two the centre of the first
    // pixel.
    std::size_t lines = 0;
    // The search resumes two characters on, behind the CR LF just found; from the same place it
    // would find it again without end.
    for (std::size_t at = world.find("\r\n"); at != std::string::npos; at = world.find("\r\n", at + 2))
        ++lines;
    EXPECT_EQ(6u, lines);
    Holder<IOrthoSampler> sampler;
    Holder<IOrthoProjection> projection;
    // The expected text is computed from the document's own projection, independently of the run,
    // and compared with the whole file.
    ASSERT_EQ(S_OK, s.projections[0].document->getOrthoProjection(projection.put()));
    ASSERT_EQ(S_OK, createOrthoSampler(projection.get(), sampler.put()));
    double corner[6];
    ASSERT_EQ(S_OK, getOrthoGeoTransform(sampler.get(), 0, 1, corner));
    EXPECT_EQ(orthoWorldFileText(corner), world);
    // The literal numbers guard against the transform and the writer being wrong in the same way.
    // With pixels of 0.5 the corner is at (499998, 5070001.5), and its centre lies 0.25 further
    // east and 0.25 further south.
    EXPECT_NE(std::string::npos,
              world.find("0.5000000000\r\n0.0000000000\r\n0.0000000000\r\n-0.5000000000\r\n499998.2500000000\r\n"
                         "5070001.2500000000\r\n"));
    const std::string parameters = text("ortho.vmortho");
    // The export settings, then the region.
    const std::size_t settings = parameters.find("<OrthoProjection ");
    EXPECT_NE(std::string::npos, settings);
    EXPECT_LT(settings, parameters.find("<ReconstructionRegion "));
}

// The second of two projections fails, so the run must remove the image and world file of the
// first. The files already standing under the second one's names were not written by this run and
// must keep their content, so a cleanup that simply deleted by name would fail here.
TEST_F(OrthoExportJobTest, AFailureTakesBackOnlyWhatThisRunWrote)
{
    // Files of an earlier export sit where the second projection goes.
    std::ofstream(dir_ / "b00002.png") << "earlier";
    std::ofstream(dir_ / "b00002.pgw") << "earlier";
    testing::OrthoFixtureShape small;
    testing::OrthoFixtureShape wide;
    wide.id = makeGuid("D4B4C0A1-0000-4000-8000-000000000002");
    wide.width = 40001;
    wide.height = 1;
    wide.tileWidth = 8192;
    OrthoExportSetup s = setup(GUID_ContainerFormatPng, u"png", "b");
    s.projections.push_back(item(small, u"one"));
    s.projections.push_back(item(wide, u"two"));
    // The second projection is 40001 pixels wide, which this PNG export refuses with an error code
    // of its own. The first one is small enough to be exported.
    EXPECT_EQ(kOrthoImageTooLarge, runOrthoExport(s, nullptr, nullptr, nullptr));
    EXPECT_FALSE(exists("b00001.png"));
    EXPECT_FALSE(exists("b00001.pgw"));
    EXPECT_EQ("earlier", text("b00002.png"));
    EXPECT_EQ("earlier", text("b00002.pgw"));

    // The same first projection alone succeeds and keeps its files.
    s.projections.pop_back();
    // With one projection left the number disappears from the names, so the files are "b.png" and
    // "b.pgw" and not "b00001.png".
    ASSERT_EQ(S_OK, runOrthoExport(s, nullptr, nullptr, nullptr));
    EXPECT_TRUE(exists("b.png"));
    EXPECT_TRUE(exists("b.pgw"));
}

TEST_F(OrthoExportJobTest, SurfaceModelAsPngKeepsNoDataTransparent)
{
    testing::OrthoFixtureShape shape;
    // Pixels on the diagonal hold the lowest float, the mark for no data. The others get half
    // their column number as depth, so column 0 holds a real depth of 0, which must come out
    // opaque and not be taken for a gap. The function is set before the projection is built.
    depthAt = [](std::uint32_t x, std::uint32_t y) { return x == y ? -3.4028235e38f : float(x) * 0.5f; };
    OrthoExportSetup s = setup(GUID_ContainerFormatPng, u"png", "dsm");
    s.kind = 1;
    s.pixelType = kOrthoPixelDepth;
    s.worldFile = false;
    s.projections.push_back(item(shape, u"A"));
    ASSERT_EQ(S_OK, runOrthoExport(s, nullptr, nullptr, nullptr));
    EXPECT_FALSE(exists("dsm.pgw"));
    ImagingHelper helper;
    Holder<IWICBitmapSource> image;
    // The image is converted to 32-bit BGRA whatever format the file has. Read as a little-endian
    // 32-bit number, each pixel then carries its alpha in the top byte, which the shift by 24
    // takes out.
    ASSERT_EQ(S_OK, helper.openImageConverted(path("dsm.png").c_str(), GUID_WICPixelFormat32bppBGRA, image.put()));
    std::vector<std::uint32_t> pixels(shape.width * shape.height);
    ASSERT_EQ(S_OK, image->CopyPixels(nullptr, shape.width * 4, static_cast<std::uint32_t>(pixels.size() * 4),
                                      reinterpret_cast<std::uint8_t*>(pixels.data())));
    for (std::uint32_t y = 0; y < shape.height; ++y)
        for (std::uint32_t x = 0; x < shape.width; ++x)
            EXPECT_EQ(x == y ? 0u : 255u, pixels[x + y * shape.width] >> 24) << x << " " << y;

    // Any other pixel type is refused.
    s.pixelType = 7;
    EXPECT_EQ(E_INVALIDARG, runOrthoExport(s, nullptr, nullptr, nullptr));
}

TEST_F(OrthoExportJobTest, PyramidsNeedWgs84WithoutRotation)
{
    testing::OrthoFixtureShape shape;
    // The check is called directly and no export is run, so the refusal is seen without any file
    // being involved.
    OrthoExportSetup s = setup(kOrthoKmzFormat, u"kmz", "k");
    s.projections.push_back(item(shape, u"A"));
    // The fixture's system is not geographic WGS 84.
    EXPECT_EQ(kOrthoNotKmlReady, checkKmlProjections(s));
}

// Records the errors reported on it.
class ErrorSink final : public ComObject<ErrorSink, IProgressReportCallback> {
public:
    // Apart from ReportError the methods keep nothing. They report success and no cancellation, so
    // a task runs through to its own result.
    void BeginStage(std::uint32_t, float) override {}
    HRESULT ReportProgress(std::uint32_t, std::uint32_t) override { return S_OK; }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(TextOrStringId, ...) override { return S_OK; }
    bool IsCancelled() override { return false; }
    void EndStage(HRESULT, std::int32_t*) override {}
    HRESULT ReportError(HRESULT code, TextOrStringId message, const char16_t*) override
    {
        errors.push_back({code, message});
        return S_OK;
    }
    // Refuses child sinks, so a task under test has to report on this sink itself for its error to
    // be counted.
    HRESULT CreateChildSink(IProgressReportCallback**) override { return E_NOTIMPL; }
    std::vector<std::pair<HRESULT, TextOrStringId>> errors;
};

class RegionServices final : public testing::TrackerProgressService, public ShellService {
public:
    // The vm:: is needed: inside the class the plain name finds this method, which would then call
    // itself without end.
    HRESULT createNotificationCenter(INotificationCenter** out) override { return vm::createNotificationCenter(out); }
};

class RegionExportTest : public testing::TempFolderTest {
protected:
    RegionExportTest() : TempFolderTest("vm-region-export") {}
    void SetUp() override
    {
        testing::TempFolderTest::SetUp();
        ApplicationContext::Options options;
        options.ui = &ui_;
        options.log = &log_;
        options.services = ContextServices::of(services_);
        ASSERT_EQ(S_OK, createApplicationContext(holder_.put(), options));
        context_ = static_cast<ApplicationContext*>(holder_.get());
        // The component can be added only once there is a project, and it must be in the project
        // before it is made the current one.
        ASSERT_EQ(S_OK, context_->startNewProject());
        entry_ = testing_support::makeEntry(u"a", 3);
        ASSERT_EQ(S_OK, context_->addComponent(entry_.get(), -1));
        ASSERT_EQ(S_OK, context_->setCurrentComponent(entry_.get()));
    }
    void TearDown() override
    {
        // TearDown also runs when an assertion in SetUp has failed, and the context may then not
        // exist. Shutting it down comes before the base class clears up the temporary folder.
        if (context_) {
            EXPECT_EQ(S_OK, context_->shutdownApplicationContext());
        }
        testing::TempFolderTest::TearDown();
    }
    // Adds the box node first and then gives it its transform, because the transform is addressed
    // by the node's path. The matrix scales by 2, 3 and 1 and holds the position (1, 2, 3) in its
    // last row.
    void addBox()
    {
        IRenderScene* scene = context_->renderScene();
        ASSERT_NE(nullptr, scene);
        ASSERT_EQ(S_OK, addSceneNode(scene, kReconstructionNode, u"reconstructionBox", SceneNodeKind::Group, nullptr));
        const float box[16] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0, 1, 2, 3, 1};
        ASSERT_EQ(S_OK, setSceneTransform(scene, u"reconstruction\\reconstructionBox", box));
    }
    HRESULT exportTo(const std::string& name, ErrorSink* sink)
    {
        Holder<ITask> task;
        // The converted path is a temporary that ends with this statement, before the task is
        // invoked. A failure to create the task is returned like a failed run, but then the sink
        // has heard nothing.
        VM_RETURN_IF_FAILED(createRegionExportTask(task.put(), context_, utf8ToUtf16((dir_ / name).string()).c_str()));
        return task->Invoke(0, sink);
    }

    // These three are declared before the context's holder. Members are destroyed in reverse
    // order, so the context is released while the services it was given still exist.
    HeadlessUiServices ui_;
    MemoryContextLog log_;
    RegionServices services_;
    Holder<IApplicationContext> holder_;
    ApplicationContext* context_ = nullptr;
    Holder<testing_support::FakeEntry> entry_;
};

TEST_F(RegionExportTest, TheBoxIsWrittenAndEveryFailureIsTold)
{
    Holder<ErrorSink> sink(new ErrorSink);
    // No box in the scene.
    EXPECT_EQ(E_FAIL, exportTo("none.xml", sink.get()));
    // Exactly one report is expected: a failure that is told twice is as wrong here as one that is
    // kept silent.
    ASSERT_EQ(1u, sink->errors.size());
    EXPECT_EQ(E_FAIL, sink->errors[0].first);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "none.xml"));

    addBox();
    sink->errors.clear();
    ASSERT_EQ(S_OK, exportTo("r.xml", sink.get()));
    EXPECT_TRUE(sink->errors.empty());
    Holder<IReconstructionRegion> region;
    // The file is read back with the importer, so writer and reader are checked against each
    // other.
    ASSERT_EQ(S_OK, importReconstructionRegion(utf8ToUtf16((dir_ / "r.xml").string()).c_str(), region.put()));
    EXPECT_EQ(kRegionMagic, region->getHeader()->magic);
    // The box spans -1 to 1 before scaling, so its side is twice the scale: 2 x 2 = 4, and 2 x 3 =
    // 6 for the height.
    EXPECT_DOUBLE_EQ(4.0, region->getRegionBlock()->widthHeightDepth[0]);
    EXPECT_DOUBLE_EQ(6.0, region->getRegionBlock()->widthHeightDepth[1]);

    // A georeferenced component without a work system writes nothing
    // rather than a region whose system reads "ERROR".
    Holder<IComponent> component;
    ASSERT_EQ(S_OK, entry_->getComponent(component.put()));
    component->setFlags(kComponentGeoreferenced);
    // Takes away the work system the georeferenced component would need, which is the condition
    // under test.
    context_->userSettings()->Remove(u"CoordinateSystemWork");
    EXPECT_EQ(E_INVALIDARG, exportTo("geo.xml", sink.get()));
    // The sink was cleared before the successful run, which added nothing, so this single error
    // belongs to the run just made.
    ASSERT_EQ(1u, sink->errors.size());
    EXPECT_EQ(E_INVALIDARG, sink->errors[0].first);
    EXPECT_EQ(stringIdArgument(6213), sink->errors[0].second);
    EXPECT_FALSE(std::filesystem::exists(dir_ / "geo.xml"));
}

} // namespace
} // namespace vm
