// Export frames: how camera, point and control-point exports carry the
// project's working frame into the coordinate frame a file is written in.
//
// An export frame is made from one `ExportCoordinateSettings` record: the
// project's own frame (kind 0), an output coordinate system (kind 1) or an
// output system around a rounded local origin (kind 2), each followed by
// Base = scale ⊙ (p + move). The point conversion of the frame takes
// common-frame points (earth-centred for georeferenced components) into
// the output; geographic outputs give longitude and latitude in radians,
// as stored positions hold them (the one boundary helper of the
// coordinate-system library converts from its degrees).
//
// The export transform adds the component's frame affine in front
// (working frame -> common frame, p' = A p + t) and converts points one at
// a time in double precision or in batches in single precision (the
// frame's translation is added in double precision after the single-
// precision product, so earth-centred coordinates stay exact to well below
// a millimetre), and
// turns camera records into the pose values of the templates.
#pragma once

#include "applications/coordsys/coordinate_system.h"
#include "applications/core/base/object_model.h"
#include "applications/core/math/matrix.h"
#include "applications/core/math/similarity_transform.h"
#include "applications/core/tasks/progress_report.h"
#include "applications/imaging/lens/camera_record.h"

#include <cstdint>
#include <string>

namespace vm {

struct IComponent;

enum ExportFrameKind : std::int32_t {
    kExportProjectFrame = 0,
    kExportOutputSystem = 1,
    kExportShiftedOutputSystem = 2,
};

// The rounding unit of the shifted output's origin and of the batch offset.
inline constexpr double kExportFrameUnit = 100000.0;
inline constexpr double kRadiansToDegrees = 57.29577951308232;
// The component flag of a georeferenced reconstruction.
inline constexpr std::uint32_t kExportGeoreferencedFlag = 0x20000;

struct ExportCoordinateSettings {
    std::int32_t kind = kExportProjectFrame;
    double move[3] = {0, 0, 0}; // "MvsExportMoveX" ... Z
    double scale[3] = {1, 1, 1}; // "MvsExportScaleX" ... Z
    std::u16string definition; // the output system's definition text
    std::u16string type; // its display name ("local:1 - Euclidean")
    // The component's frame: common = rotation^T p + origin (the rows of
    // `rotation` are the frame's axes in the common frame).
    double origin[3] = {0, 0, 0};
    Matrix3 rotation = Matrix3::identity();
    SimilarityTransform similarity = SimilarityTransform::identity();
    // The derived frame affine: common = frameScale frameRotation p +
    // frameTranslation.
    Matrix3 frameRotation = Matrix3::identity();
    Vector3 frameTranslation = {0, 0, 0};
    double frameScale = 1.0;
    Matrix4 groundPlane = Matrix4::identity();
    // What carries a model's vertices into the component's frame before the
    // frame applies (a model export's; identity for everything else).
    SimilarityTransform modelToComponent = SimilarityTransform::identity();
    float boxMin[4] = {0, 0, 0, 0};
    float boxMax[4] = {0, 0, 0, 0};
};

// The frame of a component: its origin and rotation when it is
// georeferenced (flag 0x20000), else the identity; the similarity, the
// bounding box of its tie points, and the given kind, move, scale and
// output system texts. E_INVALIDARG for a null component.
HRESULT exportSettingsFromComponent(IComponent* component, std::int32_t kind, const double move[3],
                                    const double scale[3], const char16_t* definition, const char16_t* type,
                                    ExportCoordinateSettings& out);

// A point conversion from the common frame into an export's output.
struct IExportPointConversion : IUnknown {
    static constexpr IID IID_ = makeGuid("3E0C7B21-94D5-4F6A-8B13-C25E7A09D4F8");

    // `count` points (x, y, z each) in place.
    virtual HRESULT convertPoints(std::uint32_t count, double* points) = 0;
    // `count` single-precision points, each divided by its w and moved by
    // `offset` in double precision, then converted into `out` (x, y, z).
    virtual HRESULT convertOffsetPoints(std::uint32_t count, const Vector4f* points, const double offset[3],
                                        double* out) = 0;
    // Output points back into the common frame, in place.
    virtual HRESULT convertPointsBack(std::uint32_t count, double* points) = 0;
    virtual bool isGeographic() = 0;
    virtual bool isLocalFrame() = 0;
};

// A conversion by a 4 x 4 matrix (row order, column vectors; points map
// projectively). E_INVALIDARG for a matrix without a finite inverse.
HRESULT createMatrixConversion(IExportPointConversion** out, const Matrix4& matrix);
// The system's conversion from the common frame (stored positions:
// radians for a geographic system), then the matrix. Takes a reference to
// the system; E_INVALIDARG for a null system or a singular matrix.
HRESULT createSystemConversion(IExportPointConversion** out, ICoordinateSystem* system, const Matrix4& matrix);

// The conversion of an export frame and its out matrix (what takes output
// points back in front of the system or into the common frame). A scale
// with a zero (or non-finite) component, a matrix whose determinant
// vanishes, or another kind give E_INVALIDARG, reported with a message to
// `progress` when one is given; no conversion then.
HRESULT createExportConversion(const ExportCoordinateSettings& settings, IExportPointConversion** out,
                               Matrix4* outMatrix, IProgressReportCallback* progress);

// The pose values of one camera in an export's output.
struct CameraPoseRecord {
    double x, y, z;
    double tx, ty, tz;
    double yaw, pitch, roll;
    double invYaw, invPitch, invRoll;
    double lat, lon, alt; // radians, metres
    double omega, phi, kappa;
    double f, px, py;
    double k1, k2, k3, k4, t1, t2;
    double aspect, skew;
    double r[9]; // R00 ... R22, row by row
    double euclidx, euclidy, euclidz;
};

// Three angles in degrees of a rotation (row-major) by the order code of a
// template's EulerFormat (position of x + 3 x position of y): 1 y-x-z,
// 2 y-z-x, 3 x-y-z, 5 z-y-x, 6 x-z-y, any other z-x-y. The angles come in
// the order x, y, z of their axes; the x-z-y order gives its y angle with
// the opposite sign, as files of that order expect.
void eulerAnglesFromMatrix(const Matrix3& m, std::uint32_t order, double angles[3]);

struct ICameraPoseConverter : IUnknown {
    static constexpr IID IID_ = makeGuid("FF4F25BA-C592-4A38-A280-0F322FA3830D");
    // The camera's centre and rotation carried into the output: omega,
    // phi, kappa describe the rotation in the common frame relative to the
    // local east-north-up frame at the centre (identity for local
    // outputs); R00 ... R22, the yaw angles and t the rotation in the
    // output system. A failed conversion is returned unchanged.
    virtual HRESULT ConvertCameraPose(std::uint32_t eulerOrder, const CameraRecord& camera, CameraPoseRecord* out) = 0;
};

struct IExportTransform : IUnknown {
    static constexpr IID IID_ = makeGuid("DF615DE2-CBA0-4F24-9E8B-26377B055D00");

    // The output system's definition and display name; null when empty.
    virtual const char16_t* GetDefinition() = 0;
    virtual const char16_t* GetDefinition2() = 0;
    virtual std::int32_t GetKind() = 0;
    // The out matrix of the frame's conversion.
    virtual void GetMatrix(double out[16]) = 0;
    // `count` working-frame points (w dividing) plus the optional `offset`,
    // through the frame in single precision, into `out` (x, y, z each);
    // geographic outputs give degrees for the first two coordinates.
    virtual HRESULT TransformPoints(const double* offset, std::uint32_t count, const Vector4f* points, double* out) = 0;
    // One working-frame point in double precision, in place (radians for a
    // geographic output).
    virtual HRESULT TransformPoint(double point[3]) = 0;
    // One common-frame point through the conversion only.
    virtual HRESULT ConvertPoint(double point[3]) = 0;
    virtual bool IsGeographic() = 0;
};

// The failures of createExportConversion are returned unchanged.
HRESULT createExportTransform(IExportTransform** out, const ExportCoordinateSettings& settings,
                              IProgressReportCallback* progress);

} // namespace vm
