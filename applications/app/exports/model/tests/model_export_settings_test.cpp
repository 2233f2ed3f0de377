#include "applications/app/exports/model/model_export_settings.h"
#include "applications/app/exports/model/model_sidecar.h"
#include "applications/core/resources/string_resources.h"
#include "applications/core/streams/file_stream.h"
#include "applications/core/streams/testing/byte_stream.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace vm {
namespace {

Holder<IStream> textStream(const std::string& text)
{
    return testing::pagedStreamOver(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// Takes the length from a seek to the end and then reads everything from the start. The stream is
// left at its end, so a caller that wants to parse it afterwards has to seek back.
std::string streamText(IStream* stream)
{
    std::uint64_t size = 0;
    stream->Seek(0, STREAM_SEEK_END, &size);
    stream->Seek(0, STREAM_SEEK_SET, nullptr);
    std::string text(size, '\0');
    std::uint32_t read = 0;
    stream->Read(text.data(), static_cast<std::uint32_t>(size), &read);
    return text;
}

std::string header(std::uint32_t magic, std::uint32_t version)
{
    return "<ModelExport><Header magic=\"" + std::to_string(magic) + "\" version=\"" + std::to_string(version) +
           "\"/></ModelExport>";
}

// The header comes after the fields on purpose: a reader that accepts this text cannot rely on the
// header being the first child.
std::string withFields(const std::string& fields)
{
    return "<ModelExport>" + fields + "<Header magic=\"5786949\" version=\"1\"/></ModelExport>";
}

TEST(ModelExportSettings, HeaderAloneGivesTheDefaultsAndScalesCountAsOne)
{
    XmlModelExportParams read;
    // The fill pattern exposes anything the reader leaves unset: such a byte would still be 0x5A
    // and the comparison with the defaults would fail.
    std::memset(&read, 0x5A, sizeof read);
    auto stream = textStream(header(kModelExportMagic, 1));
    ASSERT_EQ(readModelExportParams(stream.get(), u"obj 001 OBJ", &read, nullptr), S_OK);
    XmlModelExportParams defaults;
    setModelExportDefaults(&defaults, u"obj 001 OBJ");
    EXPECT_EQ(std::memcmp(&read, &defaults, sizeof read), 0);
    EXPECT_EQ(read.reservedFlag, 1);
    EXPECT_EQ(read.exportTexturing, 1);
    EXPECT_EQ(read.constantColor, 0xFFFFFFFFu);
    EXPECT_STREQ(read.numberFormat, "%.16e");
    EXPECT_EQ(std::u16string(read.textureFormat), u"png");
    // Not named in the file: stored as 0, applied as 1 (an export onto one
    // point otherwise).
    double scale[3];
    effectiveExportScale(read, scale);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(read.scale[k], 0.0);
        EXPECT_EQ(scale[k], 1.0);
    }
    // The replacement works per axis: a stored (0, 2.5, 0) is applied as (1, 2.5, 1).
    read.scale[1] = 2.5;
    effectiveExportScale(read, scale);
    EXPECT_EQ(scale[0], 1.0);
    EXPECT_EQ(scale[1], 2.5);
}

TEST(ModelExportSettings, WrongOrMissingHeaderIsRefused)
{
    // In order: a wrong version, a wrong magic, both zero, broken XML and no header at all. The
    // cut after 40 characters falls inside the closing tag of exportBinary, so the fourth text is
    // not well formed.
    const std::string cases[] = {
        header(kModelExportMagic, 2),
        header(0x00584D4F, 1),
        header(0, 0),
        withFields("<exportBinary>1</exportBinary>").substr(0, 40) + "</ModelExport>",
        "<ModelExport><exportBinary>1</exportBinary></ModelExport>",
    };
    for (const std::string& text : cases) {
        XmlModelExportParams read;
        setModelExportDefaults(&read, nullptr);
        // A marker that none of the texts contains. If the reader filled the record before it had
        // accepted the header, the 7 would be lost.
        read.binaryFormat = 7;
        auto stream = textStream(text);
        const HRESULT hr = readModelExportParams(stream.get(), nullptr, &read, nullptr);
        EXPECT_TRUE(FAILED(hr)) << text;
        EXPECT_EQ(read.binaryFormat, 7) << "a refused file leaves the record alone: " << text;
    }
}

// Gives many fields a value other than the default, since a field that is dropped on the way would
// otherwise come back right by accident.
TEST(ModelExportSettings, EveryFieldSurvivesWritingAndReading)
{
    XmlModelExportParams written;
    setModelExportDefaults(&written, u"ply 002 PLY binary");
    written.binaryFormat = 1;
    written.writeInfoFile = 1;
    written.reservedFlag = 0;
    written.colorMode = 2;
    written.exportNormals = 1;
    written.exportTriangles = 0;
    written.exportTexturing = 0;
    written.constantColor = 0xFF112233u;
    written.textureTileType = 2;
    written.textureAlpha = 1;
    written.textureOneFile = 1;
    written.oneFileMaxResolution = 4096;
    written.oneFilePowerOfTwo = 0;
    written.coordinateKind = 2;
    // These values need many digits or a wide exponent. Written with six significant digits, the
    // first would come back as 123457 and the comparison would fail.
    const double anchor[3] = {123456.789012345, -0.000123456789012345, 1e15};
    const double scale[3] = {0.25, 3.14159265358979, 1e-7};
    for (int k = 0; k < 3; ++k) {
        written.move[k] = anchor[k];
        written.scale[k] = scale[k];
    }
    // Four 16-bit units make 8 bytes, so the terminator is copied along with the three letters.
    std::memcpy(written.textureFormat, u"jpg", 8);
    written.exportByParts = 1;
    written.randomPartColor = 1;
    written.exportCameras = 1;
    written.camerasAsModelPart = 1;
    // The records are compared as raw bytes, so what lies behind the terminator counts too and is
    // set to zero first.
    std::memset(written.numberFormat, 0, 16);
    std::strcpy(written.numberFormat, "%.10f");

    Holder<IStream> stream;
    ASSERT_EQ(createPagedMemoryStream(stream.put()), S_OK);
    ASSERT_EQ(writeModelExportParams(written, stream.get()), S_OK);
    const std::string text = streamText(stream.get());
    // The element names are checked in the text itself, because a round trip alone would still
    // pass if writer and reader changed a name together.
    for (const char* name :
         {"exportBinary", "exportInfoFile", "exportVertices", "exportVertexColors", "exportVertexNormals", "meshColor",
          "tileType", "oneTextureUsePow2TexSide", "settingsAnchor", "settingsScalez", "formatAndVersionUID",
          "exportCamerasAsModelPart", "numberAsciiFormatting", "5786949"})
        EXPECT_NE(text.find(name), std::string::npos) << name;
    // streamText has left the position at the end of the stream.
    stream->Seek(0, STREAM_SEEK_SET, nullptr);
    XmlModelExportParams read;
    // No format identifier is passed here, so the one set on the written record has to come back
    // from the file.
    ASSERT_EQ(readModelExportParams(stream.get(), nullptr, &read, nullptr), S_OK);
    EXPECT_EQ(std::memcmp(&read, &written, sizeof read), 0) << text;
}

// Formats are matched as a whole against a fixed list and are not parsed. That is why %.16e%s is
// refused although it begins with an accepted format, and %999999999f although it is a valid
// printf conversion.
TEST(ModelExportSettings, OnlyTheFiveNumberFormatsPass)
{
    struct Case {
        const char* format;
        bool kept;
    };
    // For printf, %s and %n expect pointers, %d expects an int, and a doubled format expects two
    // numbers, so none of these fits a single double.
    const Case cases[] = {
        {"%.16e", true}, {"%.20g", true},    {"%.6f", true},         {"%.10f", true},
        {"%f", true},    {"%s%n%s", false},  {"%d", false},          {"%.6f%.6f", false},
        {"", false},     {"%.16e%s", false}, {"%999999999f", false},
    };
    for (const Case& c : cases) {
        auto stream = textStream(
            withFields(std::string("<numberAsciiFormatting>") + c.format + "</numberAsciiFormatting>"));
        XmlModelExportParams read;
        bool replaced = false;
        // A refused format does not fail the read: the record gets %.16e instead and the flag
        // reports the change.
        ASSERT_EQ(readModelExportParams(stream.get(), nullptr, &read, &replaced), S_OK) << c.format;
        EXPECT_EQ(replaced, !c.kept) << c.format;
        EXPECT_STREQ(read.numberFormat, c.kept ? c.format : "%.16e") << c.format;
    }
    XmlModelExportParams full;
    setModelExportDefaults(&full, nullptr);
    // With every byte filled, the check has to stop at the end of the array by itself. Afterwards
    // the field holds a terminated string again.
    std::memset(full.numberFormat, 'f', sizeof full.numberFormat); // no terminator
    EXPECT_TRUE(sanitiseNumberFormat(&full));
    EXPECT_STREQ(full.numberFormat, "%.16e");
}

TEST(ModelExportSettings, TheReplacedFormatWarningIsAStringNamingTheAcceptedFormats)
{
    const char16_t* text = findStringResource(kNumberFormatReplacedString);
    // Has to stop the test, because building a string from a null pointer is undefined.
    ASSERT_NE(nullptr, text);
    const std::u16string warning(text);
    // The quotes are part of the search, so each format has to appear in the message complete and
    // on its own.
    for (const char16_t* format : {u"\"%.16e\"", u"\"%.20g\"", u"\"%.6f\"", u"\"%.10f\"", u"\"%f\""})
        EXPECT_NE(std::u16string::npos, warning.find(format));
}

// Gives each test an empty folder, named after the process and the test, so that tests running at
// the same time do not see each other's files.
class SidecarFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder_ = std::filesystem::temp_directory_path() /
                  ("vm_sidecar_" + std::to_string(::getpid()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that ended before TearDown may have left files under the same name, and they could
        // be taken for this test's output.
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }
    std::u16string path(const char* name) const { return utf8ToUtf16((folder_ / name).string()); }
    // Reads in binary so that the bytes are compared as they are on disk. A file that does not
    // exist gives an empty string, not an error.
    std::string read(const char* name) const
    {
        std::ifstream in(folder_ / name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::filesystem::path folder_;
};

TEST_F(SidecarFiles, SettingsFileReadsThroughTheObject)
{
    {
        // The inner block closes the file, which flushes it, before it is opened for reading.
        std::ofstream out(folder_ / "ms.xml", std::ios::binary);
        out << withFields("<exportVertexNormals>1</exportVertexNormals>"
                          "<numberAsciiFormatting>%s%n%s</numberAsciiFormatting>");
    }
    Holder<IModelExportSettings> settings;
    ASSERT_EQ(readModelExportSettingsFile(path("ms.xml").c_str(), settings.put()), S_OK);
    EXPECT_EQ(settings->getParams()->exportNormals, 1);
    EXPECT_TRUE(settings->numberFormatReplaced());
    EXPECT_STREQ(settings->getParams()->numberFormat, "%.16e");
    // The file names no version, so this value can only come from defaults.
    EXPECT_NE(settings->getParams()->versionId[0], 0) << "the provider's default version";
    Holder<IModelExportSettings> missing;
    EXPECT_TRUE(FAILED(readModelExportSettingsFile(path("none.xml").c_str(), missing.put())));
    // The holder stays empty after a failure, which is why it can be used again for the next call.
    EXPECT_EQ(missing.get(), nullptr);
    {
        std::ofstream out(folder_ / "v2.xml", std::ios::binary);
        out << header(kModelExportMagic, 2);
    }
    EXPECT_EQ(readModelExportSettingsFile(path("v2.xml").c_str(), missing.put()), E_INVALIDARG);
}

// A frame with fixed answers, so that what the sidecar stores can be compared with known values.
class MatrixFrame final : public ModelExportFrame {
public:
    const char16_t* definition() override { return u"local:1 - Euclidean"; }
    const char16_t* definitionName() override { return u"Local"; }
    std::uint32_t kind() override { return 3; }
    void matrix(double out[16]) override
    {
        // Element 0 is 2, elements 5, 10 and 15 are 1, element 3 is 10.5 and the rest are 0. As
        // element 12 differs from element 3, a transposed matrix would be noticed.
        for (int i = 0; i < 16; ++i)
            out[i] = i == 0 ? 2.0 : (i % 5 == 0 ? 1.0 : (i == 3 ? 10.5 : 0.0));
    }
    // Reports success without touching the output; the tests that use this frame look only at its
    // description and its matrix.
    HRESULT transformPoints(const double*, std::uint32_t, const ModelExportPoint*, double*) override { return S_OK; }
};

TEST_F(SidecarFiles, HoldsThreeTreesAndReadsBack)
{
    XmlModelExportParams params;
    setModelExportDefaults(&params, u"obj 001 OBJ");
    params.writeInfoFile = 1;
    MatrixFrame frame;
    const std::u16string model = path("a.obj");
    ASSERT_EQ(writeModelSidecar(model.c_str(), frame, params,
                                [](IStream* s) {
                                    const char tree[] = "<CalibrationExportSettings><Header magic=\"1\"/>"
                                                        "</CalibrationExportSettings>\n";
                                    // sizeof counts the terminating zero, which must not end up in
                                    // the XML text.
                                    return s->Write(tree, sizeof tree - 1, nullptr);
                                }),
              S_OK);
    // No temporary file may remain beside the sidecar once the write has succeeded.
    EXPECT_FALSE(std::filesystem::exists(folder_ / "a.obj.vmInfo.new"));
    const std::string text = read("a.obj.vmInfo");
    // The search for <Model also matches <ModelExport. If the first tree were missing, both
    // positions would be equal and the order check below would fail.
    const auto model0 = text.find("<Model"), export0 = text.find("<ModelExport"),
               images0 = text.find("<CalibrationExportSettings");
    ASSERT_NE(model0, std::string::npos);
    ASSERT_NE(export0, std::string::npos);
    ASSERT_NE(images0, std::string::npos);
    EXPECT_LT(model0, export0);
    EXPECT_LT(export0, images0);
    EXPECT_NE(text.find("5786959"), std::string::npos);

    Holder<IStream> stream;
    // The file has three root elements one after the other, so each reader has to pick out its own
    // tree.
    ASSERT_EQ(openFileStream(utf8ToUtf16((folder_ / "a.obj.vmInfo").string()).c_str(), 0, stream.put()), S_OK);
    ModelBlockValues block;
    ASSERT_EQ(readModelBlock(stream.get(), &block), S_OK);
    EXPECT_EQ(block.coordinateSystem, u"local:1 - Euclidean");
    EXPECT_EQ(block.coordinateSystemName, u"Local");
    EXPECT_EQ(block.kind, 3u);
    double expected[16];
    frame.matrix(expected);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(block.transformToModel[i], expected[i]) << i;
    // The settings reader starts from the top again, since the model block was read from the same
    // stream.
    stream->Seek(0, STREAM_SEEK_SET, nullptr);
    XmlModelExportParams back;
    ASSERT_EQ(readModelExportParams(stream.get(), u"obj 001 OBJ", &back, nullptr), S_OK);
    EXPECT_EQ(std::memcmp(&back, &params, sizeof back), 0);
}

// Passes the library's own writer as the callback in place of a lambda, so the third tree has its
// real content.
TEST_F(SidecarFiles, DefaultImageSettingsAreTheThirdTree)
{
    XmlModelExportParams params;
    setModelExportDefaults(&params, nullptr);
    MatrixFrame frame;
    const std::u16string model = path("d.obj");
    ASSERT_EQ(writeModelSidecar(model.c_str(), frame, params, writeDefaultCameraImageSettings), S_OK);
    const std::string text = read("d.obj.vmInfo");
    const auto images = text.find("<CalibrationExportSettings");
    ASSERT_NE(images, std::string::npos);
    EXPECT_LT(text.find("<ModelExport"), images);
    // The search starts at the third tree, so a match in one of the first two does not count.
    for (const char* value : {"{1B7CFAF4-713F-473C-BBCD-6137425FAEAF}", "{6FDDC324-4E03-4BFE-B185-3D77768DC90F}",
                              "undistortImagesExtension=\"png\"", "exportDisabled=\"0\""})
        EXPECT_NE(text.find(value, images), std::string::npos) << value << "\n" << text.substr(images);
}

TEST_F(SidecarFiles, FailedWriteLeavesTheEarlierSidecarWhole)
{
    {
        std::ofstream earlier(folder_ / "b.obj.vmInfo", std::ios::binary);
        earlier << "earlier sidecar";
    }
    XmlModelExportParams params;
    setModelExportDefaults(&params, nullptr);
    MatrixFrame frame;
    const std::u16string model = path("b.obj");
    // The callback fails while the sidecar is being written, and its error code has to reach the
    // caller unchanged.
    EXPECT_EQ(writeModelSidecar(model.c_str(), frame, params, [](IStream*) { return E_FAIL; }), E_FAIL);
    // The earlier content has to survive in full: the new sidecar may take over the name only once
    // it is complete.
    EXPECT_EQ(read("b.obj.vmInfo"), "earlier sidecar");
    EXPECT_FALSE(std::filesystem::exists(folder_ / "b.obj.vmInfo.new"));
}

// Stands in for the real conversion: it records the points it is given, adds 100 to the
// coordinates and returns whatever result the test has set.
class ScriptedPlacement final : public ImportPlacement {
public:
    bool geographic = false;
    HRESULT result = S_OK;
    // The default is the largest 64-bit value, so there is no limit. With 1 and two points, only
    // the first is moved before the result is returned.
    std::uint64_t convertUpTo = ~0ull; // points changed before `result`
    std::vector<double> seen;
    bool sourceIsGeographic(const ModelBlockValues&) override { return geographic; }
    HRESULT convert(const ModelBlockValues&, std::uint64_t count, double* points) override
    {
        // Copied before the loop changes the points, so it shows what the caller handed over.
        seen.assign(points, points + 3 * count);
        for (std::uint64_t i = 0; i < count && i < convertUpTo; ++i)
            for (int k = 0; k < 3; ++k)
                points[3 * i + k] += 100.0;
        return result;
    }
};

// A conversion counts in full or not at all: unless the outcome is Converted, the output holds the
// points as they were given.
TEST_F(SidecarFiles, ImportPlacementKeepsEveryPointOnFailure)
{
    const double points[6] = {1, 2, 3, 4, 5, 6};
    struct Case {
        const char* name;
        const char* sidecar; // null: none
        bool fallback;
        HRESULT convert;
        std::uint64_t convertUpTo;
        PlacementOutcome outcome;
        double shift;
    };
    // The table keeps pointers into this string, so it has to outlive the cases.
    const std::string good = "<Model><Header magic=\"5786959\" version=\"1\"/></Model>";
    const Case cases[] = {
        {"converted", good.c_str(), false, S_OK, ~0ull, PlacementOutcome::Converted, 100.0},
        {"half converted then failed", good.c_str(), false, E_FAIL, 1, PlacementOutcome::Failed, 0.0},
        {"other magic", "<Model><Header magic=\"1\" version=\"1\"/></Model>", false, S_OK, ~0ull,
         PlacementOutcome::Failed, 0.0},
        {"broken xml", "<Model><Header magic=", false, S_OK, ~0ull, PlacementOutcome::Failed, 0.0},
        {"no sidecar, current settings", nullptr, true, S_OK, ~0ull, PlacementOutcome::Converted, 100.0},
        {"no sidecar, nothing given", nullptr, false, S_OK, ~0ull, PlacementOutcome::NoSidecar, 0.0},
    };
    for (const Case& c : cases) {
        // The position in the table gives each case its own file name, m0.obj to m5.obj, so the
        // cases without a sidecar cannot pick up one from an earlier case.
        const std::string name = std::string("m") + std::to_string(&c - cases) + ".obj";
        if (c.sidecar) {
            std::ofstream out(folder_ / (name + ".vmInfo"), std::ios::binary);
            out << c.sidecar;
        }
        ScriptedPlacement placement;
        placement.result = c.convert;
        placement.convertUpTo = c.convertUpTo;
        const ModelBlockValues current;
        ModelExportPoint out[2] = {};
        PlacementOutcome outcome{};
        // The call returns S_OK even when the placement fails; only the outcome tells the cases
        // apart.
        ASSERT_EQ(convertImportedVertices(path(name.c_str()).c_str(), c.fallback ? &current : nullptr, &placement, 2,
                                          points, out, &outcome),
                  S_OK)
            << c.name;
        EXPECT_EQ(outcome, c.outcome) << c.name;
        // In the half-converted case the placement has already turned the first x from 1 into 101,
        // yet the output must be 1. When converted, the second z is 6 + 100 = 106.
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(out[i].x, float(points[3 * i] + c.shift)) << c.name;
            EXPECT_EQ(out[i].z, float(points[3 * i + 2] + c.shift)) << c.name;
            EXPECT_EQ(out[i].w, 1.0f) << c.name;
        }
    }
}

// A geographic source has angles in x and y and a height in z, so only the first two are turned
// from degrees into radians.
TEST_F(SidecarFiles, GeographicSourceTakesRadiansOnXAndYOnly)
{
    const std::string good = "<Model><Header magic=\"5786959\" version=\"1\"/></Model>";
    {
        std::ofstream out(folder_ / "g.obj.vmInfo", std::ios::binary);
        out << good;
    }
    ScriptedPlacement placement;
    placement.geographic = true;
    const double points[3] = {180.0, 90.0, 7.0};
    ModelExportPoint out[1];
    PlacementOutcome outcome{};
    ASSERT_EQ(convertImportedVertices(path("g.obj").c_str(), nullptr, &placement, 1, points, out, &outcome), S_OK);
    // The three values are one point; the size is checked first because the lines below index into
    // the vector.
    ASSERT_EQ(placement.seen.size(), 3u);
    // 180 degrees is pi and 90 degrees is half of it, while the height of 7 arrives unchanged.
    EXPECT_DOUBLE_EQ(placement.seen[0], 3.141592653589793);
    EXPECT_DOUBLE_EQ(placement.seen[1], 1.5707963267948966);
    EXPECT_EQ(placement.seen[2], 7.0);
    EXPECT_EQ(points[0], 180.0) << "the caller's points are not changed";
}

} // namespace
} // namespace vm
