/*
 * Builds small E57 files in memory from XML text, opens them and checks what the document layer
 * reads and what it refuses. An XML string goes through a test file, which turns it into file
 * bytes, to an opened file whose document is null when the XML is not accepted. The document then
 * hands out scans and images by index, with null for an entry that is absent or lacks something
 * required. Each case builds its own file, so the tests share no state.
 */
#include "libraries/laserscan/e57_document.h"

#include "libraries/laserscan/scan_records.h"
#include "libraries/laserscan/testing/e57_open_bytes.h"
#include "libraries/laserscan/testing/e57_scan_xml.h"
#include "libraries/laserscan/testing/e57_test_file.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vm::laserscan {
namespace {

using namespace testing;

// The test file object is needed only until finish has produced the bytes. The result is returned
// even when the XML is refused, so callers check document before they use it.
std::unique_ptr<OpenedE57> openXml(const std::string& xml)
{
    E57TestFile f;
    return std::make_unique<OpenedE57>(f.finish(xml));
}

TEST(E57DocumentTest, SummaryCountsScansAndImages)
{
    auto one = openXml(e57Xml(scanXml("s0", "")));
    ASSERT_TRUE(one->document);
    EXPECT_EQ(*one->document->summary().formatName, u"ASTM E57 3D Imaging Data File");
    EXPECT_EQ(*one->document->summary().guid, u"{file-guid}");
    EXPECT_EQ(one->document->summary().scanCount, 1u);
    EXPECT_EQ(one->document->summary().imageCount, 0u);
    ASSERT_TRUE(one->document->scan(0));
    EXPECT_EQ(*one->document->scan(0)->guid, u"s0");
    EXPECT_FALSE(one->document->scan(1));

    auto three = openXml(e57Xml(scanXml("a", "") + scanXml("b", "") + scanXml("c", "")));
    ASSERT_TRUE(three->document);
    EXPECT_EQ(three->document->summary().scanCount, 3u);
    EXPECT_EQ(*three->document->scan(2)->guid, u"c");

    auto none = openXml("<e57Root><formatName>f</formatName><guid>g</guid></e57Root>");
    ASSERT_TRUE(none->document);
    EXPECT_EQ(none->document->summary().scanCount, 0u);
    EXPECT_FALSE(none->document->scan(0));

    // Three texts are refused as a whole: a root without formatName, a root with another name, and
    // a root that is never closed.
    EXPECT_FALSE(openXml("<e57Root><guid>g</guid></e57Root>")->document);
    EXPECT_FALSE(openXml("<other/>")->document);
    EXPECT_FALSE(openXml("<e57Root>")->document);
}

TEST(E57DocumentTest, XmlLengthBeyondTheFileIsRefused)
{
    E57TestFile f;
    auto bytes = f.finish(e57Xml(""));
    // Byte 32 of the E57 header holds the XML length. 1 << 40 is far more than this file holds, so
    // a reader that took it at face value would ask for bytes that do not exist.
    E57TestFile::put64(bytes, 32, std::uint64_t(1) << 40);
    // The header sits in the first page: its checksum must follow.
    const std::uint32_t crc = crc32c(bytes.data(), 1020);
    // The checksum is stored most significant byte first: i = 0 shifts by 24 and i = 3 by 0. It
    // covers the 1020 data bytes of the page and fills the four after them.
    for (int i = 0; i < 4; ++i)
        bytes[1020 + i] = static_cast<std::uint8_t>(crc >> (24 - 8 * i));
    OpenedE57 opened(bytes);
    ASSERT_TRUE(opened.file);
    EXPECT_FALSE(opened.document);
}

TEST(E57DocumentTest, LeavesAndDescriptionsAreRead)
{
    // The leaves cover Integer, Float and ScaledInteger, with and without a precision, and one
    // type attribute in single quotes. The bytes C3 A9 in the name are UTF-8 for U+00E9.
    const std::string body =
        "<name type=\"String\"><![CDATA[Scan \xC3\xA9]]></name>"
        "<cartesianBounds type=\"Structure\">"
        "<xMinimum type=\"ScaledInteger\" minimum=\"0\" maximum=\"1000\" scale=\"0.01\" offset=\"5\">100</xMinimum>"
        "<xMaximum type=\"Float\" precision=\"single\">2.5</xMaximum>"
        "<yMinimum type='Float'>-1.5</yMinimum><yMaximum type=\"Float\" precision=\"double\">3</yMaximum>"
        "<zMinimum type=\"Integer\">-4</zMinimum><zMaximum type=\"Float\">4</zMaximum></cartesianBounds>"
        "<indexBounds type=\"Structure\"><rowMinimum type=\"Integer\">0</rowMinimum>"
        "<rowMaximum type=\"Integer\">299</rowMaximum><columnMinimum type=\"Integer\">0</columnMinimum>"
        "<columnMaximum type=\"Integer\">199</columnMaximum><returnMinimum type=\"Integer\">0</returnMinimum>"
        "<returnMaximum type=\"Integer\">0</returnMaximum></indexBounds>"
        "<intensityLimits type=\"Structure\"><intensityMinimum type=\"Float\" precision=\"single\">0"
        "</intensityMinimum><intensityMaximum type=\"Float\" precision=\"single\">4095</intensityMaximum>"
        "</intensityLimits>"
        "<colorLimits type=\"Structure\"><colorRedMinimum type=\"Integer\">0</colorRedMinimum>"
        "<colorRedMaximum type=\"Integer\">65535</colorRedMaximum><colorGreenMinimum type=\"Integer\">0"
        "</colorGreenMinimum><colorGreenMaximum type=\"Integer\">65535</colorGreenMaximum>"
        "<colorBlueMinimum type=\"Integer\">0</colorBlueMinimum><colorBlueMaximum type=\"Integer\">65535"
        "</colorBlueMaximum></colorLimits>"
        "<pose type=\"Structure\"><rotation type=\"Structure\"><w type=\"Float\">0.9659258262890683</w>"
        "<x type=\"Float\">0</x><y type=\"Float\">0</y><z type=\"Float\">0.25881904510252074</z></rotation>"
        "<translation type=\"Structure\"><x type=\"Float\">1.5</x><y type=\"Float\">-2</y>"
        "<z type=\"Float\">0.25</z></translation></pose>";
    auto opened = openXml(e57Xml(scanXml("g", body)));
    ASSERT_TRUE(opened->document);
    auto scan = opened->document->scan(0);
    ASSERT_TRUE(scan);
    EXPECT_EQ(*scan->name, u"Scan \u00e9");
    ASSERT_TRUE(scan->cartesianBounds);
    // A ScaledInteger is its raw value times scale plus offset: 100 * 0.01 + 5 = 6. The xMaximum
    // of 2.5 lies below that, and the bounds are kept all the same.
    EXPECT_DOUBLE_EQ(scan->cartesianBounds->xMinimum, 6.0);
    EXPECT_DOUBLE_EQ(scan->cartesianBounds->xMaximum, 2.5);
    EXPECT_DOUBLE_EQ(scan->cartesianBounds->yMinimum, -1.5);
    EXPECT_DOUBLE_EQ(scan->cartesianBounds->yMaximum, 3);
    EXPECT_DOUBLE_EQ(scan->cartesianBounds->zMinimum, -4);
    ASSERT_TRUE(scan->indexBounds);
    EXPECT_EQ(scan->indexBounds->columnMaximum, 199);
    ASSERT_TRUE(scan->intensityLimits);
    EXPECT_DOUBLE_EQ(scan->intensityLimits->intensityMaximum, 4095);
    ASSERT_TRUE(scan->colorLimits);
    EXPECT_DOUBLE_EQ(scan->colorLimits->colorBlueMaximum, 65535); // not narrowed to a byte
    ASSERT_TRUE(scan->pose);

    ScanDescription d;
    EXPECT_TRUE(setScanPoseFromE57(d, scan->pose.get()));
    // The quaternion parts w = 0.9659 and z = 0.2588 are the cosine and sine of 15 degrees, half
    // the angle, so the pose turns by 30 degrees about the z axis. The first column is then about
    // (0.866, 0.5, 0).
    const float c = std::cos(30 * 3.14159265358979 / 180), s = std::sin(30 * 3.14159265358979 / 180);
    const float expected[9] = {c, s, 0, -s, c, 0, 0, 0, 1}; // column by column
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(d.rotation[i], expected[i], 1e-6) << i;
    EXPECT_EQ(d.translation[0], 1.5);
    EXPECT_EQ(d.translation[1], -2);
    // Without a pose the call returns false but still writes to d: the rotation left by the first
    // call has to give way to the identity.
    EXPECT_FALSE(setScanPoseFromE57(d, nullptr));
    const float identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(d.rotation[i], identity[i]);
    EXPECT_EQ(d.translation[0], 0);
}

TEST(E57DocumentTest, FailingNumbersDropTheirDescriptionOnly)
{
    struct Case {
        // Takes the place of the xMinimum element. The other five limits stay valid, so the
        // outcome depends on this leaf alone.
        std::string leaf;
        bool boundsKept;
    };
    // An unknown precision or type, a missing type, a missing or non-numeric scale, and text that
    // is no number each cost the bounds. The last two rows keep them: character reference 46 is a
    // dot, which makes the text -1.5e0, and an empty Float is accepted.
    const Case cases[] = {
        {"<xMinimum type=\"Float\" precision=\"half\">1</xMinimum>", false},
        {"<xMinimum type=\"ScaledInteger\" minimum=\"0\" maximum=\"9\">1</xMinimum>", false}, // no scale
        {"<xMinimum type=\"ScaledInteger\" minimum=\"0\" maximum=\"9\" scale=\"x\">1</xMinimum>", false},
        {"<xMinimum type=\"Float\">one</xMinimum>", false},
        {"<xMinimum type=\"Blob\">1</xMinimum>", false},
        {"<xMinimum>1</xMinimum>", false},
        {"<xMinimum type=\"Float\">-1&#46;5e0</xMinimum>", true},
        {"<xMinimum type=\"Float\"></xMinimum>", true},
    };
    for (const auto& c : cases) {
        const std::string bounds = "<cartesianBounds>" + c.leaf +
                                   "<yMinimum type=\"Float\">0</yMinimum><zMinimum type=\"Float\">0</zMinimum>"
                                   "<xMaximum type=\"Float\">0</xMaximum><yMaximum type=\"Float\">0</yMaximum>"
                                   "<zMaximum type=\"Float\">0</zMaximum></cartesianBounds>";
        auto opened = openXml(e57Xml(scanXml("g", bounds)));
        ASSERT_TRUE(opened->document) << c.leaf;
        auto scan = opened->document->scan(0);
        ASSERT_TRUE(scan) << c.leaf;
        EXPECT_EQ(scan->cartesianBounds != nullptr, c.boundsKept) << c.leaf;
    }
}

TEST(E57DocumentTest, ScanAndImageRequirements)
{
    // A refused entry keeps its index: scan 0 fails, yet h is still found at index 1. Empty CDATA
    // counts as a text of length zero, while an element with no content has no text at all.
    auto emptyName = openXml(e57Xml(scanXml("g", "<name type=\"String\"></name>") +
                                    scanXml("h", "<name type=\"String\"><![CDATA[]]></name>") +
                                    "<vectorChild><name>x</name></vectorChild>"));
    ASSERT_TRUE(emptyName->document);
    EXPECT_FALSE(emptyName->document->scan(0)); // a name without text refuses the scan
    ASSERT_TRUE(emptyName->document->scan(1));
    EXPECT_EQ(*emptyName->document->scan(1)->name, u"");
    EXPECT_FALSE(emptyName->document->scan(2)); // no guid

    const std::string image =
        "<vectorChild><guid>i</guid><associatedData3DGuid>g</associatedData3DGuid>"
        "<visualReferenceRepresentation><imageWidth type=\"Integer\">640</imageWidth>"
        "<imageHeight type=\"Integer\">480</imageHeight>"
        "<jpegImage type=\"Blob\" fileOffset=\"2048\" length=\"100\"/></visualReferenceRepresentation>"
        "</vectorChild>"
        "<vectorChild><guid>j</guid><associatedData3DGuid>g</associatedData3DGuid>"
        "<visualReferenceRepresentation><imageWidth type=\"Integer\">640</imageWidth>"
        "</visualReferenceRepresentation></vectorChild>";
    auto images = openXml(e57Xml("", image));
    ASSERT_TRUE(images->document);
    // The count is 2 although image(1), which has no imageHeight and no jpegImage, is refused
    // below. Code that loops up to the count must therefore handle null results.
    EXPECT_EQ(images->document->summary().imageCount, 2u);
    auto first = images->document->image(0);
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->visualReferenceRepresentation);
    EXPECT_EQ(first->visualReferenceRepresentation->imageWidth, 640);
    EXPECT_EQ(first->visualReferenceRepresentation->jpegImage.length, 100u);
    EXPECT_FALSE(first->sphericalRepresentation);
    EXPECT_FALSE(images->document->image(1));
}

} // namespace
} // namespace vm::laserscan
