/*
 * Pins down what a loaded sensor database answers and which texts the loader refuses. Most tests
 * send one sample text, kDatabase, through a memory stream into the loader and query the resulting
 * object; others feed in short fragments or cut copies to provoke failures. The expected numbers
 * depend on the entries of kDatabase, their order and their focal lengths, so a change to that
 * text must be carried into the lens table. The tests share nothing but that constant text.
 */
#include "applications/imaging/sensors/sensor_database.h"

#include "applications/core/streams/memory_stream.h"
#include "applications/imaging/sensors/stream_checksum.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using vm::Holder;
using vm::ISensorDatabase;

// The stream lives only for this call, while callers go on using the database, so the loader has
// to take what it needs before it returns.
HRESULT load(const std::string& text, Holder<ISensorDatabase>& database)
{
    vm::ReadOnlyMemoryStream stream;
    vm::initReadOnlyMemoryStream(stream);
    vm::setReadOnlyMemoryStreamBuffer(stream, text.data(), text.size());
    return vm::loadSensorDatabaseFromStream(&stream, database.put());
}

// Coefficients c1..c5 of an entry are n+0.1 .. n+0.5, so each entry's set
// is recognisable in the results.
const std::string kDatabase = R"(<?xml version="1.0" encoding="windows-1252"?>
<!-- camera and lens data -->
<sensors>
<cameras>
  <camera model="Cam A" ccdWidth="23.5" GPSMode="Draft" vendor="x">
    <lens model="Zoom" type="brownr3" focal="24" quality="exact" c1="1.1" c2="1.2" c3="1.3" c4="1.4" c5="1.5"/>
    <lens model="Zoom" type="BROWN" focal="70" c1="2.1" c2="2.2" c3="2.3" c4="2.4" c5="2.5"/>
    <lens model="Zoom2" type="brown" focal="24" c1="1.1" c2="1.2" c3="1.3" c4="1.4" c5="1.5"/>
    <lens model="Zoom2" type="brown" focal="70" quality="exact" c1="2.1" c2="2.2" c3="2.3" c4="2.4" c5="2.5"/>
    <lens model="Three" focal="24" c1="1.1"/>
    <lens model="Three" focal="70" c1="3.1"/>
    <lens model="Three" focal="35" c1="2.1"/>
    <lens model="Fixed" type="division" c1="-0.05" c6="9" quality="exact">
      <focus distance="35" c1="7"/>
      <note>skipped</note>
    </lens>
    <lens model="Five" focal="50" c1="5.1"/><lens model="Five" focal="40" c1="4.1"/>
    <lens model="Five" focal="30" c1="3.1"/><lens model="Five" focal="20" c1="2.1"/>
    <lens model="Five" focal="10" c1="1.1"/>
    <lens model="Focus" type="brownr4t2">
      <focus distance="35" c1="1.1" quality="exact"/>
      <focus distance="70" c1="2.1"></focus>
    </lens>
    <lens model="NoCoefficients" focal="24"/>
    <notes>text <b>bold</b> more</notes>
  </camera>
  loose text is passed over
  <camera model="GpsOnly" GPSMode="ignore"/>
  <camera model="Nothing"/>
  <camera ccdWidth="5"><lens c1="0.5"/></camera>
</cameras>
<cameras><camera model="Late" ccdWidth="1"/></cameras>
<unclosed
)";

TEST(SensorDatabase, CameraLookups)
{
    Holder<ISensorDatabase> database;
    // The load succeeds although "sensors" is never closed and a broken tag ends the text: reading
    // stops once the first "cameras" element closes.
    ASSERT_EQ(load(kDatabase, database), S_OK);
    float width = 0;
    std::uint32_t mode = 99;
    EXPECT_EQ(database->getSensorWidth(u"Cam A", &width), S_OK);
    EXPECT_EQ(width, 23.5f);
    EXPECT_EQ(database->getGpsMode(u"Cam A", &mode), S_OK);
    EXPECT_EQ(mode, vm::kGpsModeDraft);
    EXPECT_EQ(database->getGpsMode(u"GpsOnly", &mode), S_OK);
    EXPECT_EQ(mode, vm::kGpsModeIgnore);
    // Width and mode are kept independently: this camera has a mode, and only its width lookup
    // fails.
    EXPECT_EQ(database->getSensorWidth(u"GpsOnly", &width), E_FAIL);
    // Not stored: no width and no mode, no name, after the first "cameras",
    // or a name in another case.
    for (const char16_t* name : {u"Nothing", u"", u"Late", u"cam a", u"Cam"}) {
        EXPECT_EQ(database->getSensorWidth(name, &width), E_FAIL);
        EXPECT_EQ(database->getGpsMode(name, &mode), E_FAIL);
    }
    EXPECT_EQ(database->getSensorWidth(u"Cam A", nullptr), E_INVALIDARG);
    EXPECT_EQ(database->getGpsMode(u"Cam A", nullptr), E_INVALIDARG);
}

// One getLens query and its expected answer. There is no k4 field because every case expects 0
// there; c1 to c5 of an entry land in k1, k2, k3, p1 and p2.
struct LensCase {
    const char16_t* key;
    double focalMm; // 35-mm equivalent
    double k1, k2, k3, p1, p2;
    std::uint32_t model;
    std::uint32_t prior;
};

TEST(SensorDatabase, LensCoefficientsOverTheFocalRange)
{
    Holder<ISensorDatabase> database;
    ASSERT_EQ(load(kDatabase, database), S_OK);
    // The cases between two entries sit at midpoints: 29.5 mm is halfway from 24 to 35, so k1 is
    // (1.1 + 2.1) / 2 = 1.6. A prior of 0x10 needs a focal length that hits an entry marked exact,
    // or an exact entry without a focal. Outside the range the coefficients are those of the
    // nearest entry, but the prior is 0x20 even when that entry is exact. A lens without a type
    // gets model 1, like division.
    const LensCase cases[] = {
        // Halfway between the two entries: the mean.
        {u"Cam AZoom", 47, 1.6, 1.7, 1.8, 1.9, 2.0, 2, 0x20},
        {u"Cam AZoom", 24, 1.1, 1.2, 1.3, 1.4, 1.5, 2, 0x10},
        // Exactly at an entry its own exactness decides.
        {u"Cam AZoom", 70, 2.1, 2.2, 2.3, 2.4, 2.5, 2, 0x20},
        {u"Cam AZoom2", 70, 2.1, 2.2, 2.3, 2.4, 2.5, 2, 0x10},
        {u"Cam AZoom2", 24, 1.1, 1.2, 1.3, 1.4, 1.5, 2, 0x20},
        // Below the first entry, and past the last towards the end marker.
        {u"Cam AZoom", 10, 1.1, 1.2, 1.3, 1.4, 1.5, 2, 0x20},
        {u"Cam AZoom", 100, 2.1, 2.2, 2.3, 2.4, 2.5, 2, 0x20},
        {u"Cam AZoom2", 100, 2.1, 2.2, 2.3, 2.4, 2.5, 2, 0x20},
        // Three entries, inserted out of order.
        {u"Cam AThree", 52.5, 2.6, 0, 0, 0, 0, 1, 0x20},
        {u"Cam AThree", 29.5, 1.6, 0, 0, 0, 0, 1, 0x20},
        // Above the largest focal the last entry holds, not the end marker.
        {u"Cam AThree", 100, 3.1, 0, 0, 0, 0, 1, 0x20},
        {u"Cam AThree", 1e12, 3.1, 0, 0, 0, 0, 1, 0x20},
        // Without a focal the entry serves every focal length; its focus
        // children cannot take its place.
        {u"Cam AFixed", 10, -0.05, 0, 0, 0, 0, 1, 0x10},
        {u"Cam AFixed", 35, -0.05, 0, 0, 0, 0, 1, 0x10},
        // Four entries at most: the fifth (10 mm, inserted last) is kept,
        // 50 mm falls out.
        {u"Cam AFive", 10, 1.1, 0, 0, 0, 0, 1, 0x20},
        {u"Cam AFive", 60, 4.1, 0, 0, 0, 0, 1, 0x20},
        // Focus entries keyed by their distance with the lens's type.
        {u"Cam AFocus", 35, 1.1, 0, 0, 0, 0, 5, 0x10},
        {u"Cam AFocus", 52.5, 1.6, 0, 0, 0, 0, 5, 0x20},
        // A camera without a name keys its lenses by the lens name alone;
        // a null key is the empty text.
        {nullptr, 50, 0.5, 0, 0, 0, 0, 1, 0x20},
    };
    for (const LensCase& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.key ? vm::utf16ToUtf8(c.key) : "(null)") << " at " << c.focalMm);
        const double f = c.focalMm / 35.0;
        // Filled with 9 so that a coefficient getLens leaves unwritten fails the comparison, even
        // where 0 is expected.
        double k[6] = {9, 9, 9, 9, 9, 9};
        std::uint32_t model = 0;
        std::uint32_t prior = 0;
        ASSERT_EQ(database->getLens(c.key, &f, k, &model, &prior), S_OK);
        const double expected[6] = {c.k1, c.k2, c.k3, 0.0, c.p1, c.p2};
        // The tolerance covers rounding: values such as 1.1 have no exact binary form, and
        // interpolating rounds again.
        for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(k[i], expected[i], 1e-5) << i;
        EXPECT_EQ(model, c.model);
        EXPECT_EQ(prior, c.prior);
    }
    const double f = 1.0;
    double k[6];
    std::uint32_t model = 0;
    std::uint32_t prior = 0;
    // A lens without coefficients is not found, lens names are matched by case, and the lens name
    // alone is no key when its camera has a name.
    for (const char16_t* key : {u"Cam ANoCoefficients", u"Cam Azoom", u"Zoom"})
        EXPECT_EQ(database->getLens(key, &f, k, &model, &prior), E_FAIL);
}


// Wraps each fragment in a "cameras" element and expects the whole load to fail. The second text
// selects the check: "E_UNEXPECTED" requires that very code, "FAILED" accepts any error code.
TEST(SensorDatabase, InvalidContentFailsTheWholeLoad)
{
    // This and the next text are one character over the lengths of 63 and 1023 that load at the
    // end of this test.
    const std::string longName(64, 'n');
    const std::string longValue(1024, 'v');
    // Values are checked even where they would not be used: the focus with a c2 of 1e300 sits
    // under a lens whose own c1 already serves every focal length. A focus needs a coefficient,
    // while a lens without any is accepted in kDatabase. Case matters for some type names: BROWN
    // loads there, Division is refused here. One key cannot mix division and brown, though brownr3
    // and BROWN share a key there and both give model 2.
    const std::string cases[][2] = {
        {R"(<camera model="A" ccdWidth="1200"/>)", "E_UNEXPECTED"},
        {R"(<camera model="A" ccdWidth="-1"/>)", "E_UNEXPECTED"},
        {R"(<camera model="A" ccdWidth="nan"/>)", "E_UNEXPECTED"},
        {R"(<camera model="A" ccdWidth="1e999"/>)", "E_UNEXPECTED"},
        {R"(<camera model="A" GPSMode="sometimes"/>)", "E_UNEXPECTED"},
        {R"(<camera model="A"><lens c1="nan"/></camera>)", "E_UNEXPECTED"},
        {R"(<camera model="A"><lens c1="1"><focus c2="1e300"/></lens></camera>)", "E_UNEXPECTED"},
        {R"(<camera model="A"><lens type="fisheye" c1="1"/></camera>)", "E_UNEXPECTED"},
        {R"(<camera model="A"><lens type="Division" c1="1"/></camera>)", "E_UNEXPECTED"},
        {R"(<camera model="A"><lens focal="-35" c1="1"/></camera>)", "E_UNEXPECTED"},
        {R"(<camera model="A"><lens focal="400000" c1="1"/></camera>)", "E_UNEXPECTED"},
        {R"(<camera model="A"><lens model="L" type="division" focal="24" c1="1"/>)"
         R"(<lens model="L" type="brown" focal="70" c1="1"/></camera>)",
         "E_UNEXPECTED"},
        {R"(<camera model="A"><lens c1="1"><focus distance="35"/></lens></camera>)", "E_UNEXPECTED"},
        {R"(<camera model="A"><lens c1="1"><focus distance="-1" c1="1"/></lens></camera>)", "E_UNEXPECTED"},
        {"<camera " + longName + "=\"1\"/>", "FAILED"},
        {"<camera model=\"" + longValue + "\"/>", "FAILED"},
        {"<camera model=\"A\"><" + longName + "/></camera>", "FAILED"},
        {"<camera model=\"A\" ccdWidth=\"1\">", "FAILED"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c[0].substr(0, 120));
        Holder<ISensorDatabase> database;
        const HRESULT hr = load("<cameras>" + c[0] + "</cameras>", database);
        if (c[1] == "E_UNEXPECTED")
            EXPECT_EQ(hr, E_UNEXPECTED);
        else
            EXPECT_TRUE(FAILED(hr));
        EXPECT_FALSE(database);
    }
    // The longest names and values that fit are read.
    Holder<ISensorDatabase> database;
    const std::string name(1023, 'm');
    // The long attribute and element mean nothing to the database; they are here for their lengths
    // of 63 and 254 letters, and neither stops the load.
    ASSERT_EQ(load("<cameras><camera model=\"" + name + "\" ccdWidth=\"2\" " + std::string(63, 'a') + "=\"1\"/>"
                   "<" + std::string(254, 'e') + "></" + std::string(254, 'e') + "></cameras>",
                   database),
              S_OK);
    float width = 0;
    EXPECT_EQ(database->getSensorWidth(vm::utf8ToUtf16(name).c_str(), &width), S_OK);
}

TEST(SensorDatabase, DocumentShapes)
{
    Holder<ISensorDatabase> database;
    // Text before "cameras" means the file is something else.
    EXPECT_EQ(load("hello <cameras/>", database), E_ABORT);
    // Text inside an outer element counts too. White space and an XML comment ahead of "cameras"
    // do not, as kDatabase loads with both.
    EXPECT_EQ(load("<root>text<cameras/></root>", database), E_ABORT);
    // No "cameras" at all: nothing to load, and that is no error.
    ASSERT_EQ(load("<?xml version=\"1.0\"?><other a=\"1\"/><x></x>", database), S_FALSE);
    ASSERT_TRUE(database);
    float width = 0;
    EXPECT_EQ(database->getSensorWidth(u"A", &width), E_FAIL);
    ASSERT_EQ(load("", database), S_FALSE);
    // Text values are taken byte by byte.
    ASSERT_EQ(load("<cameras><camera model=\"Caf\xE9 &amp;\" ccdWidth=\"3\"/></cameras>", database), S_OK);
    // Byte 0xE9 becomes U+00E9, and the entity keeps its five characters instead of turning into
    // an ampersand.
    EXPECT_EQ(database->getSensorWidth(u"Caf\u00e9 &amp;", &width), S_OK);

    // Cut anywhere inside "cameras" the file fails to load.
    const std::size_t start = kDatabase.find("<cameras>") + std::strlen("<cameras>");
    // The closing name is measured without its final bracket and the loop stops before end, so the
    // longest cut lacks the last letter of the closing "cameras".
    const std::size_t end = kDatabase.find("</cameras>") + std::strlen("</cameras");
    for (std::size_t cut = start; cut < end; ++cut) {
        Holder<ISensorDatabase> cutDatabase;
        const HRESULT hr = load(kDatabase.substr(0, cut), cutDatabase);
        EXPECT_TRUE(FAILED(hr)) << cut;
        EXPECT_FALSE(cutDatabase) << cut;
    }
    // 5000 nested elements, none closed: the load must return an error, and running out of stack
    // would end the test program instead.
    std::string deep = "<cameras>";
    for (int i = 0; i < 5000; ++i)
        deep += "<a>";
    EXPECT_TRUE(FAILED(load(deep, database)));
}

TEST(SensorDatabase, StampIsTheFileChecksum)
{
    Holder<ISensorDatabase> database;
    ASSERT_EQ(load(kDatabase, database), S_OK);
    vm::ReadOnlyMemoryStream stream;
    vm::initReadOnlyMemoryStream(stream);
    vm::setReadOnlyMemoryStreamBuffer(stream, kDatabase.data(), kDatabase.size());
    std::uint64_t sum = 0;
    ASSERT_EQ(vm::streamChecksum(&stream, &sum), S_OK);
    EXPECT_EQ(database->getStamp(), sum);
    // Bytes after the first "cameras" are never parsed but still count.
    Holder<ISensorDatabase> changed;
    // The added space follows the broken tail of the sample, so the parsed entries stay the same
    // and only the stamp differs.
    ASSERT_EQ(load(kDatabase + " ", changed), S_OK);
    EXPECT_NE(changed->getStamp(), database->getStamp());
}

TEST(SensorDatabase, LoadsFromAFile)
{
    const std::string path = testing::TempDir() + "sensorsdb_test.xml";
    // Binary mode keeps line ends as they are; a translated newline would change the stamp
    // compared below.
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(kDatabase.data(), 1, kDatabase.size(), file), kDatabase.size());
    std::fclose(file);
    Holder<ISensorDatabase> database;
    ASSERT_EQ(vm::loadSensorDatabase(vm::utf8ToUtf16(path).c_str(), database.put()), S_OK);
    Holder<ISensorDatabase> fromMemory;
    ASSERT_EQ(load(kDatabase, fromMemory), S_OK);
    EXPECT_EQ(database->getStamp(), fromMemory->getStamp());
    // The same path serves next as the missing file, so the removal has to work while the first
    // database is still alive.
    std::remove(path.c_str());

    Holder<ISensorDatabase> missing;
    const HRESULT hr = vm::loadSensorDatabase(vm::utf8ToUtf16(path).c_str(), missing.put());
    EXPECT_TRUE(FAILED(hr));
    EXPECT_NE(hr, E_FAIL); // the file system's own code
    EXPECT_FALSE(missing);
    EXPECT_EQ(vm::loadSensorDatabase(nullptr, missing.put()), E_INVALIDARG);
}

} // namespace
