// What an image input learns from the metadata of its file, and the EXIF
// directory reader that fills it. The image input object keeps one record;
// the readers of embedded XMP and sidecars fill the same record.
#pragma once

#include "applications/coordsys/coordinate_system.h"
#include "applications/core/base/object_model.h"
#include "applications/core/base/string_object.h"
#include "applications/imaging/codecs/metadata/metadata_query_reader.h"
#include "applications/imaging/lens/camera_intrinsics.h"
#include "applications/imaging/sensors/sensor_database.h"
#include "platform/stream.h"

#include <cstdint>
#include <functional>

namespace vm {

// InputFlags bits the readers set.
inline constexpr std::uint32_t kInputNoSensorSize = 0x2;
inline constexpr std::uint32_t kInputNotInTexturing = 0x200;
inline constexpr std::uint32_t kInputNotInMeshing = 0x400;
// CalibrationPriorFlags: per group of intrinsics an exact bit and an
// initial (approximate) bit.
inline constexpr std::uint32_t kCalibrationFocalExact = 0x1;
inline constexpr std::uint32_t kCalibrationFocalInitial = 0x2;
inline constexpr std::uint32_t kCalibrationFocalPair = kCalibrationFocalExact | kCalibrationFocalInitial;
inline constexpr std::uint32_t kCalibrationDistortionExact = 0x10;
inline constexpr std::uint32_t kCalibrationDistortionInitial = 0x20;
inline constexpr std::uint32_t kCalibrationDistortionPair = kCalibrationDistortionExact | kCalibrationDistortionInitial;
inline constexpr std::uint32_t kCalibrationPrincipalPointExact = 0x40;
inline constexpr std::uint32_t kCalibrationPrincipalPointInitial = 0x80;
// Every exact bit: focal, distortion, principal point and the two further
// groups the alignment engine reads (0x800, 0x2000).
inline constexpr std::uint32_t kCalibrationAllExact = 0x2851;
// Principal point, distortion and the two further groups initial; no focal.
inline constexpr std::uint32_t kCalibrationDefault = 0x50A0;

// PosePriorFlags (xmpPoseFlags, and priorFlags below).
inline constexpr std::uint32_t kPosePositionGiven = 0x1;
inline constexpr std::uint32_t kPoseRotationGiven = 0x2;
inline constexpr std::uint32_t kPosePositionAndRotation = kPosePositionGiven | kPoseRotationGiven;
// Set together with kPosePositionGiven by sidecar positions.
inline constexpr std::uint32_t kPoseSidecarPosition = 0x100;
inline constexpr std::uint32_t kPoseInitial = 0x200;
inline constexpr std::uint32_t kPoseExact = 0x400;
inline constexpr std::uint32_t kPoseRigid = 0x800;
// Metric, georeferenced or locked: the exact and rigid bits together.
inline constexpr std::uint32_t kPoseMetric = kPoseExact | kPoseRigid;
// priorFlags of a GPS position, and of a metric pose.
inline constexpr std::uint32_t kPriorGpsPosition = kPosePositionGiven;
inline constexpr std::uint32_t kPriorMetricPose = kPosePositionAndRotation | kPoseExact;
// Value bits of priorFlags, beside the kind bits above: the prior carries a
// position, a rotation or a coordinate system of its own (the values a
// project keeps for its inputs, as the editor sets them).
inline constexpr std::uint32_t kPriorSystemValues = 0x10000000;
inline constexpr std::uint32_t kPriorPositionValues = 0x20000000;
inline constexpr std::uint32_t kPriorRotationValues = 0x40000000;
// calibrationFlags: the focal length was given (beside its exact or
// initial bit), as the project keeps it.
inline constexpr std::uint32_t kCalibrationFocalGiven = 0x1000000;

struct ImageMetadata {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    GUID pixelFormat{};
    std::uint32_t inputFlags = 0;
    CameraIntrinsics intrinsics{0, 0, 0, 1.0, 0, 0, 0, 0, 0, 0, 0};
    std::int32_t distortionModel = 0;
    std::uint32_t calibrationFlags = kCalibrationDefault;
    double xmpRotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double xmpPosition[3] = {0, 0, 0};
    std::uint32_t xmpPoseFlags = 0;
    GUID componentId{};
    GUID rigId{};
    GUID rigInstanceId{};
    std::int32_t rigPoseIndex = -1;
    double priorRotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    double priorPosition[3] = {0, 0, 0};
    std::uint32_t priorFlags = 0;
    Holder<ICoordinateSystem> priorCoordinateSystem;
    std::int32_t orientation = -1;
    float focalMm = -1.0f;
    StringHolder cameraName;
    StringHolder serialNumber;
    StringHolder lensName;
    StringHolder lensSerialNumber;
    bool hasCaptureTime = false;
    FILETIME captureTime{0, 0};
};

// A query's value, cleared however the reader ends.
struct QueryValue {
    PROPVARIANT v;
    QueryValue() { PropVariantInit(&v); }
    ~QueryValue() { PropVariantClear(&v); }
    QueryValue(const QueryValue&) = delete;
    QueryValue& operator=(const QueryValue&) = delete;
};

// The nested reader a key yields, or null.
Holder<IWICMetadataQueryReader> childReader(IWICMetadataQueryReader* reader, const char16_t* name);

// numerator (low 32 bits, unsigned) / denominator (high 32 bits, signed)
// in single precision; 0 for a zero denominator.
float rationalToFloat(std::uint64_t rational);

// Millimetres per EXIF focal-plane resolution unit: inch (1, 2) 25.4,
// centimetre (3) 10, micrometre (5) 0.001, anything else 1.
float focalPlaneUnitToMm(std::uint32_t unit);

// Raw EXIF text: an 8-bit string is copied, a wide one narrowed by its low
// bytes, a vector of either concatenated. E_UNEXPECTED for other types,
// E_INVALIDARG when the text and its terminator do not fit `capacity`.
HRESULT propVariantToText(const PROPVARIANT& value, char* buffer, std::uint32_t capacity);

// Removes leading and trailing U+0020 in place.
void trimBlanks(char16_t* text);

// The normalised focal from a 35-mm equivalent b (0 when absent), the
// record's focalMm, the sensor database and the focal-plane values that
// `readPlane(i, out)` gives in the order X, Y, X resolution, Y resolution,
// unit in millimetres (S_FALSE: not there, which ends the reading; a
// failure is returned). `rawTags`: a missing plane value also sets the
// no-sensor-size flag.
HRESULT applyFocalRule(ImageMetadata& image, ISensorDatabase* sensors, double b, bool rawTags,
                       const std::function<HRESULT(int, float*)>& readPlane);

// Fills the record from the EXIF directory of the file: orientation, camera
// and lens names and serials, GPS position, focal length and capture time.
// S_FALSE when the file has no EXIF directory; damaged or missing tags are
// skipped, never reported. `sensors` and `systems` may be null.
HRESULT readExifDirectory(ImageMetadata& image, IWICMetadataQueryReader* reader, ISensorDatabase* sensors,
                          ICoordinateSystemTable* systems);

// Reads a projection-matrix side file (the image path's stem + "_P.txt"):
// optionally the word "CONTOUR", then 12 numbers, three rows of a 3 x 4
// matrix P = [M | p]. M is decomposed into K * R with K upper triangular
// with a positive diagonal and R a rotation (P is negated first when
// det M < 0, as P and -P are the same projection); the camera sits at
// -R^T * K^-1 * p. Sets intrinsics, pose and prior flags of an exact
// calibration and a metric pose. S_OK without change when the file does
// not open; E_UNEXPECTED for another first word, a singular M or an image
// without a size; E_FAIL for missing or malformed numbers.
HRESULT readProjectionFile(ImageMetadata& image, const char16_t* sidePath);

// "n/d" with integers (blanks allowed after the slash) or "n" (d = 1);
// only blanks may follow. E_FAIL otherwise.
HRESULT parseIntRatio(const char16_t* text, std::int32_t* numerator, std::int32_t* denominator);
// The same with real numbers.
HRESULT parseRealRatio(const char16_t* text, double* numerator, double* denominator);

// Prior words of sidecars: "initial" 1, "exact" 2, "metric", "georef" and
// "locked" 3, anything else 0 (case-sensitive).
std::uint32_t parsePriorWord(const char16_t* word);

// Camera name, serial, lens and capture time from XMP keys ("/tiff:Make",
// "/tiff:Model", "/aux:SerialNumber", "/aux:Lens", "/exif:DateTimeOriginal").
HRESULT readXmpCamera(ImageMetadata& image, IWICMetadataQueryReader* reader);
// The focal rule over the XMP "exif:" keys; a present text that does not
// parse ends the reader with E_FAIL.
HRESULT readXmpFocal(ImageMetadata& image, IWICMetadataQueryReader* reader, ISensorDatabase* sensors);

// "/exif:GPSLatitude" and "/exif:GPSLongitude" (degree texts) and
// "/exif:GPSAltitude" (a real ratio, negated when "/exif:GPSAltitudeRef" is
// 1): all three must be there and parse, else nothing changes. Sets the GPS
// prior in the table's first built-in system. Never fails on the packet.
HRESULT readXmpGps(ImageMetadata& image, IWICMetadataQueryReader* reader, ICoordinateSystemTable* systems);

// The calibration, pose, rig and use priors of an "xov" sidecar. A value
// that is present and does not parse ends the reading with E_UNEXPECTED
// (bad word, number list or boolean) or E_FAIL (integer, GUID). A sidecar
// that gives neither rotation nor position leaves the pose prior (and its
// system) as the image's own metadata set it.
HRESULT readSidecarPriors(ImageMetadata& image, IWICMetadataQueryReader* reader, ICoordinateSystemTable* systems);

// Camera, focal and GPS keys of the packet under "/xmp", when there is one.
HRESULT readEmbeddedXmp(ImageMetadata& image, IWICMetadataQueryReader* reader, ISensorDatabase* sensors,
                        ICoordinateSystemTable* systems);

// Open flag: the embedded XMP packet is read before the EXIF directory, so
// that EXIF values win.
inline constexpr std::uint32_t kOpenXmpFirst = 0x80;

// The frame's EXIF directory and embedded XMP in the order the open flags
// ask, then the lens priors of the sensor database. S_FALSE for a null
// reader; the first error stops.
HRESULT readEmbeddedMetadata(ImageMetadata& image, ISensorDatabase* sensors, IWICMetadataQueryReader* reader,
                             std::uint32_t openFlags, ICoordinateSystemTable* systems);

// Everything a sidecar reader gives: camera, focal, GPS and the "xov"
// priors. S_FALSE for a null reader; the first error stops.
HRESULT applyXmpReader(ImageMetadata& image, ISensorDatabase* sensors, IWICMetadataQueryReader* reader,
                       ICoordinateSystemTable* systems);

} // namespace vm
