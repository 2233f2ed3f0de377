/*
 * Builds vertex selections that hold no bits and instead answer, on request, which points or boxes
 * lie in a region of space. Two kinds forward each test to the tester they were created with; the
 * third computes membership itself from a 4×4 matrix that maps the cube from -1 to 1 onto the
 * region. A shared base template answers the interface queries and keeps the two rectangles and
 * the owner identifier. The rectangles are stored and handed back but take no part in the tests
 * here. The factories at the end clear the caller's slot before they construct a region.
 */
#include "applications/mesh/selection/model_selection_regions.h"

#include "applications/core/math/matrix.h"
#include "applications/mesh/selection/lazy_selection_set.h"

#include <cmath>
#include <cstring>

namespace vm {

namespace {

// The faces every region shares: the lazy set face with the owner as its
// scope, and the two rectangles. `Derived` supplies the point and box tests and tells
// whether it has box tests.
template <class Derived>
class Region : public LazySelectionSet<Derived, ISpatialSelection, ISpatialBoxTest, IModelRegion, ISelectionKind> {
public:
    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        // The identity query and the vertex marker get the same pointer as the set face. Callers
        // compare IUnknown pointers to tell objects apart, so this branch must keep returning one
        // fixed base; the cast also picks one of several IUnknown bases.
        if (iid == iidOf<ISelectionSet>() || iid == IID_IUnknown || iid == kVertexSelectionKind)
            return answerFace(static_cast<ISelectionSet*>(this), out);
        if (iid == iidOf<ISpatialSelection>())
            return answerFace(static_cast<ISpatialSelection*>(this), out);
        // The face is withheld when the derived region has no box tests, which keeps callers away
        // from box methods that would have nothing to forward to. `hasBoxTests` is found through
        // the cast rather than a virtual call, so each `Derived` must supply it.
        if (iid == iidOf<ISpatialBoxTest>() && static_cast<Derived*>(this)->hasBoxTests())
            return answerFace(static_cast<ISpatialBoxTest*>(this), out);
        if (iid == iidOf<IModelRegion>())
            return answerFace(static_cast<IModelRegion*>(this), out);
        if (iid == iidOf<ISelectionKind>())
            return answerFace(static_cast<ISelectionKind*>(this), out);
        return E_NOINTERFACE;
    }

    // --- set face
    const GUID& kind() override { return kVertexSelectionKind; }
    const GUID& scope() override { return owner_; }

    // --- rectangles
    const RegionBounds& firstBounds() override { return first_; }
    const RegionBounds& secondBounds() override { return second_; }
    void setSecondBounds(const RegionBounds& bounds) override { second_ = bounds; }

protected:
    // Leaves the second rectangle alone; that one changes through `setSecondBounds`.
    void setIdentity(const RegionBounds& bounds, const GUID& owner)
    {
        first_ = bounds;
        owner_ = owner;
    }

private:
    RegionBounds first_;
    RegionBounds second_;
    GUID owner_{};
};

// A region whose tests are those of the tester of its screen shape.
template <class Derived>
class TesterRegion : public Region<Derived> {
public:
    HRESULT init(ISpatialSelection* tester, const RegionBounds& bounds, const GUID& owner)
    {
        if (!tester)
            return E_INVALIDARG;
        tester_.retain(tester);
        Holder<ISpatialBoxTest> boxes;
        // A tester without box tests is accepted: the failed query leaves `boxes_` empty, and the
        // region then offers point tests alone.
        if (SUCCEEDED(tester->QueryInterface(iidOf<ISpatialBoxTest>(), reinterpret_cast<void**>(boxes.put()))))
            boxes_ = std::move(boxes);
        this->setIdentity(bounds, owner);
        return S_OK;
    }

    bool hasBoxTests() const { return static_cast<bool>(boxes_); }

    HRESULT SelectPoints(const double origin[3], std::uint32_t part, const PointLayout& layout, std::uint32_t count,
                         std::uint32_t reserved, const void* points, std::uint8_t* flags) override
    {
        return tester_->SelectPoints(origin, part, layout, count, reserved, points, flags);
    }
    // Dereferences `boxes_` unchecked, relying on `QueryInterface` to refuse this face while it is
    // empty.
    bool BoxTouches(const OrientedBox& box) override { return boxes_->BoxTouches(box); }
    bool BoxInside(const OrientedBox& box) override { return boxes_->BoxInside(box); }

private:
    Holder<ISpatialSelection> tester_;
    Holder<ISpatialBoxTest> boxes_;
};

// Both types add nothing to their base; the difference in shape lies wholly in the tester passed
// to `init`.
class RectRegion final : public TesterRegion<RectRegion> {};
class LassoRegion final : public TesterRegion<LassoRegion> {};

// Row-vector transform into the cube: q = (x, y, z, 1) × inverse, inside
// when |q.x|, |q.y|, |q.z| ≤ 1 (q.w is not divided by: the matrix is
// affine). One function serves every reader so that all paths agree.
inline bool insideCube(float x, float y, float z, const float* inv)
{
    const float qx = x * inv[0] + y * inv[4] + z * inv[8] + inv[12];
    const float qy = x * inv[1] + y * inv[5] + z * inv[9] + inv[13];
    const float qz = x * inv[2] + y * inv[6] + z * inv[10] + inv[14];
    // The faces count as inside. A NaN coordinate fails the comparisons, so such a point is not
    // selected.
    return std::fabs(qx) <= 1.0f && std::fabs(qy) <= 1.0f && std::fabs(qz) <= 1.0f;
}

// Copies the bytes because a vertex record gives no promise of float alignment; a pointer cast
// would need one.
inline float readFloat(const std::uint8_t* p)
{
    float v;
    std::memcpy(&v, p, 4);
    return v;
}

template <std::uint32_t Stride>
void testPacked(const std::uint8_t* bytes, std::uint32_t count, const float* inv, std::uint8_t* flags)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        // The index is widened before multiplying, so on 64-bit builds large buffers don't wrap:
        // 400,000,000 × 12 already exceeds 32 bits.
        const std::uint8_t* p = bytes + std::size_t{i} * Stride;
        flags[i] = insideCube(readFloat(p), readFloat(p + 4), readFloat(p + 8), inv) ? 1 : 0;
    }
}

void testGeneral(const std::uint8_t* bytes, const PointLayout& layout, std::uint32_t count, const float* inv,
                 std::uint8_t* flags)
{
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* p = bytes + std::size_t{i} * layout.stride;
        flags[i] = insideCube(readFloat(p + layout.x), readFloat(p + layout.y), readFloat(p + layout.z), inv) ? 1 : 0;
    }
}

// The inverse of `m` with its translation row moved by -origin, in double
// precision; false when singular.
bool invertMoved(const float* m, const double origin[3], float* out)
{
    Matrix4 d{};
    for (int k = 0; k < 16; ++k)
        d.m[k] = m[k];
    // Moving the matrix lets points stay relative to `origin`. With scale 2, translation x = 10
    // and origin x = 9, the moved translation is 1; a point at x = 3 gives 3 × 0.5 - 0.5 = 1, just
    // on the face, as does 12 in unmoved space. Subtracting before narrowing to float keeps the
    // digits that large coordinates would lose.
    for (int k = 0; k < 3; ++k)
        d.m[12 + k] -= origin[k];
    Matrix4 inverse{};
    const double det = invertMatrix4(d, inverse);
    // The finite check is needed beside the zero check because NaN compares unequal to 0.
    if (det == 0 || !std::isfinite(det))
        return false;
    for (int k = 0; k < 16; ++k)
        out[k] = static_cast<float>(inverse.m[k]);
    return true;
}

struct Vec3 {
    float x, y, z;
};

inline Vec3 xyz(const Float4& v) { return {v.x, v.y, v.z}; }
inline float dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 cross(const Vec3& a, const Vec3& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

class ModelBoxRegion final : public Region<ModelBoxRegion> {
public:
    HRESULT init(const float* matrix, const RegionBounds& bounds, const GUID& owner)
    {
        if (!matrix)
            return E_INVALIDARG;
        std::memcpy(matrix_, matrix, sizeof matrix_);
        const double none[3] = {0, 0, 0};
        // Rejecting a singular matrix here means the box tests can use `inverse_` without checking
        // it.
        if (!invertMoved(matrix_, none, inverse_))
            return E_INVALIDARG;
        setIdentity(bounds, owner);
        return S_OK;
    }

    bool hasBoxTests() const { return true; }

    HRESULT SelectPoints(const double origin[3], std::uint32_t, const PointLayout& layout, std::uint32_t count,
                         std::uint32_t, const void* points, std::uint8_t* flags) override
    {
        // Comes before the pointer check, so an empty part may pass null buffers.
        if (!count)
            return S_OK;
        if (!points || !flags)
            return E_POINTER;
        float moved[16];
        const float* inv = inverse_;
        // A null origin means the points share the matrix's own space, and the stored inverse
        // serves as is.
        if (origin) {
            if (!invertMoved(matrix_, origin, moved))
                return E_FAIL;
            inv = moved;
        }
        const auto* bytes = static_cast<const std::uint8_t*>(points);
        const bool packed = layout.x == 0 && layout.y == 4 && layout.z == 8;
        // Offsets other than 0, 4, 8 turn the switch value into 0 and so reach the general loop.
        // Offsets 0, 4, 8 with stride 16 take `testPacked<16>`; offsets 4, 8, 12 with the same
        // stride do not, nor does a packed stride of 32.
        switch (packed ? layout.stride : 0) {
        case 12:
            testPacked<12>(bytes, count, inv, flags);
            break;
        case 16:
            testPacked<16>(bytes, count, inv, flags);
            break;
        case 20:
            testPacked<20>(bytes, count, inv, flags);
            break;
        case 24:
            testPacked<24>(bytes, count, inv, flags);
            break;
        default:
            testGeneral(bytes, layout, count, inv, flags);
        }
        return S_OK;
    }

    // Trying containment first guarantees that a box accepted by `BoxInside` also touches,
    // whatever rounding does in the axis test.
    bool BoxTouches(const OrientedBox& box) override { return containsBox(box) || intersectsBox(box); }
    bool BoxInside(const OrientedBox& box) override { return containsBox(box); }

private:
    bool containsBox(const OrientedBox& box) const
    {
        // The region is convex, so eight corners inside put the whole box inside. Bit `a` of
        // `corner` gives the sign of axis `a`: corner 5 (binary 101) is centre + axis 0 - axis 1 +
        // axis 2. The axes are therefore half-edges, and the box must be in the matrix's unmoved
        // space.
        for (int corner = 0; corner < 8; ++corner) {
            Vec3 p = xyz(box.centre);
            for (int a = 0; a < 3; ++a) {
                const float s = (corner >> a) & 1 ? 1.0f : -1.0f;
                p.x += s * box.axes[a].x;
                p.y += s * box.axes[a].y;
                p.z += s * box.axes[a].z;
            }
            if (!insideCube(p.x, p.y, p.z, inverse_))
                return false;
        }
        return true;
    }

    // The separating-axis test of two oriented boxes: the region's half-edges
    // are the matrix's first three rows, its centre the fourth. A zero axis
    // (parallel edges) separates nothing, so axes need no normalising.
    bool intersectsBox(const OrientedBox& box) const
    {
        const Vec3 mine[3] = {{matrix_[0], matrix_[1], matrix_[2]},
                              {matrix_[4], matrix_[5], matrix_[6]},
                              {matrix_[8], matrix_[9], matrix_[10]}};
        const Vec3 theirs[3] = {xyz(box.axes[0]), xyz(box.axes[1]), xyz(box.axes[2])};
        const Vec3 c = xyz(box.centre);
        const Vec3 d{c.x - matrix_[12], c.y - matrix_[13], c.z - matrix_[14]};
        auto separates = [&](const Vec3& axis) {
            float reach = 0;
            for (int k = 0; k < 3; ++k)
                reach += std::fabs(dot(axis, mine[k])) + std::fabs(dot(axis, theirs[k]));
            // Compares the centre distance along the axis with the summed half-extents. For unit
            // half-edges and centres 3 apart on x, 3 - 2 > 0 separates; at 2 apart the result is
            // 0, so boxes that just meet count as touching.
            return std::fabs(dot(axis, d)) - reach > 0;
        };
        for (int k = 0; k < 3; ++k)
            if (separates(mine[k]) || separates(theirs[k]))
                return false;
        // Boxes can be apart edge to edge while every edge direction shows overlap, so the nine
        // cross products are needed before answering true.
        for (const Vec3& a : mine)
            for (const Vec3& b : theirs)
                if (separates(cross(a, b)))
                    return false;
        return true;
    }

    float matrix_[16] = {};
    float inverse_[16] = {};
};

template <class T>
HRESULT makeTesterRegion(ISelectionSet** out, ISpatialSelection* tester, const RegionBounds& bounds, const GUID& owner)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ISelectionSet, T>(out, tester, bounds, owner);
}

} // namespace

HRESULT createRectRegion(ISelectionSet** out, ISpatialSelection* tester, const RegionBounds& bounds, const GUID& owner)
{
    return makeTesterRegion<RectRegion>(out, tester, bounds, owner);
}

HRESULT createLassoRegion(ISelectionSet** out, ISpatialSelection* tester, const RegionBounds& bounds, const GUID& owner)
{
    return makeTesterRegion<LassoRegion>(out, tester, bounds, owner);
}

HRESULT createModelBoxRegion(ISelectionSet** out, const float matrix[16], const RegionBounds& bounds, const GUID& owner)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ISelectionSet, ModelBoxRegion>(out, matrix, bounds, owner);
}

} // namespace vm
