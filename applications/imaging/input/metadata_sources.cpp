// The order in which the metadata readers fill an image record, and the
// lens priors the sensor database adds once camera and focal are known.
#include "applications/imaging/input/image_metadata.h"

namespace vm {
namespace {

// About 0.571, in the same unit as intrinsics.focal: a focal of 0.5 counts as wide, 0.7 does not.
constexpr double kWideAngleFocal = 20.0 / 35.0;

// Runs after the readers, because it needs the camera name, lens name and focal they fill in. The
// wide-angle test comes before the name check, so it also applies to images without a camera name.
HRESULT applyLensPriors(ImageMetadata& image, ISensorDatabase* sensors)
{
    // Wide-angle lenses distort too much for the default distortion prior.
    if ((image.calibrationFlags & kCalibrationFocalPair) && image.intrinsics.focal < kWideAngleFocal)
        image.calibrationFlags &= ~kCalibrationDistortionPair;
    if (!image.cameraName || image.cameraName->GetLength() == 0)
        return S_OK;
    // The lookup key is the camera name with the lens name joined on, or the camera name alone
    // when no lens is known.
    StringHolder key;
    VM_RETURN_IF_FAILED(setString(key, stringText(image.cameraName)));
    if (image.lensName)
        VM_RETURN_IF_FAILED(concatStrings(key, image.lensName));
    double coefficients[6] = {};
    std::uint32_t model = 0;
    std::uint32_t prior = 0;
    const double focal = image.intrinsics.focal;
    if (FAILED(sensors->getLens(stringText(key), &focal, coefficients, &model, &prior)))
        return S_OK; // an unknown lens keeps the defaults
    // Written only after a successful lookup, so an unknown lens leaves the record's own values
    // untouched.
    CameraIntrinsics& k = image.intrinsics;
    k.k1 = coefficients[0];
    k.k2 = coefficients[1];
    k.k3 = coefficients[2];
    k.k4 = 0;
    k.p1 = coefficients[4];
    k.p2 = coefficients[5];
    image.distortionModel = std::int32_t(model);
    // Only the distortion bits come from the database, and they override the wide-angle decision
    // above; the other calibration bits stay.
    image.calibrationFlags = (image.calibrationFlags & ~kCalibrationDistortionPair) | (prior & kCalibrationDistortionPair);
    return S_OK;
}

} // namespace

HRESULT readEmbeddedXmp(ImageMetadata& image, IWICMetadataQueryReader* reader, ISensorDatabase* sensors,
                        ICoordinateSystemTable* systems)
{
    if (!reader)
        return E_INVALIDARG;
    Holder<IWICMetadataQueryReader> xmp = childReader(reader, u"/xmp");
    // An image without an XMP block is normal and counts as success, so the EXIF step still runs
    // or keeps its result.
    if (!xmp)
        return S_OK;
    VM_RETURN_IF_FAILED(readXmpCamera(image, xmp.get()));
    VM_RETURN_IF_FAILED(readXmpFocal(image, xmp.get(), sensors));
    return readXmpGps(image, xmp.get(), systems);
}

HRESULT readEmbeddedMetadata(ImageMetadata& image, ISensorDatabase* sensors, IWICMetadataQueryReader* reader,
                             std::uint32_t openFlags, ICoordinateSystemTable* systems)
{
    if (!reader)
        return S_FALSE;
    // Both sources are read either way; the flag decides only which comes first. A failure in the
    // first skips the second and the lens priors.
    if (openFlags & kOpenXmpFirst) {
        VM_RETURN_IF_FAILED(readEmbeddedXmp(image, reader, sensors, systems));
        VM_RETURN_IF_FAILED(readExifDirectory(image, reader, sensors, systems));
    } else {
        VM_RETURN_IF_FAILED(readExifDirectory(image, reader, sensors, systems));
        VM_RETURN_IF_FAILED(readEmbeddedXmp(image, reader, sensors, systems));
    }
    return sensors ? applyLensPriors(image, sensors) : S_OK;
}

// Expects a reader that already stands at the XMP data, so no "/xmp" child is looked up. It adds
// the sidecar priors and leaves out the lens priors.
HRESULT applyXmpReader(ImageMetadata& image, ISensorDatabase* sensors, IWICMetadataQueryReader* reader,
                       ICoordinateSystemTable* systems)
{
    if (!reader)
        return S_FALSE;
    VM_RETURN_IF_FAILED(readXmpCamera(image, reader));
    VM_RETURN_IF_FAILED(readXmpFocal(image, reader, sensors));
    VM_RETURN_IF_FAILED(readXmpGps(image, reader, systems));
    return readSidecarPriors(image, reader, systems);
}

} // namespace vm
