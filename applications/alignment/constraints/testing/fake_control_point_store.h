// A control-point store held in memory for the constraint tests and the
// probe: points with their measurement lists, distance constraints, a work
// coordinate system and optional per-point systems; and a coordinate system
// that scales and offsets points.
#pragma once

#include "applications/document/controlpoints/control_point_store.h"

#include <cstdint>
#include <cstring>
#include <vector>

namespace vm::testing {

// x -> scale x + offset into the common frame; `local` says whether the
// system lacks an earth reference; `unitsToMeter` is its length unit.
class OffsetCoordinateSystem final : public ComObject<OffsetCoordinateSystem, ICoordinateSystem> {
public:
    // Public so that a test can set the behaviour directly. The defaults make an identity
    // transform in metres with an earth reference.
    double scale = 1.0;
    double offset[3] = {0, 0, 0};
    bool local = false;
    double unitsToMeter = 1.0;
    // Any failing code here is returned by transformPoints before it touches a coordinate.
    HRESULT transformFailure = S_OK;

    // Works in place on packed x, y, z triples. With scale 2 and offset (10, 0, 0) the point (1,
    // 2, 3) becomes (12, 4, 6).
    HRESULT transformPoints(std::uint32_t count, double* points) override
    {
        if (FAILED(transformFailure))
            return transformFailure;
        for (std::uint32_t i = 0; i < count; ++i)
            for (int k = 0; k < 3; ++k)
                points[3 * i + k] = scale * points[3 * i + k] + offset[k];
        return S_OK;
    }
    HRESULT transformPointWithFrame(double* point, double* rotation) override
    {
        VM_RETURN_IF_FAILED(transformPoints(1, point));
        // A uniform scale and an offset turn nothing, so the frame is the identity, with ones at
        // indices 0, 4 and 8. If the point fails, `rotation` is left unwritten.
        for (int i = 0; i < 9; ++i)
            rotation[i] = (i % 4 == 0) ? 1.0 : 0.0;
        return S_OK;
    }
    // The comma expression stores the result first and then yields the status.
    HRESULT isLocalSystem(bool* out) override { return *out = local, S_OK; }
    HRESULT getUnitsToMeter(double* factor) override { return *factor = unitsToMeter, S_OK; }
    HRESULT transformPointsFromCommon(std::uint32_t, double*) override { return E_NOTIMPL; }
    HRESULT isGeographic(bool* out) override { return *out = false, S_OK; }
    // The name getters clear the output before they refuse, so a caller that ignores the status
    // finds null and not a stale pointer.
    HRESULT getName(IString** out) override { return *out = nullptr, E_NOTIMPL; }
    HRESULT getProjectionName(IString** out) override { return *out = nullptr, E_NOTIMPL; }
    HRESULT getPrimeMeridianName(IString** out) override { return *out = nullptr, E_NOTIMPL; }
    HRESULT getUnitsShortName(IString** out) override { return *out = nullptr, E_NOTIMPL; }
    HRESULT getUnitsLongName(IString** out) override { return *out = nullptr, E_NOTIMPL; }
};

class MemoryControlPointStore final
    : public EmptyControlPointStoreOf<ComObject<MemoryControlPointStore, IControlPointStore>> {
public:
    struct Mark {
        std::uint32_t inputId;
        float x, y;
    };

    // Gives back the references addPoint took. A test that replaces a system through points() must
    // keep that count balanced.
    ~MemoryControlPointStore() override
    {
        for (ControlPoint& p : points_)
            if (p.coordinateSystem)
                p.coordinateSystem->Release();
    }

    // Appends a point; returns its index.
    std::uint32_t addPoint(std::int32_t type, double x, double y, double z, const std::vector<Mark>& marks,
                           bool enabled = true, ICoordinateSystem* system = nullptr)
    {
        // One byte buffer holds the list header with its entries directly behind it. When `lists_`
        // grows, the inner vectors are moved and keep their buffers, so the pointers stored in the
        // points stay valid.
        lists_.emplace_back(sizeof(PointMeasurementList) + marks.size() * sizeof(PointMeasurementEntry));
        auto* list = reinterpret_cast<PointMeasurementList*>(lists_.back().data());
        list->flags = enabled ? kMeasurementListEnabled : 0;
        list->count = std::uint32_t(marks.size());
        // The second field of an entry is its position in this list.
        for (std::size_t i = 0; i < marks.size(); ++i)
            list->entries()[i] = {marks[i].inputId, std::uint32_t(i), marks[i].x, marks[i].y};
        ControlPoint p{};
        p.measurements = list;
        // A diagonal weight matrix, 10 on each axis with no coupling between axes.
        for (int i = 0; i < 9; ++i)
            p.weights[i] = (i % 4 == 0) ? 10.0 : 0.0;
        // Ids start at 100, so the third point has index 2 and id 102, and code that mixes up the
        // two finds nothing in a small store.
        p.id = std::int32_t(points_.size()) + 100;
        p.type = type;
        p.position[0] = x;
        p.position[1] = y;
        p.position[2] = z;
        p.coordinateSystem = system;
        // The point keeps its own reference, so the caller may release its one after the call.
        if (system)
            system->AddRef();
        // May move the whole array, so pointers obtained earlier from getControlPoint must not be
        // used after another addPoint.
        points_.push_back(p);
        return std::uint32_t(points_.size() - 1);
    }
    void addDistance(std::int32_t a, std::int32_t b, double value, std::uint32_t kind = 0)
    {
        DistanceConstraint d{};
        d.id = std::int32_t(distances_.size()) + 500;
        d.kind = kind;
        d.endpoints[0] = a;
        d.endpoints[1] = b;
        // Unused endpoints hold -1, which is also what findControlPointById returns for no match.
        // The two given endpoints are stored unchecked.
        d.endpoints[2] = d.endpoints[3] = -1;
        d.value = value;
        distances_.push_back(d);
    }

    Holder<ICoordinateSystem> workSystem;
    // Returned only once `failAfterCalls` is switched on; a negative count there disables it.
    HRESULT pointFailure = E_FAIL;
    // Calls to getControlPoint after which the failure starts (counts both passes).
    std::int64_t failAfterCalls = -1;
    // Back at 0 when every lock was matched by an unlock, while the maximum shows whether the lock
    // was taken at all and how deeply it nested.
    int lockDepth = 0;
    int maxLockDepth = 0;

    HRESULT addControlPoint(const char16_t*, const double*, ICoordinateSystem*) override { return E_NOTIMPL; }
    std::uint32_t getControlPointCount() override { return std::uint32_t(points_.size()); }
    HRESULT getControlPoint(std::uint32_t index, ControlPoint** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // Counted before the index check, so out-of-range requests count too. With
        // `failAfterCalls` at 2 the first two calls work and every later one fails; with 0 the
        // first already fails.
        ++calls_;
        if (failAfterCalls >= 0 && calls_ > failAfterCalls)
            return pointFailure;
        if (index >= points_.size())
            return E_INVALIDARG;
        *out = &points_[index];
        return S_OK;
    }
    HRESULT getControlPointCoordinateSystem(std::uint32_t index, ICoordinateSystem** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (index >= points_.size())
            return E_INVALIDARG;
        // A point's own system wins over the work system, and the call fails only when both are
        // missing. The caller receives a reference it must release.
        ICoordinateSystem* s = points_[index].coordinateSystem ? points_[index].coordinateSystem : workSystem.get();
        if (!s)
            return E_FAIL;
        s->AddRef();
        *out = s;
        return S_OK;
    }
    HRESULT getDefaultCoordinateSystem(ICoordinateSystem** out) override
    {
        if (!out)
            return E_POINTER;
        *out = workSystem.get();
        if (!*out)
            return E_FAIL;
        (*out)->AddRef();
        return S_OK;
    }
    const char16_t* getControlPointName(std::uint32_t) override { return nullptr; }
    std::uint32_t getDistanceConstraintCount() override { return std::uint32_t(distances_.size()); }
    std::int32_t findControlPointById(std::int32_t id) override
    {
        // Linear search that returns the first match, as an index and not an id.
        for (std::size_t i = 0; i < points_.size(); ++i)
            if (points_[i].id == id)
                return std::int32_t(i);
        return -1;
    }
    // Points into the store's own array, so a later addDistance can invalidate it.
    DistanceConstraint* getDistanceConstraint(std::uint32_t index) override
    {
        return index < distances_.size() ? &distances_[index] : nullptr;
    }
    HRESULT triangulateControlPoint(std::uint32_t) override { return S_OK; }
    // Only counts and blocks nobody. The counters are plain integers, so the store is meant for
    // one thread at a time.
    void lock() override
    {
        ++lockDepth;
        if (lockDepth > maxLockDepth)
            maxLockDepth = lockDepth;
    }
    void unlock() override { --lockDepth; }

    // Gives tests write access to stored points, for values addPoint does not take, such as other
    // weights or ids.
    std::vector<ControlPoint>& points() { return points_; }

private:
    std::vector<ControlPoint> points_;
    // Owns the memory behind each point's `measurements`, so it must live as long as the points
    // do.
    std::vector<std::vector<std::uint8_t>> lists_;
    std::vector<DistanceConstraint> distances_;
    std::int64_t calls_ = 0;
};

} // namespace vm::testing
