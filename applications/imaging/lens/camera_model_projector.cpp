/*
 * Provides a projector for each of the eighteen free camera-model codes, with the code as a
 * template argument so that form and distortion are settled at compile time.
 * createCameraModelObject leads from a runtime code to the matching instantiation. World points
 * are moved into camera space with the camera's rotation and translation, then share
 * projectCameraPoint with points already there. ImagePointToRay goes the other way, in closed form
 * without distortion or with the division model, and through undistortImagePoint for the Brown
 * models. The projectors keep no lens state: intrinsics or a whole camera record come with each
 * call.
 */
#include "applications/imaging/lens/camera_model_projector.h"

#include "applications/core/math/matrix.h"
#include "applications/imaging/lens/image_point_undistortion.h"
#include "applications/imaging/lens/lens_projection.h"

#include <type_traits>

namespace vm {

namespace {

// Forms 3 and 4 are forms 0 and 2 with a different adjustment: the same
// geometry.
enum class Geometry { Focal, Centre, FullK };

// The default takes forms 2 and 4. Code 0x403 has form 4 and so gives FullK; 0x300 has form 3 and
// gives Focal.
template <CameraModelCode Code>
constexpr Geometry geometryOf()
{
    switch (cameraModelForm(Code)) {
    case kFormFocal:
    case kFormFocalFixed:
        return Geometry::Focal;
    case kFormFocalCentre:
        return Geometry::Centre;
    default:
        return Geometry::FullK;
    }
}

// Lens projector of a code, double or float output.
#define VM_PROJECT_WITH(name)   \
    do {                        \
        if constexpr (narrow)   \
            name##F(k, p, out); \
        else                    \
            name(k, p, out);    \
    } while (0)

// The type of out selects the lens function: float takes the variant with the F suffix, double the
// plain one. Branches that are not chosen are discarded at compile time, so each code calls a
// single lens function.
template <CameraModelCode Code, class T>
void projectCameraPoint(const CameraIntrinsics& k, const double p[3], T out[2])
{
    constexpr bool narrow = std::is_same_v<T, float>;
    constexpr Geometry g = geometryOf<Code>();
    constexpr std::uint32_t distortion = cameraModelDistortion(Code);
    if constexpr (distortion == kDistortionNone) {
        if constexpr (g == Geometry::Focal)
            VM_PROJECT_WITH(projectUndistortedFocal);
        else if constexpr (g == Geometry::Centre)
            VM_PROJECT_WITH(projectUndistortedCentre);
        else
            VM_PROJECT_WITH(projectUndistortedFullK);
    } else if constexpr (distortion == kDistortionDivision) {
        if constexpr (g == Geometry::Focal)
            VM_PROJECT_WITH(projectDivisionFocal);
        else if constexpr (g == Geometry::Centre)
            VM_PROJECT_WITH(projectDivisionCentre);
        else
            VM_PROJECT_WITH(projectDivisionFullK);
    } else if constexpr (distortion == kDistortionBrown3) {
        // The Brown codes instantiated below have form 1 or 4, so there is no Focal branch. A new
        // Brown code with form 0 would compile and end in the FullK function.
        if constexpr (g == Geometry::Centre)
            VM_PROJECT_WITH(projectBrown3Centre);
        else
            VM_PROJECT_WITH(projectBrown3FullK);
    } else if constexpr (distortion == kDistortionBrown4) {
        if constexpr (g == Geometry::Centre)
            VM_PROJECT_WITH(projectBrown4Centre);
        else
            VM_PROJECT_WITH(projectBrown4FullK);
    } else if constexpr (distortion == kDistortionBrown3T2) {
        if constexpr (g == Geometry::Centre)
            VM_PROJECT_WITH(projectBrown3T2Centre);
        else
            VM_PROJECT_WITH(projectBrown3T2FullK);
    } else {
        // Stops the build if a code with distortion 6 or 7 is ever instantiated.
        static_assert(distortion == kDistortionBrown4T2);
        if constexpr (g == Geometry::Centre)
            VM_PROJECT_WITH(projectBrown4T2Centre);
        else
            VM_PROJECT_WITH(projectBrown4T2FullK);
    }
}

#undef VM_PROJECT_WITH

template <CameraModelCode Code>
class CameraModelProjectorObject final : public ComObject<CameraModelProjectorObject<Code>, ICameraModelProjector> {
public:
    void ProjectCameraPoint(const CameraIntrinsics& k, const double point[3], float out[2]) override
    {
        projectCameraPoint<Code>(k, point, out);
    }

    void ImagePointToRay(const CameraIntrinsics& k, const float point[2], double ray[3]) override
    {
        constexpr Geometry g = geometryOf<Code>();
        constexpr std::uint32_t distortion = cameraModelDistortion(Code);
        // Relies on the enum order: the indices from kDistortionBrown3 up have no closed-form
        // inverse here.
        if constexpr (distortion >= kDistortionBrown3) {
            undistortImagePoint<Code>(k, point, ray);
        } else {
            const double u = point[0];
            const double v = point[1];
            // Offset from the principal point with aspect and skew removed,
            // still scaled by f.
            double x, y;
            if constexpr (g == Geometry::Focal) {
                x = u;
                y = v;
            } else if constexpr (g == Geometry::Centre) {
                x = u - k.cx;
                y = v - k.cy;
            } else {
                // y must come first, because x needs it. Skew acts on y / f, while y is still
                // scaled by f, hence skew / focal: with f = 2, skew = 0.1 and y = 0.4 the shift in
                // u is 0.02. Aspect and focal must not be zero.
                y = (v - k.cy) / k.aspect;
                x = u - k.skew / k.focal * y - k.cx;
            }
            if constexpr (distortion == kDistortionNone) {
                // The ray is not of unit length; (x, y, f) has the same direction as (x / f, y /
                // f, 1).
                ray[0] = x;
                ray[1] = y;
                ray[2] = k.focal;
            } else {
                // Closed-form division inverse: the normalised direction is
                // d / (1 + lambda |d|^2) for d = (x, y) / f.
                ray[0] = k.focal * x;
                ray[1] = k.focal * y;
                // The whole ray is multiplied by f * f, so nothing is divided and a vanishing
                // denominator just gives a third component of 0. With f = 2, (x, y) = (1, 0) and
                // k1 = -0.4 the ray is (2, 0, 3.6), and 2 / 3.6 equals 0.5 / (1 - 0.4 * 0.25).
                ray[2] = k.focal * k.focal + k.k1 * (x * x + y * y);
            }
        }
    }

    void ProjectWorldPoint(const CameraRecord& camera, const double point[4], double out[3]) override
    {
        // The point is homogeneous. Scaling the translation by w avoids dividing the point by w,
        // and with w = 0 the translation drops out, leaving a pure direction.
        const double w = point[3];
        Vector3 rotated;
        multiplyMatrix3Vector(camera.rotation, {point[0], point[1], point[2]}, rotated);
        const double c[3] = {rotated.x + w * camera.translation.x, rotated.y + w * camera.translation.y,
                             rotated.z + w * camera.translation.z};
        projectCameraPoint<Code>(camera.intrinsics, c, out);
        // c is w times the camera-space point, so the depth needs the division: (2, 4, 10, 2) with
        // no rotation and a z translation of 1 gives c[2] = 12 and depth 6. The square makes the
        // test independent of the sign of w; it fails for a |w| below about 3.2e-8.
        out[2] = w * w > 1e-15 ? c[2] / w : kDepthAtInfinity;
    }

    void CameraCentre(const CameraRecord& camera, double out[4]) override
    {
        // The centre is the world point that lands on the camera origin, R * c + t = 0, so it is
        // the translation turned back by the rotation and negated.
        Vector3 back;
        rotate3ByMatrix(camera.translation, camera.rotation, back);
        out[0] = -back.x;
        out[1] = -back.y;
        out[2] = -back.z;
        // With w = 1 the result is a finite point in the homogeneous form ProjectWorldPoint takes.
        out[3] = 1.0;
    }

    CameraModelCode GetModelCode() override { return Code; }
};

} // namespace

template <CameraModelCode Code>
requires hasCameraModelProjector<Code> HRESULT createCameraModelProjector(ICameraModelProjector** out)
{
    return createObject<ICameraModelProjector, CameraModelProjectorObject<Code>>(out);
}

// The template body is in this file, so other translation units can link only to the
// instantiations listed here. A new code needs a line here and a case in the switch below.
#define VM_PROJECTOR_FACTORY(code) template HRESULT createCameraModelProjector<code>(ICameraModelProjector**);
VM_PROJECTOR_FACTORY(0x000)
VM_PROJECTOR_FACTORY(0x001)
VM_PROJECTOR_FACTORY(0x100)
VM_PROJECTOR_FACTORY(0x101)
VM_PROJECTOR_FACTORY(0x102)
VM_PROJECTOR_FACTORY(0x103)
VM_PROJECTOR_FACTORY(0x104)
VM_PROJECTOR_FACTORY(0x105)
VM_PROJECTOR_FACTORY(0x200)
VM_PROJECTOR_FACTORY(0x201)
VM_PROJECTOR_FACTORY(0x300)
VM_PROJECTOR_FACTORY(0x301)
VM_PROJECTOR_FACTORY(0x400)
VM_PROJECTOR_FACTORY(0x401)
VM_PROJECTOR_FACTORY(0x402)
VM_PROJECTOR_FACTORY(0x403)
VM_PROJECTOR_FACTORY(0x404)
VM_PROJECTOR_FACTORY(0x405)
#undef VM_PROJECTOR_FACTORY

HRESULT createCameraModelObject(ICameraModelProjector** out, CameraModelCode code)
{
    // Cleared first, so an unsupported code leaves null behind.
    if (out)
        *out = nullptr;
    // The whole code is compared, family byte included.
    switch (code) {
    case 0x000:
        return createCameraModelProjector<0x000>(out);
    case 0x001:
        return createCameraModelProjector<0x001>(out);
    case 0x100:
        return createCameraModelProjector<0x100>(out);
    case 0x101:
        return createCameraModelProjector<0x101>(out);
    case 0x102:
        return createCameraModelProjector<0x102>(out);
    case 0x103:
        return createCameraModelProjector<0x103>(out);
    case 0x104:
        return createCameraModelProjector<0x104>(out);
    case 0x105:
        return createCameraModelProjector<0x105>(out);
    case 0x200:
        return createCameraModelProjector<0x200>(out);
    case 0x201:
        return createCameraModelProjector<0x201>(out);
    case 0x300:
        return createCameraModelProjector<0x300>(out);
    case 0x301:
        return createCameraModelProjector<0x301>(out);
    case 0x400:
        return createCameraModelProjector<0x400>(out);
    case 0x401:
        return createCameraModelProjector<0x401>(out);
    case 0x402:
        return createCameraModelProjector<0x402>(out);
    case 0x403:
        return createCameraModelProjector<0x403>(out);
    case 0x404:
        return createCameraModelProjector<0x404>(out);
    case 0x405:
        return createCameraModelProjector<0x405>(out);
    default:
        // Codes of other families end here, for example 0x01000101, although isCameraModelCode
        // accepts it.
        return E_NOTIMPL;
    }
}

} // namespace vm
