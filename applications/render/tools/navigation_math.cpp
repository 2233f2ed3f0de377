/*
 * Computes camera poses from pointer drags, scales for zoom steps, and the rank by which
 * navigation handlers compete for an event. orbitWorldMatrix builds its pose from
 * rotationAboutAxis, which takes its sine and cosine from polynomialSinCos. setNodeWorldMatrix can
 * write a world pose to a node and moveNodeByWorldOffset a shift; both use parentWorldInverse to
 * get from world space to the node's local matrix. The functions that can fail work in locals and
 * test for finite numbers before they write, so a rejected result never reaches the caller's
 * matrix or the node. No state is kept between calls.
 */
#include "applications/render/tools/navigation_math.h"

#include "applications/render/scene/pick_ray.h"
#include "applications/render/scene/scene_interfaces.h"

#include <cmath>
#include <cstring>

namespace vm {

namespace {

constexpr float kInverseTwoPi = 0.15915494f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kPi = 3.14159265f;
constexpr float kHalfPi = 1.57079633f;

// 4000 / 3000 / 1000 and the active handler's 2000 / 500.
constexpr std::uint32_t kActiveExact = 4000;
// An active handler whose mask is merely contained ranks level with an idle one whose mask fits
// exactly, both at 3000.
constexpr std::uint32_t kActiveContained = 3000;
constexpr std::uint32_t kIdleExact = 3000;
constexpr std::uint32_t kIdleContained = 1000;
constexpr std::uint32_t kActiveAnyKind = 2000;
constexpr std::uint32_t kActiveOtherKind = 500;

bool maskEquals(std::uint32_t modifiers, std::uint32_t mask)
{
    return (mask & kNavigationNoMask) == 0 && modifiers == mask;
}

// Extra bits are allowed: modifiers 5 contain mask 4, since 5 & 4 is 4, but do not equal it. A
// mask of 0 is contained in any modifiers, so an idle handler with maskA 0 gets at least 1000 once
// the kind matches.
bool maskContained(std::uint32_t modifiers, std::uint32_t mask)
{
    return (mask & kNavigationNoMask) == 0 && (modifiers & mask) == mask;
}

Vector4f translationOf(const Matrix4f& m) { return m.row(3); }

// The inverse of the node's parent's world matrix; the identity without a
// parent. False when that inverse is not finite.
bool parentWorldInverse(ISceneNode* node, Matrix4f* out)
{
    *out = Matrix4f::identity();
    Holder<ISceneNode> parent;
    // A failing getParent is treated like a root node: the identity stays and local space counts
    // as world space.
    if (FAILED(node->getParent(parent.put())) || !parent)
        return true;
    (void)parent->updateWorldTransform();
    Matrix4f world;
    std::memcpy(world.m, parent->getWorldTransform(), sizeof world.m);
    invertMatrix4f(*out, nullptr, world);
    return isFiniteMatrix(out->m);
}

} // namespace

void polynomialSinCos(float angle, float* sine, float* cosine)
{
    // Rounding half away from zero; std::round keeps huge angles defined
    // where a cast to an integer would not be.
    const float quotient = std::round(kInverseTwoPi * angle);
    // Angle 4 gives quotient 1 and y = -2.2832, which folds to -0.8584. The sine there is -0.7568,
    // already that of 4; the cosine 0.6536 needs its sign turned.
    float y = angle - kTwoPi * quotient;
    float sign = 1.0f;
    if (y > kHalfPi) {
        // Mirroring at a quarter turn keeps the sine, as sin(pi - y) = sin(y), and negates the
        // cosine, so only the cosine carries the sign.
        y = kPi - y;
        sign = -1.0f;
    } else if (y < -kHalfPi) {
        y = -kPi - y;
        sign = -1.0f;
    }
    const float y2 = y * y;
    *sine = (((((-2.3889859e-08f * y2 + 2.7525562e-06f) * y2 - 0.00019840874f) * y2 + 0.0083333310f) * y2 -
              0.16666667f) *
                 y2 +
             1.0f) *
            y;
    const float p = ((((-2.6051615e-07f * y2 + 2.4760495e-05f) * y2 - 0.0013888378f) * y2 + 0.041666638f) * y2 - 0.5f) *
                        y2 +
                    1.0f;
    *cosine = sign * p;
}

Matrix4f rotationAboutAxis(const Vector4f& axis, float angle)
{
    float s = 0.0f;
    float c = 0.0f;
    polynomialSinCos(angle, &s, &c);
    const float t = 1.0f - c;
    const float x = axis.x;
    const float y = axis.y;
    const float z = axis.z;
    Matrix4f m = Matrix4f::identity();
    // Check of the signs: a quarter turn about (0, 0, 1) has s = 1 and c = 0, so row 0 becomes (0,
    // 1, 0) and x is carried to y.
    m.setRow(0, {t * x * x + c, t * x * y + s * z, t * z * x - s * y, 0.0f});
    m.setRow(1, {t * x * y - s * z, t * y * y + c, t * y * z + s * x, 0.0f});
    m.setRow(2, {t * z * x + s * y, t * y * z - s * x, t * z * z + c, 0.0f});
    return m;
}

std::uint32_t navigationPriority(const ViewInputEvent& event, std::uint32_t kinds, std::uint32_t maskA,
                                 std::uint32_t maskB, bool active)
{
    const std::uint32_t u = event.modifiers;
    const bool kindMatches = (event.kind & kinds) != 0;
    if (active) {
        // Without a first mask the modifiers are not looked at, and maskB is ignored too.
        if (maskA == 0)
            return kindMatches ? kActiveAnyKind : kActiveOtherKind;
        // Equality is tested before containment because an equal mask is also contained and would
        // otherwise get the lower rank.
        if (maskEquals(u, maskA) || maskEquals(u, maskB))
            return kActiveExact;
        if (maskContained(u, maskA) || maskContained(u, maskB))
            return kActiveContained;
        return 0;
    }
    if (!kindMatches)
        return 0;
    if (maskEquals(u, maskA) || maskEquals(u, maskB))
        return kIdleExact;
    if (maskContained(u, maskA) || maskContained(u, maskB))
        return kIdleContained;
    return 0;
}

bool orbitWorldMatrix(const Matrix4f& start, const Vector4f& centre, bool roll, std::int32_t dx, std::int32_t dy,
                      Matrix4f* out)
{
    // The offsets are turned to float before they are negated, so that the
    // most negative offset has a negation too.
    const float turn = -static_cast<float>(dx) * kOrbitRadiansPerPixel;
    const float tilt = static_cast<float>(dy) * kOrbitRadiansPerPixel;
    Matrix4f rotation;
    Vector4f about;
    if (roll) {
        rotation = rotationAboutAxis(normalize3f(start.row(2)), turn);
        about = translationOf(start);
    } else {
        const Matrix4f r1 = rotationAboutAxis({0.0f, 0.0f, 1.0f, 0.0f}, turn);
        const Matrix4f r2 = rotationAboutAxis(normalize3f(start.row(0)), tilt);
        // With row vectors the left factor acts first, so swapping r1 and r2 would give another
        // pose whenever both angles are non-zero.
        multiplyMatrix4f(rotation, r1, r2);
        about = centre;
    }
    // Rotation about the centre: p -> (p - centre) R + centre.
    const float cx = about.x;
    const float cy = about.y;
    const float cz = about.z;
    Vector4f shift{};
    // The shift is centre - centre R, which keeps the centre fixed. For a quarter turn about z and
    // centre (2, 0, 0), centre R is (0, 2, 0) and the shift (2, -2, 0); their sum is the centre
    // again.
    shift.x = cx - (cx * rotation(0, 0) + cy * rotation(1, 0) + cz * rotation(2, 0));
    shift.y = cy - (cx * rotation(0, 1) + cy * rotation(1, 1) + cz * rotation(2, 1));
    shift.z = cz - (cx * rotation(0, 2) + cy * rotation(1, 2) + cz * rotation(2, 2));
    shift.w = 1.0f;
    rotation.setRow(3, shift);
    Matrix4f world;
    multiplyMatrix4f(world, start, rotation);
    if (!isFiniteMatrix(world.m))
        return false;
    *out = world;
    return true;
}

float zoomFactor(float step)
{
    // A step of 0.1 gives 0.9 and a step of 2 gives -1, raised to 0.05. Negative steps enlarge
    // without an upper limit: -0.5 gives 1.5.
    const float factor = 1.0f - step;
    // Written so that a NaN step fails the comparison and takes the floor.
    return factor >= kMinimumZoomFactor ? factor : kMinimumZoomFactor;
}

bool isFiniteMatrix(const float m[16])
{
    for (int i = 0; i < 16; ++i)
        if (!std::isfinite(m[i]))
            return false;
    return true;
}

bool isFiniteVector(const float v[4])
{
    for (int i = 0; i < 4; ++i)
        if (!std::isfinite(v[i]))
            return false;
    return true;
}

HRESULT moveNodeByWorldOffset(ISceneNode* node, const float delta[3])
{
    if (!node || !delta)
        return E_POINTER;
    Matrix4f inverse;
    if (!parentWorldInverse(node, &inverse))
        return E_FAIL;
    float local[16];
    std::memcpy(local, node->getLocalTransform(), sizeof local);
    // The offset is a direction, so row 3 of the inverse is left out. Under a parent scaled by 2,
    // a world offset of 4 adds 2 to the local translation.
    for (int c = 0; c < 3; ++c)
        local[12 + c] += delta[0] * inverse(0, c) + delta[1] * inverse(1, c) + delta[2] * inverse(2, c);
    if (!isFiniteMatrix(local))
        return E_FAIL;
    return node->setLocalTransform(local);
}

HRESULT setNodeWorldMatrix(ISceneNode* node, const Matrix4f& world)
{
    if (!node)
        return E_POINTER;
    Matrix4f inverse;
    if (!parentWorldInverse(node, &inverse))
        return E_FAIL;
    Matrix4f local;
    // World is local times parent, so the inverse has to stand on the right.
    multiplyMatrix4f(local, world, inverse);
    if (!isFiniteMatrix(local.m))
        return E_FAIL;
    return node->setLocalTransform(local.m);
}

bool rayPlaneThroughPoint(const float origin[4], const float direction[4], const float point[4], const float normal[4],
                          float out[4])
{
    const Vector4f d = normalize3f({direction[0], direction[1], direction[2], 0.0f});
    const Vector4f n = normalize3f({normal[0], normal[1], normal[2], 0.0f});
    // Both vectors are tested after normalising, which catches a zero length as well as non-finite
    // input before the plane is built.
    if (!std::isfinite(d.x) || !std::isfinite(n.x) || dot3f(d, d) == 0.0f || dot3f(n, n) == 0.0f)
        return false;
    const float unitDirection[4] = {d.x, d.y, d.z, 0.0f};
    // The fourth element puts `point` on the plane: normal (0, 0, 1) through a point at z = 3
    // gives (0, 0, 1, -3).
    const float plane[4] = {n.x, n.y, n.z, -(n.x * point[0] + n.y * point[1] + n.z * point[2])};
    const float ray[4] = {origin[0], origin[1], origin[2], 1.0f};
    float hit[4];
    if (FAILED(rayPlanePoint(ray, unitDirection, plane, hit)) || !isFiniteVector(hit))
        return false;
    std::memcpy(out, hit, sizeof hit);
    return true;
}

} // namespace vm
