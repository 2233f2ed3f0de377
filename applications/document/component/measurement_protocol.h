// Photogrammetric measurement protocols (".txt"): the text report of a
// measurement made with calibrated cameras, read once into memory and then
// forwards line by line, and the aligned component built from it.
//
// The parts, in order: the title line "TRITOP measurement protocol", the
// "outlier factor:" line, the camera list ("camera" lines, each followed by
// "image NAME STATE" lines; "(Blocked)" marks an image blocked), the object
// points ("number of object points:" N, the column header, N rows of id, x,
// y, z in millimetres), one calibration block per camera (lens, pixel size,
// principal point, radial and asymmetric distortion, "electric" values),
// and one block per image (projection centre, the angles omega, phi and
// kappa in degrees, the image points with their header and rows of id, x,
// y in pixels). Labels match exactly, spaces and spellings included; the
// two column headers are compared whole (a carriage return before the line
// feed is accepted).
#pragma once

#include "applications/core/math/matrix.h"
#include "applications/document/component/component.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vm {

inline constexpr char kProtocolTitle[] = "TRITOP measurement protocol";
inline constexpr char kProtocolPointHeader[] =
    "id    x [mm]    y [mm]    z [mm]   x-dev.   y-dev.   z-dev.  deviat.  obs";
inline constexpr char kProtocolImagePointHeader[] = "id    x [pix]    y [pix]   x-deviat.  x-deviat.";
// Object points with smaller ids are also control points.
inline constexpr std::uint32_t kProtocolControlPointIdLimit = 1000;
inline constexpr CameraModelCode kProtocolCameraModel = 0x404;

struct ProtocolCamera {
    double lens = 0; // mm
    double pixelSize = 0; // micrometres
    double principalX = 0;
    double principalY = 0; // pixels
    double a1 = 0, a2 = 0, a3 = 0, b1 = 0, b2 = 0, e1 = 0, e2 = 0;
};

struct ProtocolImage {
    std::uint32_t camera = 0;
    bool blocked = false;
    std::u16string path;
    Matrix3 rotation{}; // world to camera
    Vector3 translation{}; // millimetres
};

struct ProtocolObservation {
    std::uint32_t image;
    std::uint32_t row;
    float x; // pixels
    float y;
};

struct ProtocolPoint {
    std::uint32_t id = 0;
    double position[3] = {}; // millimetres
    std::vector<ProtocolObservation> observations; // in file order
};

struct MeasurementProtocol {
    std::vector<ProtocolCamera> cameras;
    std::vector<ProtocolImage> images;
    std::vector<ProtocolPoint> points;
};

// Reads the protocol at `path`; image paths are the protocol's folder,
// "/images_", the camera's 1-based number, "/" and the image name.
// STRSAFE_E_END_OF_FILE when the file ends before its layout is complete,
// E_INVALIDARG for a differing header line, a number that cannot be read
// or a line of more than 1023 characters; nothing is handed out then.
HRESULT readMeasurementProtocol(const char16_t* path, MeasurementProtocol& out);
// The same over the protocol's text, its images in `folder`.
HRESULT readMeasurementProtocolText(std::string_view text, const char16_t* folder, MeasurementProtocol& out);

// What the import learned of each image's input.
struct ProtocolInput {
    std::uint32_t inputIndex;
    std::uint32_t width;
    std::uint32_t height;
};

// The aligned component of the protocol: code 0x404, one camera per image
// (rotation diag(1, -1, -1) M^T with M = Ry(phi) Rx(omega) Rz(kappa),
// translation -R C in metres, focal length lens / (s x pixel size x
// 0.001) and principal point (x / s, y / s) for the larger image side s,
// distortion (A1, A2, A3, 0, B1, B2), flag 1 for a blocked image, groups
// the camera index), one point per object point in metres and its
// observations normalised about the image centre. Its run texts are the
// image paths; scene scale 10 and flags 0x80000.
HRESULT buildProtocolComponent(const MeasurementProtocol& protocol, const std::vector<ProtocolInput>& inputs,
                               IComponent** out);

// The normalised position of an observation in its image.
void normaliseProtocolObservation(const ProtocolObservation& observation, const ProtocolInput& input, float out[2]);

} // namespace vm
