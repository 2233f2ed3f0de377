/*
 * Builds JPEG and TIFF files in memory and checks what metadata path queries answer over them.
 * Most tests wrap a TIFF block or an XMP packet in JPEG segments, open a reader on the bytes and
 * compare the variant type and value of each query. A query that ends on a directory or a
 * structured property gives a child reader, which takes paths relative to itself and reports its
 * own location. Damaged input must fail the query that meets it and leave its neighbours readable.
 * The last two tests go through the real encoders and the factory's decoders, to show that a
 * frame's reader works without the caller's bytes.
 */
#include "applications/imaging/codecs/metadata/metadata_query_reader.h"

#include "applications/core/base/object_model.h"
#include "applications/imaging/codecs/codec_support.h"
#include "applications/imaging/codecs/metadata/tests/exif_fixture.h"
#include "applications/imaging/codecs/wic_stream.h"
#include "libraries/devodedozovore/include/devodedozovore.h"
#include "platform/wide_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using Orvanta::DevodEdozoVore::CreateImagingFactory;

namespace {

using vm::Holder;
using vm::imaging::createImageMetadataReader;
using vm::testing::TiffBuilder;

// Tags whose value is the offset of a further directory. In a path such a directory can be named,
// as in "/app1/ifd/exif", or the GPS one asked for by its number.
constexpr std::uint16_t kExif = 34665;
constexpr std::uint16_t kGps = 34853;

// Owns the value and clears it however the test ends.
struct Value {
    // Initialized to VT_EMPTY, so clearing is valid even if no query filled it, and the failure
    // tests can check that the type is still VT_EMPTY.
    PROPVARIANT v;
    Value() { PropVariantInit(&v); }
    ~Value() { PropVariantClear(&v); }
    // Lets `&value` be passed straight to an out parameter: it yields the address of the inner
    // variant, not of the wrapper.
    PROPVARIANT* operator&() { return &v; }
    const PROPVARIANT* operator->() const { return &v; }
};

// Expects S_OK exactly, since S_FALSE would mean that the format was not recognized. Some tests
// pass a temporary that is gone before the first query, so they rely on the reader not pointing
// into `file`.
Holder<IWICMetadataQueryReader> readerOver(const std::vector<std::uint8_t>& file)
{
    Holder<IWICMetadataQueryReader> reader;
    EXPECT_EQ(createImageMetadataReader(file.data(), file.size(), reader.put()), S_OK);
    return reader;
}

// The reader a VT_UNKNOWN value holds.
HRESULT childReader(const Value& value, Holder<IWICMetadataQueryReader>& reader)
{
    // The value keeps its own reference and the holder gets another, so the child reader stays
    // usable after the value is cleared. The caller checks for VT_UNKNOWN first, because punkVal
    // means nothing for other types.
    return value->punkVal->QueryInterface(IWICMetadataQueryReader::IID_, reinterpret_cast<void**>(reader.put()));
}

// A failure becomes "?", which equals no real location, so the comparison in the test fails with a
// readable message.
std::u16string locationOf(IWICMetadataQueryReader* reader)
{
    char16_t buffer[128] = {};
    std::uint32_t actual = 0;
    if (FAILED(reader->GetLocation(128, buffer, &actual)))
        return u"?";
    return buffer;
}

// A camera file as a JPEG writes it: make, model, orientation, an EXIF
// directory with focal length and date, and a GPS directory.
std::vector<std::uint8_t> cameraTiff(bool bigEndian)
{
    // Directory 0 exists from the start; addDirectory returns the index of a further one. A new
    // directory can be reached only once a tag of another directory links to it.
    TiffBuilder b(bigEndian);
    const int exif = b.addDirectory();
    const int gps = b.addDirectory();
    b.ascii(0, 271, "EASTMAN KODAK COMPANY");
    b.ascii(0, 272, "KODAK Z612 ZOOM DIGITAL CAMERA");
    b.shorts(0, 274, {6});
    b.link(0, kExif, exif);
    b.link(0, kGps, gps);
    // Rationals are stored as numerator and denominator: 585 / 100 is a focal length of 58.5.
    b.rationals(exif, 37386, {{585, 100}});
    b.ascii(exif, 36867, "2010:10:10 10:43:07");
    b.shorts(exif, 41989, {35});
    b.longs(exif, 40962, {2832});
    b.ascii(gps, 1, "S");
    // Degrees, minutes and seconds as three rationals: 48 degrees, 46668 / 1000 = 46.668 minutes,
    // 0 seconds. Three values in one field are what makes the query answer with a vector.
    b.rationals(gps, 2, {{48, 1}, {46668, 1000}, {0, 1}});
    b.bytes(gps, 5, 1, {1});
    b.rationals(gps, 6, {{12345, 100}});
    b.rationals(exif, 37377, {{0xFFFFFFFBu, 2}}, 10); // signed: -5 / 2
    return b.build();
}

// The parameter goes to cameraTiff as its bigEndian flag.
class ByteOrder : public ::testing::TestWithParam<bool> {};

// The expected values are the same for both byte orders, so a number that is read without
// conversion fails in one of the two runs. The test goes down by child readers first and then
// repeats the way with whole paths from the top.
TEST_P(ByteOrder, JpegExifDirectoriesAnswerTagsWithTheirTypes)
{
    const auto file = vm::testing::jpegWithSegments({}, {vm::testing::exifSegment(cameraTiff(GetParam()))});
    Holder<IWICMetadataQueryReader> root = readerOver(file);
    ASSERT_TRUE(root);

    Value ifd;
    ASSERT_EQ(root->GetMetadataByName(u"/app1/ifd", &ifd), S_OK);
    ASSERT_EQ(ifd->vt, VT_UNKNOWN);
    Holder<IWICMetadataQueryReader> directory;
    ASSERT_EQ(childReader(ifd, directory), S_OK);
    EXPECT_EQ(locationOf(directory.get()), u"/app1/ifd");
    GUID format{};
    ASSERT_EQ(directory->GetContainerFormat(&format), S_OK);
    // A child reader reports the kind of its directory, not that of the file around it.
    EXPECT_EQ(format, GUID_MetadataFormatIfd);

    Value make, orientation;
    // The path is now relative to the directory. The field's stored type decides the variant type:
    // text gives VT_LPSTR, a short VT_UI2, a long VT_UI4, a byte VT_UI1 and an unsigned rational
    // VT_UI8.
    ASSERT_EQ(directory->GetMetadataByName(u"/{ushort=271}", &make), S_OK);
    ASSERT_EQ(make->vt, VT_LPSTR);
    EXPECT_STREQ(make->pszVal, "EASTMAN KODAK COMPANY");
    ASSERT_EQ(directory->GetMetadataByName(u"/{ushort=274}", &orientation), S_OK);
    ASSERT_EQ(orientation->vt, VT_UI2);
    EXPECT_EQ(orientation->uiVal, 6);

    // Whole paths from the top reader, through the named sub-directories.
    Value focal, date, f35, width, signedRational;
    ASSERT_EQ(root->GetMetadataByName(u"/app1/ifd/exif/{ushort=37386}", &focal), S_OK);
    ASSERT_EQ(focal->vt, VT_UI8);
    EXPECT_EQ(rationalNumerator(focal->uhVal), 585u);
    EXPECT_EQ(rationalDenominator(focal->uhVal), 100);
    ASSERT_EQ(root->GetMetadataByName(u"/app1/ifd/exif/{ushort=36867}", &date), S_OK);
    EXPECT_STREQ(date->pszVal, "2010:10:10 10:43:07");
    ASSERT_EQ(root->GetMetadataByName(u"/app1/ifd/exif/{ushort=41989}", &f35), S_OK);
    EXPECT_EQ(f35->vt, VT_UI2);
    ASSERT_EQ(root->GetMetadataByName(u"/app1/ifd/exif/{ushort=40962}", &width), S_OK);
    ASSERT_EQ(width->vt, VT_UI4);
    EXPECT_EQ(width->ulVal, 2832u);
    ASSERT_EQ(root->GetMetadataByName(u"/app1/ifd/exif/{ushort=37377}", &signedRational), S_OK);
    ASSERT_EQ(signedRational->vt, VT_I8);
    // The numerator is the low half of the 64-bit value. It is cut to 32 bits first and then read
    // as signed, so 0xFFFFFFFB becomes -5; the denominator 2 in the high half does not disturb it.
    EXPECT_EQ(std::int32_t(std::uint32_t(signedRational->hVal)), -5);

    // The GPS directory by tag number, as a child reader.
    Value gps;
    ASSERT_EQ(directory->GetMetadataByName(u"/{ushort=34853}", &gps), S_OK);
    ASSERT_EQ(gps->vt, VT_UNKNOWN);
    Holder<IWICMetadataQueryReader> gpsReader;
    ASSERT_EQ(childReader(gps, gpsReader), S_OK);
    // Asked for by number, the directory still reports its location by name.
    EXPECT_EQ(locationOf(gpsReader.get()), u"/app1/ifd/gps");
    Value latitude, latitudeRef, altitudeRef, altitude;
    ASSERT_EQ(gpsReader->GetMetadataByName(u"/{ushort=2}", &latitude), S_OK);
    ASSERT_EQ(latitude->vt, VT_VECTOR | VT_UI8);
    // The element count is asserted before pElems[1] is read, since the array would be too short
    // otherwise.
    ASSERT_EQ(latitude->cauh.cElems, 3u);
    EXPECT_EQ(rationalNumerator(latitude->cauh.pElems[1]), 46668u);
    EXPECT_EQ(rationalDenominator(latitude->cauh.pElems[1]), 1000);
    ASSERT_EQ(gpsReader->GetMetadataByName(u"/{ushort=1}", &latitudeRef), S_OK);
    EXPECT_STREQ(latitudeRef->pszVal, "S");
    ASSERT_EQ(gpsReader->GetMetadataByName(u"/{ushort=5}", &altitudeRef), S_OK);
    ASSERT_EQ(altitudeRef->vt, VT_UI1);
    EXPECT_EQ(altitudeRef->bVal, 1);
    ASSERT_EQ(gpsReader->GetMetadataByName(u"/{ushort=6}", &altitude), S_OK);
    EXPECT_EQ(rationalNumerator(altitude->uhVal), 12345u);
}

// Bool() yields false and true, so each ByteOrder test runs once per byte order.
INSTANTIATE_TEST_SUITE_P(LittleAndBigEndian, ByteOrder, ::testing::Bool());

// The file does hold tag 271 under "/app1/ifd", so these paths fail for their form or their target
// and not because the file is empty.
TEST(MetadataQueryReader, PathsThatNameNothingFail)
{
    const auto file = vm::testing::jpegWithSegments({}, {vm::testing::exifSegment(cameraTiff(false))});
    Holder<IWICMetadataQueryReader> root = readerOver(file);
    ASSERT_TRUE(root);
    // The number 70000 does not fit 16 bits and must be refused; cut to 16 bits it would silently
    // ask for tag 4464. "{uint=271}" names an existing tag with the wrong key type.
    const char16_t* paths[] = {
        u"",
        u"app1/ifd",
        u"/",
        u"/app2",
        u"/xmp", // no XMP segment
        u"/app1/ifd/{ushort=9999}",
        u"/app1/ifd/{ushort=70000}",
        u"/app1/ifd/{ushort=}",
        u"/app1/ifd/{ushort=271}/x", // a text has no children
        u"/app1/ifd/{uint=271}",
        u"//app1",
        u"/app1//ifd",
        u"/app1/ifd/", // empty steps
    };
    for (const char16_t* path : paths) {
        Value v;
        // Any failing code will do here, but the value must stay empty so that a caller has
        // nothing to interpret or clear.
        EXPECT_TRUE(FAILED(root->GetMetadataByName(path, &v))) << vm::utf16ToUtf8(path);
        EXPECT_EQ(v->vt, VT_EMPTY);
    }
    Value v;
    // Null arguments have a fixed code, unlike the malformed paths above.
    EXPECT_EQ(root->GetMetadataByName(nullptr, &v), E_INVALIDARG);
    EXPECT_EQ(root->GetMetadataByName(u"/app1", nullptr), E_INVALIDARG);
}

// Each damage fails the query that meets it; the intact tag next to it
// still reads.
TEST(MetadataQueryReader, DamagedDirectoriesFailOnlyTheirOwnQueries)
{
    // The damage is a plain function pointer, so the lambdas in the table capture nothing and get
    // the builder and the EXIF directory's index as arguments.
    struct Case {
        const char* name;
        void (*damage)(TiffBuilder&, int exif);
        const char16_t* failing;
        // The damage is an EXIF tag of its own, pointed at the last bytes
        // of the built block in place of the link to the EXIF directory.
        bool exifAtEnd = false;
    };
    // The raw entries give directory, tag, field type, count and value or offset. In the overflow
    // case a type of 8 bytes with a count of 0x40000000 needs 0x200000000 bytes, which is 0 in 32
    // bits, so a size check done in 32 bits would let it pass. The two cases that link back to an
    // open directory would let paths grow without end if they were followed.
    const Case cases[] = {
        {"value offset past the end", [](TiffBuilder& b, int) { b.raw(0, 315, 2, 40, 0x7FFFFFF0u); },
         u"/app1/ifd/{ushort=315}"},
        {"count overflows the size", [](TiffBuilder& b, int) { b.raw(0, 315, 12, 0x40000000u, 8); },
         u"/app1/ifd/{ushort=315}"},
        {"unknown field type", [](TiffBuilder& b, int) { b.raw(0, 315, 99, 1, 0); }, u"/app1/ifd/{ushort=315}"},
        {"sub-directory past the end", [](TiffBuilder& b, int) { b.raw(0, kGps, 4, 1, 0xFFFFFF00u); },
         u"/app1/ifd/gps"},
        {"sub-directory points at itself", [](TiffBuilder& b, int exif) { b.link(exif, kExif, exif); },
         u"/app1/ifd/exif/exif"},
        {"sub-directory points at a parent", [](TiffBuilder& b, int exif) { b.link(exif, kGps, 0); },
         u"/app1/ifd/exif/gps"},
        {"directory entries run past the end", [](TiffBuilder& b, int) { b.raw(0, 34665, 4, 1, 0); },
         u"/app1/ifd/exif/{ushort=271}", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TiffBuilder b;
        const int exif = b.addDirectory();
        b.ascii(0, 271, "Make");
        b.rationals(exif, 37386, {{50, 1}});
        // Left out when the damage brings its own EXIF tag. That tag must be the only one, and the
        // second entry of directory 0, for the patch below to hit it.
        if (!c.exifAtEnd)
            b.link(0, kExif, exif);
        c.damage(b, exif);
        auto tiff = b.build();
        // The two bytes read as a little-endian entry count of 0x7FFF = 32767, with no room for
        // even one entry behind them.
        if (c.exifAtEnd) {
            // Point the EXIF tag at the last two bytes, with a large entry count there.
            tiff.push_back(0xFF);
            tiff.push_back(0x7F);
            // The offset counts from the start of the TIFF block, which is why it is taken before
            // the block is wrapped in a segment. The patched position is 8 bytes of header, 2 of
            // entry count, 12 of the first entry, and 8 for the tag, type and count of the second:
            // byte 30.
            const std::uint32_t at = std::uint32_t(tiff.size() - 2);
            // The raw entry is the second of directory 0 (after make).
            std::memcpy(&tiff[8 + 2 + 12 + 8], &at, 4);
        }
        Holder<IWICMetadataQueryReader> root = readerOver(
            vm::testing::jpegWithSegments({}, {vm::testing::exifSegment(tiff)}));
        ASSERT_TRUE(root);
        // The good query runs after the bad one on the same reader, so it also shows that a
        // failure leaves the reader in working order.
        Value bad, good;
        EXPECT_TRUE(FAILED(root->GetMetadataByName(c.failing, &bad)));
        EXPECT_EQ(bad->vt, VT_EMPTY);
        ASSERT_EQ(root->GetMetadataByName(u"/app1/ifd/{ushort=271}", &good), S_OK);
        EXPECT_STREQ(good->pszVal, "Make");
    }
}

// A broken segment is no reason to refuse the file: the reader is still created with S_OK, and
// only the queries into that segment fail.
TEST(MetadataQueryReader, DamagedSegmentsLeaveAReaderWithoutThem)
{
    const auto tiff = cameraTiff(false);
    std::vector<std::vector<std::uint8_t>> files;
    auto truncated = vm::testing::jpegWithSegments({}, {vm::testing::exifSegment(tiff)});
    truncated.resize(truncated.size() / 2); // segment length runs past the end
    files.push_back(truncated);
    auto badLength = vm::testing::jpegWithSegments({}, {vm::testing::exifSegment(tiff)});
    // Bytes 0 to 3 are the start marker and the segment's marker, so 4 and 5 hold its length, high
    // byte first. The length includes itself, which makes 2 the smallest valid value.
    badLength[4] = 0;
    badLength[5] = 1; // length below its own two bytes
    files.push_back(badLength);
    // Eight bytes are long enough for a TIFF header, but "XX" is neither of the byte order marks
    // "II" and "MM".
    auto badHeader = vm::testing::jpegWithSegments({}, {vm::testing::exifSegment({'X', 'X', 42, 0, 8, 0, 0, 0})});
    files.push_back(badHeader);
    // An EXIF segment whose TIFF block is empty, so there is no header to read.
    auto empty = vm::testing::jpegWithSegments({}, {vm::testing::exifSegment({})});
    files.push_back(empty);
    for (const auto& file : files) {
        Holder<IWICMetadataQueryReader> root = readerOver(file);
        ASSERT_TRUE(root);
        Value v;
        EXPECT_TRUE(FAILED(root->GetMetadataByName(u"/app1/ifd/{ushort=271}", &v)));
    }
    // Not an image format with metadata.
    const std::uint8_t png[] = {0x89, 'P', 'N', 'G', 13, 10, 26, 10};
    // An unsupported format is answered with S_FALSE and no reader. FAILED() does not catch that
    // code, so callers must look at the pointer as well.
    Holder<IWICMetadataQueryReader> none;
    EXPECT_EQ(createImageMetadataReader(png, sizeof(png), none.put()), S_FALSE);
    EXPECT_FALSE(none);
}

// Covers how the byte count of a text field and the zeros inside it are turned into strings: a
// zero between texts separates them, and only then does the answer become a vector.
TEST(MetadataQueryReader, AsciiFieldsWithSeveralStringsBecomeVectors)
{
    TiffBuilder b;
    // Five bytes with two terminated texts, "AB" and "C".
    b.bytes(0, 271, 2, {'A', 'B', 0, 'C', 0});
    b.bytes(0, 272, 2, {'O', 'n', 'e', 0, 0, 0, 0, 0}); // padding is no further string
    // Has no terminator in the file. The answer must still be a terminated string, bounded by the
    // field's count and not by whatever follows it.
    b.bytes(0, 305, 2, {'N', 'o', 'E', 'n', 'd'});
    Holder<IWICMetadataQueryReader> root = readerOver(b.build());
    ASSERT_TRUE(root);
    Value several, padded, unterminated;
    ASSERT_EQ(root->GetMetadataByName(u"/ifd/{ushort=271}", &several), S_OK);
    ASSERT_EQ(several->vt, VT_VECTOR | VT_LPSTR);
    ASSERT_EQ(several->calpstr.cElems, 2u);
    EXPECT_STREQ(several->calpstr.pElems[0], "AB");
    EXPECT_STREQ(several->calpstr.pElems[1], "C");
    ASSERT_EQ(root->GetMetadataByName(u"/ifd/{ushort=272}", &padded), S_OK);
    ASSERT_EQ(padded->vt, VT_LPSTR);
    EXPECT_STREQ(padded->pszVal, "One");
    ASSERT_EQ(root->GetMetadataByName(u"/ifd/{ushort=305}", &unterminated), S_OK);
    EXPECT_STREQ(unterminated->pszVal, "NoEnd");
}

std::u16string wide(const PROPVARIANT& v) { return v.vt == VT_LPWSTR ? std::u16string(v.pwszVal) : u"<none>"; }

// The wanted properties are spread over two descriptions, and they are stored both as attributes
// and as elements. A lookup that stopped at the first description would find only tiff:Make.
TEST(MetadataQueryReader, XmpLooksThroughEveryDescription)
{
    // Each string finishes the start tag of one description, which is why the attributes end with
    // ">" and child elements may follow.
    const std::string packet = vm::testing::xmpPacket({
        "xmlns:tiff=\"http://ns.adobe.com/tiff/1.0/\" tiff:Make=\"Canon\">",
        "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\" exif:GPSLatitude=\"48,46.668N\">"
        "<exif:GPSAltitude>35/1</exif:GPSAltitude>"
        "<exif:Flash><rdf:Description exif:Fired=\"True\"/></exif:Flash>",
    });
    const auto file = vm::testing::jpegWithSegments(
        {}, {vm::testing::exifSegment(cameraTiff(false)), vm::testing::xmpSegment(packet)});
    Holder<IWICMetadataQueryReader> root = readerOver(file);
    ASSERT_TRUE(root);

    Value xmp;
    ASSERT_EQ(root->GetMetadataByName(u"/xmp", &xmp), S_OK);
    ASSERT_EQ(xmp->vt, VT_UNKNOWN);
    Holder<IWICMetadataQueryReader> reader;
    ASSERT_EQ(childReader(xmp, reader), S_OK);
    Value make, latitude, altitude, missing, flash, fired;
    ASSERT_EQ(reader->GetMetadataByName(u"/tiff:Make", &make), S_OK);
    EXPECT_EQ(wide(make.v), u"Canon");
    ASSERT_EQ(reader->GetMetadataByName(u"/exif:GPSLatitude", &latitude), S_OK);
    EXPECT_EQ(wide(latitude.v), u"48,46.668N");
    // The same packet answers from the top reader when the path is prefixed with "/xmp".
    ASSERT_EQ(root->GetMetadataByName(u"/xmp/exif:GPSAltitude", &altitude), S_OK);
    EXPECT_EQ(wide(altitude.v), u"35/1");
    EXPECT_EQ(reader->GetMetadataByName(u"/exif:GPSLongitude", &missing), WINCODEC_ERR_PROPERTYNOTFOUND);
    // Empty steps at the start, in the middle and at the end are reported as a missing property.
    // They are not skipped, although the path without them would lead to a value in some of these
    // cases.
    for (const char16_t* empty : {u"/", u"//tiff:Make", u"/exif:Flash//exif:Fired", u"/exif:Flash/"}) {
        Value nothing;
        EXPECT_EQ(reader->GetMetadataByName(empty, &nothing), WINCODEC_ERR_PROPERTYNOTFOUND) << vm::utf16ToUtf8(empty);
        EXPECT_EQ(nothing->vt, VT_EMPTY);
    }
    // A property that holds a structure has no text of its own and comes back as a reader.
    ASSERT_EQ(reader->GetMetadataByName(u"/exif:Flash", &flash), S_OK);
    ASSERT_EQ(flash->vt, VT_UNKNOWN);
    Holder<IWICMetadataQueryReader> nested;
    ASSERT_EQ(childReader(flash, nested), S_OK);
    // The location starts at the XMP reader, so it has no "/xmp" in front.
    EXPECT_EQ(locationOf(nested.get()), u"/exif:Flash");
    ASSERT_EQ(nested->GetMetadataByName(u"/rdf:Description/exif:Fired", &fired), S_OK);
    EXPECT_EQ(wide(fired.v), u"True");
}

// Locations are cut to the reader's capacity at every depth: a child of a
// reader whose location already fills it stays cut instead of running on.
TEST(MetadataQueryReader, XmpLocationsOfLongNestedNamesStayCut)
{
    // The prefix and 300 letters make 305 characters, and the slash in the query makes 306, which
    // is more than a location can hold.
    const std::string name = "exif:" + std::string(300, 'L');
    const std::string packet = vm::testing::xmpPacket({
        "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\">"
        "<" +
            name + "><rdf:Description><exif:Inner exif:Fired=\"True\"/></rdf:Description></" + name + ">",
    });
    Holder<IWICMetadataQueryReader> reader;
    // Opens the packet directly, without a JPEG or TIFF around it.
    ASSERT_EQ(vm::imaging::createXmpPacketReader(reinterpret_cast<const std::uint8_t*>(packet.data()), packet.size(),
                                                 reader.put()),
              S_OK);
    const std::u16string query = u"/" + std::u16string(name.begin(), name.end());
    Holder<IWICMetadataQueryReader> current = reader;
    // The first step already fills the location, so the two deeper ones have no room to add
    // anything and must report the same 255 characters.
    for (const char16_t* step : {query.c_str(), u"/rdf:Description", u"/exif:Inner"}) {
        Value child;
        ASSERT_EQ(current->GetMetadataByName(step, &child), S_OK);
        ASSERT_EQ(child->vt, VT_UNKNOWN);
        Holder<IWICMetadataQueryReader> next;
        ASSERT_EQ(childReader(child, next), S_OK);
        std::uint32_t actual = 0;
        // The size query must count the shortened text; the buffer for the next call is allocated
        // from this number.
        ASSERT_EQ(next->GetLocation(0, nullptr, &actual), S_OK);
        EXPECT_EQ(actual, 256u); // 255 characters and the terminator
        std::vector<char16_t> location(actual);
        ASSERT_EQ(next->GetLocation(actual, location.data(), &actual), S_OK);
        EXPECT_EQ(location.data(), query.substr(0, 255));
        // The child's value is cleared at the end of each round, so the walk continues on the
        // reference that `next` took for itself.
        current = next;
    }
    Value fired;
    // Only the reported location is cut. Lookups from the deepest reader still work.
    ASSERT_EQ(current->GetMetadataByName(u"/exif:Fired", &fired), S_OK);
    EXPECT_EQ(wide(fired.v), u"True");
}

// The packets are XML without the RDF part, plain text, wrongly nested tags and nothing at all.
// The EXIF segment in the same file is intact and must still answer, so a bad packet may not spoil
// the whole reader.
TEST(MetadataQueryReader, MalformedXmpFailsOnlyTheXmpQuery)
{
    const char* packets[] = {"<x:xmpmeta><other/></x:xmpmeta>", "not xml at all", "<a><b></a>", ""};
    for (const char* packet : packets) {
        SCOPED_TRACE(packet);
        const auto file = vm::testing::jpegWithSegments(
            {}, {vm::testing::exifSegment(cameraTiff(false)), vm::testing::xmpSegment(packet)});
        Holder<IWICMetadataQueryReader> root = readerOver(file);
        ASSERT_TRUE(root);
        Value xmp, make;
        EXPECT_TRUE(FAILED(root->GetMetadataByName(u"/xmp", &xmp)));
        EXPECT_EQ(root->GetMetadataByName(u"/app1/ifd/{ushort=271}", &make), S_OK);
    }
}

// In a TIFF the file itself is the directory block, so paths start at "/ifd" with no "/app1" in
// front. The XMP packet is the byte content of tag 700 and still answers at the top level as
// "/xmp".
TEST(MetadataQueryReader, TiffAnswersItsFirstDirectoryAndEmbeddedXmp)
{
    const std::string packet = vm::testing::xmpPacket({"xmlns:xov=\"x\" xov:Version=\"2\">"});
    TiffBuilder b(true);
    b.ascii(0, 271, "Maker");
    b.bytes(0, 700, 1, std::vector<std::uint8_t>(packet.begin(), packet.end()));
    Holder<IWICMetadataQueryReader> root = readerOver(b.build());
    ASSERT_TRUE(root);
    GUID format{};
    ASSERT_EQ(root->GetContainerFormat(&format), S_OK);
    EXPECT_EQ(format, GUID_ContainerFormatTiff);
    Value make, version;
    ASSERT_EQ(root->GetMetadataByName(u"/ifd/{ushort=271}", &make), S_OK);
    EXPECT_STREQ(make->pszVal, "Maker");
    ASSERT_EQ(root->GetMetadataByName(u"/xmp/xov:Version", &version), S_OK);
    EXPECT_EQ(wide(version.v), u"2");
}

// Decodes `file` through the factory and hands out the reader of its frame;
// `file` is then overwritten, so a passing query shows the reader kept the
// bytes it answers from.
void decodedFrameMetadata(std::vector<std::uint8_t>& file, Holder<IWICMetadataQueryReader>& reader)
{
    // Returns void so that ASSERT_ can be used. Such a failure leaves only this function, so the
    // callers wrap the call in ASSERT_NO_FATAL_FAILURE. Factory, stream, decoder and frame are all
    // released on return, which leaves the caller with nothing but the reader.
    Holder<IWICImagingFactory> factory;
    ASSERT_EQ(CreateImagingFactory(factory.put()), S_OK);
    Holder<IWICStream> stream;
    ASSERT_EQ(factory->CreateStream(stream.put()), S_OK);
    ASSERT_EQ(stream->InitializeFromMemory(file.data(), std::uint32_t(file.size())), S_OK);
    Holder<IWICBitmapDecoder> decoder;
    ASSERT_EQ(factory->CreateDecoderFromStream(stream.get(), nullptr, WICDecodeMetadataCacheOnDemand, decoder.put()),
              S_OK);
    Holder<IWICBitmapFrameDecode> frame;
    ASSERT_EQ(decoder->GetFrame(0, frame.put()), S_OK);
    ASSERT_EQ(frame->GetMetadataQueryReader(reader.put()), S_OK);
    // Assigning the same size keeps the vector's storage, so a reader that still pointed into it
    // would now find zeros.
    file.assign(file.size(), 0); // the reader keeps its own copy
}

// Takes the array by reference to fix its size at 16 by 8 bytes, one per grey pixel, which also
// gives the stride of 16. The request only points at the pixels, so they must live until the
// encoding is done.
vm::imaging::EncodeRequest greyRequest(std::uint8_t (&pixels)[16 * 8])
{
    vm::imaging::EncodeRequest request;
    request.width = 16;
    request.height = 8;
    request.format = GUID_WICPixelFormat8bppGray;
    request.stride = 16;
    request.pixels = pixels;
    return request;
}

TEST(MetadataQueryReader, DecodedJpegFramesHandOutTheirMetadata)
{
    std::uint8_t pixels[16 * 8] = {};
    vm::imaging::ByteBuffer encoded;
    ASSERT_EQ(vm::imaging::encodeJpeg(greyRequest(pixels), encoded), S_OK);
    const std::vector<std::uint8_t> plain(encoded.data(), encoded.data() + encoded.size());
    // The encoder's output serves as the picture and the EXIF segment is added to it, so the file
    // can be decoded and also has known tags.
    auto file = vm::testing::jpegWithSegments(plain, {vm::testing::exifSegment(cameraTiff(false))});

    Holder<IWICMetadataQueryReader> reader;
    ASSERT_NO_FATAL_FAILURE(decodedFrameMetadata(file, reader));
    Value model;
    ASSERT_EQ(reader->GetMetadataByName(u"/app1/ifd/{ushort=272}", &model), S_OK);
    EXPECT_STREQ(model->pszVal, "KODAK Z612 ZOOM DIGITAL CAMERA");
}

// A decoded TIFF's reader keeps the decoder's bytes of the file and
// answers from them after the caller's copy is gone.
TEST(MetadataQueryReader, DecodedTiffFramesHandOutTheirMetadata)
{
    std::uint8_t pixels[16 * 8] = {};
    vm::imaging::ByteBuffer encoded;
    ASSERT_EQ(vm::imaging::encodeTiff(greyRequest(pixels), encoded), S_OK);
    // Nothing is added to this file: the tags queried below are the ones the encoder writes
    // itself.
    std::vector<std::uint8_t> file(encoded.data(), encoded.data() + encoded.size());

    Holder<IWICMetadataQueryReader> reader;
    ASSERT_NO_FATAL_FAILURE(decodedFrameMetadata(file, reader));
    GUID format{};
    ASSERT_EQ(reader->GetContainerFormat(&format), S_OK);
    EXPECT_EQ(format, GUID_ContainerFormatTiff);
    Value width, orientation;
    // Tag 256 is the image width. It is stored as a short here, hence VT_UI2 and not the VT_UI4 of
    // a long.
    ASSERT_EQ(reader->GetMetadataByName(u"/ifd/{ushort=256}", &width), S_OK);
    EXPECT_EQ(width->vt, VT_UI2);
    EXPECT_EQ(width->uiVal, 16u);
    ASSERT_EQ(reader->GetMetadataByName(u"/ifd/{ushort=274}", &orientation), S_OK);
    EXPECT_EQ(orientation->vt, VT_UI2);
    // Orientation 1 is the upright position, with the first row at the top and the first column at
    // the left.
    EXPECT_EQ(orientation->uiVal, 1u);
}

} // namespace
