/*
 * Keeps the control points, their image measurements and the constraints between them, and places
 * points through a triangulator. A measurement is stored twice: in the array of its image and as
 * an entry in its point's list, where twinIndex gives the position in the array. Image arrays and
 * constraints refer to points by index, so inserting or removing a point renumbers them. Ids come
 * from one shared counter and do not move. Point lists are carved from an arena and replaced when
 * they grow. Pointers handed out lead into this storage, so callers hold the store's lock while
 * using them.
 */
#include "applications/document/controlpoints/control_point_store.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/document/controlpoints/control_point_store_object.h"

#include "platform/random_guid.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vm {

// ---------------------------------------------------------------------------
// Record functions.

int constraintEndpointCount(std::uint32_t kind)
{
    // The mask leaves the type and drops the other bits of kind. An unknown type has no end
    // points, so loops over them, as in insertControlPoint, pass it by.
    switch (kind & kConstraintTypeMask) {
    case 0:
        return 2;
    case 1:
    case 7:
        return 3;
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 8:
        return 4;
    default:
        return 0;
    }
}

bool sameConstraint(const DistanceConstraint& added, const DistanceConstraint& existing)
{
    // Compares the whole kind, so two constraints of one type that differ in another bit are not
    // the same.
    if (added.kind != existing.kind)
        return false;
    const std::int32_t* a = added.endpoints;
    const std::int32_t* e = existing.endpoints;
    switch (added.kind & kConstraintTypeMask) {
    case 0:
        // The two ends are interchangeable: (3, 8) equals (8, 3).
        return (a[0] == e[0] && a[1] == e[1]) || (a[0] == e[1] && a[1] == e[0]);
    case 1:
        // The middle point is fixed and the outer two may swap: (1, 5, 9) equals (9, 5, 1) but not
        // (5, 1, 9).
        return a[1] == e[1] && ((a[0] == e[0] && a[2] == e[2]) || (a[0] == e[2] && a[2] == e[0]));
    case 2:
        return (a[0] == e[0] && a[1] == e[1]) || (a[0] == e[1] && a[1] == e[0] && a[2] == e[2] && a[3] == e[3]) ||
               (a[2] == e[3] && a[3] == e[2]);
    case 3:
    case 4:
    case 5:
    case 6:
        // Four points in a ring are equal from whichever corner they start and in either
        // direction: (1, 2, 3, 4) equals (3, 4, 1, 2) and (4, 3, 2, 1), but not (1, 3, 2, 4).
        // Adding 4 keeps the backward index from going negative: k = 0 and i = 3 gives 1.
        for (int k = 0; k < 4; ++k) {
            bool forward = true, backward = true;
            for (int i = 0; i < 4; ++i) {
                forward = forward && a[i] == e[(k + i) % 4];
                backward = backward && a[i] == e[(k - i + 4) % 4];
            }
            if (forward || backward)
                return true;
        }
        return false;
    case 7:
    case 8: {
        // Order does not matter for these types: it is enough that each point is found among the
        // other constraint's.
        const int n = (added.kind & kConstraintTypeMask) == 7 ? 3 : 4;
        for (int i = 0; i < n; ++i)
            if (std::find(e, e + n, a[i]) == e + n)
                return false;
        return true;
    }
    default:
        // For a type without known end points, an equal kind is enough to count as the same.
        return true;
    }
}

std::int32_t findLastMeasurementOfImage(const PointMeasurementList* list, std::uint32_t inputId)
{
    if (!list)
        return -1;
    // Counts down with i one above the entry, because an unsigned index could not go below zero to
    // end the loop.
    for (std::uint32_t i = list->count; i > 0; --i)
        if (list->entries()[i - 1].inputId == inputId)
            return static_cast<std::int32_t>(i - 1);
    return -1;
}

// Uses the remembered index as a shortcut and the id as the truth. If index 4 now holds a point
// with another id, because one was inserted or removed before it, the id is searched and the index
// corrected. It becomes -1 when the point is gone.
std::int32_t resolveControlPointRef(IControlPointStore* store, ControlPointRef& ref)
{
    if (!store) {
        ref.index = -1;
        return -1;
    }
    const ControlPoint* point = ref.index >= 0 && static_cast<std::uint32_t>(ref.index) < store->getControlPointCount()
                                    ? store->controlPointAt(static_cast<std::uint32_t>(ref.index))
                                    : nullptr;
    if (!point || point->id != ref.id)
        ref.index = store->findControlPointById(ref.id);
    return ref.index;
}

HRESULT initControlPointRecord(ControlPoint& record)
{
    // Lists the record already has are emptied in place. They belong to an arena and are not freed
    // here.
    for (PointMeasurementList* list : {record.measurements, record.suggested})
        if (list) {
            std::memset(static_cast<void*>(list), 0, sizeof(PointMeasurementList));
            list->reserved1 = -1;
        }
    for (int i = 0; i < 9; ++i)
        record.weights[i] = (i % 4 == 0) ? 10.0 : 0.0;
    // Marks the record as not yet in a store; insertControlPoint assigns the real id.
    record.id = -1;
    record.type = kControlPointTie;
    std::memset(record.position, 0, sizeof(record.position));
    std::memset(record.extra, 0, sizeof(record.extra));
    // Releases what the record held, so these pointers must be null or valid on entry; a record
    // with indeterminate contents may not be passed.
    releaseInterface(record.coordinateSystem);
    releaseInterface(record.name);
    std::memset(record.localPosition, 0, sizeof(record.localPosition));
    record.error = 0.0f;
    record.triangulated = 0;
    return createRandomGuid(&record.guid);
}

HRESULT addNewControlPoint(IControlPointStore* store, std::int32_t* outId, std::uint32_t* outIndex,
                           std::int32_t requestedId, std::uint32_t position)
{
    if (!store)
        return E_FAIL;
    // Zeroed first, since the initialisation below inspects the list pointers and releases the
    // interfaces.
    ControlPoint record{};
    VM_RETURN_IF_FAILED(initControlPointRecord(record));
    // Held until the id has been written: inserted points into the store, and another thread's
    // insertion could move the records.
    store->lock();
    std::uint32_t index = 0;
    ControlPoint* inserted = nullptr;
    const HRESULT hr = store->insertControlPoint(&record, position, &index, &inserted);
    if (SUCCEEDED(hr) && inserted) {
        // Replaces the id the store has just assigned; -1 keeps that one. Uniqueness is not
        // checked here, and a lookup by id returns the first match, so the caller must pass an
        // unused id.
        if (requestedId != -1)
            inserted->id = requestedId;
        if (outId)
            *outId = inserted->id;
        if (outIndex)
            *outIndex = index;
    }
    store->unlock();
    return hr;
}

// Returns 1 when the measurement is found and 0 when not, the reverse of S_OK and S_FALSE. Callers
// must compare with 1; SUCCEEDED is true for both.
HRESULT findPointMeasurement(ImageMeasurement* out, IControlPointStore* store, const ControlPoint* point,
                             std::uint32_t inputId, bool suggested)
{
    if (!store || !point)
        return 0;
    const PointMeasurementList* list = suggested ? point->suggested : point->measurements;
    const std::int32_t e = findLastMeasurementOfImage(list, inputId);
    if (e < 0)
        return 0;
    std::uint32_t n = 0;
    const ImageMeasurement* array = store->getImageMeasurements(inputId, &n, suggested);
    const std::uint32_t twin = list->entries()[e].twinIndex;
    // The entry's twin index must lie inside the image's array; otherwise the measurement counts
    // as not found.
    if (!array || twin >= n)
        return 0;
    if (out)
        *out = array[twin];
    return 1;
}

HRESULT getImageMeasurement(IControlPointStore* store, ImageMeasurement* out, std::uint32_t* suggested,
                            std::int32_t pointId, std::uint32_t inputId)
{
    if (!store)
        return E_FAIL;
    store->lock();
    const std::int32_t index = store->findControlPointById(pointId);
    const ControlPoint* point = index >= 0 ? store->controlPointAt(static_cast<std::uint32_t>(index)) : nullptr;
    // Three outcomes: E_UNEXPECTED for an unknown point, 1 for a point without a measurement in
    // this image, 0 when one was copied.
    HRESULT hr = E_UNEXPECTED;
    if (point) {
        hr = 1;
        if (suggested)
            *suggested = 0;
        // A defined measurement takes precedence; a suggested one is looked up only when there is
        // none.
        if (findPointMeasurement(out, store, point, inputId, false) == 1) {
            hr = 0;
        } else if (findPointMeasurement(out, store, point, inputId, true) == 1) {
            hr = 0;
            if (suggested)
                *suggested = 1;
        }
    }
    store->unlock();
    return hr;
}

HRESULT getSuggestedMeasurement(IControlPointStore* store, ImageMeasurement* out, std::int32_t pointId,
                                std::uint32_t inputId)
{
    if (!store)
        return E_FAIL;
    store->lock();
    const std::int32_t index = store->findControlPointById(pointId);
    const ControlPoint* point = index >= 0 ? store->controlPointAt(static_cast<std::uint32_t>(index)) : nullptr;
    // Turns the found value 1 of findPointMeasurement into this function's success value 0.
    const HRESULT hr = !point ? E_UNEXPECTED : findPointMeasurement(out, store, point, inputId, true) == 1 ? 0 : 1;
    store->unlock();
    return hr;
}

ControlPoint* findControlPointWithLists(IControlPointStore* store, std::int32_t index)
{
    if (!store || index < 0)
        return nullptr;
    ControlPoint* point = store->controlPointAt(static_cast<std::uint32_t>(index));
    // Both lists must exist, so a caller may use either without a check. The pointer leads into
    // the store and is good until points are inserted or removed.
    return point && point->measurements && point->suggested ? point : nullptr;
}

// ---------------------------------------------------------------------------
// The measurement arena.

MeasurementArena::~MeasurementArena()
{
    // Lists are not freed one by one; their memory goes back here with the pages.
    for (unsigned char* page : pages_)
        ::operator delete(page);
}

HRESULT MeasurementArena::carve(std::uint32_t entries, PointMeasurementList** out)
{
    *out = nullptr;
    // A list lies within one page and its size is not compared with the page again, so this limit
    // must keep the header and entries no larger than kPageBytes.
    if (entries > kMaxMeasurementListEntries)
        return E_UNEXPECTED;
    const std::size_t bytes = sizeof(PointMeasurementList) + sizeof(PointMeasurementEntry) * entries;
    // A list that does not fit the rest of the current page starts a new one, and that rest stays
    // unused.
    if (pages_.empty() || used_ + bytes > kPageBytes) {
        auto* page = static_cast<unsigned char*>(::operator new(kPageBytes, std::nothrow));
        if (!page)
            return E_OUTOFMEMORY;
        // Until pages_ has taken the pointer, nothing else owns the page, so it is deleted if the
        // vector cannot grow. used_ is reset afterwards, so a failure leaves the current page
        // usable.
        VM_RETURN_IF_FAILED(answerOutOfMemory(
            [&] {
                pages_.push_back(page);
                return S_OK;
            },
            [&] { ::operator delete(page); }));
        used_ = 0;
    }
    auto* list = reinterpret_cast<PointMeasurementList*>(pages_.back() + used_);
    used_ += bytes;
    // Clears the header alone; the space for entries is left as it is and may be read only up to
    // count.
    std::memset(static_cast<void*>(list), 0, sizeof(PointMeasurementList));
    list->reserved1 = -1;
    *out = list;
    return S_OK;
}

// ---------------------------------------------------------------------------
// The store.

ControlPointStoreObject::~ControlPointStoreObject() { clearAll(); }

// Points and constraints hold counted interfaces as plain pointers, so these are released by hand
// before the vectors let go of the records. The measurement lists stay in the arena until it is
// destroyed, and the id counter runs on.
void ControlPointStoreObject::clearAll()
{
    for (ControlPoint& point : points_) {
        releaseInterface(point.coordinateSystem);
        releaseInterface(point.name);
    }
    points_.clear();
    states_.clear();
    for (DistanceConstraint& constraint : constraints_)
        releaseInterface(constraint.name);
    constraints_.clear();
    sets_.clear();
    setIndex_.clear();
}

HRESULT ControlPointStoreObject::QueryInterface(const IID& iid, void** out)
{
    if (iid == IControlPointStore::IID_) {
        // A null out asks whether the interface is supported: the answer is S_OK and no reference
        // is added.
        if (out) {
            *out = static_cast<IControlPointStore*>(this);
            AddRef();
        }
        return S_OK;
    }
    if (iid == IFileBacked::IID_) {
        if (out) {
            *out = static_cast<IFileBacked*>(static_cast<IDataFileObject*>(this));
            AddRef();
        }
        return S_OK;
    }
    return ComObject::QueryInterface(iid, out);
}

const char16_t* ControlPointStoreObject::GetFileName()
{
    Guard guard(*this);
    // The text belongs to fileName_, so the pointer is good until the name is changed.
    return stringText(fileName_);
}

HRESULT ControlPointStoreObject::SetFileName(const char16_t* name)
{
    Guard guard(*this);
    if (!name) {
        fileName_.reset();
        return S_OK;
    }
    return setString(fileName_, name);
}

std::uint8_t ControlPointStoreObject::IsModified() { return isModified() ? 1 : 0; }
std::uint8_t ControlPointStoreObject::SetModified(std::uint8_t modified) { return setModified(modified != 0); }

HRESULT ControlPointStoreObject::Save(IStream* stream)
{
    const HRESULT hr = serializeControlPoints(stream);
    // A failed save keeps the flag, so the changes still count as unsaved.
    if (SUCCEEDED(hr))
        setModified(false);
    return hr;
}

HRESULT ControlPointStoreObject::Load(IStream* stream)
{
    const HRESULT hr = deserializeControlPoints(stream);
    setModified(false);
    return hr;
}

bool ControlPointStoreObject::isModified()
{
    Guard guard(*this);
    return modified_;
}

bool ControlPointStoreObject::setModified(bool modified)
{
    Guard guard(*this);
    const bool previous = modified_;
    modified_ = modified;
    return previous;
}

void ControlPointStoreObject::setHost(ControlPointStoreHost* host)
{
    Guard guard(*this);
    host_ = host;
}

// Without a host there is no work system; callers have to expect null.
ICoordinateSystem* ControlPointStoreObject::workSystem() { return host_ ? host_->workCoordinateSystem() : nullptr; }

// Has room for no entries; addMeasurement replaces it with a larger list.
HRESULT ControlPointStoreObject::emptyList(PointMeasurementList** out) { return arena_.carve(0, out); }

// Updates the point of that name, ignoring case, or appends a new one. Either way the point
// becomes a ground point with the given coordinate system.
HRESULT ControlPointStoreObject::addControlPoint(const char16_t* name, const double* position,
                                                 ICoordinateSystem* system)
{
    Guard guard(*this);
    std::uint32_t index = 0;
    bool found = false;
    // Without a name nothing is searched, so such a call adds a new point.
    if (name)
        for (; index < points_.size(); ++index)
            if (points_[index].name && stringEqualsNoCase(points_[index].name, name)) {
                found = true;
                break;
            }
    if (!found) {
        index = static_cast<std::uint32_t>(points_.size());
        VM_RETURN_IF_FAILED(appendPoint());
        ControlPoint& point = points_[index];
        if (name) {
            StringHolder text;
            VM_RETURN_IF_FAILED(setString(text, name));
            // detach hands the string's reference to the record, which clearAll or
            // removeControlPoint later releases.
            point.name = text.detach();
        }
        VM_RETURN_IF_FAILED(emptyList(&point.measurements));
        VM_RETURN_IF_FAILED(emptyList(&point.suggested));
        for (int i = 0; i < 9; ++i)
            point.weights[i] = (i % 4 == 0) ? 10.0 : 0.0;
        point.id = nextId_++;
    }
    ControlPoint& point = points_[index];
    point.type = kControlPointGround;
    // Without a position an existing point keeps its own and a new one stays at zero.
    if (position)
        std::memcpy(point.position, position, sizeof(point.position));
    assignInterface(point.coordinateSystem, system);
    return triangulateControlPoint(index);
}

HRESULT ControlPointStoreObject::appendPoint()
{
    return answerOutOfMemory(
        [&] {
            ControlPoint point{};
            points_.push_back(point);
            states_.push_back(PointSuggestionState{});
            return S_OK;
        },
        [&] {
            // states_ runs parallel to points_. If the point went in but its state did not, the
            // sizes differ and the point is taken out again.
            if (points_.size() > states_.size())
                points_.pop_back();
        });
}

std::uint32_t ControlPointStoreObject::getControlPointCount()
{
    Guard guard(*this);
    return static_cast<std::uint32_t>(points_.size());
}

HRESULT ControlPointStoreObject::getControlPoint(std::uint32_t index, ControlPoint** out)
{
    if (!out)
        return E_POINTER;
    Guard guard(*this);
    *out = nullptr;
    if (index >= points_.size())
        return E_INVALIDARG;
    *out = &points_[index];
    return S_OK;
}

HRESULT ControlPointStoreObject::getControlPointCoordinateSystem(std::uint32_t index, ICoordinateSystem** out)
{
    if (!out)
        return E_POINTER;
    Guard guard(*this);
    *out = nullptr;
    if (index >= points_.size())
        return E_INVALIDARG;
    // The point's own system comes first, then the host's. The caller gets its own reference, or
    // null with S_OK when neither exists.
    ICoordinateSystem* system = points_[index].coordinateSystem ? points_[index].coordinateSystem : workSystem();
    if (system)
        system->AddRef();
    *out = system;
    return S_OK;
}

HRESULT ControlPointStoreObject::getDefaultCoordinateSystem(ICoordinateSystem** out)
{
    if (!out)
        return E_POINTER;
    Guard guard(*this);
    *out = workSystem();
    if (!*out)
        return E_FAIL;
    (*out)->AddRef();
    return S_OK;
}

const char16_t* ControlPointStoreObject::getControlPointName(std::uint32_t index)
{
    Guard guard(*this);
    if (index >= points_.size() || !points_[index].name)
        return nullptr;
    return stringText(points_[index].name);
}

std::uint32_t ControlPointStoreObject::getDistanceConstraintCount()
{
    Guard guard(*this);
    return static_cast<std::uint32_t>(constraints_.size());
}

std::int32_t ControlPointStoreObject::findControlPointById(std::int32_t id)
{
    Guard guard(*this);
    for (std::size_t i = 0; i < points_.size(); ++i)
        if (points_[i].id == id)
            return static_cast<std::int32_t>(i);
    return -1;
}

DistanceConstraint* ControlPointStoreObject::getDistanceConstraint(std::uint32_t index)
{
    Guard guard(*this);
    return index < constraints_.size() ? &constraints_[index] : nullptr;
}

HRESULT ControlPointStoreObject::triangulateControlPoint(std::uint32_t index)
{
    Guard guard(*this);
    if (index >= points_.size() || !triangulator_)
        return S_OK;
    ControlPoint& point = points_[index];
    // Reset before the checks that follow, so a point that cannot be placed does not keep an old
    // result: it shows as not triangulated with an error of -1.
    point.triangulated = 0;
    point.error = -1.0f;
    // A new list lacks this flag; addMeasurement sets it with the first measurement.
    if (!point.measurements || !(point.measurements->flags & kMeasurementListEnabled))
        return S_OK;
    ICoordinateSystem* system = point.coordinateSystem ? point.coordinateSystem : workSystem();
    double local[4] = {0, 0, 0, 0};
    double estimate[4] = {0, 0, 0, 0};
    float error = -1.0f;
    const HRESULT hr = triangulator_->placeControlPoint(&point, system, local, estimate, &error);
    // Other success codes do not count as placed. The estimate goes into the measurement list,
    // where reprojectionError reads it, and the local coordinates go into the point.
    if (hr == S_OK) {
        point.triangulated = 1;
        std::memcpy(point.measurements->position, estimate, sizeof(estimate));
        std::memcpy(point.localPosition, local, sizeof(local));
        point.error = error;
    }
    return hr;
}

// Callers keep this lock while calling methods that take a Guard themselves, as addNewControlPoint
// does with insertControlPoint, so the same thread must be able to lock again.
void ControlPointStoreObject::lock() { mutex_.lock(); }
void ControlPointStoreObject::unlock() { mutex_.unlock(); }

HRESULT ControlPointStoreObject::insertControlPoint(const ControlPoint* record, std::uint32_t index,
                                                    std::uint32_t* outIndex, ControlPoint** outRecord)
{
    if (!record)
        return E_INVALIDARG;
    Guard guard(*this);
    // An index at or past the end appends, and the real index is reported through outIndex.
    const bool append = index >= points_.size();
    if (append)
        index = static_cast<std::uint32_t>(points_.size());
    PointMeasurementList* defined = nullptr;
    PointMeasurementList* suggested = nullptr;
    // Both lists are obtained before the vectors change, so running out of memory here leaves the
    // points as they were.
    VM_RETURN_IF_FAILED(emptyList(&defined));
    VM_RETURN_IF_FAILED(emptyList(&suggested));
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        points_.insert(points_.begin() + index, *record);
        try {
            states_.insert(states_.begin() + index, PointSuggestionState{});
        } catch (const std::bad_alloc&) { // the point goes again; the enclosing answer reports the failure
            points_.erase(points_.begin() + index);
            throw;
        }
        return S_OK;
    }));
    ControlPoint& point = points_[index];
    // The record was copied bit by bit, pointers included. The store takes its own references, and
    // the caller still has to release those in its record.
    if (point.coordinateSystem)
        point.coordinateSystem->AddRef();
    if (point.name)
        point.name->AddRef();
    point.id = nextId_++;
    point.measurements = defined;
    point.suggested = nullptr;
    // Points from index on have moved up by one, and so must whatever refers to them. After an
    // insertion at 2, a reference to 2 becomes 3, while 1 and an unassigned -1 stay. Appending
    // moves nothing.
    if (!append) {
        for (DistanceConstraint& constraint : constraints_) {
            const int n = constraintEndpointCount(constraint.kind);
            for (int j = 0; j < n; ++j)
                if (constraint.endpoints[j] >= static_cast<std::int32_t>(index))
                    ++constraint.endpoints[j];
        }
        for (MeasurementSet& set : sets_)
            for (auto* array : {&set.defined, &set.suggested})
                for (ImageMeasurement& m : *array)
                    if (m.controlPoint >= static_cast<std::int32_t>(index))
                        ++m.controlPoint;
    }
    // The new list has no enabled flag, so placeControlPoint is not reached; with a triangulator
    // present, the call just resets triangulated and error.
    const HRESULT hr = triangulateControlPoint(index);
    points_[index].suggested = suggested;
    if (outIndex)
        *outIndex = index;
    if (outRecord)
        *outRecord = &points_[index];
    return FAILED(hr) ? hr : S_OK;
}

bool ControlPointStoreObject::removeControlPoint(std::uint32_t index)
{
    Guard guard(*this);
    if (index >= points_.size())
        return false;
    // Measurements go first, while the image arrays still use the old index; the renumbering below
    // would otherwise mix them up with those of the next point.
    for (bool suggested : {false, true}) {
        for (;;) {
            PointMeasurementList* list = suggested ? points_[index].suggested : points_[index].measurements;
            if (!list || list->count == 0)
                break;
            const std::uint32_t input = list->entries()[0].inputId;
            // If the count has not fallen after the call, the entry has no counterpart in its
            // image and is dropped by hand.
            const std::uint32_t before = list->count;
            removeMeasurement(index, input, nullptr, suggested, nullptr);
            list = suggested ? points_[index].suggested : points_[index].measurements;
            if (list->count == before) {
                // A twin that cannot be found: drop the entry so the loop ends.
                std::memmove(list->entries(), list->entries() + 1, sizeof(PointMeasurementEntry) * (before - 1));
                --list->count;
            }
        }
    }
    const auto removed = static_cast<std::int32_t>(index);
    for (MeasurementSet& set : sets_)
        for (auto* array : {&set.defined, &set.suggested})
            for (ImageMeasurement& m : *array)
                if (m.controlPoint > removed)
                    --m.controlPoint;
    // Compacts the constraints in place. One that uses the point is released and skipped; the
    // others move to the front.
    std::size_t kept = 0;
    for (std::size_t c = 0; c < constraints_.size(); ++c) {
        DistanceConstraint& constraint = constraints_[c];
        const int n = constraintEndpointCount(constraint.kind);
        bool uses = false;
        for (int j = 0; j < n; ++j)
            uses = uses || constraint.endpoints[j] == removed;
        if (uses) {
            releaseInterface(constraint.name);
            continue;
        }
        for (int j = 0; j < n; ++j)
            if (constraint.endpoints[j] > removed)
                --constraint.endpoints[j];
        // A plain copy moves the name's reference along with the record, so no AddRef is needed
        // and the leftover tail must not be released.
        constraints_[kept++] = constraint;
    }
    constraints_.resize(kept);
    releaseInterface(points_[index].coordinateSystem);
    releaseInterface(points_[index].name);
    points_.erase(points_.begin() + index);
    // Erased at the same index so that states_ stays parallel to points_.
    states_.erase(states_.begin() + index);
    return true;
}

std::int32_t ControlPointStoreObject::findControlPointByName(const char16_t* name)
{
    if (!name)
        return -1;
    Guard guard(*this);
    for (std::size_t i = 0; i < points_.size(); ++i) {
        if (points_[i].name) {
            if (stringEqualsNoCase(points_[i].name, name))
                return static_cast<std::int32_t>(i);
            continue;
        }
        // An unnamed point answers to a name made from its index: "point 3" finds index 3 if that
        // point has no name. A named point is matched by its own name alone.
        StringHolder shown;
        if (SUCCEEDED(formatString(shown, u"point %d", static_cast<int>(i))) && stringEqualsNoCase(shown, name))
            return static_cast<std::int32_t>(i);
    }
    return -1;
}

std::int32_t ControlPointStoreObject::findControlPointByGuid(const GUID& guid)
{
    Guard guard(*this);
    for (std::size_t i = 0; i < points_.size(); ++i)
        if (points_[i].guid == guid)
            return static_cast<std::int32_t>(i);
    return -1;
}

ControlPoint* ControlPointStoreObject::controlPointAt(std::uint32_t index)
{
    Guard guard(*this);
    return index < points_.size() ? &points_[index] : nullptr;
}

// setIndex_ maps an input id to a position in sets_. The pointer is good until createSet adds a
// set, which can move the others.
MeasurementSet* ControlPointStoreObject::findSet(std::uint32_t inputId)
{
    auto it = setIndex_.find(inputId);
    return it == setIndex_.end() ? nullptr : &sets_[it->second];
}

// Does not look for an existing set, so the caller must have tried findSet. The vector and the map
// change together, or the vector is rolled back.
HRESULT ControlPointStoreObject::createSet(std::uint32_t inputId, MeasurementSet** out)
{
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        sets_.push_back(MeasurementSet{inputId, {}, {}});
        try {
            setIndex_.emplace(inputId, sets_.size() - 1);
        } catch (const std::bad_alloc&) { // the set goes again; the enclosing answer reports the failure
            sets_.pop_back();
            throw;
        }
        return S_OK;
    }));
    *out = &sets_.back();
    return S_OK;
}

HRESULT ControlPointStoreObject::addMeasurement(std::uint32_t inputId, const ImageMeasurement* measurement,
                                                ImageMeasurement** outMeasurement, bool suggested,
                                                std::int32_t position)
{
    if (outMeasurement)
        *outMeasurement = nullptr;
    if (!measurement)
        return E_INVALIDARG;
    Guard guard(*this);
    const std::int32_t pointIndex = measurement->controlPoint;
    if (pointIndex < 0 || static_cast<std::size_t>(pointIndex) >= points_.size())
        return E_INVALIDARG;
    MeasurementSet* set = findSet(inputId);
    if (!set)
        VM_RETURN_IF_FAILED(createSet(inputId, &set));
    // A point has at most one measurement per image, defined or suggested. A second one is
    // answered with S_FALSE and a null outMeasurement.
    for (auto* array : {&set->defined, &set->suggested})
        for (const ImageMeasurement& m : *array)
            if (m.controlPoint == pointIndex)
                return S_FALSE;
    ControlPoint& point = points_[pointIndex];
    PointMeasurementList*& slot = suggested ? point.suggested : point.measurements;
    const std::uint32_t n = slot ? slot->count : 0;
    PointMeasurementList* grown = nullptr;
    // Lists do not grow in place: a point with 3 entries gets a new list for 4. The old one stays
    // in the arena but is no longer updated, so pointers to it go stale.
    VM_RETURN_IF_FAILED(arena_.carve(n + 1, &grown));
    auto& array = suggested ? set->suggested : set->defined;
    // Appended before the point's list is switched, so a failure here leaves the point with its
    // old list.
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        array.push_back(*measurement);
        return S_OK;
    }));
    // The header is copied as well, which carries over the flags and the estimated position.
    if (slot)
        std::memcpy(static_cast<void*>(grown), slot, sizeof(PointMeasurementList) + sizeof(PointMeasurementEntry) * n);
    slot = grown;
    ImageMeasurement& added = array.back();
    added.id = nextId_++;
    // Must follow the switch to the grown list, or the flag would be set on the abandoned one. The
    // first suggested measurement enables the defined list too.
    if (n == 0 && point.measurements)
        point.measurements->flags |= kMeasurementListEnabled;
    // A negative position or one past the end appends. With 3 entries, position 1 shifts entries 1
    // and 2 to 2 and 3.
    const std::uint32_t at = (position < 0 || static_cast<std::uint32_t>(position) > n) ? n : position;
    PointMeasurementEntry* entries = grown->entries();
    std::memmove(entries + at + 1, entries + at, sizeof(PointMeasurementEntry) * (n - at));
    grown->count = n + 1;
    entries[at] = PointMeasurementEntry{inputId, static_cast<std::uint32_t>(array.size() - 1), added.x, added.y};
    if (outMeasurement)
        *outMeasurement = &added;
    // Suggested measurements do not start a new triangulation.
    if (!suggested)
        (void)triangulateControlPoint(static_cast<std::uint32_t>(pointIndex));
    return S_OK;
}

bool ControlPointStoreObject::removeMeasurement(std::uint32_t pointIndex, std::uint32_t inputId,
                                                ImageMeasurement* outCopy, bool suggested, std::int32_t* outPosition)
{
    Guard guard(*this);
    MeasurementSet* set = findSet(inputId);
    if (!set || pointIndex >= points_.size())
        return false;
    auto& array = suggested ? set->suggested : set->defined;
    std::size_t k = 0;
    while (k < array.size() && array[k].controlPoint != static_cast<std::int32_t>(pointIndex))
        ++k;
    if (k == array.size())
        return false;
    if (outCopy) {
        *outCopy = array[k];
        // The copy no longer belongs to a point or has an id, so it can serve as the input of a
        // later addMeasurement once a point is set.
        outCopy->controlPoint = -1;
        outCopy->id = -1;
    }
    PointMeasurementList* list = suggested ? points_[pointIndex].suggested : points_[pointIndex].measurements;
    if (list) {
        for (std::uint32_t e = 0; e < list->count; ++e)
            if (list->entries()[e].inputId == inputId) {
                // Reports where the entry stood, so the measurement can be put back at the same
                // position.
                if (outPosition)
                    *outPosition = static_cast<std::int32_t>(e);
                // Entries keep their order in the point's list, unlike the measurements in the
                // image's array below.
                std::memmove(list->entries() + e, list->entries() + e + 1,
                             sizeof(PointMeasurementEntry) * (list->count - e - 1));
                --list->count;
                if (!suggested)
                    (void)triangulateControlPoint(pointIndex);
                break;
            }
    }
    const std::size_t last = array.size() - 1;
    bool twinFound = true;
    // The gap is filled with the last measurement, so the others keep their positions. In an array
    // of 5, removing 1 moves measurement 4 there, and the twin index in its point's list must
    // change from 4 to 1. Removing the last one moves nothing.
    if (k != last) {
        array[k] = array[last];
        twinFound = false;
        const std::int32_t moved = array[k].controlPoint;
        if (moved >= 0 && static_cast<std::size_t>(moved) < points_.size()) {
            PointMeasurementList* movedList = suggested ? points_[moved].suggested : points_[moved].measurements;
            if (movedList)
                for (std::uint32_t e = 0; e < movedList->count; ++e)
                    if (movedList->entries()[e].inputId == inputId) {
                        movedList->entries()[e].twinIndex = static_cast<std::uint32_t>(k);
                        twinFound = true;
                        break;
                    }
        }
    }
    array.pop_back();
    // False here means that the moved measurement has no entry in its point's list; the requested
    // one has been removed all the same.
    return twinFound;
}

std::int32_t ControlPointStoreObject::findMeasurementById(std::uint32_t inputId, std::int32_t id, bool suggested)
{
    Guard guard(*this);
    MeasurementSet* set = findSet(inputId);
    if (!set)
        return -1;
    const auto& array = suggested ? set->suggested : set->defined;
    for (std::size_t k = 0; k < array.size(); ++k)
        if (array[k].id == id)
            return static_cast<std::int32_t>(k);
    return -1;
}

ImageMeasurement* ControlPointStoreObject::getImageMeasurements(std::uint32_t inputId, std::uint32_t* outCount,
                                                                bool suggested)
{
    Guard guard(*this);
    MeasurementSet* set = findSet(inputId);
    auto* array = set ? (suggested ? &set->suggested : &set->defined) : nullptr;
    if (outCount)
        *outCount = array ? static_cast<std::uint32_t>(array->size()) : 0;
    // An empty array gives null, the same as an image without a set. The pointer is good until a
    // measurement is added to or removed from this array.
    return array && !array->empty() ? array->data() : nullptr;
}

HRESULT ControlPointStoreObject::setMeasurementPosition(std::uint32_t inputId, std::uint32_t index, float x, float y,
                                                        bool suggested)
{
    Guard guard(*this);
    MeasurementSet* set = findSet(inputId);
    if (!set)
        return E_INVALIDARG;
    auto& array = suggested ? set->suggested : set->defined;
    if (index >= array.size())
        return E_INVALIDARG;
    ImageMeasurement& m = array[index];
    m.x = x;
    m.y = y;
    if (m.controlPoint < 0 || static_cast<std::size_t>(m.controlPoint) >= points_.size())
        return E_UNEXPECTED;
    PointMeasurementList* list = suggested ? points_[m.controlPoint].suggested : points_[m.controlPoint].measurements;
    const std::int32_t e = findLastMeasurementOfImage(list, inputId);
    if (e < 0)
        return E_UNEXPECTED;
    // The coordinates exist in the image's array and in the point's list, and
    // measurementReprojectionError reads the latter, so both are written. The point is not
    // triangulated again here.
    list->entries()[e].x = x;
    list->entries()[e].y = y;
    return S_OK;
}

float ControlPointStoreObject::reprojectionError(const PointMeasurementList* list, float x, float y,
                                                 std::uint32_t inputId)
{
    Guard guard(*this);
    // The value -1 stands for no error available, as in a point that has not been placed.
    if (!list || !triangulator_)
        return -1.0f;
    return triangulator_->measurementError(list->position, x, y, inputId);
}

float ControlPointStoreObject::measurementReprojectionError(const PointMeasurementList* list, std::uint32_t entry)
{
    if (!list || entry >= list->count)
        return -1.0f;
    const PointMeasurementEntry& e = list->entries()[entry];
    return reprojectionError(list, e.x, e.y, e.inputId);
}

HRESULT ControlPointStoreObject::addDistanceConstraint(const DistanceConstraint* record, DistanceConstraint** outRecord)
{
    if (outRecord)
        *outRecord = nullptr;
    if (!record)
        return E_INVALIDARG;
    Guard guard(*this);
    // Goes by sameConstraint, so the same points in an equivalent order are refused too.
    for (const DistanceConstraint& existing : constraints_)
        if (sameConstraint(*record, existing))
            return E_FAIL;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        constraints_.push_back(*record);
        return S_OK;
    }));
    DistanceConstraint& added = constraints_.back();
    // The record's name pointer was merely copied, so the store adds a reference of its own.
    if (added.name)
        added.name->AddRef();
    added.id = nextId_++;
    if (outRecord)
        *outRecord = &added;
    return S_OK;
}

HRESULT ControlPointStoreObject::removeDistanceConstraint(std::uint32_t index)
{
    Guard guard(*this);
    if (index >= constraints_.size())
        return E_FAIL;
    releaseInterface(constraints_[index].name);
    constraints_.erase(constraints_.begin() + index);
    return S_OK;
}

std::int32_t ControlPointStoreObject::findDistanceConstraintById(std::int32_t id)
{
    Guard guard(*this);
    for (std::size_t i = 0; i < constraints_.size(); ++i)
        if (constraints_[i].id == id)
            return static_cast<std::int32_t>(i);
    return -1;
}

HRESULT ControlPointStoreObject::setTriangulationComponent(IComponent* component)
{
    if (!component)
        return E_INVALIDARG;
    Guard guard(*this);
    // The old triangulator goes first. If there is no host or the new one cannot be made, the
    // store is left without one and triangulateControlPoint does nothing.
    triangulator_.reset();
    if (!host_)
        return E_UNEXPECTED;
    VM_RETURN_IF_FAILED(host_->createTriangulator(component, triangulator_.put()));
    // Results from the previous component no longer apply, so the points are placed again in
    // order; the first failure ends the loop.
    for (std::uint32_t i = 0; i < points_.size(); ++i)
        VM_RETURN_IF_FAILED(triangulateControlPoint(i));
    return S_OK;
}

void ControlPointStoreObject::setSuggestionPoint(const float* position, const GUID* componentGuid)
{
    Guard guard(*this);
    std::memset(static_cast<void*>(&suggestion_.list), 0, sizeof(PointMeasurementList));
    suggestion_.list.reserved1 = -1;
    if (position) {
        for (int i = 0; i < 3; ++i)
            suggestion_.list.position[i] = position[i];
        // Doubles as the mark that a suggestion point is set: getSuggestionPoint takes 0 here as
        // none, which is what clearing the list leaves when position is null.
        suggestion_.list.position[3] = 1.0;
        suggestion_.guid = componentGuid ? *componentGuid : GUID_NULL;
    } else {
        suggestion_.guid = GUID_NULL;
    }
}

bool ControlPointStoreObject::getSuggestionPoint(PointMeasurementList** outList, GUID* outGuid)
{
    Guard guard(*this);
    if (suggestion_.list.position[3] == 0.0) {
        if (outList)
            *outList = nullptr;
        return false;
    }
    if (outList)
        *outList = &suggestion_.list;
    if (outGuid)
        *outGuid = suggestion_.guid;
    return true;
}

PointSuggestionState* ControlPointStoreObject::getSuggestionState(std::uint32_t index)
{
    Guard guard(*this);
    // Uses the same index as the point, since both vectors are changed together.
    return index < states_.size() ? &states_[index] : nullptr;
}

HRESULT createControlPointStore(IControlPointStoreData** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IControlPointStoreData, ControlPointStoreObject>(out);
}

} // namespace vm
