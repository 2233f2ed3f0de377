/*
 * Turns a stored region into a box of half-axis vectors and a centre in a component's current
 * frame, and reads and writes region files. A georeferenced region goes from its own system into
 * the common frame and then through the component's origin and rotation. Any other region goes
 * through the change between the similarity it was defined with and the component's current one.
 * The overloads taking a component first reduce it to a small frame struct, so the calculation
 * itself needs no component object.
 */
#include "applications/document/ortho/region_box.h"

#include "applications/core/streams/file_stream.h"
#include "applications/core/streams/temporary_file_write.h"
#include "applications/document/component/component.h"
#include "applications/document/model/model_document.h"

#include <cmath>

namespace vm {

namespace {

constexpr double kDegreesToRadians = 0.017453292519943295;

Vector3 unit(const double v[3])
{
    Vector3 out{v[0], v[1], v[2]};
    (void)normalize3(out);
    return out;
}

} // namespace

// Measures the scale by a central difference: two points are carried into the system and their
// distance there is divided by their distance here. With step 5 and ends that land 9.996 units
// apart, the result is 9.996 / 10 = 0.9996 units per metre.
HRESULT systemUnitsPerMetre(ICoordinateSystem* system, const double point[3], const double axis[3], double step,
                            double* out)
{
    if (!system || !point || !axis || !out)
        return E_POINTER;
    // A region of zero size gives a step of 0, which would divide by zero below; 1 m stands in for
    // it.
    const double s = step > 0 && std::isfinite(step) ? step : 1.0;
    double ends[6];
    for (int c = 0; c < 3; ++c) {
        ends[c] = point[c] + axis[c] * s;
        ends[3 + c] = point[c] - axis[c] * s;
    }
    VM_RETURN_IF_FAILED(system->transformPointsFromCommon(2, ends));
    // The x of each end is what is tested for a point the system could not express.
    if (!std::isfinite(ends[0]) || !std::isfinite(ends[3]))
        return E_FAIL;
    const double d[3] = {ends[0] - ends[3], ends[1] - ends[4], ends[2] - ends[5]};
    *out = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]) / (2 * s);
    return S_OK;
}

// The origin stays zero and the rotation identity. computeRegionBox does not use either for a
// frame that is not georeferenced.
RegionComponentFrame plainComponentFrame(const SimilarityTransform& similarity)
{
    RegionComponentFrame frame{};
    frame.georeferenced = false;
    frame.similarity = similarity;
    frame.rotation = Matrix3::identity();
    return frame;
}

HRESULT componentFrameOf(IComponent* component, RegionComponentFrame& out)
{
    if (!component)
        return E_INVALIDARG;
    RegionComponentFrame frame{};
    frame.georeferenced = (component->getFlags() & kComponentGeoreferenced) != 0;
    frame.similarity = *component->getSimilarity();
    // A component without a work frame keeps the common frame's.
    const double* origin = component->getOrigin();
    const double* rotation = component->getGeoRotation();
    for (int k = 0; k < 3; ++k)
        frame.origin[k] = origin ? origin[k] : 0.0;
    frame.rotation = Matrix3::identity();
    // The pointer is part of the loop condition, so a null rotation leaves the identity set above.
    for (int k = 0; rotation && k < 9; ++k)
        frame.rotation.m[k] = rotation[k];
    out = frame;
    return S_OK;
}

// The rows are the box's axes. With gamma at 90 degrees and the others 0 they are (0, -1, 0), (1,
// 0, 0) and (0, 0, 1). anglesFromRotationRows reads the angles back from these same entries, so
// the two must change together.
void rotationFromAngles(double alpha, double beta, double gamma, Matrix3& out)
{
    const double ca = std::cos(alpha), sa = std::sin(alpha);
    const double cb = std::cos(beta), sb = std::sin(beta);
    const double cg = std::cos(gamma), sg = std::sin(gamma);
    out = Matrix3{{cb * cg, -cb * sg, sb, //
                   sa * sb * cg + ca * sg, ca * cg - sa * sb * sg, -sa * cb, //
                   sa * sg - ca * sb * cg, sa * cg + ca * sb * sg, ca * cb}};
}

void regionRotation(const RegionBlock& block, Matrix3& out)
{
    // The first two angles swap places, because the stored order is about Y, about X, about Z.
    // Stored angles (30, 0, 0) give beta = 30 degrees and a first row of (0.866, 0, 0.5).
    rotationFromAngles(block.yawPitchRoll[1] * kDegreesToRadians, block.yawPitchRoll[0] * kDegreesToRadians,
                       block.yawPitchRoll[2] * kDegreesToRadians, out);
}

HRESULT computeRegionBox(IReconstructionRegion* region, const RegionComponentFrame& component, Matrix4& out)
{
    if (!region)
        return E_INVALIDARG;
    const RegionBlock& block = *region->getRegionBlock();
    // The two kinds of region take different paths below, and neither path can place a region on a
    // component of the other kind.
    if (block.isGeoreferenced != component.georeferenced)
        return E_INVALIDARG;
    double sizes[3] = {block.widthHeightDepth[0], block.widthHeightDepth[1], block.widthHeightDepth[2]};
    Matrix3 rotation{};
    regionRotation(block, rotation);
    double centre[3] = {region->getCentre()[0], region->getCentre()[1], region->getCentre()[2]};
    Vector3 axes[3];
    Holder<ICoordinateSystem> system;
    if (block.isGeoreferenced) {
        VM_RETURN_IF_FAILED(CreateCoordinateSystem(stringText(block.globalCoordinateSystem), system.put()));
        if (!system)
            return E_UNEXPECTED;
        double factor = 1;
        VM_RETURN_IF_FAILED(system->getUnitsToMeter(&factor));
        bool geographic = false;
        VM_RETURN_IF_FAILED(system->isGeographic(&geographic));
        Matrix3 local{};
        // Rewrites centre in place as a common-frame point and fills local with the system's axes
        // there. From here on centre must not be treated as a stored position.
        VM_RETURN_IF_FAILED(coordsys::storedPositionToCommonWithFrame(system.get(), centre, local.m));
        Matrix3 axesMatrix{};
        // The region's angles are relative to the system's local axes, so its rows are multiplied
        // by that frame to get directions in the common frame.
        multiplyMatrix3(rotation, local, axesMatrix);
        for (int i = 0; i < 3; ++i) {
            axes[i] = unit(&axesMatrix.m[3 * i]);
            // Distances between geographic coordinates are not lengths, so no grid scale is
            // measured and the unit factor alone gives metres.
            if (geographic) {
                sizes[i] *= factor;
                continue;
            }
            // Grid lengths into metres along the axis at the centre.
            const double axis[3] = {axes[i].x, axes[i].y, axes[i].z};
            double scale = 1;
            // The step is about half the box's length, so the scale is averaged between its two
            // opposite faces. A grid length of 20 at scale 0.9996 becomes 20 / 0.9996, about
            // 20.008 m.
            VM_RETURN_IF_FAILED(systemUnitsPerMetre(system.get(), centre, axis, sizes[i] * factor / 2, &scale));
            // Written as a negated comparison so that NaN is refused along with zero and negative
            // scales.
            if (!(scale > 0))
                return E_FAIL;
            sizes[i] /= scale;
        }
    } else {
        for (int i = 0; i < 3; ++i)
            axes[i] = unit(&rotation.m[3 * i]);
    }

    // The centre and the three face centres, then each into the component's
    // current frame.
    Vector3 points[4] = {{centre[0], centre[1], centre[2]}};
    // Working with points rather than vectors lets one transform handle position, direction and
    // length together.
    for (int i = 0; i < 3; ++i)
        points[i + 1] = {centre[0] + axes[i].x * sizes[i] / 2, centre[1] + axes[i].y * sizes[i] / 2,
                         centre[2] + axes[i].z * sizes[i] / 2};
    // The system is set only on the georeferenced path, so it also tells which frame the points
    // are in.
    if (system) {
        for (Vector3& p : points) {
            const Vector3 d{p.x - component.origin[0], p.y - component.origin[1], p.z - component.origin[2]};
            multiplyMatrix3Vector(component.rotation, d, p);
        }
    } else {
        // Undoes the similarity the region was defined with, then applies the component's current
        // one. When the two are equal the change is the identity up to rounding.
        SimilarityTransform inverse{}, change{};
        invertSimilarity(*region->getSimilarity(), inverse);
        composeSimilarity(change, component.similarity, inverse);
        for (Vector3& p : points) {
            Vector3 r{};
            multiplyMatrix3Vector(change.rotation, p, r);
            p = {change.scale * r.x + change.translation.x, change.scale * r.y + change.translation.y,
                 change.scale * r.z + change.translation.z};
        }
    }
    Matrix4 box{};
    // Subtracting the moved centre cancels the translation and leaves the half-axes. A width of 4
    // under a change of scale 2 gives a half-axis of length 4.
    for (int i = 0; i < 3; ++i) {
        box(i, 0) = points[i + 1].x - points[0].x;
        box(i, 1) = points[i + 1].y - points[0].y;
        box(i, 2) = points[i + 1].z - points[0].z;
    }
    box(3, 0) = points[0].x;
    box(3, 1) = points[0].y;
    box(3, 2) = points[0].z;
    box(3, 3) = 1;
    out = box;
    return S_OK;
}

HRESULT computeRegionBox(IReconstructionRegion* region, IComponent* component, Matrix4& out)
{
    RegionComponentFrame frame{};
    VM_RETURN_IF_FAILED(componentFrameOf(component, frame));
    return computeRegionBox(region, frame, out);
}

// The narrowing comes last, after the component's origin has been subtracted in double precision.
HRESULT getRegionMatrix(IReconstructionRegion* region, const RegionComponentFrame& component, Matrix4f& out)
{
    Matrix4 box{};
    VM_RETURN_IF_FAILED(computeRegionBox(region, component, box));
    for (int k = 0; k < 16; ++k)
        out.m[k] = static_cast<float>(box.m[k]);
    return S_OK;
}

HRESULT getRegionMatrix(IReconstructionRegion* region, IComponent* component, Matrix4f& out)
{
    RegionComponentFrame frame{};
    VM_RETURN_IF_FAILED(componentFrameOf(component, frame));
    return getRegionMatrix(region, frame, out);
}

HRESULT importReconstructionRegion(const char16_t* path, IReconstructionRegion** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!path)
        return E_INVALIDARG;
    Holder<IStream> file;
    VM_RETURN_IF_FAILED(createFileStream(file.put(), path, 0));
    return createReconstructionRegionObject(file.get(), out);
}

HRESULT exportReconstructionRegion(const char16_t* path, IReconstructionRegion* region)
{
    if (!path || !region)
        return E_INVALIDARG;
    // Keeps the region referenced while the callback writes it.
    Holder<IReconstructionRegion> held(region);
    return writeFileThroughTemporary(path, [&](IStream* stream) { return held->save(stream); });
}

} // namespace vm
