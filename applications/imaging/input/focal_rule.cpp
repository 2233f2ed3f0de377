/*
 * Settles an image's initial focal length as a ratio of lens focal length to sensor size. The
 * value passed in comes first, then one already flagged in the image, then one worked out here
 * from the millimetre focal length and either the sensor database or the focal-plane values that
 * readPlane supplies. The first usable one is stored and flagged; without one the intrinsics stay
 * as they were.
 */
#include "applications/imaging/input/image_metadata.h"

#include <cmath>

namespace vm {
namespace {

bool inFocalRange(double b) { return b >= 0.1 && b <= 1500.0; }

} // namespace

HRESULT applyFocalRule(ImageMetadata& image, ISensorDatabase* sensors, double b, bool rawTags,
                       const std::function<HRESULT(int, float*)>& readPlane)
{
    double c = 0;
    if (image.focalMm > 0) {
        bool known = false;
        if (image.cameraName && image.cameraName->GetLength() > 0) {
            const char16_t* name = nullptr;
            std::uint64_t count = 0;
            float width = 0;
            if (sensors && SUCCEEDED(image.cameraName->GetBuffer(&name, &count)) &&
                SUCCEEDED(sensors->getSensorWidth(name, &width)) && width != 0) {
                c = image.focalMm / width;
                known = true;
            } else {
                image.inputFlags |= kInputNoSensorSize;
            }
        }
        if (!known) {
            // X, Y, X resolution, Y resolution, unit in millimetres.
            float values[5] = {};
            bool complete = true;
            for (int i = 0; i < 5; ++i) {
                // S_FALSE marks a missing value and ends the loop; a failure returns before any
                // focal length is stored.
                const HRESULT hr = readPlane(i, &values[i]);
                if (FAILED(hr))
                    return hr;
                if (hr == S_FALSE) {
                    complete = false;
                    break;
                }
            }
            if (!complete) {
                if (rawTags)
                    image.inputFlags |= kInputNoSensorSize;
            } else {
                const bool wide = image.width > image.height;
                // The longer side is measured: 6000 pixels at 2500 per 10 mm unit give a 24 mm
                // sensor, so a 36 mm lens yields 1.5.
                const float pixels = wide ? values[0] : values[1];
                const float resolution = wide ? values[2] : values[3];
                // A zero resolution or unit gives no usable sensor size.
                const float sensor = resolution != 0 ? pixels * values[4] / resolution : 0.0f;
                c = sensor > 0 && std::isfinite(sensor) ? double(image.focalMm / sensor) : 0.0;
            }
        }
    }
    if (!inFocalRange(b) && (image.calibrationFlags & kCalibrationFocalInitial))
        b = image.intrinsics.focal;
    if (!inFocalRange(b))
        b = c;
    if (b >= 0.1 && b < 1500.0) {
        image.intrinsics.focal = b;
        image.calibrationFlags |= kCalibrationFocalInitial;
    }
    return S_OK;
}

} // namespace vm
