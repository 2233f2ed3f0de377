/*
 * Turns XMP text values into the camera, focal, GPS and sidecar fields of an `ImageMetadata`. The
 * public readers ask a query reader for keys, parse the text with strict helpers and store the
 * result; an absent key leaves its field alone. Malformed GPS text is ignored, while malformed
 * focal or sidecar values end the read with an error and keep what was stored before it. For
 * sidecars the order matters: calibration flags and pose flags are gathered first, and the pose
 * prior step then uses both to decide what becomes the image's prior.
 */
#include "applications/core/text/date_time_parse.h"
#include "applications/core/text/guid_text.h"
#include "applications/core/text/signed_coordinate.h"
#include "applications/core/text/strict_number.h"
#include "applications/imaging/input/image_metadata.h"
#include "applications/imaging/lens/camera_intrinsics.h"

#include <cmath>

#include <cstring>

namespace vm {
namespace {

// The wide text of a key; null when the key is absent or not text.
const char16_t* queryText(IWICMetadataQueryReader* reader, const char16_t* name, QueryValue& value)
{
    // The returned pointer is the one held in `value`, so the caller has to keep `value` alive
    // while it uses the text.
    if (FAILED(reader->GetMetadataByName(name, &value.v)) || value.v.vt != VT_LPWSTR || !value.v.pwszVal)
        return nullptr;
    return value.v.pwszVal;
}

// Accepts the space alone; number lists use the wider `isListBlank`.
bool isBlank(char16_t c) { return c == u' '; }

// Optional sign and decimal digits into a 32-bit integer.
const char16_t* scanInteger(const char16_t* text, std::int32_t* out)
{
    // Returns the position behind the last digit, so the caller decides what may follow. Null
    // means no digit or a value out of range, and `out` is then left unwritten.
    bool negative = false;
    if (*text == u'-' || *text == u'+')
        negative = *text++ == u'-';
    if (*text < u'0' || *text > u'9')
        return nullptr;
    std::int64_t value = 0;
    while (*text >= u'0' && *text <= u'9') {
        value = value * 10 + (*text++ - u'0');
        // Checked at each digit, so the 64-bit value cannot overflow however long the text is.
        // 0x80000000 itself passes, since with a minus sign it is the lowest 32-bit integer.
        if (value > 0x80000000ll)
            return nullptr;
    }
    value = negative ? -value : value;
    // Catches 2147483648 without a minus sign, which the check in the loop let through.
    if (value > 0x7FFFFFFF)
        return nullptr;
    *out = static_cast<std::int32_t>(value);
    return text;
}

bool onlyBlanks(const char16_t* text)
{
    while (isBlank(*text))
        ++text;
    return *text == 0;
}

// A whole integer with nothing but blanks after it.
HRESULT parseInteger(const char16_t* text, std::int32_t* out)
{
    // A blank in front is refused, as the scan wants a sign or digit first. On E_FAIL `out` may
    // already hold the leading digits, as with `12x`, so it counts only after S_OK.
    const char16_t* at = scanInteger(text, out);
    return at && onlyBlanks(at) ? S_OK : E_FAIL;
}

HRESULT trimmedText(IWICMetadataQueryReader* reader, const char16_t* name, StringHolder& target, bool* found)
{
    QueryValue value;
    const char16_t* text = queryText(reader, name, value);
    *found = text != nullptr;
    // An absent key is no error: the target keeps its value and `found` tells the caller.
    if (!text)
        return S_OK;
    // Trims inside the variant's own buffer, so the value is read from there again afterwards.
    trimBlanks(value.v.pwszVal);
    return setString(target, value.v.pwszVal);
}

} // namespace

// Reads `n` or `n/d`. The outputs are written once the whole text has been accepted, so a failure
// leaves them as they were. A denominator of 0 is passed on, and callers check for it before they
// divide.
HRESULT parseIntRatio(const char16_t* text, std::int32_t* numerator, std::int32_t* denominator)
{
    if (!text || !numerator || !denominator)
        return E_INVALIDARG;
    std::int32_t n = 0;
    // A missing denominator counts as 1: `35` gives 35 and 1.
    std::int32_t d = 1;
    const char16_t* at = scanInteger(text, &n);
    if (!at)
        return E_FAIL;
    if (*at == u'/') {
        ++at;
        // Blanks are skipped after the slash only: `5/  2` reads as 5 and 2, while in `5 /2` the
        // scan stops at the blank, finds no slash there and the remaining text fails.
        while (isBlank(*at))
            ++at;
        at = scanInteger(at, &d);
        if (!at)
            return E_FAIL;
    }
    if (!onlyBlanks(at))
        return E_FAIL;
    *numerator = n;
    *denominator = d;
    return S_OK;
}

HRESULT parseRealRatio(const char16_t* text, double* numerator, double* denominator)
{
    if (!text || !numerator || !denominator)
        return E_INVALIDARG;
    std::uint64_t length = 0;
    // All bits set means no slash was seen, a value no real position takes.
    std::uint64_t slash = ~std::uint64_t(0);
    // Finds the length and the first slash in one pass. `1.5/ 2` has length 6 and its slash at 3,
    // so the denominator is the 6 - 3 - 1 = 2 characters from index 4. Another slash would fall
    // into that part.
    for (; text[length]; ++length) {
        if (text[length] == u'/' && slash == ~std::uint64_t(0))
            slash = length;
    }
    double n = 0;
    double d = 1;
    if (slash == ~std::uint64_t(0)) {
        if (FAILED(parseDoubleStrict(text, &n, length)))
            return E_FAIL;
    } else if (FAILED(parseDoubleStrict(text, &n, slash)) ||
               FAILED(parseDoubleStrict(text + slash + 1, &d, length - slash - 1))) {
        return E_FAIL;
    }
    *numerator = n;
    *denominator = d;
    return S_OK;
}

HRESULT readXmpCamera(ImageMetadata& image, IWICMetadataQueryReader* reader)
{
    if (!reader)
        return E_INVALIDARG;
    {
        QueryValue model;
        QueryValue make;
        const char16_t* modelText = queryText(reader, u"/tiff:Model", model);
        const char16_t* makeText = queryText(reader, u"/tiff:Make", make);
        // Both texts are needed; with one of them missing the camera name stays as it was.
        if (modelText && makeText) {
            trimBlanks(model.v.pwszVal);
            trimBlanks(make.v.pwszVal);
            VM_RETURN_IF_FAILED(formatString(image.cameraName, u"%s %s", make.v.pwszVal, model.v.pwszVal));
        }
    }
    bool found = false;
    VM_RETURN_IF_FAILED(trimmedText(reader, u"/aux:SerialNumber", image.serialNumber, &found));
    VM_RETURN_IF_FAILED(trimmedText(reader, u"/aux:Lens", image.lensName, &found));
    QueryValue date;
    // A date that cannot be parsed clears `hasCaptureTime` but does not fail the read. Without the
    // key the flag is not touched.
    if (const char16_t* text = queryText(reader, u"/exif:DateTimeOriginal", date))
        image.hasCaptureTime = SUCCEEDED(parseDateTime(text, &image.captureTime));
    return S_OK;
}

HRESULT readXmpFocal(ImageMetadata& image, IWICMetadataQueryReader* reader, ISensorDatabase* sensors)
{
    if (!reader)
        return E_INVALIDARG;
    std::int32_t n = 0;
    std::int32_t d = 1;
    // The 35mm-equivalent focal divided by 35, so 70 gives 2.0. It stays 0 when the key is absent.
    double b = 0;
    {
        QueryValue value;
        if (const char16_t* text = queryText(reader, u"/exif:FocalLengthIn35mmFilm", value)) {
            VM_RETURN_IF_FAILED(parseInteger(text, &n));
            b = double(n) / 35.0;
        }
    }
    {
        QueryValue value;
        // Stored before the focal plane keys are read, so an error in one of those leaves the
        // millimetres set. A zero denominator gives 0 mm instead of an infinite value.
        if (const char16_t* text = queryText(reader, u"/exif:FocalLength", value)) {
            VM_RETURN_IF_FAILED(parseIntRatio(text, &n, &d));
            image.focalMm = d ? float(n) / float(d) : 0.0f;
        }
    }
    // The callback below picks its parser by index into this list: 0 and 1 are pixel counts, 2 and
    // 3 resolutions and 4 the unit. A change of order has to be made in both places.
    const char16_t* names[] = {u"/exif:PixelXDimension", u"/exif:PixelYDimension", u"/exif:FocalPlaneXResolution",
                               u"/exif:FocalPlaneYResolution", u"/exif:FocalPlaneResolutionUnit"};
    return applyFocalRule(image, sensors, b, false, [&](int i, float* out) -> HRESULT {
        QueryValue value;
        // S_FALSE reports an absent key, S_OK a value in `out`, and a failure code text that does
        // not parse.
        if (FAILED(reader->GetMetadataByName(names[i], &value.v)))
            return S_FALSE;
        if (value.v.vt != VT_LPWSTR || !value.v.pwszVal) {
            *out = 0.0f; // the wrong type counts as 0; a unit of 0 makes the size unusable
            return S_OK;
        }
        std::int32_t vn = 0;
        std::int32_t vd = 1;
        // Pixel counts and the unit have to be whole integers, while resolutions may be ratios
        // such as `1000/1`.
        if (i < 2 || i == 4)
            VM_RETURN_IF_FAILED(parseInteger(value.v.pwszVal, &vn));
        else
            VM_RETURN_IF_FAILED(parseIntRatio(value.v.pwszVal, &vn, &vd));
        if (i < 2)
            *out = float(vn);
        else if (i < 4)
            *out = vd ? float(vn) / float(vd) : 0.0f;
        else
            *out = focalPlaneUnitToMm(std::uint32_t(vn));
        return S_OK;
    });
}

// Gives 1 for initial, 2 for exact, 3 for the metric words and 0 for null or anything else, so an
// unknown word is not an error here.
std::uint32_t parsePriorWord(const char16_t* word)
{
    if (!word)
        return 0;
    auto is = [word](const char16_t* other) {
        // Stops at the first difference or at the end of the word, and the two match if both have
        // ended there. `exactly` against `exact` stops at index 5 with `l` against the terminator
        // and fails.
        std::size_t i = 0;
        for (; word[i] && word[i] == other[i]; ++i) {
        }
        return word[i] == other[i];
    };
    if (is(u"initial"))
        return 1;
    if (is(u"exact"))
        return 2;
    if (is(u"metric") || is(u"georef") || is(u"locked"))
        return 3;
    return 0;
}

namespace {

constexpr double kPi = 3.14159265358979323846;
// Room for 31 characters and the terminator.
constexpr std::size_t kWordCapacity = 32;

// Line breaks and tabs count too, as a list held in an element may run over several lines.
bool isListBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Exactly `count` blank-separated finite real numbers.
HRESULT parseNumberList(const char16_t* text, double* out, std::size_t count)
{
    // Numbers go into `out` as they are read, so after a failure the array may be partly filled.
    // The callers pass local buffers and copy from them on S_OK.
    std::size_t read = 0;
    for (;;) {
        while (isListBlank(*text))
            ++text;
        if (*text == 0)
            break;
        const char16_t* start = text;
        while (*text && !isListBlank(*text))
            ++text;
        // A word has to begin like a number, so `nan` and `inf` end here whatever the parser would
        // make of them. `-inf` gets past this test and is left to the parse and the finite check.
        const bool numeric = (*start >= u'0' && *start <= u'9') || *start == u'-' || *start == u'+' || *start == u'.';
        double value = 0;
        // The count is tested before the store, so one word too many is refused without writing
        // past the array.
        if (read == count || !numeric || FAILED(parseDoubleStrict(start, &value, std::uint64_t(text - start))) ||
            !std::isfinite(value))
            return E_UNEXPECTED;
        out[read++] = value;
    }
    // Too few numbers fail as well: five values for a key that needs six give E_UNEXPECTED.
    return read == count ? S_OK : E_UNEXPECTED;
}

// A word of at most 31 characters with blanks around it removed.
HRESULT copyWord(const char16_t* text, char16_t (&word)[kWordCapacity])
{
    while (*text == u' ')
        ++text;
    std::size_t length = 0;
    while (text[length])
        ++length;
    while (length && text[length - 1] == u' ')
        --length;
    // Measured after trimming, so blanks around a word do not count. A word of 31 characters still
    // fits, with its terminator at index 31.
    if (length >= kWordCapacity)
        return E_UNEXPECTED;
    for (std::size_t i = 0; i < length; ++i)
        word[i] = text[i];
    word[length] = 0;
    return S_OK;
}

bool sameText(const char16_t* a, const char16_t* b)
{
    for (; *a && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}

// Numbers of a key into `out`; S_FALSE when the key is absent or not text.
HRESULT queryNumbers(IWICMetadataQueryReader* reader, const char16_t* name, double* out, std::size_t count)
{
    QueryValue value;
    const char16_t* text = queryText(reader, name, value);
    if (!text)
        return S_FALSE;
    return parseNumberList(text, out, count);
}

HRESULT queryWord(IWICMetadataQueryReader* reader, const char16_t* name, char16_t (&word)[kWordCapacity])
{
    // On S_FALSE or a failure `word` is not filled, so callers look at it only after S_OK.
    QueryValue value;
    const char16_t* text = queryText(reader, name, value);
    if (!text)
        return S_FALSE;
    return copyWord(text, word);
}

// S_FALSE when absent; an empty or malformed GUID is E_FAIL.
HRESULT queryGuid(IWICMetadataQueryReader* reader, const char16_t* name, GUID* out)
{
    QueryValue value;
    const char16_t* text = queryText(reader, name, value);
    if (!text)
        return S_FALSE;
    // Parsed into a local first, so a bad text leaves the caller's GUID unchanged.
    GUID guid{};
    if (*text == 0 || FAILED(parseGuidBraced(text, &guid)))
        return E_FAIL;
    *out = guid;
    return S_OK;
}

// S_FALSE when absent; S_OK with the value; E_UNEXPECTED for another word.
HRESULT queryBoolean(IWICMetadataQueryReader* reader, const char16_t* name, bool* out)
{
    char16_t word[kWordCapacity];
    const HRESULT hr = queryWord(reader, name, word);
    // Passes on both an absent key (S_FALSE) and a failure; in either case `word` holds nothing to
    // compare.
    if (hr != S_OK)
        return hr;
    if (sameText(word, u"true") || sameText(word, u"1"))
        *out = true;
    else if (sameText(word, u"false") || sameText(word, u"0"))
        *out = false;
    else
        return E_UNEXPECTED;
    return S_OK;
}

HRESULT distortionFromWord(const char16_t* word, std::int32_t* model)
{
    // Has a fixed code of its own and skips the name lookup below.
    if (sameText(word, u"division")) {
        *model = 1;
        return S_OK;
    }
    char narrow[kWordCapacity];
    std::size_t i = 0;
    for (; word[i]; ++i) {
        // Narrowing would keep the low byte only and turn U+0162 into `b`, so characters outside
        // ASCII are refused first. The buffers have the same capacity, so the terminator fits.
        if (word[i] > 0x7F)
            return E_UNEXPECTED;
        narrow[i] = char(word[i]);
    }
    narrow[i] = 0;
    const std::uint32_t code = parseDistortionModelName(narrow);
    if (code == kUnknownDistortionName)
        return E_UNEXPECTED;
    *model = std::int32_t(code);
    return S_OK;
}

// What a sidecar pose is measured against. Only `kAbsolute` turns it into a prior of the image.
enum CoordinateMode { kAbsolute = 0, kRelative = 1, kRigid = 2 };

HRESULT setGpsPrior(ImageMetadata& image, double latitude, double longitude, double altitude,
                    ICoordinateSystemTable* systems)
{
    // Assigned rather than added, so whatever the prior flags said before is replaced.
    image.priorFlags = kPriorGpsPosition;
    // Longitude goes first, and both angles are stored in radians: a latitude of 48.7778 degrees
    // becomes about 0.8513.
    image.priorPosition[0] = longitude * kPi / 180.0;
    image.priorPosition[1] = latitude * kPi / 180.0;
    image.priorPosition[2] = altitude;
    if (systems) {
        // Emptied before the lookup, so if the table cannot supply the system, none remains from
        // an earlier prior. Without a table the holder is left as it was.
        image.priorCoordinateSystem.reset();
        Holder<ICoordinateSystem> wgs84;
        if (SUCCEEDED(systems->getFirstBuiltInSystem(wgs84.put())))
            image.priorCoordinateSystem = wgs84;
    }
    return S_OK;
}

} // namespace

HRESULT readXmpGps(ImageMetadata& image, IWICMetadataQueryReader* reader, ICoordinateSystemTable* systems)
{
    // A null reader is the one error reported. Missing or unreadable keys return S_OK with the
    // image untouched, so the prior flags, not the result, tell whether a position was found.
    if (!reader)
        return E_INVALIDARG;
    // Three separate values, because the texts taken from them are parsed together further down.
    QueryValue latitudeValue;
    QueryValue longitudeValue;
    QueryValue altitudeValue;
    const char16_t* latitudeText = queryText(reader, u"/exif:GPSLatitude", latitudeValue);
    const char16_t* longitudeText = queryText(reader, u"/exif:GPSLongitude", longitudeValue);
    const char16_t* altitudeText = queryText(reader, u"/exif:GPSAltitude", altitudeValue);
    if (!latitudeText || !longitudeText || !altitudeText)
        return S_OK;
    double latitude = 0;
    double longitude = 0;
    double numerator = 0;
    double denominator = 1;
    if (FAILED(parseSignedCoordinate(latitudeText, &latitude)) ||
        FAILED(parseSignedCoordinate(longitudeText, &longitude)) ||
        FAILED(parseRealRatio(altitudeText, &numerator, &denominator)))
        return S_OK;
    // A zero denominator would make an infinite prior; read it as no height.
    double altitude = denominator != 0 ? numerator / denominator : 0.0;
    // A tiny denominator can still overflow the quotient to infinity, and such an altitude drops
    // the whole position.
    if (!std::isfinite(altitude))
        return S_OK;
    QueryValue referenceValue;
    std::int32_t reference = 0;
    // A reference of 1 means below sea level: `25/2` becomes -12.5. An absent, unreadable or
    // different reference leaves the sign alone.
    if (const char16_t* text = queryText(reader, u"/exif:GPSAltitudeRef", referenceValue))
        if (SUCCEEDED(parseInteger(text, &reference)) && reference == 1)
            altitude = -altitude;
    return setGpsPrior(image, latitude, longitude, altitude, systems);
}

namespace {

// The calibration a sidecar gives: distortion model and coefficients, focal
// length, skew, aspect and principal point, each flagged initial or exact as
// the calibration prior says.
HRESULT readSidecarCalibration(ImageMetadata& image, IWICMetadataQueryReader* reader)
{
    // A sidecar without the key counts as version 1, which decides how the focal length is read
    // below.
    std::int32_t version = 1;
    {
        QueryValue value;
        if (const char16_t* text = queryText(reader, u"/xov:Version", value))
            VM_RETURN_IF_FAILED(parseInteger(text, &version));
    }
    char16_t word[kWordCapacity];
    HRESULT hr = queryWord(reader, u"/xov:DistortionModel", word);
    VM_RETURN_IF_FAILED(hr);
    if (hr == S_OK)
        VM_RETURN_IF_FAILED(distortionFromWord(word, &image.distortionModel));
    // Read before the numbers, since it chooses the flags that each of them gets.
    std::uint32_t calibrationPrior = 0;
    hr = queryWord(reader, u"/xov:CalibrationPrior", word);
    VM_RETURN_IF_FAILED(hr);
    if (hr == S_OK)
        calibrationPrior = parsePriorWord(word);
    // With no word or an unknown one, both are false: the numbers are still stored, but marked
    // neither initial nor exact.
    const bool initial = calibrationPrior == 1;
    const bool fixed = calibrationPrior == 2 || calibrationPrior == 3;

    double numbers[6];
    hr = queryNumbers(reader, u"/xov:DistortionCoeficients", numbers, 6);
    VM_RETURN_IF_FAILED(hr);
    if (hr == S_OK) {
        CameraIntrinsics& k = image.intrinsics;
        k.k1 = numbers[0];
        k.k2 = numbers[1];
        k.k3 = numbers[2];
        k.k4 = numbers[3];
        k.p1 = numbers[4];
        k.p2 = numbers[5];
        // Both bits are cleared first, so a value marked initial before cannot end up initial and
        // exact at once.
        image.calibrationFlags &= ~kCalibrationDistortionPair;
        image.calibrationFlags |= initial ? kCalibrationDistortionInitial : fixed ? kCalibrationDistortionExact : 0u;
    }
    hr = queryNumbers(reader, u"/xov:FocalLength35mm", numbers, 1);
    VM_RETURN_IF_FAILED(hr);
    // From version 2 on, the key holds millimetres in 35mm terms, so 35 becomes 1.0. Versions 0
    // and 1 are taken as written.
    if (hr == S_OK) {
        // Version 1 sidecars hold the normalised focal itself.
        image.intrinsics.focal = version != 0 && version != 1 ? numbers[0] / 35.0 : numbers[0];
        image.calibrationFlags &= ~kCalibrationFocalPair;
        image.calibrationFlags |= initial ? kCalibrationFocalInitial : fixed ? kCalibrationFocalExact : 0u;
        // Set whatever the prior word says, as it records that a focal length was given and not
        // how firm it is.
        image.calibrationFlags |= kCalibrationFocalGiven;
    }
    // Pairs a key with the field it fills; `principal` marks the two that also set a calibration
    // flag.
    struct Scalar {
        const char16_t* key;
        double* target;
        bool principal;
    } scalars[] = {{u"/xov:Skew", &image.intrinsics.skew, false},
                   {u"/xov:AspectRatio", &image.intrinsics.aspect, false},
                   {u"/xov:PrincipalPointU", &image.intrinsics.cx, true},
                   {u"/xov:PrincipalPointV", &image.intrinsics.cy, true}};
    for (const Scalar& scalar : scalars) {
        hr = queryNumbers(reader, scalar.key, numbers, 1);
        VM_RETURN_IF_FAILED(hr);
        if (hr != S_OK)
            continue;
        *scalar.target = numbers[0];
        // Either coordinate is enough to set the flag. Skew and aspect store their number without
        // one.
        if (scalar.principal)
            image.calibrationFlags |= initial ? kCalibrationPrincipalPointInitial
                                      : fixed ? kCalibrationPrincipalPointExact
                                              : 0u;
    }
    return S_OK;
}

// The pose a sidecar gives (rotation, position) and the coordinates it is
// given in; `mode` is absolute unless the sidecar names a component to be
// relative or rigid to.
HRESULT readSidecarPose(ImageMetadata& image, IWICMetadataQueryReader* reader, int* mode)
{
    // Values go into the `xmp` fields first; the prior arrays are filled later by
    // `SidecarPosePrior::apply`.
    double numbers[9];
    HRESULT hr = queryNumbers(reader, u"/xov:Rotation", numbers, 9);
    VM_RETURN_IF_FAILED(hr);
    if (hr == S_OK) {
        for (int i = 0; i < 9; ++i)
            image.xmpRotation[i] = numbers[i];
        image.xmpPoseFlags |= kPoseRotationGiven;
    }
    hr = queryNumbers(reader, u"/xov:Position", numbers, 3);
    VM_RETURN_IF_FAILED(hr);
    if (hr == S_OK) {
        for (int i = 0; i < 3; ++i)
            image.xmpPosition[i] = numbers[i];
        // The first bit says that a position exists, the second that it came from the sidecar. The
        // second is masked out when an absolute pose moves into the prior flags.
        image.xmpPoseFlags |= kPosePositionGiven | kPoseSidecarPosition;
    }
    *mode = kAbsolute;
    char16_t word[kWordCapacity];
    hr = queryWord(reader, u"/xov:Coordinates", word);
    VM_RETURN_IF_FAILED(hr);
    if (hr == S_OK)
        *mode = sameText(word, u"relative") ? kRelative : sameText(word, u"rigid") ? kRigid : kAbsolute;
    // Read for absolute poses too, so a malformed component GUID fails the sidecar whatever its
    // coordinates are.
    hr = queryGuid(reader, u"/xov:ComponentId", &image.componentId);
    VM_RETURN_IF_FAILED(hr);
    if (hr == S_FALSE)
        *mode = kAbsolute; // a relative pose without its component cannot be placed
    return S_OK;
}

// What the pose prior word makes of the sidecar's pose: the image's prior
// flags and coordinate system, and the pose flags kept for alignment.
// Without a rotation or a position the sidecar has no pose to offer; the
// prior the image's own metadata gave (a GPS position) stays.
struct SidecarPosePrior {
    ImageMetadata& image;
    ICoordinateSystemTable* systems;
    // One of the `CoordinateMode` values; the metric branch does not look at it.
    int mode;
    // Worked out before `apply` runs and kept here, because `applyCoordinates` clears the pose
    // flags it comes from.
    bool givesPose;

    HRESULT setSecondSystem()
    {
        if (!givesPose)
            return S_OK;
        // Without a table the pose has no system to refer to, so the flags gathered so far are
        // dropped. This step therefore has to come after the others that set prior flags.
        if (!systems) {
            image.priorFlags = 0;
            return S_OK;
        }
        Holder<ICoordinateSystem> system;
        VM_RETURN_IF_FAILED(systems->getSecondBuiltInSystem(system.put()));
        image.priorCoordinateSystem = system;
        image.priorFlags |= kPriorSystemValues;
        return S_OK;
    }

    // The absolute prior carries the sidecar's values: they are the
    // input's own, which a saved project keeps.
    void markValues()
    {
        if (!givesPose)
            return;
        // Reads the pose flags, so it has to run before they are cleared.
        if (image.xmpPoseFlags & kPosePositionGiven)
            image.priorFlags |= kPriorPositionValues;
        if (image.xmpPoseFlags & kPoseRotationGiven)
            image.priorFlags |= kPriorRotationValues;
    }

    HRESULT applyCoordinates()
    {
        // A relative or rigid pose stays in the `xmp` fields with its pose flags, and any earlier
        // prior is dropped in its favour. Without a pose the earlier prior remains.
        if (mode == kRelative) {
            if (givesPose)
                image.priorFlags = 0;
            return S_OK;
        }
        if (mode == kRigid) {
            image.xmpPoseFlags |= kPoseRigid;
            if (givesPose)
                image.priorFlags = 0;
            return S_OK;
        }
        // Carries over the position, rotation and exact bits. A full exact pose gives 0x403,
        // `markValues` adds 0x60000000 and the coordinate system 0x10000000, which makes
        // 0x70000403.
        if (givesPose)
            image.priorFlags |= image.xmpPoseFlags & ~(kPoseRigid | kPoseInitial | kPoseSidecarPosition);
        markValues();
        // The pose now lives in the prior, so nothing is kept here for alignment. `markValues`
        // above still needed these bits.
        image.xmpPoseFlags = 0;
        return setSecondSystem();
    }

    HRESULT apply(IWICMetadataQueryReader* reader)
    {
        char16_t word[kWordCapacity];
        const HRESULT hr = queryWord(reader, u"/xov:PosePrior", word);
        VM_RETURN_IF_FAILED(hr);
        // Without a prior word neither the flags nor the system change, but the pose is still
        // copied further down.
        if (hr == S_OK) {
            switch (parsePriorWord(word)) {
            case 1:
                image.xmpPoseFlags |= kPoseInitial;
                VM_RETURN_IF_FAILED(applyCoordinates());
                break;
            case 2:
                image.xmpPoseFlags |= kPoseExact;
                // Exact needs both position and rotation, or else intrinsics that are all exact. A
                // position alone with calibration flags 0x50A0 is therefore lowered to initial.
                if ((image.xmpPoseFlags & kPosePositionAndRotation) != kPosePositionAndRotation &&
                    (image.calibrationFlags & kCalibrationAllExact) != kCalibrationAllExact)
                    image.xmpPoseFlags = (image.xmpPoseFlags & ~kPoseExact) | kPoseInitial;
                VM_RETURN_IF_FAILED(applyCoordinates());
                break;
            case 3:
                // Bypasses `applyCoordinates`, so relative or rigid coordinates have no effect and
                // the pose flags stay set, 0xD03 for a full pose.
                image.xmpPoseFlags |= kPoseMetric;
                if (givesPose) {
                    // Replaces the earlier prior flags, a GPS position included, before the value
                    // and system bits are added.
                    image.priorFlags = kPriorMetricPose;
                    markValues();
                }
                VM_RETURN_IF_FAILED(setSecondSystem());
                break;
            // An unknown word still places the pose, but with neither the initial nor the exact
            // bit.
            default:
                VM_RETURN_IF_FAILED(applyCoordinates());
                break;
            }
        }
        // Runs for relative, rigid and unmarked poses as well. Without a pose the arrays keep what
        // they held, such as a GPS position.
        if (givesPose) {
            for (int i = 0; i < 9; ++i)
                image.priorRotation[i] = image.xmpRotation[i];
            for (int i = 0; i < 3; ++i)
                image.priorPosition[i] = image.xmpPosition[i];
        }
        return S_OK;
    }
};

// The rig the image belongs to and its pose index in it.
HRESULT readSidecarRig(ImageMetadata& image, IWICMetadataQueryReader* reader)
{
    // An absent key returns S_FALSE, which is not a failure, so the rig fields are optional and
    // keep their earlier values.
    VM_RETURN_IF_FAILED(queryGuid(reader, u"/xov:Rig", &image.rigId));
    VM_RETURN_IF_FAILED(queryGuid(reader, u"/xov:RigInstance", &image.rigInstanceId));
    QueryValue value;
    if (const char16_t* text = queryText(reader, u"/xov:RigPoseIndex", value)) {
        std::int32_t index = 0;
        VM_RETURN_IF_FAILED(parseInteger(text, &index));
        // Tested before the store, so a negative index fails the read and leaves the old one in
        // place.
        if (index < 0)
            return E_FAIL;
        image.rigPoseIndex = index;
    }
    return S_OK;
}

// The stages the image is left out of. Colouring is read (a malformed word
// fails the sidecar) but has no flag of its own.
HRESULT readSidecarUsage(ImageMetadata& image, IWICMetadataQueryReader* reader)
{
    bool flag = true;
    HRESULT hr = queryBoolean(reader, u"/xov:InTexturing", &flag);
    VM_RETURN_IF_FAILED(hr);
    // Only an explicit false excludes the image. An absent key or true leaves the bit as it was
    // and does not clear one set earlier.
    if (hr == S_OK && !flag)
        image.inputFlags |= kInputNotInTexturing;
    VM_RETURN_IF_FAILED(queryBoolean(reader, u"/xov:InColoring", &flag));
    flag = true;
    hr = queryBoolean(reader, u"/xov:InMeshing", &flag);
    VM_RETURN_IF_FAILED(hr);
    if (hr == S_OK && !flag)
        image.inputFlags |= kInputNotInMeshing;
    return S_OK;
}

} // namespace

// Reads a sidecar in a fixed order: calibration, pose, prior, rig, usage. The first error ends the
// read and is returned, with the fields of the earlier steps already written. `systems` may be
// null, and an absolute or metric pose then gives no prior.
HRESULT readSidecarPriors(ImageMetadata& image, IWICMetadataQueryReader* reader, ICoordinateSystemTable* systems)
{
    if (!reader)
        return E_INVALIDARG;
    // The pose steps add bits to this field, so it has to start empty or bits from an earlier
    // sidecar would remain.
    image.xmpPoseFlags = 0;
    // Comes before the pose prior, which looks at the calibration flags set here to decide whether
    // a partial pose may be exact.
    VM_RETURN_IF_FAILED(readSidecarCalibration(image, reader));
    int mode = kAbsolute;
    VM_RETURN_IF_FAILED(readSidecarPose(image, reader, &mode));
    // A rotation or a position alone is enough to count as a pose.
    const bool givesPose = (image.xmpPoseFlags & kPosePositionAndRotation) != 0;
    SidecarPosePrior prior{image, systems, mode, givesPose};
    VM_RETURN_IF_FAILED(prior.apply(reader));
    VM_RETURN_IF_FAILED(readSidecarRig(image, reader));
    return readSidecarUsage(image, reader);
}

} // namespace vm
