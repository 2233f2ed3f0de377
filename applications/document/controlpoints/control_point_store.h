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
#include "platform/stream.h"

#include <cstddef>
#include <cstdint>
#include <vector>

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
    const PointMeasurementEntry* entries() const { return reinterpret_cast<const PointMeasurementEntry*>(this + 1); }
};
static_assert(sizeof(PointMeasurementList) == 48);

inline constexpr std::uint32_t kMeasurementListEnabled = 0x1;

// Control-point types.
inline constexpr std::int32_t kControlPointTie = 0; // no coordinates
inline constexpr std::int32_t kControlPointGround = 1; // coordinates used for alignment
inline constexpr std::int32_t kControlPointTest = 2; // coordinates for the precision report only

struct ControlPoint {
    PointMeasurementList* measurements; // defined measurements
    double weights[9]; // row-major; 10 on the diagonal when created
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
    double value; // type 0: the distance in work-system units
    double secondValue;
    IString* name;
    std::uint32_t flags;
};
static_assert(offsetof(DistanceConstraint, name) == 40);

// Constraint types (the low 20 bits of the kind word) and flags.
inline constexpr std::uint32_t kConstraintTypeMask = 0xFFFFF;
inline constexpr std::uint32_t kConstraintKindDisabled = 0x100000;
inline constexpr std::uint32_t kConstraintDisabled = 0x01;
inline constexpr std::uint32_t kConstraintFirstValueUnset = 0x10;
inline constexpr std::uint32_t kConstraintSecondValueUnset = 0x20;
// End point j (0..3) not set.
inline constexpr std::uint32_t constraintEndpointUnset(int j) { return 0x100u << j; }

// One measurement in an image's own list (28 bytes as stored).
struct ImageMeasurement {
    float x;
    float y;
    float extra[2]; // 1.0 as the commands create them; kept as they are
    std::uint32_t extraWord;
    std::int32_t controlPoint; // index of the point
    std::int32_t id;
};
static_assert(sizeof(ImageMeasurement) == 28);

// The suggestion machinery's state of one point.
struct PointSuggestionState {
    std::vector<std::uint32_t> rejectedImages; // input ids, no duplicates
    GUID componentGuid;
    std::uint32_t skip; // not stored, not copied
};

// A remembered point: the index is checked against the id when resolved.
struct ControlPointRef {
    std::int32_t index = -1;
    std::int32_t id = 0;
};

struct IComponent;

// Places a point in the current component from its measurements (made by
// the alignment's control-point triangulator).
struct IControlPointTriangulator : IUnknown {
    static constexpr IID IID_ = makeGuid("CC405F36-E1C3-4002-8251-FE808D4FE568");

    // Triangulates `record` from its measurements (input index, normalised
    // x and y). `estimate` receives the triangulated homogeneous point;
    // `position` is the point's known coordinates (ground and check points:
    // converted by `transform` when one is given, then moved into the
    // component's georeferenced frame) or else the estimate; `error` is the
    // largest reprojection error of the estimate in pixels. With fewer than
    // two usable measurements a point with coordinates takes them as both
    // outputs (error over the usable measurements, 0 without any) and a
    // point without gives S_FALSE, outputs untouched. E_INVALIDARG for a
    // null record or one without a measurement list, E_POINTER for a null
    // output, E_OUTOFMEMORY, or the transform's failure.
    virtual HRESULT placeControlPoint(const ControlPoint* record, ICoordinateSystem* transform, double* position,
                                      double* estimate, float* error) = 0;
    // The distance in pixels between the projection of the homogeneous
    // `point` into the camera of `inputIndex` and the measurement (x, y);
    // -1 when that input is not a camera of the component, 100 when W is 0
    // or the point is not in front of the camera.
    virtual float measurementError(const double* point, float x, float y, std::uint32_t inputIndex) = 0;
};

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
    // Inserts a copy at `index` (appends past the count) with a fresh id and
    // empty lists; `outIndex` and `outRecord` may be null.
    virtual HRESULT insertControlPoint(const ControlPoint* record, std::uint32_t index, std::uint32_t* outIndex,
                                       ControlPoint** outRecord) = 0;
    // With its measurements and the constraints that use it.
    virtual bool removeControlPoint(std::uint32_t index) = 0;
    // Stored names, or "point %d" for an unnamed point, ignoring case.
    virtual std::int32_t findControlPointByName(const char16_t* name) = 0;
    virtual std::int32_t findControlPointByGuid(const GUID& guid) = 0;
    virtual ControlPoint* controlPointAt(std::uint32_t index) = 0;
    // S_FALSE when the point already has a measurement of either kind in
    // the image; E_UNEXPECTED past 4093 entries.
    virtual HRESULT addMeasurement(std::uint32_t inputId, const ImageMeasurement* measurement,
                                   ImageMeasurement** outMeasurement, bool suggested, std::int32_t position) = 0;
    virtual bool removeMeasurement(std::uint32_t pointIndex, std::uint32_t inputId, ImageMeasurement* outCopy,
                                   bool suggested, std::int32_t* outPosition) = 0;
    virtual std::int32_t findMeasurementById(std::uint32_t inputId, std::int32_t id, bool suggested) = 0;
    virtual ImageMeasurement* getImageMeasurements(std::uint32_t inputId, std::uint32_t* outCount, bool suggested) = 0;
    virtual HRESULT setMeasurementPosition(std::uint32_t inputId, std::uint32_t index, float x, float y,
                                           bool suggested) = 0;
    virtual float reprojectionError(const PointMeasurementList* list, float x, float y, std::uint32_t inputId) = 0;
    virtual float measurementReprojectionError(const PointMeasurementList* list, std::uint32_t entry) = 0;
    // E_FAIL when an equal constraint exists.
    virtual HRESULT addDistanceConstraint(const DistanceConstraint* record, DistanceConstraint** outRecord) = 0;
    virtual HRESULT removeDistanceConstraint(std::uint32_t index) = 0;
    virtual std::int32_t findDistanceConstraintById(std::int32_t id) = 0;
    virtual HRESULT setTriangulationComponent(IComponent* component) = 0;
    // Returns the previous flag.
    virtual bool setModified(bool modified) = 0;
    virtual void setSuggestionPoint(const float* position, const GUID* componentGuid) = 0;
    virtual bool getSuggestionPoint(PointMeasurementList** outList, GUID* outGuid) = 0;
    virtual PointSuggestionState* getSuggestionState(std::uint32_t index) = 0;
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
    HRESULT insertControlPoint(const ControlPoint*, std::uint32_t, std::uint32_t*, ControlPoint**) override
    {
        return E_NOTIMPL;
    }
    bool removeControlPoint(std::uint32_t) override { return false; }
    std::int32_t findControlPointByName(const char16_t*) override { return -1; }
    std::int32_t findControlPointByGuid(const GUID&) override { return -1; }
    ControlPoint* controlPointAt(std::uint32_t) override { return nullptr; }
    HRESULT addMeasurement(std::uint32_t, const ImageMeasurement*, ImageMeasurement**, bool, std::int32_t) override
    {
        return E_NOTIMPL;
    }
    bool removeMeasurement(std::uint32_t, std::uint32_t, ImageMeasurement*, bool, std::int32_t*) override
    {
        return false;
    }
    std::int32_t findMeasurementById(std::uint32_t, std::int32_t, bool) override { return -1; }
    ImageMeasurement* getImageMeasurements(std::uint32_t, std::uint32_t* count, bool) override
    {
        if (count)
            *count = 0;
        return nullptr;
    }
    HRESULT setMeasurementPosition(std::uint32_t, std::uint32_t, float, float, bool) override { return E_INVALIDARG; }
    float reprojectionError(const PointMeasurementList*, float, float, std::uint32_t) override { return -1.0f; }
    float measurementReprojectionError(const PointMeasurementList*, std::uint32_t) override { return -1.0f; }
    HRESULT addDistanceConstraint(const DistanceConstraint*, DistanceConstraint**) override { return E_NOTIMPL; }
    HRESULT removeDistanceConstraint(std::uint32_t) override { return E_FAIL; }
    std::int32_t findDistanceConstraintById(std::int32_t) override { return -1; }
    HRESULT setTriangulationComponent(IComponent*) override { return E_NOTIMPL; }
    bool setModified(bool) override { return false; }
    void setSuggestionPoint(const float*, const GUID*) override {}
    bool getSuggestionPoint(PointMeasurementList** list, GUID*) override
    {
        if (list)
            *list = nullptr;
        return false;
    }
    PointSuggestionState* getSuggestionState(std::uint32_t) override { return nullptr; }
};

// What the store asks of the program: the work coordinate system, a
// triangulator over a component, the "appEnableBadCps" setting, and where a
// failed load and the log lines go. Every operation may be called under the
// store's lock.
class ControlPointStoreHost {
public:
    virtual ~ControlPointStoreHost() = default;
    // Without a reference; null when there is none.
    virtual ICoordinateSystem* workCoordinateSystem() = 0;
    virtual HRESULT createTriangulator(IComponent* component, IControlPointTriangulator** out) = 0;
    virtual bool enableBadControlPoints() = 0;
    virtual void reportLoadError(const char16_t* text) = 0;
    virtual void writeLog(const char16_t* text) = 0;
};

// The full store: its editing operations, its stream and its host.
// Holds a store's (re-entrant) lock for the life of a walk over its records.
class ControlPointStoreLock {
public:
    explicit ControlPointStoreLock(IControlPointStore* store) : store_(store) { store_->lock(); }
    ~ControlPointStoreLock() { store_->unlock(); }
    ControlPointStoreLock(const ControlPointStoreLock&) = delete;
    ControlPointStoreLock& operator=(const ControlPointStoreLock&) = delete;

private:
    IControlPointStore* store_;
};

struct IControlPointStoreData : IControlPointStore {
    static constexpr IID IID_ = makeGuid("5B7C2E14-9A3D-4F61-8C02-D1E7A4B93F60");
    virtual bool isModified() = 0;
    // The host stays the caller's; null detaches it.
    virtual void setHost(ControlPointStoreHost* host) = 0;
    // The stream answers IPersistenceContext with the coordinate-system
    // index map; E_INVALIDARG without it.
    virtual HRESULT serializeControlPoints(IStream* stream) = 0;
    // Into an empty store. An empty stream is an empty store.
    virtual HRESULT deserializeControlPoints(IStream* stream) = 0;
    // The input ids of the images' measurement sets in set order (the order
    // in which they are kept and saved), at most `capacity` of them into
    // `out` (null with capacity 0 only counts). Returns the number of sets.
    virtual std::uint32_t getImageSetInputs(std::uint32_t* out, std::uint32_t capacity) = 0;
};

// The entity kind under which the project holds the store.
inline constexpr GUID kControlPointStoreKind = makeGuid("AE3E2BDC-B38F-4844-98EC-71BF4F9C531B");

// The store also answers IControlPointStore, IEntity and IDataFileObject
// (whose Save and Load are the two stream operations).
HRESULT createControlPointStore(IControlPointStoreData** out);

// Record functions.
// End points a constraint of this kind word uses: 2, 3, 4, or 0 past type 8.
int constraintEndpointCount(std::uint32_t kind);
// Whether `added` describes the same constraint as `existing`.
bool sameConstraint(const DistanceConstraint& added, const DistanceConstraint& existing);
// The last entry of the input in the list, searched from the end; -1 when
// none or without a list.
std::int32_t findLastMeasurementOfImage(const PointMeasurementList* list, std::uint32_t inputId);
// The reference's index now: kept while the point there still has the
// reference's id, else the id looked up again and stored (-1, also without
// a store, when no point has it).
std::int32_t resolveControlPointRef(IControlPointStore* store, ControlPointRef& ref);
// Prepares a record for `insertControlPoint`: list headers it points to
// reset, 10 on the weight diagonal, id -1, tie point, zero coordinates, a
// new GUID, no system and no name (both released).
HRESULT initControlPointRecord(ControlPoint& record);
// Inserts a prepared record at `position` (past the count appends); with a
// requested id other than -1 the point takes that id. Reports the point's
// id and index (either may be null). E_FAIL without a store.
HRESULT addNewControlPoint(IControlPointStore* store, std::int32_t* outId, std::uint32_t* outIndex,
                           std::int32_t requestedId, std::uint32_t position);

// Queries over a point's lists and the images' arrays (`store` may be null:
// E_FAIL). `getImageMeasurement`: 0 with the record (and `suggested` 0 or
// 1) when the point with `pointId` has a measurement in the image, 1 when
// it has none; E_UNEXPECTED when no point has the id. Either out may be
// null.
HRESULT getImageMeasurement(IControlPointStore* store, ImageMeasurement* out, std::uint32_t* suggested,
                            std::int32_t pointId, std::uint32_t inputId);
// The same for the suggested list only.
HRESULT getSuggestedMeasurement(IControlPointStore* store, ImageMeasurement* out, std::int32_t pointId,
                                std::uint32_t inputId);
// 1 and the record when the chosen list of `point` has an entry for the
// image whose index lies inside the image's array of that kind; else 0.
HRESULT findPointMeasurement(ImageMeasurement* out, IControlPointStore* store, const ControlPoint* point,
                             std::uint32_t inputId, bool suggested);
// The record at the index when it has both lists; else null.
ControlPoint* findControlPointWithLists(IControlPointStore* store, std::int32_t index);

// Most entries one measurement list holds (one 64 KiB arena page).
inline constexpr std::uint32_t kMaxMeasurementListEntries = 4093;

} // namespace vm
