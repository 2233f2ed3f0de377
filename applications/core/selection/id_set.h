// Typed id sets: the form in which selections, highlights and the arguments
// of editing commands travel. Each class holds ids of one kind (control
// points, measurements, cameras, distance constraints, tie points, document
// objects), tagged with the kind GUID, a scope id naming the container the
// ids index, and a stamp. Set algebra always builds a new set, so a set
// handed to a holder can be shared as long as nobody adds to it.
//
// Every set answers its class interface (IID = kind GUID), `ISelectionSet`
// (the part all classes share) and `ISelectionKind` (the form the selection
// and highlight holders are given).
//
// `add` links the id without looking for it first: an id added twice is
// held and counted twice. Callers test membership before adding when the
// id may be there already; the fill and creation functions below skip ids
// already present, so they accept lists with repeats.
//
// Not synchronised: sets are built on one thread, then shared read-only.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/core/containers/hash_table.h"
#include "platform/guid.h"

#include <cstdint>

namespace vm {

// The two values a measurement id carries.
struct MeasurementValues {
    std::uint32_t first = 0;
    std::uint32_t second = 0;
};

using IdElementTable = IdTable<NoValue>;
using MeasurementTable = IdMap<MeasurementValues>;
using DocumentTable = GuidMap<NoValue>;

// Three words: the table, the current element (null once the walk is over)
// and the next bucket to scan. Advance with `it.table->next(it)`; valid
// while the set is not changed.
using IdSetIterator = HashTableIterator<const IdElementTable>;
using MeasurementSetIterator = HashTableIterator<const MeasurementTable>;
using DocumentSetIterator = HashTableIterator<const DocumentTable>;

struct ISelectionKind : IUnknown {
    static constexpr IID IID_ = makeGuid("7102293B-20CF-4890-ADB4-0ADDE5C2DC7D");
    virtual const GUID& kind() = 0;
};

struct ISelectionSet : IUnknown {
    static constexpr IID IID_ = makeGuid("7B4440B4-BC42-4CFC-AC38-9F2440A27919");

    virtual std::uint32_t count() = 0;
    virtual const GUID& kind() = 0;
    virtual const GUID& scope() = 0;
    virtual const GUID& stamp() = 0;
    virtual void setStamp(const GUID& stamp) = 0;
    // True when `other` has the same kind and shares an element.
    virtual bool intersects(ISelectionSet* other) = 0;
    // Always false for the 32-bit classes.
    virtual bool containsGuid(const GUID& id) = 0;
    // Always false for document sets.
    virtual bool containsId(std::uint32_t id) = 0;
    // Each builds a new set of this class with this set's scope; the stamp
    // is carried only when both operands have the same one. E_INVALIDARG
    // for a missing operand or one of another kind; E_POINTER for a null
    // out (after the work, the result released).
    virtual HRESULT symmetricDifference(ISelectionSet* other, ISelectionSet** out) = 0;
    virtual HRESULT intersection(ISelectionSet* other, ISelectionSet** out) = 0;
    // This set minus the other.
    virtual HRESULT difference(ISelectionSet* other, ISelectionSet** out) = 0;
    virtual HRESULT unite(ISelectionSet* other, ISelectionSet** out) = 0;
};

struct IControlPointSet : ISelectionSet {
    static constexpr IID IID_ = makeGuid("EEDD690A-ADD5-416E-9AB4-FC9B89B43426");
    virtual HRESULT add(std::uint32_t id) = 0;
    virtual IdSetIterator& begin(IdSetIterator& it) = 0;
};

struct IMeasurementSet : ISelectionSet {
    static constexpr IID IID_ = makeGuid("72170097-020E-4C8B-BD6C-CC861AFEAC6D");
    virtual HRESULT add(std::uint32_t id, const MeasurementValues& values) = 0;
    // The id's values, or null when the id is not in the set.
    virtual const MeasurementValues* findValues(std::uint32_t id) = 0;
    virtual MeasurementSetIterator& begin(MeasurementSetIterator& it) = 0;
};

struct ICameraSet : ISelectionSet {
    static constexpr IID IID_ = makeGuid("D583381D-8714-439E-A3F9-D304DB8A3BC0");
    virtual HRESULT add(std::uint32_t id) = 0;
    virtual IdSetIterator& begin(IdSetIterator& it) = 0;
};

struct IConstraintSet : ISelectionSet {
    static constexpr IID IID_ = makeGuid("A0967784-6C03-416A-88DD-BE53760DC06D");
    virtual HRESULT add(std::uint32_t id) = 0;
    virtual IdSetIterator& begin(IdSetIterator& it) = 0;
};

struct IPointSet : ISelectionSet {
    static constexpr IID IID_ = makeGuid("E922FE7C-534C-4A41-9365-096D434AC5D9");
    virtual HRESULT add(std::uint32_t id) = 0;
    virtual IdSetIterator& begin(IdSetIterator& it) = 0;
};

struct IDocumentSet : ISelectionSet {
    static constexpr IID IID_ = makeGuid("E7026D61-5DAC-4A2C-AF35-FA1784BA8B75");
    virtual HRESULT add(const GUID& id) = 0;
    virtual DocumentSetIterator& begin(DocumentSetIterator& it) = 0;
};

// --- Creation: empty sets with null scope and stamp. ---

HRESULT createMeasurementSet(IMeasurementSet** out);
HRESULT createCameraSet(ICameraSet** out);
HRESULT createDocumentSet(IDocumentSet** out);
HRESULT createPointSet(IPointSet** out);

// An empty set of the class with the given scope and a null stamp.
HRESULT createEmptyLike(IControlPointSet** out, const GUID& scope);
HRESULT createEmptyLike(IMeasurementSet** out, const GUID& scope);
HRESULT createEmptyLike(ICameraSet** out, const GUID& scope);
HRESULT createEmptyLike(IConstraintSet** out, const GUID& scope);
HRESULT createEmptyLike(IPointSet** out, const GUID& scope);
HRESULT createEmptyLike(IDocumentSet** out, const GUID& scope);

HRESULT createSingleControlPointSet(IControlPointSet** out, std::uint32_t id);
HRESULT createSingleIdSet(ICameraSet** out, std::uint32_t id);
HRESULT createIdSetFrom(ICameraSet** out, std::uint32_t count, const std::uint32_t* ids);
HRESULT createIdSet(ICameraSet** out, std::uint32_t count, const std::uint32_t* ids, const GUID& scope);
HRESULT createSingleDocumentSet(IDocumentSet** out, const GUID& id);

// --- Filling a set made by the functions above. Each resets the scope
// (to `scope`, or null) and the stamp, presizes the table for `count` and
// adds the ids in order, skipping ids the set already holds (a measurement
// keeps the values of its first occurrence). E_INVALIDARG for a null set,
// a set of another class (a measurement or document set for fillIdSet) or
// null ids with a nonzero count; E_OUTOFMEMORY leaves the ids added so far.

HRESULT fillIdSet(ISelectionSet* set, std::uint32_t count, const std::uint32_t* ids, const GUID& scope);
HRESULT fillIdMap(IMeasurementSet* set, std::uint32_t count, const std::uint32_t* ids,
                  const MeasurementValues* values);
HRESULT fillDocumentSet(IDocumentSet* set, std::uint32_t count, const GUID* ids);

} // namespace vm
