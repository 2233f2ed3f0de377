/*
 * Checks the KML export from its small helpers up to whole files on disk. The first tests feed
 * paths, tile positions and hand-made tile records to the helpers and the document writer, and
 * compare exact results. The fixture tests build a small projection, wrap it in a colour source,
 * export it into the test folder and then read the files back. They share the folder dir_ and the
 * readText and lonLat helpers, and the last one drives the export through a sink that aborts it
 * part way.
 */
#include "applications/ortho/kml_export.h"

#include "applications/coordsys/coordinate_system.h"
#include "applications/core/streams/memory_stream.h"
#include "applications/core/streams/tests/test_streams.h"
#include "applications/ortho/tests/ortho_export_fixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

namespace vm {
namespace {

using testing::OrthoExportTest;
using testing::OrthoFixtureShape;

// Records the progress reports and cancels at the given one (0: never).
class CancellingSink final : public ComObject<CancellingSink, IProgressReportCallback> {
public:
    // Counts reports from 1. Once reached, every later report is refused too, since the test below
    // is >= and not ==.
    std::uint32_t cancelAt = 0;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> reports;

    void BeginStage(std::uint32_t, float) override {}
    HRESULT ReportProgress(std::uint32_t done, std::uint32_t total) override
    {
        // Recorded before the decision, so the refused report is in the list as well: with
        // cancelAt = 3 the third call is stored and returns E_ABORT.
        reports.emplace_back(done, total);
        return cancelAt && reports.size() >= cancelAt ? E_ABORT : S_OK;
    }
    HRESULT ReportIntermediateResult(std::uint32_t, void*) override { return S_OK; }
    HRESULT Log(TextOrStringId, ...) override { return S_OK; }
    // Stays false even after a refusal, so the exporter can learn of the cancellation from this
    // sink only through the result of ReportProgress.
    bool IsCancelled() override { return false; }
    void EndStage(HRESULT, std::int32_t*) override {}
    HRESULT ReportError(HRESULT, TextOrStringId, const char16_t*) override { return S_OK; }
    HRESULT CreateChildSink(IProgressReportCallback** out) override
    {
        // The comma expression clears the caller's pointer before it yields E_NOTIMPL, so no stale
        // pointer is left behind.
        return out ? (*out = nullptr, E_NOTIMPL) : E_POINTER;
    }
};

// Keeps the low byte of each UTF-16 unit, which is exact for the ASCII paths used here but not for
// other text. A null text gives an empty string.
std::string narrow(const StringHolder& h)
{
    std::string out;
    for (const char16_t* p = stringText(h); p && *p; ++p)
        out.push_back(char(*p));
    return out;
}

TEST(KmlExport, BasePathsCutOnlyTheFileNamesExtension)
{
    // The base keeps the folder and loses the last extension; the name is the base without its
    // folder. Both slash styles count as separators, and a name without a dot passes through
    // whole.
    const struct {
        const char16_t* path;
        const char* base;
        const char* name;
    } cases[] = {
        {u"C:\\out\\ortho.kmz", "C:\\out\\ortho", "ortho"},
        {u"/data/run.2/ortho", "/data/run.2/ortho", "ortho"}, // the folder's dot stays
        {u"/data/run.2/ortho.v1.kml", "/data/run.2/ortho.v1", "ortho.v1"},
        {u"ortho.kml", "ortho", "ortho"},
        {u"plain", "plain", "plain"},
    };
    for (const auto& c : cases) {
        StringHolder base, name;
        ASSERT_EQ(S_OK, kmlBasePath(c.path, base, name));
        EXPECT_EQ(c.base, narrow(base));
        EXPECT_EQ(c.name, narrow(name));
    }
}

TEST(KmlExport, TileSizesAndLevelsOfDetailOfA1000By600Pyramid)
{
    // A tile of level n spans 256 * 2^n image pixels, cut at the image edge. Level 1, column 1,
    // row 1 starts at (512, 512), so 488 x 88 pixels remain, stored at half size as 244 x 44. Its
    // lower limit is half the root of the stored area: sqrt(10736) = 103.6, giving 51. The top
    // tile would give 96 by that rule but is expected to have 64.
    const struct {
        std::uint32_t level, column, row;
        std::uint32_t fullWidth, fullHeight, width, height;
        std::int32_t minLod, maxLod;
    } cases[] = {
        {0, 0, 0, 256, 256, 256, 256, 128, -1},
        {0, 3, 2, 232, 88, 232, 88, 71, -1}, // sqrt(20416) = 142.88
        {1, 1, 1, 488, 88, 244, 44, 51, 2048},
        {2, 0, 0, 1000, 600, 250, 150, 64, 2048}, // the top tile
    };
    for (const auto& c : cases) {
        // Names the failing case by its digits as level, row, column: the second case prints 23.
        SCOPED_TRACE(c.level * 100 + c.row * 10 + c.column);
        KmlTileRecord record;
        computeKmlTileSize(1000, 600, 256, c.level, c.column, c.row, record);
        EXPECT_EQ(c.fullWidth, record.fullWidth);
        EXPECT_EQ(c.fullHeight, record.fullHeight);
        EXPECT_EQ(c.width, record.width);
        EXPECT_EQ(c.height, record.height);
        // The 3 is the number of levels, which makes level 2 the top one.
        EXPECT_EQ(c.minLod, kmlMinLodPixels(c.level, 3, record));
        EXPECT_EQ(c.maxLod, kmlMaxLodPixels(c.level));
    }
}

TEST(KmlWriter, NestsTilesUnderTheirParentWithEscapedUtf8Names)
{
    KmlTileRecord fine[2];
    KmlTileRecord top[1];
    const char16_t* names[3] = {u"t_Tile_L0_0_0", u"t_Tile_L0_0_1", u"t_Tile_L1_0_0"};
    KmlTileRecord* records[3] = {&fine[0], &fine[1], &top[0]};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(S_OK, setString(records[i]->tileName, names[i]));
        ASSERT_EQ(S_OK, formatString(records[i]->imageName, u"%s.png", names[i]));
        records[i]->width = records[i]->height = 8;
        // The north edge differs per record, so the text shows whose box was written: the top tile
        // is record 2 and must print 47.5. The boxes need not make geographic sense, as the east
        // edge lies below the west one and is expected unchanged.
        records[i]->north = 45.5 + i;
        records[i]->south = 45.25;
        records[i]->west = 15.125;
        records[i]->east = 15.0625;
    }
    // Levels run from finest to coarsest, each with its columns, rows and records. The document
    // nests the other way round, starting with the last level.
    const KmlLevel levels[2] = {{2, 1, fine}, {1, 1, top}};
    // The names hold the characters that XML must escape and one outside ASCII, which UTF-8 turns
    // into two bytes. The coordinates cover a fraction, a value with no exact binary form (45.8)
    // and a negative whole number.
    const KmlGroundControlPoint gcps[2] = {{15.5, 45.8, 200.25, u"A & B"}, {15.25, 45.75, -3, u"Gr\u00fcn <1>"}};
    testing::RecordingStream stream;
    ASSERT_EQ(S_OK, writeKmlDocument(&stream, u"doc", levels, 2, gcps, 2));
    const std::string text(stream.bytes.begin(), stream.bytes.end());
    // Compared byte for byte up to the name of the first nested tile, so indentation and element
    // order count. The rest of the document is checked by searching for single elements.
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<kml xmlns=\"http://www.opengis.net/kml/2.2\" xmlns:gx=\"http://www.google.com/kml/ext/2.2\">\n"
        "    <Document>\n"
        "        <name>doc</name>\n"
        "        <Folder>\n"
        "            <name>Ground Control Points</name>\n"
        "            <Placemark>\n"
        "                <name>A &amp; B</name>\n"
        "                <Point>\n"
        "                    <coordinates>15.5,45.8,200.25</coordinates>\n"
        "                </Point>\n"
        "            </Placemark>\n"
        "            <Placemark>\n"
        "                <name>Gr\xc3\xbcn &lt;1&gt;</name>\n"
        "                <Point>\n"
        "                    <coordinates>15.25,45.75,-3</coordinates>\n"
        "                </Point>\n"
        "            </Placemark>\n"
        "        </Folder>\n"
        "        <Folder>\n"
        "            <name>t_Tile_L1_0_0</name>\n"
        "            <Region>\n"
        "                <LatLonAltBox>\n"
        "                    <north>47.5</north>\n"
        "                    <south>45.25</south>\n"
        "                    <east>15.0625</east>\n"
        "                    <west>15.125</west>\n"
        "                </LatLonAltBox>\n"
        "                <Lod>\n"
        "                    <minLodPixels>64</minLodPixels>\n"
        "                    <maxLodPixels>2048</maxLodPixels>\n"
        "                </Lod>\n"
        "            </Region>\n"
        "            <GroundOverlay>\n"
        "                <drawOrder>1</drawOrder>\n"
        "                <LatLonBox>\n"
        "                    <north>47.5</north>\n"
        "                    <south>45.25</south>\n"
        "                    <east>15.0625</east>\n"
        "                    <west>15.125</west>\n"
        "                </LatLonBox>\n"
        "                <Icon>\n"
        "                    <href>t_Tile_L1_0_0.png</href>\n"
        "                </Icon>\n"
        "            </GroundOverlay>\n"
        "            <Folder>\n"
        "                <name>t_Tile_L0_0_0</name>\n";
    // Must stop the test when it fails: the ending checked below is shorter than this text, so the
    // subtraction there cannot wrap once this holds.
    ASSERT_GE(text.size(), expected.size());
    EXPECT_EQ(expected, text.substr(0, expected.size()));
    EXPECT_NE(std::string::npos, text.find("<name>t_Tile_L0_0_1</name>"));
    EXPECT_NE(std::string::npos, text.find("<maxLodPixels>-1</maxLodPixels>"));
    // Draw order grows towards the finer levels, 1 for the top tile and 2 for its children, so
    // that detail covers the coarse image.
    EXPECT_NE(std::string::npos, text.find("<drawOrder>2</drawOrder>"));
    const std::string ending = "            </Folder>\n        </Folder>\n    </Document>\n</kml>\n";
    EXPECT_EQ(ending, text.substr(text.size() - ending.size()));
}

class KmlExportTest : public OrthoExportTest {
protected:
    std::string readText(const std::string& name)
    {
        // Binary mode keeps line ends and archive bytes as stored. A file that cannot be opened
        // reads as an empty string, so a missing output shows up as a failed comparison.
        std::ifstream in(dir_ / name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The WGS 84 longitude and latitude of a UTM 33 point.
    static void lonLat(double e, double n, double z, double* lon, double* lat)
    {
        // Goes from UTM to the common system and from there to longitude and latitude, changing p
        // in place. The result comes back through pointers because ASSERT_EQ needs a function
        // returning void; on failure it leaves this helper alone and the outputs unchanged.
        Holder<ICoordinateSystem> utm, gps;
        ASSERT_EQ(S_OK, CreateCoordinateSystem(testing::kUtm33Definition, utm.put()));
        ASSERT_EQ(S_OK, CreateCoordinateSystem(u"+proj=longlat +datum=WGS84 +no_defs", gps.put()));
        double p[3] = {e, n, z};
        ASSERT_EQ(S_OK, utm->transformPoints(1, p));
        ASSERT_EQ(S_OK, gps->transformPointsFromCommon(1, p));
        *lon = p[0];
        *lat = p[1];
    }
};

TEST_F(KmlExportTest, FolderPyramidPlacesTilesInDegreesAndDocumentsEveryTile)
{
    // 8 x 6 pixels of 0.5 m centred on (500000, 5070000): tiles of 4 make
    // levels of 2 x 2 and 1 x 1.
    OrthoFixtureShape shape;
    shape.georeferenced = true;
    Holder<IOrthoProjection> projection = build(shape);
    ASSERT_TRUE(projection);
    Holder<IWICBitmapSource> colour;
    ASSERT_EQ(S_OK, createOrthoColorSource(projection.get(), colour.put()));
    std::filesystem::create_directories(dir_ / "run.2");
    const std::u16string output = path("run.2/ortho.kml");
    KmlExportSettings settings;
    // The settings hold a bare pointer into output, so the string must outlive the export.
    settings.outputPath = output.c_str();
    settings.tileSize = 4;
    settings.containerFormat = GUID_ContainerFormatPng;
    settings.extension = u"png";
    ASSERT_EQ(S_OK, exportOrthoToKml(settings, colour.get(), nullptr, nullptr));
    for (const char* name : {"ortho_Tile_L0_0_0.png", "ortho_Tile_L0_0_1.png", "ortho_Tile_L0_1_0.png",
                             "ortho_Tile_L0_1_1.png", "ortho_Tile_L1_0_0.png", "ortho.kml"})
        EXPECT_TRUE(exists(std::string("run.2/") + name)) << name;
    // A base path cut at the folder's dot would be "run" and would put files next to the folder
    // instead of inside it.
    EXPECT_FALSE(exists("run.png"));

    // Tile (row 1, column 0) of level 0 covers eastings 499998 to 500000
    // and northings 5069998.5 to 5069999.5: the frame's top-left corner is
    // (499998, 5070001.5) and its last row of tiles is 2 pixels high.
    const std::string kml = readText("run.2/ortho.kml");
    const std::size_t folder = kml.find("<name>ortho_Tile_L0_1_0</name>");
    ASSERT_NE(std::string::npos, folder);
    double west = 0, north = 0, east = 0, south = 0;
    // Row 1 begins 4 pixels down, 4 * 0.5 = 2 m below the top edge, and ends with the image at 6 *
    // 0.5 = 3 m.
    lonLat(499998.0, 5070001.5 - 2.0, 200.0, &west, &north);
    lonLat(500000.0, 5070001.5 - 3.0, 200.0, &east, &south);
    // Searches from this tile's own folder entry, so the first match belongs to its region and not
    // to its parent's. The number ends where stod meets the next tag.
    const auto value = [&](const char* tag) {
        const std::string open = std::string("<") + tag + ">";
        const std::size_t at = kml.find(open, folder);
        return std::stod(kml.substr(at + open.size()));
    };
    // A billionth of a degree of latitude is about 0.1 mm on the ground, far below the 0.5 m
    // pixel.
    EXPECT_NEAR(north, value("north"), 1e-9);
    EXPECT_NEAR(south, value("south"), 1e-9);
    EXPECT_NEAR(west, value("west"), 1e-9);
    EXPECT_NEAR(east, value("east"), 1e-9);
    EXPECT_GT(value("north"), 45.0); // degrees, not radians
}

TEST_F(KmlExportTest, ASingleTilePyramidWritesItsTileAndNamesIt)
{
    OrthoFixtureShape shape;
    shape.georeferenced = true;
    Holder<IOrthoProjection> projection = build(shape);
    ASSERT_TRUE(projection);
    Holder<IWICBitmapSource> colour;
    ASSERT_EQ(S_OK, createOrthoColorSource(projection.get(), colour.put()));
    const std::u16string output = path("one.kml");
    KmlExportSettings settings;
    settings.outputPath = output.c_str();
    // Larger than both image sides, so level 0 is also the top level and gets the top tile's limit
    // of 64. No format or extension is set, and the default has to produce a jpg.
    settings.tileSize = 2048;
    settings.quality = 90;
    ASSERT_EQ(S_OK, exportOrthoToKml(settings, colour.get(), nullptr, nullptr));
    EXPECT_TRUE(exists("one_Tile_L0_0_0.jpg"));
    const std::string kml = readText("one.kml");
    EXPECT_NE(std::string::npos, kml.find("<name>one_Tile_L0_0_0</name>"));
    EXPECT_NE(std::string::npos, kml.find("<href>one_Tile_L0_0_0.jpg</href>"));
    EXPECT_NE(std::string::npos, kml.find("<minLodPixels>64</minLodPixels>"));
}

TEST_F(KmlExportTest, KmzArchivesAreMovedIntoPlaceAndUnplacedProjectionsRefused)
{
    OrthoFixtureShape shape;
    shape.georeferenced = true;
    Holder<IOrthoProjection> projection = build(shape);
    ASSERT_TRUE(projection);
    Holder<IWICBitmapSource> colour;
    ASSERT_EQ(S_OK, createOrthoColorSource(projection.get(), colour.put()));
    const std::u16string output = path("ortho.kmz");
    KmlExportSettings settings;
    settings.outputPath = output.c_str();
    settings.tileSize = 4;
    settings.kmz = true;
    ASSERT_EQ(S_OK, exportOrthoToKml(settings, colour.get(), nullptr, nullptr));
    // Zip archives begin with the letters PK. A missing archive would read as empty and fail here
    // too.
    EXPECT_EQ("PK", readText("ortho.kmz").substr(0, 2));
    EXPECT_FALSE(exists("ortho.kmz.vmtmp"));
    EXPECT_FALSE(exists("ortho.kml"));

    // The default shape has no georeference, so its tiles cannot be placed on the globe. The
    // settings keep kmz and the tile size from above; only the path changes.
    Holder<IOrthoProjection> local = build(OrthoFixtureShape{});
    ASSERT_TRUE(local);
    Holder<IWICBitmapSource> localColour;
    ASSERT_EQ(S_OK, createOrthoColorSource(local.get(), localColour.put()));
    const std::u16string refused = path("local.kmz");
    settings.outputPath = refused.c_str();
    EXPECT_EQ(E_INVALIDARG, exportOrthoToKml(settings, localColour.get(), nullptr, nullptr));
    EXPECT_FALSE(exists("local.kmz"));
    EXPECT_FALSE(exists("local.kmz.vmtmp"));
}

TEST_F(KmlExportTest, AnInterruptedKmzLeavesTheEarlierArchive)
{
    OrthoFixtureShape shape;
    shape.georeferenced = true;
    Holder<IOrthoProjection> projection = build(shape);
    ASSERT_TRUE(projection);
    Holder<IWICBitmapSource> colour;
    ASSERT_EQ(S_OK, createOrthoColorSource(projection.get(), colour.put()));
    // The temporary stream closes at the end of this statement, so the old content is on disk
    // before the export starts.
    std::ofstream(dir_ / "ortho.kmz") << "earlier";
    const std::u16string output = path("ortho.kmz");
    KmlExportSettings settings;
    settings.outputPath = output.c_str();
    settings.tileSize = 4;
    settings.kmz = true;
    Holder<CancellingSink> sink;
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's arguments.
    ASSERT_EQ(S_OK, (createObject<CancellingSink, CancellingSink>(sink.put())));
    // The third of five reports, so the export stops with part of the archive already produced.
    sink->cancelAt = 3;
    EXPECT_EQ(E_ABORT, exportOrthoToKml(settings, colour.get(), nullptr, sink.get()));
    EXPECT_EQ("earlier", readText("ortho.kmz"));
    EXPECT_FALSE(exists("ortho.kmz.vmtmp"));

    // The same sink is used again, so both the limit and the list must be reset, or the old
    // reports would precede the new ones in the comparison.
    sink->cancelAt = 0;
    sink->reports.clear();
    ASSERT_EQ(S_OK, exportOrthoToKml(settings, colour.get(), nullptr, sink.get()));
    EXPECT_EQ("PK", readText("ortho.kmz").substr(0, 2));
    // Four tiles of level 0 and one of level 1 make five steps.
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> reports = {{1, 5}, {2, 5}, {3, 5}, {4, 5}, {5, 5}};
    EXPECT_EQ(reports, sink->reports);
}

} // namespace
} // namespace vm
