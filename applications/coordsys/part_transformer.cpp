/*
 * Converts points given relative to a part's centre into a rotated local frame, passing through
 * the common frame on the way. createPartTransformer checks the arguments, then init stores the
 * frame, derives the offset from the centre and sends a lattice over the box through
 * transformArray, the same method that callers use for their own points. Arithmetic is done in
 * double, and floats appear only where points enter and leave.
 */
#include "applications/coordsys/part_transformer.h"

#include "applications/core/containers/counted_buffer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vm::coordsys {

namespace {

// Points the system cannot express come back with x = +infinity.
HRESULT toCommon(ICoordinateSystem* system, std::uint32_t count, double* xyz)
{
    // Success from transformPoints does not mean that each point converted, so the coordinates are
    // tested too; a NaN fails just like the infinity marker.
    VM_RETURN_IF_FAILED(system->transformPoints(count, xyz));
    for (std::uint64_t k = 0; k < std::uint64_t(count) * 3; ++k)
        if (!std::isfinite(xyz[k]))
            return E_FAIL;
    return S_OK;
}

class PartTransformer final : public ComObject<PartTransformer, IPartTransformer> {
public:
    HRESULT init(ICoordinateSystem* system, const double origin[3], const double centre[3], std::uint32_t listLimit,
                 const float boxMin[3], const float boxMax[3], const double rotation[9], double offset[3])
    {
        system_.retain(system);
        std::memcpy(origin_, origin, sizeof origin_);
        std::memcpy(centre_, centre, sizeof centre_);
        std::memcpy(rotation_, rotation, sizeof rotation_);
        double c[3] = {centre[0], centre[1], centre[2]};
        VM_RETURN_IF_FAILED(toCommon(system, 1, c));
        local(c, offset_);
        std::memcpy(offset, offset_, sizeof offset_);

        std::uint32_t side = 2;
        // Finds the largest side whose cube fits the limit: for listLimit 30, 27 fits and 64 does
        // not, so side is 3. Limits below 27 leave side at 2, which also keeps the division by
        // side - 1 valid.
        while (std::uint64_t(side + 1) * (side + 1) * (side + 1) <= listLimit)
            ++side;
        const std::uint32_t count = side * side * side;
        VM_RETURN_IF_FAILED(list_.reallocate(std::uint64_t(count) * 4));
        float* p = list_.data();
        for (std::uint32_t k = 0; k < side; ++k)
            for (std::uint32_t j = 0; j < side; ++j)
                for (std::uint32_t i = 0; i < side; ++i) {
                    const std::uint32_t at[3] = {i, j, k};
                    for (int a = 0; a < 3; ++a) {
                        const float t = float(at[a]) / float(side - 1);
                        // The last point of an axis is the box's maximum exactly.
                        *p++ = at[a] + 1 == side ? boxMax[a] : boxMin[a] + (boxMax[a] - boxMin[a]) * t;
                    }
                    *p++ = 1.0f;
                }
        // transformArray subtracts offset_, so offset_ must be filled before this call. The count
        // is published only once the points are final.
        VM_RETURN_IF_FAILED(transformArray(count, list_.data()));
        listCount_ = count;
        return S_OK;
    }

    const float* getPointList() override { return list_.data(); }
    std::uint32_t getPointListCount() override { return listCount_; }

    HRESULT transformArray(std::uint32_t count, float* points) override
    {
        if (count == 0)
            return S_OK;
        if (!points)
            return E_POINTER;
        // The work happens in a scratch array and points is written only after the whole batch has
        // converted, which is what leaves the caller's array intact on failure.
        CountedBuffer<double> xyz;
        VM_RETURN_IF_FAILED(xyz.reallocate(std::uint64_t(count) * 3));
        double* d = xyz.data();
        for (std::uint32_t n = 0; n < count; ++n)
            for (int a = 0; a < 3; ++a)
                d[n * 3 + a] = centre_[a] + double(points[std::uint64_t(n) * 4 + a]);
        VM_RETURN_IF_FAILED(toCommon(system_.get(), count, d));
        for (std::uint32_t n = 0; n < count; ++n) {
            double l[3];
            local(d + std::uint64_t(n) * 3, l);
            // Subtracts in double before narrowing. Near 500000 neighbouring floats are 0.03125
            // apart, so narrowing l first would lose millimetres.
            for (int a = 0; a < 3; ++a)
                points[std::uint64_t(n) * 4 + a] = float(l[a] - offset_[a]);
        }
        return S_OK;
    }

private:
    // Each row of the rotation yields one local coordinate: rows (0,1,0), (-1,0,0), (0,0,1) turn a
    // difference of (3,4,5) into (4,-3,5).
    void local(const double g[3], double out[3]) const
    {
        const double v[3] = {g[0] - origin_[0], g[1] - origin_[1], g[2] - origin_[2]};
        for (int r = 0; r < 3; ++r)
            out[r] = rotation_[r * 3] * v[0] + rotation_[r * 3 + 1] * v[1] + rotation_[r * 3 + 2] * v[2];
    }

    Holder<ICoordinateSystem> system_;
    double origin_[3]{};
    double centre_[3]{};
    double rotation_[9]{};
    double offset_[3]{};
    CountedBuffer<float> list_;
    std::uint32_t listCount_ = 0;
};

} // namespace

HRESULT createPartTransformer(ICoordinateSystem* system, const double origin[3], const double centre[3],
                              std::uint32_t listLimit, const float boxMin[3], const float boxMax[3],
                              const double rotation[9], double offset[3], IPartTransformer** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!origin || !centre || !boxMin || !boxMax || !rotation || !offset)
        return E_POINTER;
    if (!system)
        return E_INVALIDARG;
    // The finite tests are needed beside the comparison because a NaN compares false and would
    // pass it. Equal minimum and maximum are accepted, so a flat box is valid.
    for (int a = 0; a < 3; ++a)
        if (!std::isfinite(boxMin[a]) || !std::isfinite(boxMax[a]) || boxMin[a] > boxMax[a] ||
            !std::isfinite(centre[a]) || !std::isfinite(origin[a]))
            return E_INVALIDARG;
    return createObject<IPartTransformer, PartTransformer>(out, system, origin, centre, listLimit, boxMin, boxMax,
                                                           rotation, offset);
}

} // namespace vm::coordsys
