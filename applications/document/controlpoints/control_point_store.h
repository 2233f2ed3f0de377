// The project's control-point store: its control points with their image
// measurements and the distance constraints between them. Its home is the
// document layer because the alignment reads it during a run and the
// application context holds it for the project. The records and the
// operations up to `unlock` are those the alignment reads; the editing
// operations that follow them come with the store itself.
#pragma once

#include "applications/coordsys/coordinate_system.h"
#include "applications/core/base/object_model.h"
#include "applications/core/base/string_object.h"
#include "platform/guid.h"

#include <cstddef>
#include <cstdint>

namespace vm {

// One image measurement of a point: the image's input id, the index of its
// twin in the image's own list, and x, y normalised by the larger image side
// with the origin at the image centre.
struct PointMeasurementEntry {
    std::uint32_t inputId;
    std::uint32_t twinIndex;
    float x;
    float y;
};
static_assert(sizeof(PointMeasurementEntry) == 16);

// A 48-byte header followed by `count` entries.
struct PointMeasurementList {
    double position[4]; // homogeneous; w = 0: none
    std::uint32_t reserved0;
    std::uint32_t flags; // bit 0: enabled
    std::uint32_t count;
    std::int32_t reserved1;

    PointMeasurementEntry* entries() { return reinterpret_cast<PointMeasurementEntry*>(this + 1); }
    const PointMeasurementEntry* entries() const
    {
        return reinterpret_cast<const PointMeasurementEntry*>(this + 1);
    }
};
static_assert(sizeof(PointMeasurementList) == 48);

inline constexpr std::uint32_t kMeasurementListEnabled = 0x1;

// Control-point types.
inline constexpr std::int32_t kControlPointTie = 0;     // no coordinates
inline constexpr std::int32_t kControlPointGround = 1;  // coordinates used for alignment
inline constexpr std::int32_t kControlPointTest = 2;    // coordinates for the precision report only

struct ControlPoint {
    PointMeasurementList* measurements; // defined measurements
    double weights[9];                  // row-major; 10 on the diagonal when created
    std::int32_t id;
    std::int32_t type;
    double position[3]; // in the point's coordinate system
    double extra[3];
    GUID guid;
    ICoordinateSystem* coordinateSystem; // null: the work coordinate system
    double localPosition[4];
    float error;
    std::uint8_t triangulated;
    IString* name;
    PointMeasurementList* suggested;
};

// A constraint between control points; the first 40 bytes travel as they are.
struct DistanceConstraint {
    std::int32_t id;
    std::uint32_t kind; // low 20 bits: 0 distance, 1 angle, ... 8
    std::int32_t endpoints[4]; // control-point indices, -1 unset
    double value;              // type 0: the distance in work-system units
    double secondValue;
    IString* name;
    std::uint32_t flags;
};
static_assert(offsetof(DistanceConstraint, name) == 40);

struct IControlPointStore : IUnknown {
    static constexpr IID IID_ = makeGuid("570ADEED-AB88-4D8A-8216-9482E1461DE5");
    virtual HRESULT addControlPoint(const char16_t* name, const double* position, ICoordinateSystem* system) = 0;
    virtual std::uint32_t getControlPointCount() = 0;
    // E_POINTER for a null out pointer, E_INVALIDARG past the count.
    virtual HRESULT getControlPoint(std::uint32_t index, ControlPoint** out) = 0;
    // The point's system, else the work system, with a reference.
    virtual HRESULT getControlPointCoordinateSystem(std::uint32_t index, ICoordinateSystem** out) = 0;
    // The work coordinate system with a reference; E_FAIL when none is set.
    virtual HRESULT getDefaultCoordinateSystem(ICoordinateSystem** out) = 0;
    virtual const char16_t* getControlPointName(std::uint32_t index) = 0;
    virtual std::uint32_t getDistanceConstraintCount() = 0;
    virtual std::int32_t findControlPointById(std::int32_t id) = 0;
    // Null past the count.
    virtual DistanceConstraint* getDistanceConstraint(std::uint32_t index) = 0;
    virtual HRESULT triangulateControlPoint(std::uint32_t index) = 0;
    virtual void lock() = 0;
    virtual void unlock() = 0;
};

// The store's operations for an object that holds no points yet: `Base` is
// the ComObject that implements IControlPointStore.
template <class Base>
class EmptyControlPointStoreOf : public Base {
public:
    HRESULT addControlPoint(const char16_t*, const double*, ICoordinateSystem*) override { return E_NOTIMPL; }
    std::uint32_t getControlPointCount() override { return 0; }
    HRESULT getControlPoint(std::uint32_t, ControlPoint** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return E_INVALIDARG;
    }
    HRESULT getControlPointCoordinateSystem(std::uint32_t, ICoordinateSystem** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return E_INVALIDARG;
    }
    HRESULT getDefaultCoordinateSystem(ICoordinateSystem** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return E_FAIL;
    }
    const char16_t* getControlPointName(std::uint32_t) override { return nullptr; }
    std::uint32_t getDistanceConstraintCount() override { return 0; }
    std::int32_t findControlPointById(std::int32_t) override { return -1; }
    DistanceConstraint* getDistanceConstraint(std::uint32_t) override { return nullptr; }
    HRESULT triangulateControlPoint(std::uint32_t) override { return S_OK; }
    void lock() override {}
    void unlock() override {}
};

} // namespace vm
