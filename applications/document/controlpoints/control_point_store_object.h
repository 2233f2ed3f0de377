// The control-point store's object: points, their suggestion states, the
// per-image measurement sets and the constraints, under one re-entrant lock
// that every operation takes itself (`lock`/`unlock` join several calls into
// one). Measurement lists are carved from 64 KiB arena pages and never freed
// one by one; a list that grows gets a new block.
#pragma once

#include "applications/core/entities/entity.h"
#include "applications/core/entities/project_data_files.h"
#include "applications/document/controlpoints/control_point_store.h"

#include <mutex>
#include <unordered_map>
#include <vector>

namespace vm {

// The lists handed out by `carve` lie inside the arena's pages, so the raw list pointers held by
// the points are good only while the arena lives. Copying is deleted because a copy would hold the
// same raw page pointers.
class MeasurementArena {
public:
    // This also caps a single list, header included: a stored count that needs more room makes
    // `carve` fail, and the load fails with it.
    static constexpr std::size_t kPageBytes = 65536;
    MeasurementArena() = default;
    MeasurementArena(const MeasurementArena&) = delete;
    MeasurementArena& operator=(const MeasurementArena&) = delete;
    ~MeasurementArena();
    // A zeroed header (last field -1) with room for `entries`; E_UNEXPECTED
    // past one page.
    HRESULT carve(std::uint32_t entries, PointMeasurementList** out);

private:
    std::vector<unsigned char*> pages_;
    std::size_t used_ = 0;
};

// The measurements of one image. A point's list refers to them by input id and position in
// `defined` or `suggested`, so moving or erasing an element here means the entries in the points'
// lists have to be renumbered too.
struct MeasurementSet {
    std::uint32_t inputId;
    std::vector<ImageMeasurement> defined;
    std::vector<ImageMeasurement> suggested;
};

class ControlPointStoreObject final
    : public ComObject<ControlPointStoreObject, IControlPointStoreData, IEntity, IDataFileObject> {
public:
    ~ControlPointStoreObject() override;

    HRESULT QueryInterface(const IID& iid, void** out) override;

    // IEntity
    const GUID* GetTypeId() override { return &kControlPointStoreKind; }
    const char* GetTypeName() override { return "controlpoints"; }
    // IDataFileObject
    const char16_t* GetFileName() override;
    HRESULT SetFileName(const char16_t* name) override;
    std::uint8_t IsModified() override;
    std::uint8_t SetModified(std::uint8_t modified) override;
    HRESULT Save(IStream* stream) override;
    HRESULT Load(IStream* stream) override;

    // IControlPointStore
    HRESULT addControlPoint(const char16_t* name, const double* position, ICoordinateSystem* system) override;
    std::uint32_t getControlPointCount() override;
    HRESULT getControlPoint(std::uint32_t index, ControlPoint** out) override;
    HRESULT getControlPointCoordinateSystem(std::uint32_t index, ICoordinateSystem** out) override;
    HRESULT getDefaultCoordinateSystem(ICoordinateSystem** out) override;
    const char16_t* getControlPointName(std::uint32_t index) override;
    std::uint32_t getDistanceConstraintCount() override;
    std::int32_t findControlPointById(std::int32_t id) override;
    DistanceConstraint* getDistanceConstraint(std::uint32_t index) override;
    HRESULT triangulateControlPoint(std::uint32_t index) override;
    void lock() override;
    void unlock() override;
    HRESULT insertControlPoint(const ControlPoint* record, std::uint32_t index, std::uint32_t* outIndex,
                               ControlPoint** outRecord) override;
    bool removeControlPoint(std::uint32_t index) override;
    std::int32_t findControlPointByName(const char16_t* name) override;
    std::int32_t findControlPointByGuid(const GUID& guid) override;
    ControlPoint* controlPointAt(std::uint32_t index) override;
    HRESULT addMeasurement(std::uint32_t inputId, const ImageMeasurement* measurement,
                           ImageMeasurement** outMeasurement, bool suggested, std::int32_t position) override;
    bool removeMeasurement(std::uint32_t pointIndex, std::uint32_t inputId, ImageMeasurement* outCopy, bool suggested,
                           std::int32_t* outPosition) override;
    std::int32_t findMeasurementById(std::uint32_t inputId, std::int32_t id, bool suggested) override;
    ImageMeasurement* getImageMeasurements(std::uint32_t inputId, std::uint32_t* outCount, bool suggested) override;
    HRESULT setMeasurementPosition(std::uint32_t inputId, std::uint32_t index, float x, float y,
                                   bool suggested) override;
    float reprojectionError(const PointMeasurementList* list, float x, float y, std::uint32_t inputId) override;
    float measurementReprojectionError(const PointMeasurementList* list, std::uint32_t entry) override;
    HRESULT addDistanceConstraint(const DistanceConstraint* record, DistanceConstraint** outRecord) override;
    HRESULT removeDistanceConstraint(std::uint32_t index) override;
    std::int32_t findDistanceConstraintById(std::int32_t id) override;
    HRESULT setTriangulationComponent(IComponent* component) override;
    bool setModified(bool modified) override;
    void setSuggestionPoint(const float* position, const GUID* componentGuid) override;
    bool getSuggestionPoint(PointMeasurementList** outList, GUID* outGuid) override;
    PointSuggestionState* getSuggestionState(std::uint32_t index) override;

    // IControlPointStoreData
    bool isModified() override;
    void setHost(ControlPointStoreHost* host) override;
    HRESULT serializeControlPoints(IStream* stream) override;
    // Expects an empty store: points are appended to what is there, while the stored measurements
    // and constraints name points by indexes counted from 0. A failure part way returns at once
    // and keeps what was added up to then.
    HRESULT deserializeControlPoints(IStream* stream) override;
    std::uint32_t getImageSetInputs(std::uint32_t* out, std::uint32_t capacity) override;

private:
    // Holds the store's lock for a scope, so each early return on a failed HRESULT releases it as
    // well. The mutex is recursive, so a guarded method may call another one, or run between
    // `lock` and `unlock` on the same thread.
    class Guard {
    public:
        explicit Guard(ControlPointStoreObject& store) : store_(store) { store_.mutex_.lock(); }
        ~Guard() { store_.mutex_.unlock(); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        ControlPointStoreObject& store_;
    };

    // The entries stand right behind the header, the same layout as a carved list, so that both
    // kinds can be handed out as a PointMeasurementList pointer. Keep the two members in this
    // order.
    struct SuggestionPoint {
        PointMeasurementList list{{0, 0, 0, 0}, 0, 0, 0, -1};
        PointMeasurementEntry entries[1024];
        GUID guid = GUID_NULL;
    };

    void clearAll();
    // Grows `points_` and `states_` together; the loader takes the back of both right after the
    // call.
    HRESULT appendPoint();
    // Gives a point a list without entries, so that code walking the lists finds a header instead
    // of null.
    HRESULT emptyList(PointMeasurementList** out);
    ICoordinateSystem* workSystem();
    MeasurementSet* findSet(std::uint32_t inputId);
    HRESULT createSet(std::uint32_t inputId, MeasurementSet** out);

    std::recursive_mutex mutex_;
    SuggestionPoint suggestion_{};
    bool modified_ = false;
    // One counter serves points, measurements and constraints, so an id is not an index. After
    // loading two points, one image with three measurements and one constraint, the points have
    // ids 0 and 1, the measurements 2 to 4, the constraint 5, and the next id is 6.
    std::int32_t nextId_ = 0;
    StringHolder fileName_;
    // Runs parallel to `states_`: element i of both belongs to the same point, so insertions and
    // removals must touch both at the same position.
    std::vector<ControlPoint> points_;
    std::vector<PointSuggestionState> states_;
    std::vector<DistanceConstraint> constraints_;
    MeasurementArena arena_;
    std::vector<MeasurementSet> sets_;
    // Maps an input id to a position in `sets_`. A position survives a reallocation of the vector,
    // which a pointer would not.
    std::unordered_map<std::uint32_t, std::size_t> setIndex_;
    Holder<IControlPointTriangulator> triangulator_;
    // A plain pointer that holds no reference and may be null; the loader then treats bad control
    // points as not allowed.
    ControlPointStoreHost* host_ = nullptr;
};

} // namespace vm
