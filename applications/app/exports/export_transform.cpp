/*
 * Carries points and camera poses from a component's working frame into the coordinates an export
 * writes. The settings give a frame A p + t that leads into the common frame, and a conversion
 * leads from there to the output, either by one matrix or through a coordinate system followed by
 * a matrix. The transform object applies these two stages in that order to point batches, single
 * points and poses, and its init must succeed first because it creates the conversion the other
 * calls use. Matrices act on column vectors, so in a product the rightmost factor is applied
 * first.
 */
#include "applications/app/exports/export_transform.h"

#include "applications/coordsys/matrix_coordinate_system.h"
#include "applications/core/math/ellipsoid.h"
#include "applications/core/math/vector3_products.h"
#include "applications/document/component/component.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace vm {

namespace {

bool finiteMatrix(const Matrix4& m)
{
    for (double v : m.m)
        if (!std::isfinite(v))
            return false;
    return true;
}

// The inverse when the determinant is finite and not zero and every
// element of the inverse is finite.
bool invertChecked(const Matrix4& a, Matrix4& out)
{
    // A NaN determinant compares unequal to 0, so finiteness is tested separately from the zero
    // test. `out` is written only on success; a caller's matrix keeps its old value otherwise.
    if (!finiteMatrix(a))
        return false;
    Matrix4 inverse = Matrix4::identity();
    const double det = invertMatrix4(a, inverse);
    if (det == 0.0 || !std::isfinite(det) || !finiteMatrix(inverse))
        return false;
    out = inverse;
    return true;
}

// Maps p in place with a homogeneous divide, which is by 1 for an affine matrix. The coordinates
// are copied first because the loop overwrites p while later rows still need the old x, y and z.
void mapPoint(const Matrix4& m, double p[3])
{
    const double x = p[0], y = p[1], z = p[2];
    const double w = m.m[12] * x + m.m[13] * y + m.m[14] * z + m.m[15];
    for (int r = 0; r < 3; ++r)
        p[r] = (m.m[4 * r] * x + m.m[4 * r + 1] * y + m.m[4 * r + 2] * z + m.m[4 * r + 3]) / w;
}

// Moves by sign * t: a sign of 1.0 adds the vector and -1.0 takes it away, as the shifted output
// system does with its origin.
Matrix4 translation(const double t[3], double sign)
{
    Matrix4 m = Matrix4::identity();
    for (int r = 0; r < 3; ++r)
        m.m[4 * r + 3] = sign * t[r];
    return m;
}

Matrix4 mul(const Matrix4& a, const Matrix4& b)
{
    Matrix4 out;
    multiplyMatrix4(a, b, out);
    return out;
}

// The callback is optional; without one the caller learns of the failure only from the HRESULT.
void reportFailure(IProgressReportCallback* progress, HRESULT hr, const char16_t* message)
{
    if (progress)
        progress->ReportError(hr, textArgument(message), nullptr);
}

// Shared part of both conversions: the forward matrix, its inverse and the offset entry point,
// which ends in the derived class's own convertPoints.
class ConversionBase : public IExportPointConversion {
public:
    // Divides each point by its w, adds the offset in double precision and then converts `out` in
    // place. The offset comes separately because floats are too coarse for large coordinates: near
    // 4,000,000 neighbouring floats lie 0.25 apart. A null offset counts as zero, and with a count
    // of 0 the pointers may be null.
    HRESULT convertOffsetPoints(std::uint32_t count, const Vector4f* points, const double offset[3],
                                double* out) override
    {
        if (count && (!points || !out))
            return E_POINTER;
        for (std::uint32_t i = 0; i < count; ++i) {
            const double w = points[i].w;
            out[3 * i] = points[i].x / w + (offset ? offset[0] : 0.0);
            out[3 * i + 1] = points[i].y / w + (offset ? offset[1] : 0.0);
            out[3 * i + 2] = points[i].z / w + (offset ? offset[2] : 0.0);
        }
        return convertPoints(count, out);
    }

    // Both are set by the derived init and must stay a pair: matrix_ leads to the output and
    // inverse_ leads back.
    Matrix4 matrix_ = Matrix4::identity();
    Matrix4 inverse_ = Matrix4::identity();
};

// Conversion by a matrix alone, used for the project frame. It reports a local frame and no
// geographic output, so the transform leaves its results unscaled.
class MatrixConversion final : public ComObject<MatrixConversion, ConversionBase> {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        return queryInterfaces<IExportPointConversion>(static_cast<IExportPointConversion*>(this), iid, out);
    }
    HRESULT init(const Matrix4& matrix)
    {
        // The inverse is made up front, so a matrix that cannot be undone is refused here and
        // convertPointsBack has no such case to handle.
        if (!invertChecked(matrix, inverse_))
            return E_INVALIDARG;
        matrix_ = matrix;
        return S_OK;
    }
    HRESULT convertPoints(std::uint32_t count, double* points) override
    {
        if (count && !points)
            return E_POINTER;
        for (std::uint32_t i = 0; i < count; ++i)
            mapPoint(matrix_, points + 3 * i);
        return S_OK;
    }
    HRESULT convertPointsBack(std::uint32_t count, double* points) override
    {
        if (count && !points)
            return E_POINTER;
        for (std::uint32_t i = 0; i < count; ++i)
            mapPoint(inverse_, points + 3 * i);
        return S_OK;
    }
    bool isGeographic() override { return false; }
    bool isLocalFrame() override { return true; }
};

// Conversion through a coordinate system: common frame to the system's stored position, then the
// matrix. It holds a reference to the system and caches its two flags at init.
class SystemConversion final : public ComObject<SystemConversion, ConversionBase> {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        return queryInterfaces<IExportPointConversion>(static_cast<IExportPointConversion*>(this), iid, out);
    }
    HRESULT init(ICoordinateSystem* system, const Matrix4& matrix)
    {
        if (!system || !invertChecked(matrix, inverse_))
            return E_INVALIDARG;
        matrix_ = matrix;
        system_.retain(system);
        // Both flags are read once here because isGeographic and isLocalFrame return plain bools
        // and have no way to report a failure.
        VM_RETURN_IF_FAILED(system->isGeographic(&geographic_));
        return system->isLocalSystem(&local_);
    }
    HRESULT convertPoints(std::uint32_t count, double* points) override
    {
        if (count && !points)
            return E_POINTER;
        // The matrix works on stored coordinates, so the system step must come first. Points are
        // converted in place one by one: a failure at index 5 leaves points 0 to 4 converted and
        // the later ones untouched.
        for (std::uint32_t i = 0; i < count; ++i) {
            VM_RETURN_IF_FAILED(coordsys::commonToStoredPosition(system_.get(), points + 3 * i));
            mapPoint(matrix_, points + 3 * i);
        }
        return S_OK;
    }
    HRESULT convertPointsBack(std::uint32_t count, double* points) override
    {
        if (count && !points)
            return E_POINTER;
        // Exact reverse of convertPoints: the matrix is undone first, then the stored position
        // goes back to the common frame. Swapping the two steps would feed scaled or shifted
        // values to the coordinate system.
        for (std::uint32_t i = 0; i < count; ++i) {
            mapPoint(inverse_, points + 3 * i);
            VM_RETURN_IF_FAILED(coordsys::storedPositionToCommon(system_.get(), points + 3 * i));
        }
        return S_OK;
    }
    bool isGeographic() override { return geographic_; }
    bool isLocalFrame() override { return local_; }

private:
    Holder<ICoordinateSystem> system_;
    bool geographic_ = false;
    bool local_ = false;
};

// Holds the frame A, t twice: in double precision for single points and poses, and as a float
// matrix with a separate double offset for batches. Both forms come from the same settings in init
// and must stay in step.
class ExportTransform final : public ComObject<ExportTransform, IExportTransform, ICameraPoseConverter> {
public:
    HRESULT init(const ExportCoordinateSettings& settings, IProgressReportCallback* progress)
    {
        // Order matters only at the end: matrix_ and the two texts are filled after the conversion
        // exists, so a failed init leaves them at their defaults.
        kind_ = settings.kind;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                a_[3 * c + r] = settings.frameScale * settings.frameRotation(r, c);
        t_[0] = settings.frameTranslation.x;
        t_[1] = settings.frameTranslation.y;
        t_[2] = settings.frameTranslation.z;
        for (int k = 0; k < 3; ++k) {
            if (!std::isfinite(t_[k])) {
                reportFailure(progress, E_INVALIDARG, u"The export frame's translation is not finite.");
                return E_INVALIDARG;
            }
            batchOffset_[k] = t_[k];
        }
        // The batch matrix: A alone; the translation is added back in
        // double precision by the conversion.
        batch_ = Matrix4f::identity();
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c)
                batch_(r, c) = static_cast<float>(a_[3 * c + r]);
        }
        Matrix4 outMatrix;
        VM_RETURN_IF_FAILED(createExportConversion(settings, conversion_.put(), &outMatrix, progress));
        // This is the way back from exported coordinates, not the matrix applied to the points;
        // createExportConversion returns the inverse of its output side.
        std::memcpy(matrix_, outMatrix.m, sizeof matrix_);
        definition_ = settings.definition;
        definition2_ = settings.type;
        return S_OK;
    }

    const char16_t* GetDefinition() override { return definition_.empty() ? nullptr : definition_.c_str(); }
    const char16_t* GetDefinition2() override { return definition2_.empty() ? nullptr : definition2_.c_str(); }
    std::int32_t GetKind() override { return kind_; }
    // `out` needs room for 16 doubles, stored row by row with the translation at 3, 7 and 11.
    void GetMatrix(double out[16]) override
    {
        if (out)
            std::memcpy(out, matrix_, sizeof matrix_);
    }
    bool IsGeographic() override { return conversion_->isGeographic(); }

    // Works through the points in batches held on the stack; 150 points make batches of 64, 64 and
    // 22. A failing batch ends the call, and the results of earlier batches stay in `out`.
    HRESULT TransformPoints(const double* offset, std::uint32_t count, const Vector4f* points, double* out) override
    {
        if (count && (!points || !out))
            return E_POINTER;
        constexpr std::uint32_t kBatch = 64;
        Vector4f moved[kBatch];
        for (std::uint32_t start = 0; start < count; start += kBatch) {
            const std::uint32_t n = count - start < kBatch ? count - start : kBatch;
            std::uint32_t i = 0;
            // Groups of four and the remainder loop do the same work per point, so the grouping
            // does not change the result.
            for (; i + 4 <= n; i += 4)
                for (std::uint32_t k = i; k < i + 4; ++k)
                    moved[k] = transformedBatchPoint(points[start + k], offset);
            for (; i < n; ++i)
                moved[i] = transformedBatchPoint(points[start + i], offset);
            double* results = out + 3 * static_cast<std::size_t>(start);
            VM_RETURN_IF_FAILED(conversion_->convertOffsetPoints(n, moved, batchOffset_, results));
            // Only the first two values are angles and go from radians to degrees; the third is
            // left as the conversion gave it.
            if (conversion_->isGeographic())
                for (std::uint32_t k = 0; k < n; ++k) {
                    results[3 * k] *= kRadiansToDegrees;
                    results[3 * k + 1] *= kRadiansToDegrees;
                }
        }
        return S_OK;
    }

    // Double-precision path for one point, in place. The result stays in the conversion's own
    // units, without the degree step of TransformPoints.
    HRESULT TransformPoint(double point[3]) override
    {
        if (!point)
            return E_POINTER;
        applyFrame(point);
        return conversion_->convertPoints(1, point);
    }

    // For a point already in the common frame: the frame A, t is skipped and only the conversion
    // runs.
    HRESULT ConvertPoint(double point[3]) override
    {
        if (!point)
            return E_POINTER;
        return conversion_->convertPoints(1, point);
    }

    HRESULT ConvertCameraPose(std::uint32_t eulerOrder, const CameraRecord& camera, CameraPoseRecord* out) override;

private:
    // Applies A in float. The caller's offset is added before A, while the frame's translation is
    // left out here: the fourth column of batch_ is zero and convertOffsetPoints adds t afterwards
    // in double. w passes through unchanged for the divide there.
    Vector4f transformedBatchPoint(const Vector4f& p, const double* offset) const
    {
        Vector4f q = p;
        if (offset) {
            q.x = static_cast<float>(q.x + offset[0]);
            q.y = static_cast<float>(q.y + offset[1]);
            q.z = static_cast<float>(q.z + offset[2]);
        }
        Vector4f r;
        r.x = batch_(0, 0) * q.x + batch_(0, 1) * q.y + batch_(0, 2) * q.z + batch_(0, 3) * q.w;
        r.y = batch_(1, 0) * q.x + batch_(1, 1) * q.y + batch_(1, 2) * q.z + batch_(1, 3) * q.w;
        r.z = batch_(2, 0) * q.x + batch_(2, 1) * q.y + batch_(2, 2) * q.z + batch_(2, 3) * q.w;
        r.w = q.w;
        return r;
    }

    void applyFrame(double p[3]) const
    {
        const double x = p[0], y = p[1], z = p[2];
        for (int r = 0; r < 3; ++r)
            p[r] = a_[r] * x + a_[3 + r] * y + a_[6 + r] * z + t_[r];
    }

    std::int32_t kind_ = 0;
    double t_[3] = {};
    double a_[9] = {}; // column by column
    // Equal to t_; handed to the conversion so that the large translation never passes through
    // float.
    double batchOffset_[3] = {};
    Matrix4f batch_ = Matrix4f::identity();
    double matrix_[16] = {};
    Holder<IExportPointConversion> conversion_;
    std::u16string definition_;
    std::u16string definition2_;
};

// Computes the pose in two frames: the geodetic position and omega, phi, kappa from the common
// frame, the rest of the position and rotation from the converted output. `out` is not touched if
// the conversion fails.
HRESULT ExportTransform::ConvertCameraPose(std::uint32_t eulerOrder, const CameraRecord& camera, CameraPoseRecord* out)
{
    if (!out)
        return E_POINTER;
    const Matrix3& r = camera.rotation;
    // The centre -R^T t in the working frame.
    Vector3 centre;
    rotate3ByMatrix(camera.translation, r, centre);
    centre = {-centre.x, -centre.y, -centre.z};
    // R1 = R A^T (A column by column), C1 = A C + t.
    Matrix3 a;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            a(i, j) = a_[3 * j + i];
    Matrix3 r1;
    multiplyMatrix3Transposed(r, a, r1);
    double c1[3] = {centre.x, centre.y, centre.z};
    applyFrame(c1);

    // The ellipsoid choice follows the kind of output, yet the position given to it is c1, before
    // the conversion, so export scale, move and shift have no effect on lat, lon and alt.
    const Ellipsoid ellipsoid(conversion_->isLocalFrame() ? 1 : 0);
    const Vector3 c1v = {c1[0], c1[1], c1[2]};
    double lat = 0, lon = 0, alt = 0;
    ellipsoid.ecefToGeodetic(c1v, lat, lon, alt);
    const Matrix3 local = ellipsoid.localFrameAtEcef(c1v);
    Matrix3 relative;
    // Rotation relative to the local axes at the camera centre; its angles become omega, phi and
    // kappa.
    multiplyMatrix3Transposed(r1, local, relative);
    double angles[3];
    eulerAnglesFromMatrix(relative, eulerOrder, angles);

    // The centre and the centre plus the first two rows carried into the
    // output; the rotation rebuilt orthonormal from the two directions.
    double carried[9];
    // A conversion through a coordinate system need not be linear, so a rotation cannot simply be
    // multiplied into it. Three points are converted instead, and the differences from the
    // converted centre show where the camera's first two axes point there.
    for (int k = 0; k < 3; ++k) {
        carried[k] = c1[k];
        carried[3 + k] = c1[k] + r1(0, k);
        carried[6 + k] = c1[k] + r1(1, k);
    }
    VM_RETURN_IF_FAILED(conversion_->convertPoints(3, carried));
    Vector3 first = {carried[3] - carried[0], carried[4] - carried[1], carried[5] - carried[2]};
    const Vector3 second = {carried[6] - carried[0], carried[7] - carried[1], carried[8] - carried[2]};
    normalize3(first);
    // The first direction is kept and the second only fixes the plane. With first (1, 0, 0) and
    // second (0.1, 1, 0), third is (0, 0, 1) and middle (0, 1, 0), so the skew is dropped. The
    // cross products also make the result right-handed when an export scale mirrors an axis.
    Vector3 third = cross3(first, second);
    normalize3(third);
    Vector3 middle = cross3(third, first);
    normalize3(middle);
    Matrix3 r2 = {{first.x, first.y, first.z, middle.x, middle.y, middle.z, third.x, third.y, third.z}};

    CameraPoseRecord& p = *out;
    // Clears the record so that fields not assigned below read as zero.
    std::memset(&p, 0, sizeof p);
    p.x = carried[0];
    p.y = carried[1];
    p.z = carried[2];
    const Vector3 xyz = {p.x, p.y, p.z};
    Vector3 rt;
    multiplyMatrix3Vector(r2, xyz, rt);
    // The translation is -R2 C, so that R2 X + t takes an output point X into the camera frame and
    // the centre C to zero.
    p.tx = -rt.x;
    p.ty = -rt.y;
    p.tz = -rt.z;
    double yaw[3];
    eulerAnglesFromMatrix(r2, eulerOrder, yaw);
    // The angles arrive as rotations about x, y and z, so yaw, pitch and roll hold them in that
    // axis order for every Euler order.
    p.yaw = yaw[0];
    p.pitch = yaw[1];
    p.roll = yaw[2];
    // The transpose is the inverse rotation, camera to output; the buffer is reused for its
    // angles.
    eulerAnglesFromMatrix(transposed(r2), eulerOrder, yaw);
    p.invYaw = yaw[0];
    p.invPitch = yaw[1];
    p.invRoll = yaw[2];
    p.lat = lat;
    p.lon = lon;
    p.alt = alt;
    p.omega = angles[0];
    p.phi = angles[1];
    p.kappa = angles[2];
    const CameraIntrinsics& k = camera.intrinsics;
    p.f = k.focal;
    p.px = k.cx;
    p.py = k.cy;
    p.k1 = k.k1;
    p.k2 = k.k2;
    p.k3 = k.k3;
    p.k4 = k.k4;
    p.t1 = k.p1;
    p.t2 = k.p2;
    p.aspect = k.aspect;
    p.skew = k.skew;
    std::memcpy(p.r, r2.m, sizeof p.r);
    // The centre in the common frame, before the conversion; x, y and z above hold it after.
    p.euclidx = c1[0];
    p.euclidy = c1[1];
    p.euclidz = c1[2];
    return S_OK;
}

} // namespace

HRESULT exportSettingsFromComponent(IComponent* component, std::int32_t kind, const double move[3],
                                    const double scale[3], const char16_t* definition, const char16_t* type,
                                    ExportCoordinateSettings& out)
{
    if (!component)
        return E_INVALIDARG;
    // Collected in a local and moved to `out` at the end, so `out` is unchanged when the component
    // is null. A null move means 0 and a null scale means 1 on each axis.
    ExportCoordinateSettings s;
    s.kind = kind;
    for (int k = 0; k < 3; ++k) {
        s.move[k] = move ? move[k] : 0.0;
        s.scale[k] = scale ? scale[k] : 1.0;
    }
    s.definition = definition ? definition : u"";
    s.type = type ? type : u"";
    if (component->getFlags() & kExportGeoreferencedFlag) {
        const double* o = component->getOrigin();
        const double* g = component->getGeoRotation();
        for (int k = 0; k < 3; ++k)
            s.origin[k] = o ? o[k] : 0.0;
        // The component places its points at G p + o in the common frame.
        for (int i = 0; i < 9; ++i)
            s.frameRotation.m[i] = g ? g[i] : Matrix3::identity().m[i];
        // rotation is the inverse of frameRotation. createExportConversion transposes it again to
        // rebuild the component's placement, so the two must be set together.
        s.rotation = transposed(s.frameRotation);
        s.frameTranslation = {s.origin[0], s.origin[1], s.origin[2]};
    }
    if (const SimilarityTransform* similarity = component->getSimilarity())
        s.similarity = *similarity;
    TrackPoint* points = nullptr;
    std::int32_t count = 0;
    // Failing to get points is not an error: the box then keeps its default values and the call
    // still succeeds.
    if (SUCCEEDED(component->getPoints(&points, &count)) && points) {
        bool first = true;
        for (std::int32_t i = 0; i < count; ++i) {
            const double w = points[i].position[3];
            if (w == 0.0 || !std::isfinite(w))
                continue;
            for (int k = 0; k < 3; ++k) {
                // Positions are homogeneous: (4, 2, 6) with w = 2 counts as (2, 1, 3). A w of 0 or
                // one that is not finite has no usable position and is skipped above.
                const float v = static_cast<float>(points[i].position[k] / w);
                // The first usable point sets both corners, so the box never includes the default
                // corner values by accident.
                if (first || v < s.boxMin[k])
                    s.boxMin[k] = v;
                if (first || v > s.boxMax[k])
                    s.boxMax[k] = v;
            }
            first = false;
        }
    }
    out = std::move(s);
    return S_OK;
}

HRESULT createMatrixConversion(IExportPointConversion** out, const Matrix4& matrix)
{
    return createObject<IExportPointConversion, MatrixConversion>(out, matrix);
}

HRESULT createSystemConversion(IExportPointConversion** out, ICoordinateSystem* system, const Matrix4& matrix)
{
    return createObject<IExportPointConversion, SystemConversion>(out, system, matrix);
}

// Builds the common-to-output conversion, and in `outMatrix` the inverse of its output side. `out`
// is null after a failure once both pointers have been checked, and `outMatrix` is written only on
// success.
HRESULT createExportConversion(const ExportCoordinateSettings& settings, IExportPointConversion** out,
                               Matrix4* outMatrix, IProgressReportCallback* progress)
{
    if (!out || !outMatrix)
        return E_POINTER;
    *out = nullptr;
    // A zero scale would flatten an axis and leave no inverse, so it is refused before any matrix
    // is made.
    for (int k = 0; k < 3; ++k) {
        if (settings.scale[k] == 0.0 || !std::isfinite(settings.scale[k]) || !std::isfinite(settings.move[k])) {
            reportFailure(progress, E_INVALIDARG,
                          u"The export scale must be a finite number other than 0 on every axis.");
            return E_INVALIDARG;
        }
    }
    Matrix4 scale = Matrix4::identity();
    for (int k = 0; k < 3; ++k)
        scale.m[5 * k] = settings.scale[k];
    // The move is applied before the scale: with move 10 and scale 2, x = 5 becomes 2 * (5 + 10) =
    // 30.
    const Matrix4 base = mul(scale, translation(settings.move, 1.0));
    const auto singular = [progress]() {
        reportFailure(progress, E_INVALIDARG, u"The export frame cannot be inverted (its determinant is 0).");
        return E_INVALIDARG;
    };

    switch (settings.kind) {
    case kExportProjectFrame: {
        const SimilarityTransform& sim = settings.similarity;
        Matrix4 s;
        similarityToMatrix4(sim, s);
        // p places the component in the common frame: the transposed rotation with the origin as
        // translation. Its inverse takes common points back to the component's own frame.
        Matrix4 p = Matrix4::identity();
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c)
                p(r, c) = settings.rotation(c, r);
            p(r, 3) = settings.origin[r];
        }
        Matrix4 sInverse, pInverse, front, frontInverse;
        if (!invertChecked(s, sInverse) || !invertChecked(p, pInverse))
            return singular();
        front = mul(mul(base, settings.groundPlane), sInverse);
        if (!invertChecked(front, frontInverse))
            return singular();
        // s cancels the sInverse inside front, so up to rounding points go through pInverse, the
        // ground plane, the move and the scale. The similarity still matters for outMatrix,
        // because frontInverse leads from exported coordinates into the frame after s.
        const Matrix4 m = mul(mul(front, s), pInverse);
        const HRESULT hr = createMatrixConversion(out, m);
        // The product can still fail the inverse check in init even though its factors passed;
        // that case is reported like the other singular frames.
        if (FAILED(hr))
            return hr == E_INVALIDARG ? singular() : hr;
        *outMatrix = frontInverse;
        return S_OK;
    }
    case kExportOutputSystem:
    case kExportShiftedOutputSystem: {
        Holder<ICoordinateSystem> system;
        HRESULT hr = CreateCoordinateSystem(settings.type.c_str(), settings.definition.c_str(), system.put());
        if (FAILED(hr)) {
            reportFailure(progress, hr, u"The output coordinate system of the export cannot be made.");
            return hr;
        }
        Matrix4 m = base;
        if (settings.kind == kExportShiftedOutputSystem) {
            double o[3];
            VM_RETURN_IF_FAILED(coordsys::exportFrameOrigin(system.get(), settings.origin, kExportFrameUnit, o));
            // The origin is subtracted before move and scale. With origin 500,000, move 3 and
            // scale 2, a stored 500,012 becomes 2 * (12 + 3) = 30, and the inverse in outMatrix
            // takes 30 back to 500,012.
            m = mul(base, translation(o, -1.0));
        }
        Matrix4 inverse;
        if (!invertChecked(m, inverse))
            return singular();
        hr = createSystemConversion(out, system.get(), m);
        if (FAILED(hr))
            return hr;
        *outMatrix = inverse;
        return S_OK;
    }
    default:
        reportFailure(progress, E_INVALIDARG, u"The export frame kind is not known.");
        return E_INVALIDARG;
    }
}

// Returns the angles about x, y and z in degrees, in that order whatever the Euler order is. With
// order = pos(x) + 3 * pos(y), 1 is yxz, 2 yzx, 3 xyz, 5 zyx and 6 xzy; the first letter is the
// leftmost factor of the product. A quarter turn about z with order 5 gives c = atan2(1, 0), so
// (0, 0, 90).
void eulerAnglesFromMatrix(const Matrix3& m, std::uint32_t order, double angles[3])
{
    // Rounding can push a sine slightly past 1, where asin would return NaN; the clamp turns it
    // into 90 degrees.
    const auto clampedAsin = [](double v) { return std::asin(v < -1.0 ? -1.0 : (v > 1.0 ? 1.0 : v)); };
    double a = 0, b = 0, c = 0;
    switch (order) {
    case 1:
        a = clampedAsin(-m(1, 2));
        b = std::atan2(m(0, 2), m(2, 2));
        c = std::atan2(m(1, 0), m(1, 1));
        break;
    case 2:
        a = std::atan2(-m(1, 2), m(1, 1));
        b = std::atan2(-m(2, 0), m(0, 0));
        c = clampedAsin(m(1, 0));
        break;
    case 3:
        a = std::atan2(-m(1, 2), m(2, 2));
        b = clampedAsin(m(0, 2));
        c = std::atan2(-m(0, 1), m(0, 0));
        break;
    case 5:
        a = std::atan2(m(2, 1), m(2, 2));
        b = clampedAsin(-m(2, 0));
        c = std::atan2(m(1, 0), m(0, 0));
        break;
    case 6:
        a = std::atan2(m(2, 1), m(1, 1));
        b = std::atan2(-m(0, 2), m(0, 0));
        c = clampedAsin(-m(0, 1));
        break;
    // Order 7, zxy, lands here, and so does every value without a case of its own.
    default:
        a = clampedAsin(m(2, 1));
        b = std::atan2(-m(2, 0), m(2, 2));
        c = std::atan2(-m(0, 1), m(1, 1));
        break;
    }
    angles[0] = a * kRadiansToDegrees;
    angles[1] = b * kRadiansToDegrees;
    angles[2] = c * kRadiansToDegrees;
}

// `progress` is used only while the transform is being built; the object does not keep it.
HRESULT createExportTransform(IExportTransform** out, const ExportCoordinateSettings& settings,
                              IProgressReportCallback* progress)
{
    return createObject<IExportTransform, ExportTransform>(out, settings, progress);
}

} // namespace vm
