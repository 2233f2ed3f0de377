/*
 * Fills an ImageMetadata from the EXIF tags reached through a WIC metadata query reader.
 * readExifDirectory finds the main directory, reads the names, serial numbers and orientation
 * there, and descends into the GPS and EXIF child directories for the position, focal length and
 * capture time. The small query helpers fetch one tag each, check its variant type and report
 * failure as false, so an absent or oddly typed tag does not stop the rest. The text and rational
 * conversions after the unnamed namespace are used by these helpers too.
 */
#include "applications/imaging/input/image_metadata.h"

#include "platform/system_time.h"

#include <cmath>
#include <cstring>

namespace vm {
namespace {

constexpr double kPi = 3.14159265358979323846;
// Includes the terminator. A text of 256 or more characters is not shortened: propVariantToText
// fails, and the tag counts as missing.
constexpr std::uint32_t kTextCapacity = 256;
constexpr std::uint32_t kDateCapacity = 32;

// Absence and a reader error both give false. The type is left for the caller to check.
bool query(IWICMetadataQueryReader* reader, const char16_t* name, QueryValue& value)
{
    return SUCCEEDED(reader->GetMetadataByName(name, &value.v));
}

// Integer-typed values: VT_I2, VT_I4 and VT_I1 to VT_UI8.
bool integerOf(const PROPVARIANT& v, std::int64_t* out)
{
    // Other types return false and leave the output untouched.
    switch (v.vt) {
    case VT_I1: *out = v.cVal; return true;
    case VT_UI1: *out = v.bVal; return true;
    case VT_I2: *out = v.iVal; return true;
    case VT_UI2: *out = v.uiVal; return true;
    case VT_I4: *out = v.lVal; return true;
    case VT_UI4: *out = v.ulVal; return true;
    case VT_I8: *out = v.hVal; return true;
    // A value of 2^63 or more wraps to a negative number.
    case VT_UI8: *out = static_cast<std::int64_t>(v.uhVal); return true;
    default: return false;
    }
}

bool queryInteger(IWICMetadataQueryReader* reader, const char16_t* name, std::int64_t* out)
{
    QueryValue value;
    return query(reader, name, value) && integerOf(value.v, out);
}

// A rational arrives as a 64-bit integer.
bool queryRational(IWICMetadataQueryReader* reader, const char16_t* name, std::uint64_t* out)
{
    // Both 64-bit types are read through the same union member, so the bits pass unchanged and
    // rationalToFloat takes them apart.
    QueryValue value;
    if (!query(reader, name, value) || (value.v.vt != VT_UI8 && value.v.vt != VT_I8))
        return false;
    *out = value.v.uhVal;
    return true;
}

// The buffer may hold nothing usable after false, so callers must test the result before reading
// it.
bool queryText(IWICMetadataQueryReader* reader, const char16_t* name, char* buffer, std::uint32_t capacity)
{
    QueryValue value;
    return query(reader, name, value) && SUCCEEDED(propVariantToText(value.v, buffer, capacity));
}

// Returns a pointer into the given buffer, past the leading blanks, and cuts the trailing ones in
// place: for "  Ab " it returns "Ab", two characters in. The result lives only as long as the
// buffer.
char* trimNarrow(char* text)
{
    while (*text == ' ')
        ++text;
    std::size_t length = std::strlen(text);
    while (length && text[length - 1] == ' ')
        text[--length] = 0;
    return text;
}

void readJoinedName(IWICMetadataQueryReader* reader, const char16_t* first, const char16_t* second,
                    StringHolder& target)
{
    char a[kTextCapacity];
    char b[kTextCapacity];
    // Both parts are required; with either missing the target keeps what it had.
    if (queryText(reader, first, a, kTextCapacity) && queryText(reader, second, b, kTextCapacity))
        formatString(target, u"%S %S", trimNarrow(a), trimNarrow(b));
}

// The result lets readExifDirectory try a second tag when the first gives no serial number.
bool readSerial(IWICMetadataQueryReader* reader, const char16_t* name, StringHolder& target)
{
    char text[kTextCapacity];
    if (!queryText(reader, name, text, kTextCapacity))
        return false;
    return SUCCEEDED(setStringFromAnsi(target, trimNarrow(text)));
}

// Degrees from three rationals (degrees, minutes, seconds).
bool queryDegrees(IWICMetadataQueryReader* reader, const char16_t* name, double* degrees)
{
    QueryValue value;
    // The element count is checked because three entries are read below without further tests.
    if (!query(reader, name, value) || value.v.vt != (VT_VECTOR | VT_UI8) || value.v.cauh.cElems != 3)
        return false;
    // The rationals 48, 30 and 36 give 48 + 30 / 60 + 36 / 3600 = 48.51 degrees. A part with a
    // zero denominator adds nothing.
    const std::uint64_t* parts = value.v.cauh.pElems;
    *degrees = double(rationalToFloat(parts[0])) + double(rationalToFloat(parts[1])) / 60.0 +
               double(rationalToFloat(parts[2])) / 3600.0;
    return true;
}

// Compares the first character only, and case matters. A missing reference gives false, which
// leaves the coordinate positive.
bool referenceStartsWith(IWICMetadataQueryReader* reader, const char16_t* name, char letter)
{
    char text[kTextCapacity];
    return queryText(reader, name, text, kTextCapacity) && text[0] == letter;
}

// Nothing is stored unless both latitude and longitude can be read; a missing altitude counts as
// 0.
void readExifGps(ImageMetadata& image, IWICMetadataQueryReader* directory, ICoordinateSystemTable* systems)
{
    Holder<IWICMetadataQueryReader> gps = childReader(directory, u"/{ushort=34853}");
    if (!gps)
        return;
    double latitude = 0;
    double longitude = 0;
    if (!queryDegrees(gps.get(), u"/{ushort=2}", &latitude) || !queryDegrees(gps.get(), u"/{ushort=4}", &longitude))
        return;
    if (referenceStartsWith(gps.get(), u"/{ushort=1}", 'S'))
        latitude = -latitude;
    if (referenceStartsWith(gps.get(), u"/{ushort=3}", 'W'))
        longitude = -longitude;
    double altitude = 0;
    std::uint64_t rational = 0;
    if (queryRational(gps.get(), u"/{ushort=6}", &rational))
        altitude = rationalToFloat(rational);
    // Reference 1: below sea level, the altitude itself is stored positive.
    std::int64_t reference = 0;
    if (queryInteger(gps.get(), u"/{ushort=5}", &reference) && reference == 1)
        altitude = -altitude;
    // Assigned rather than combined, so flags set earlier are replaced.
    image.priorFlags = kPriorGpsPosition;
    // The order is longitude, latitude, altitude, with the angles in radians: 90 degrees east is
    // stored as about 1.5708.
    image.priorPosition[0] = longitude * kPi / 180.0;
    image.priorPosition[1] = latitude * kPi / 180.0;
    image.priorPosition[2] = altitude;
    // Without a table, or when the lookup fails, the position is still stored and the coordinate
    // system stays as it was. The code takes the first built-in system to be WGS 84, so the order
    // of that table matters.
    if (systems) {
        Holder<ICoordinateSystem> wgs84;
        if (SUCCEEDED(systems->getFirstBuiltInSystem(wgs84.put())))
            image.priorCoordinateSystem = wgs84;
    }
}

void readExifFocal(ImageMetadata& image, IWICMetadataQueryReader* exif, ISensorDatabase* sensors)
{
    double b = 0;
    std::int64_t f35 = 0;
    // Ratio of the 35 mm equivalent focal length to 35: a value of 28 gives 0.8. It stays 0 when
    // the tag is absent.
    if (queryInteger(exif, u"/{ushort=41989}", &f35))
        b = double(f35) / 35.0;
    std::uint64_t focal = 0;
    if (queryRational(exif, u"/{ushort=37386}", &focal))
        image.focalMm = rationalToFloat(focal);
    // The order is tied to the index tests in the callback: 0 and 1 are integers, 2 and 3
    // rationals, 4 the unit of the focal plane.
    const char16_t* names[] = {u"/{ushort=40962}", u"/{ushort=40963}", u"/{ushort=41486}", u"/{ushort=41487}",
                               u"/{ushort=41488}"};
    // The callback answers S_FALSE for an absent tag. One that is present with an unexpected type
    // gives 0 and S_OK. It captures locals by reference, so it must not be kept beyond this call.
    applyFocalRule(image, sensors, b, true, [&](int i, float* out) -> HRESULT {
        QueryValue value;
        if (!query(exif, names[i], value))
            return S_FALSE;
        std::int64_t integer = 0;
        if (i < 2)
            *out = integerOf(value.v, &integer) ? float(integer) : 0.0f;
        else if (i < 4)
            *out = (value.v.vt == VT_UI8 || value.v.vt == VT_I8) ? rationalToFloat(value.v.uhVal) : 0.0f;
        else
            *out = integerOf(value.v, &integer) ? focalPlaneUnitToMm(std::uint32_t(integer)) : 0.0f;
        return S_OK;
    });
}

// Parses exactly `count` characters and writes the output only if all are digits. Four digits
// reach 9999 at most, which fits in 16 bits.
bool digits(const char* text, int count, std::uint16_t* out)
{
    std::uint16_t value = 0;
    for (int i = 0; i < count; ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = std::uint16_t(value * 10 + (text[i] - '0'));
    }
    *out = value;
    return true;
}

void readExifDate(ImageMetadata& image, IWICMetadataQueryReader* exif)
{
    QueryValue value;
    if (!query(exif, u"/{ushort=36867}", value))
        return;
    // Cleared once the tag is known to exist, so a malformed date also drops an earlier capture
    // time. Without the tag the earlier time stays.
    image.hasCaptureTime = false;
    char text[kDateCapacity];
    // The exact length of "2020:01:31 12:30:00" makes the fixed offsets below valid.
    if (FAILED(propVariantToText(value.v, text, kDateCapacity)) || std::strlen(text) != 19)
        return;
    if (text[4] != ':' || text[7] != ':' || text[10] != ' ' || text[13] != ':' || text[16] != ':')
        return;
    // Zeroed because the text supplies neither milliseconds nor a day of the week.
    SYSTEMTIME time{};
    if (!digits(text, 4, &time.wYear) || !digits(text + 5, 2, &time.wMonth) || !digits(text + 8, 2, &time.wDay) ||
        !digits(text + 11, 2, &time.wHour) || !digits(text + 14, 2, &time.wMinute) ||
        !digits(text + 17, 2, &time.wSecond))
        return;
    // Ranges are not tested here; the flag follows the result of the conversion.
    image.hasCaptureTime = systemTimeToFileTime(time, &image.captureTime);
}

} // namespace

float rationalToFloat(std::uint64_t rational)
{
    // A zero denominator yields 0 instead of a division by zero; 50/10 yields 5.
    const std::int32_t denominator = rationalDenominator(rational);
    return denominator ? float(rationalNumerator(rational)) / float(denominator) : 0.0f;
}

// Millimetres per unit: inch, centimetre and micrometre. Code 1 is treated like 2, and codes not
// listed leave lengths unscaled.
float focalPlaneUnitToMm(std::uint32_t unit)
{
    switch (unit) {
    case 1:
    case 2: return 25.4f;
    case 3: return 10.0f;
    case 5: return 0.001f;
    default: return 1.0f;
    }
}

// A text that does not fit leaves a terminated prefix in the buffer and returns E_INVALIDARG. An
// unsupported type returns E_UNEXPECTED with the buffer untouched.
HRESULT propVariantToText(const PROPVARIANT& value, char* buffer, std::uint32_t capacity)
{
    if (!buffer || capacity == 0)
        return E_INVALIDARG;
    std::uint32_t at = 0;
    auto appendNarrow = [&](const char* text) {
        for (; text && *text; ++text) {
            // Keeps one byte for the terminator: with capacity 4, "abcd" stores "abc" and reports
            // false. A null text appends nothing.
            if (at + 1 >= capacity)
                return false;
            buffer[at++] = *text;
        }
        return true;
    };
    auto appendWide = [&](const char16_t* text) {
        for (; text && *text; ++text) {
            if (at + 1 >= capacity)
                return false;
            // Only the low byte survives, so U+00E9 becomes 0xE9, while U+0141 becomes 0x41, the
            // letter A.
            buffer[at++] = static_cast<char>(*text & 0xFF);
        }
        return true;
    };
    bool fits = true;
    switch (value.vt) {
    case VT_LPSTR: fits = appendNarrow(value.pszVal); break;
    case VT_LPWSTR: fits = appendWide(value.pwszVal); break;
    // Elements are joined without a separator, "ab" and "cd" giving "abcd", and the loop ends at
    // the first one that does not fit.
    case VT_VECTOR | VT_LPSTR:
        for (std::uint32_t i = 0; i < value.calpstr.cElems && fits; ++i)
            fits = appendNarrow(value.calpstr.pElems[i]);
        break;
    case VT_VECTOR | VT_LPWSTR:
        for (std::uint32_t i = 0; i < value.calpwstr.cElems && fits; ++i)
            fits = appendWide(value.calpwstr.pElems[i]);
        break;
    default: return E_UNEXPECTED;
    }
    buffer[at] = 0;
    return fits ? S_OK : E_INVALIDARG;
}

// Works in place: "  ab " has start 2 and length 2 after trimming, is moved to the front and is
// terminated at index 2. A text of blanks becomes empty.
void trimBlanks(char16_t* text)
{
    if (!text)
        return;
    std::size_t start = 0;
    while (text[start] == u' ')
        ++start;
    std::size_t length = 0;
    while (text[start + length])
        ++length;
    while (length && text[start + length - 1] == u' ')
        --length;
    // Source and target overlap, hence memmove.
    if (start)
        std::memmove(text, text + start, length * sizeof(char16_t));
    text[length] = 0;
}

// The holder is empty when the name is absent, is not an object or lacks the interface, so callers
// test it. QueryInterface adds its own reference, which lets the child outlive the variant.
Holder<IWICMetadataQueryReader> childReader(IWICMetadataQueryReader* reader, const char16_t* name)
{
    Holder<IWICMetadataQueryReader> child;
    QueryValue value;
    if (query(reader, name, value) && value.v.vt == VT_UNKNOWN && value.v.punkVal)
        value.v.punkVal->QueryInterface(IWICMetadataQueryReader::IID_, reinterpret_cast<void**>(child.put()));
    return child;
}

HRESULT readExifDirectory(ImageMetadata& image, IWICMetadataQueryReader* reader, ISensorDatabase* sensors,
                          ICoordinateSystemTable* systems)
{
    if (!reader)
        return E_INVALIDARG;
    // The path used for JPEG files is tried first, then the one for files with a top-level
    // directory. S_FALSE means that neither exists.
    Holder<IWICMetadataQueryReader> directory = childReader(reader, u"/app1/ifd");
    if (!directory)
        directory = childReader(reader, u"/ifd");
    if (!directory)
        return S_FALSE;
    IWICMetadataQueryReader* ifd = directory.get();
    std::int64_t orientation = 0;
    // Keeps the low 16 bits, so a signed -1 is stored as 65535.
    if (queryInteger(ifd, u"/{ushort=274}", &orientation))
        image.orientation = static_cast<std::int32_t>(orientation & 0xFFFF);
    readJoinedName(ifd, u"/{ushort=271}", u"/{ushort=272}", image.cameraName);
    if (!readSerial(ifd, u"/{ushort=50735}", image.serialNumber))
        readSerial(ifd, u"/{ushort=42033}", image.serialNumber);
    readJoinedName(ifd, u"/{ushort=42035}", u"/{ushort=42036}", image.lensName);
    readSerial(ifd, u"/{ushort=42037}", image.lensSerialNumber);
    readExifGps(image, ifd, systems);
    // The child directory is optional; without it the focal length and the date are left alone and
    // the result is still S_OK.
    if (Holder<IWICMetadataQueryReader> exif = childReader(ifd, u"/exif")) {
        readExifFocal(image, exif.get(), sensors);
        readExifDate(image, exif.get());
    }
    return S_OK;
}

} // namespace vm
