/*
 * Tests for XmlTextWriter, which writes elements to a stream as they are opened and closed and
 * takes their fields from a struct through a descriptor table. Each test writes to a memory stream
 * and compares everything in it with the expected text, so a refused call that still wrote
 * something would show up.
 */
#include "applications/core/xml/xml_text_writer.h"

#include "applications/core/xml/tests/xml_test_streams.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace vm {
namespace {

using testing::newOutputStream;
using testing::streamText;

// Sample record: an array field and a string field, so that both a joined list and escaped text
// appear in the output.
struct Placemark {
    double coordinates[3];
    StringHolder name;
};
// The writer finds the values by these offsets. The count of 3 makes coordinates one value with
// its numbers joined by commas.
const FieldDescriptor kPlacemarkFields[] = {
    {"coordinates", FieldDouble, 3, offsetof(Placemark, coordinates)},
    {"name", FieldString, 1, offsetof(Placemark, name)},
};

TEST(XmlTextWriter, WritesNestedElementsWithFieldsAndEscapes)
{
    Holder<IStream> out = newOutputStream();
    XmlTextWriter writer;
    ASSERT_EQ(writer.setXmlWriterStream(out.get()), S_OK);
    ASSERT_EQ(writer.writeXmlDeclaration(), S_OK);
    ASSERT_EQ(writer.openXmlElement(u"kml", nullptr, 0, nullptr, false, 0), S_OK);
    Placemark p{{1.5, -2, 0.1}, {}};
    ASSERT_EQ(setString(p.name, u"R&D <\u65e5>"), S_OK);
    // With true the element is closed again within the call, so it does not count as open. Mode 0
    // writes the fields as child elements.
    ASSERT_EQ(writer.openXmlElement(u"Placemark", &p, 2, kPlacemarkFields, true, 0), S_OK);
    // Mode 1 writes the same fields as attributes, and with false the element stays open for the
    // note that follows.
    ASSERT_EQ(writer.openXmlElement(u"Point", &p, 2, kPlacemarkFields, false, 1), S_OK);
    ASSERT_EQ(writer.writeXmlElementLine("note", u"say \"hi\""), S_OK);
    // Point is the innermost open element, so closing kml is refused. The count stays at 2, for
    // kml and Point.
    EXPECT_EQ(writer.closeXmlElement(u"kml"), E_FAIL);
    EXPECT_EQ(writer.openElementCount(), 2u);
    ASSERT_EQ(writer.closeXmlElement(u"Point"), S_OK);
    ASSERT_EQ(writer.openXmlElement(u"Empty", nullptr, 0, nullptr, false, 0), S_OK);
    // Empty was left open on purpose: this has to close it first and then kml.
    ASSERT_EQ(writer.closeAllXmlElements(), S_OK);
    EXPECT_EQ(writer.openElementCount(), 0u);
    EXPECT_EQ(writer.closeXmlElement(u"kml"), E_FAIL);
    // This writer ends lines with "\n" and indents by four spaces, unlike XmlDocument with "\r\n"
    // and two.
    EXPECT_EQ(streamText(out.get()), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                                     "<kml>\n"
                                     "    <Placemark>\n"
                                     "        <coordinates>1.5,-2,0.1</coordinates>\n"
                                     "        <name>R&amp;D &lt;\xE6\x97\xA5&gt;</name>\n"
                                     "    </Placemark>\n"
                                     "    <Point coordinates=\"1.5,-2,0.1\" name=\"R&amp;D &lt;\xE6\x97\xA5&gt;\">\n"
                                     "        <note>say &quot;hi&quot;</note>\n"
                                     "    </Point>\n"
                                     "    <Empty>\n"
                                     "    </Empty>\n"
                                     "</kml>\n");
}

TEST(XmlTextWriter, UnknownModeIsRefusedAfterTheStartTag)
{
    Holder<IStream> out = newOutputStream();
    XmlTextWriter writer;
    ASSERT_EQ(writer.setXmlWriterStream(out.get()), S_OK);
    Placemark p{};
    // The mode is looked at after the start of the tag has gone out, so "<a" is in the stream and
    // the element counts as open although the call fails.
    EXPECT_EQ(writer.openXmlElement(u"a", &p, 1, kPlacemarkFields, false, 2), E_UNEXPECTED);
    EXPECT_EQ(writer.openElementCount(), 1u);
    EXPECT_EQ(writer.writeKeyedValues(&p, 1, kPlacemarkFields, 5), E_UNEXPECTED);
    EXPECT_EQ(streamText(out.get()), "<a");
}

} // namespace
} // namespace vm
