// The lens description every camera carries: the eleven intrinsic values and
// the 32-bit camera-model code that says which of them take part in
// projection, which distortion applies and what the adjustment may refine.
//
// Image points live in normalised coordinates: pixel coordinates (x right,
// y down) moved to the image centre and divided by the larger image side, so
// one intrinsics record fits the image at every resolution of the same
// aspect ratio. Focal length, principal point and skew are in these units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace vm {

// Always stored and copied as these eleven doubles in this order; a model
// reads only the fields its code names and carries the others along.
struct CameraIntrinsics {
    double focal; // f
    double cx; // principal point, relative to the image centre
    double cy;
    double aspect; // y focal length / x focal length
    double skew; // added as skew * y_d to u; not multiplied by f
    double k1; // lambda of the division model
    double k2;
    double k3;
    double k4;
    double p1; // tangential, x direction
    double p2; // tangential, y direction
};
static_assert(sizeof(CameraIntrinsics) == 88 && std::is_trivially_copyable_v<CameraIntrinsics> &&
                  std::is_standard_layout_v<CameraIntrinsics>,
              "intrinsics travel as 88 raw bytes inside camera records");
static_assert(offsetof(CameraIntrinsics, k1) == 40 && offsetof(CameraIntrinsics, p2) == 80);

// Bits 0-7 distortion index, 8-15 intrinsic form, 16-23 parameter kind
// (always 0), 24-31 family.
using CameraModelCode = std::uint32_t;

// Distortion indices (low byte of a code). 6 and 7 are names only: no code,
// projector or kernel exists for them.
enum DistortionModel : std::uint32_t {
    kDistortionNone = 0,
    kDistortionDivision = 1,
    kDistortionBrown3 = 2,
    kDistortionBrown4 = 3,
    kDistortionBrown3T2 = 4,
    kDistortionBrown4T2 = 5,
    kDistortionRationalP2D1 = 6,
    kDistortionRationalP2D1T2 = 7,
};

// What `parseDistortionModelName` answers for a text that names no model.
inline constexpr std::uint32_t kUnknownDistortionName = 0x7FFFFFFF;

// Intrinsic forms (bits 8-15). The "held fixed" forms keep the intrinsic
// matrix out of the adjustment; geometrically 3 is form 0 and 2 is form 4.
enum IntrinsicForm : std::uint32_t {
    kFormFocal = 0,
    kFormFocalCentre = 1,
    kFormFullKFixed = 2,
    kFormFocalFixed = 3,
    kFormFullK = 4,
};

// Families (bits 24-31).
enum CameraFamily : std::uint32_t {
    kFamilyFree = 0x00,
    kFamilyRig = 0x01,
    kFamilyDepthResidual2 = 0x02,
    kFamilyDepthResidual3 = 0x03,
};

constexpr CameraModelCode makeCameraModelCode(std::uint32_t family, std::uint32_t form, std::uint32_t distortion)
{
    return (family << 24) | (form << 8) | distortion;
}
constexpr std::uint32_t cameraModelDistortion(CameraModelCode code) { return code & 0xFFu; }
constexpr std::uint32_t cameraModelForm(CameraModelCode code) { return (code >> 8) & 0xFFu; }
constexpr std::uint32_t cameraModelFamily(CameraModelCode code) { return code >> 24; }

// The eighteen free-camera codes.
inline constexpr CameraModelCode kCameraModelCodes[18] = {
    0x000, 0x001, 0x100, 0x101, 0x102, 0x103, 0x104, 0x105, 0x200,
    0x201, 0x300, 0x301, 0x400, 0x401, 0x402, 0x403, 0x404, 0x405,
};

// One of the 38 codes that exist: the eighteen free codes, the same eighteen
// in the rig family, and 0x02000300 / 0x03000300.
constexpr bool isCameraModelCode(CameraModelCode code)
{
    const std::uint32_t family = cameraModelFamily(code);
    if (family == kFamilyDepthResidual2 || family == kFamilyDepthResidual3)
        return (code & 0x00FFFFFFu) == 0x300;
    if (family != kFamilyFree && family != kFamilyRig)
        return false;
    const CameraModelCode lens = code & 0x00FFFFFFu;
    for (CameraModelCode known : kCameraModelCodes)
        if (known == lens)
            return true;
    return false;
}

// The name of the code's distortion (its low byte only), or null for a low
// byte above 7.
const char* distortionModelName(CameraModelCode code);

// Narrow names, compared exactly and case-sensitively: "brown3".."brown4t2",
// "rationalP2D1", "rationalP2D1T2"; "", "perspective" and "none" give 0;
// anything else, "division" included, gives kUnknownDistortionName (the
// sidecar reader tests "division" itself). A null text counts as empty.
std::uint32_t parseDistortionModelName(const char* text);

// The wide names of the project file: "division" and "brown3".."brown4t2" give
// their index, every other text (and null) gives 0. Never fails.
std::uint32_t parseProjectFileDistortionName(const char16_t* text);

// Pixel (px, py) of a width x height image to normalised (u, v), and back.
// A 0 x 0 image has no larger side to divide by; the coordinates are then
// only moved, not scaled.
void pixelToNormalised(double px, double py, std::uint32_t width, std::uint32_t height, double out[2]);
void normalisedToPixel(double u, double v, std::uint32_t width, std::uint32_t height, double out[2]);

} // namespace vm
