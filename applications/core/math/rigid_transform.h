// Rigid motions x -> R x + t between two frames. A variable holding one is
// named after the frames it maps, target first: `cameraFromWorld` takes
// world points into a camera's frame (a camera's stored pose), and its
// inverse is `worldFromCamera`. Composition then reads like the names:
// aFromC = composeRigid(aFromB, bFromC).
//
// Every coordinate is summed left to right (row element 0 first, the
// translation last), the order of the matrix products: the texturing passes'
// colours depend on these bits, so the order is part of the contract.
#pragma once

#include "applications/core/math/matrix.h"

namespace vm {

struct RigidTransform {
    Matrix3 rotation; // R, row-major
    Vector3 translation; // t

    static constexpr RigidTransform identity() { return {Matrix3::identity(), {0, 0, 0}}; }

    // From a stored pose: nine row-major rotation elements and three of
    // translation, the layout the camera records keep.
    static RigidTransform fromArrays(const double rotation[9], const double translation[3])
    {
        RigidTransform out;
        for (int i = 0; i < 9; ++i)
            out.rotation.m[i] = rotation[i];
        out.translation = {translation[0], translation[1], translation[2]};
        return out;
    }

    // R x + t.
    Vector3 apply(const Vector3& x) const
    {
        const double* r = rotation.m;
        return {r[0] * x.x + r[1] * x.y + r[2] * x.z + translation.x,
                r[3] * x.x + r[4] * x.y + r[5] * x.z + translation.y,
                r[6] * x.x + r[7] * x.y + r[8] * x.z + translation.z};
    }

    // R x: a direction, which the translation does not move.
    Vector3 rotate(const Vector3& x) const
    {
        Vector3 out;
        multiplyMatrix3Vector(rotation, x, out);
        return out;
    }

    // The point of the source frame that lands on the target frame's
    // origin, -R^T t. For cameraFromWorld this is the camera centre in the
    // world.
    Vector3 centre() const
    {
        const double* r = rotation.m;
        const Vector3& t = translation;
        return {-(r[0] * t.x + r[3] * t.y + r[6] * t.z), -(r[1] * t.x + r[4] * t.y + r[7] * t.z),
                -(r[2] * t.x + r[5] * t.y + r[8] * t.z)};
    }

    // (R^T, -R^T t), taking R as orthonormal: cameraFromWorld.inverse() is
    // worldFromCamera.
    RigidTransform inverse() const { return {transposed(rotation), centre()}; }
};

// a o b, b applied first: (Ra Rb, Ra tb + ta).
inline RigidTransform composeRigid(const RigidTransform& a, const RigidTransform& b)
{
    RigidTransform out;
    multiplyMatrix3(a.rotation, b.rotation, out.rotation);
    out.translation = a.apply(b.translation);
    return out;
}

} // namespace vm
