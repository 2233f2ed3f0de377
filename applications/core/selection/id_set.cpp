/*
 * Implements six kinds of id set over hash tables, with one class template carrying the shared
 * behaviour and small traits types choosing the table, the iterator and the key form. Set algebra
 * goes through a single routine that walks this set, then if needed the other, and inserts into a
 * fresh result. The fill functions reach the table through an internal interface that replaces the
 * tags, reserves room and then adds ids one by one with a lookup. Plain add on the classes skips
 * that lookup, so the two routes treat repeated ids differently.
 */
#include "applications/core/selection/id_set.h"

namespace vm {

namespace {

// How the fill functions reach a set's storage: only sets made here answer
// it, so filling a set of another implementation is refused, not guessed.
struct IIdSetFilling : IUnknown {
    static constexpr IID IID_ = makeGuid("5B288442-F476-49AC-A787-3F8863DCB1E7");
    // Replaces scope and stamp but removes no elements, so filling a set that already holds ids
    // adds to them.
    virtual void resetTags(const GUID& scope) = 0;
    virtual HRESULT presizeFor(std::uint64_t count) = 0;
    // E_INVALIDARG when the element does not fit the class.
    virtual HRESULT addIfAbsent(std::uint32_t id, const MeasurementValues* values) = 0;
    virtual HRESULT addIfAbsent(const GUID& id) = 0;
};

// Shared by the classes whose elements are a bare 32-bit id; with kValues false, addIfAbsent
// refuses a values pointer.
struct PlainIds {
    using Table = IdElementTable;
    using Iterator = IdSetIterator;
    static constexpr bool kGuid = false;
    static constexpr bool kValues = false;
};

struct MeasurementIds {
    using Table = MeasurementTable;
    using Iterator = MeasurementSetIterator;
    static constexpr bool kGuid = false;
    static constexpr bool kValues = true;
};

// Has no kValues because the code that reads it sits in a constexpr branch that is discarded when
// kGuid is true.
struct DocumentIds {
    using Table = DocumentTable;
    using Iterator = DocumentSetIterator;
    static constexpr bool kGuid = true;
};

enum class SetOperation { SymmetricDifference, Intersection, Difference, Union };

// Derived is the concrete class itself, which lets combine create a result of the same class and
// reach its table directly. Itf supplies both the class interface and the kind GUID.
template <class Derived, class Itf, class Traits>
class IdSetBase : public ComObject<Derived, Itf, ISelectionKind, IIdSetFilling> {
public:
    using Table = typename Traits::Table;
    using Node = typename Table::Node;

    HRESULT init(const GUID& scope)
    {
        scope_ = scope;
        return S_OK;
    }

    HRESULT QueryInterface(const IID& iid, void** out) override
    {
        return queryInterfaces<Itf, ISelectionSet, ISelectionKind, IIdSetFilling>(static_cast<Derived*>(this), iid,
                                                                                   out);
    }

    std::uint32_t count() override { return static_cast<std::uint32_t>(table_.size()); }
    const GUID& kind() override { return Itf::IID_; }
    const GUID& scope() override { return scope_; }
    const GUID& stamp() override { return stamp_; }
    void setStamp(const GUID& stamp) override { stamp_ = stamp; }

    bool intersects(ISelectionSet* other) override
    {
        // The kind test comes first because otherContains picks containsGuid or containsId by this
        // set's key form. Only keys are compared, so measurements with the same id and different
        // values still intersect.
        if (!other || other->kind() != Itf::IID_ || table_.bucketCount() == 0)
            return false;
        for (const Node& node : constTable())
            if (otherContains(other, node.key))
                return true;
        return false;
    }

    bool containsGuid(const GUID& id) override
    {
        if constexpr (Traits::kGuid)
            return table_.contains(id);
        else
            return (void)id, false;
    }

    bool containsId(std::uint32_t id) override
    {
        if constexpr (Traits::kGuid)
            return (void)id, false;
        else
            return table_.contains(id);
    }

    HRESULT symmetricDifference(ISelectionSet* other, ISelectionSet** out) override
    {
        return combine(other, out, SetOperation::SymmetricDifference);
    }
    HRESULT intersection(ISelectionSet* other, ISelectionSet** out) override
    {
        return combine(other, out, SetOperation::Intersection);
    }
    HRESULT difference(ISelectionSet* other, ISelectionSet** out) override
    {
        return combine(other, out, SetOperation::Difference);
    }
    HRESULT unite(ISelectionSet* other, ISelectionSet** out) override
    {
        return combine(other, out, SetOperation::Union);
    }

    // --- IIdSetFilling ---

    void resetTags(const GUID& scope) override
    {
        scope_ = scope;
        stamp_ = GUID_NULL;
    }
    HRESULT presizeFor(std::uint64_t count) override { return table_.presize(count); }

    HRESULT addIfAbsent(std::uint32_t id, const MeasurementValues* values) override
    {
        if constexpr (Traits::kGuid) {
            return (void)id, (void)values, E_INVALIDARG;
        } else {
            // Values must be given exactly when the class stores them: a camera set with null
            // compares false with false and goes on, a measurement set with null compares true
            // with false and is refused.
            if (Traits::kValues != (values != nullptr))
                return E_INVALIDARG;
            if (table_.contains(id))
                return S_OK;
            if constexpr (Traits::kValues)
                return table_.insert(id, *values);
            else
                return table_.insert(id);
        }
    }

    HRESULT addIfAbsent(const GUID& id) override
    {
        if constexpr (Traits::kGuid) {
            if (table_.contains(id))
                return S_OK;
            return table_.insert(id);
        } else {
            return (void)id, E_INVALIDARG;
        }
    }

protected:
    const Table& constTable() const { return table_; }

    typename Traits::Iterator& walkFrom(typename Traits::Iterator& it) const
    {
        table_.begin(it);
        return it;
    }

    Table table_;

private:
    static bool otherContains(ISelectionSet* other, const typename Table::Key& key)
    {
        if constexpr (Traits::kGuid)
            return other->containsGuid(key);
        else
            return other->containsId(key);
    }

    // Computes all four operations in at most two passes. With this set {1, 2} and the other {2,
    // 3}, the first pass keeps 1 for both kinds of difference, 2 for the intersection and both ids
    // for the union; the second pass adds 3 for the symmetric difference and the union.
    HRESULT combine(ISelectionSet* other, ISelectionSet** out, SetOperation operation)
    {
        if (!other || other->kind() != Itf::IID_)
            return E_INVALIDARG;
        // The other operand is walked through its own interface; a foreign
        // object that claims the kind but does not answer it is refused.
        Holder<Itf> typedOther;
        if (FAILED(other->QueryInterface(Itf::IID_, reinterpret_cast<void**>(typedOther.put()))) || !typedOther)
            return E_INVALIDARG;

        Holder<Itf> made;
        // The extra parentheses keep the comma between the template arguments from splitting the
        // macro's argument.
        VM_RETURN_IF_FAILED((createObject<Itf, Derived>(made.put(), scope_)));
        Derived* result = static_cast<Derived*>(made.get());
        // Two null stamps are also equal, and the result then keeps the null stamp it started
        // with.
        if (stamp_ == other->stamp())
            result->stamp_ = stamp_;

        for (const Node& node : constTable()) {
            bool keep = true;
            if (operation != SetOperation::Union) {
                const bool inOther = otherContains(other, node.key);
                keep = operation == SetOperation::Intersection ? inOther : !inOther;
            }
            // Inserts this set's value with the key, so where both sets hold a measurement id the
            // values come from this set.
            if (keep)
                VM_RETURN_IF_FAILED(result->table_.insert(node.key, node.value));
        }

        if (operation == SetOperation::SymmetricDifference || operation == SetOperation::Union) {
            typename Traits::Iterator it;
            for (typedOther->begin(it); it.node; it.table->next(it)) {
                // Union looks in the result, so a repeat within the other set is added once.
                // Symmetric difference looks in this set's table, so such a repeat carries over:
                // {1} with {2, 2} gives {1, 2} as the union and {1, 2, 2} as the symmetric
                // difference.
                const bool skip = operation == SetOperation::Union ? result->table_.contains(it.node->key)
                                                                   : table_.contains(it.node->key);
                if (!skip)
                    VM_RETURN_IF_FAILED(result->table_.insert(it.node->key, it.node->value));
            }
        }

        // made still owns the result here and releases it on the error return; detach hands that
        // reference to the caller.
        if (!out)
            return E_POINTER;
        *out = made.detach();
        return S_OK;
    }

    GUID scope_ = GUID_NULL;
    GUID stamp_ = GUID_NULL;
};

// Serves the four interfaces whose add and begin have the same shape; this-> is needed because the
// base depends on the template parameter.
template <class Itf>
class PlainIdSet final : public IdSetBase<PlainIdSet<Itf>, Itf, PlainIds> {
public:
    HRESULT add(std::uint32_t id) override { return this->table_.insert(id); }
    IdSetIterator& begin(IdSetIterator& it) override { return this->walkFrom(it); }
};

class MeasurementIdSet final : public IdSetBase<MeasurementIdSet, IMeasurementSet, MeasurementIds> {
public:
    HRESULT add(std::uint32_t id, const MeasurementValues& values) override { return table_.insert(id, values); }
    // The pointer leads into the set's own node, so it must not be used after the set is released.
    const MeasurementValues* findValues(std::uint32_t id) override
    {
        const auto* node = constTable().find(id);
        return node ? &node->value : nullptr;
    }
    MeasurementSetIterator& begin(MeasurementSetIterator& it) override { return walkFrom(it); }
};

class DocumentIdSet final : public IdSetBase<DocumentIdSet, IDocumentSet, DocumentIds> {
public:
    HRESULT add(const GUID& id) override { return table_.insert(id); }
    DocumentSetIterator& begin(DocumentSetIterator& it) override { return walkFrom(it); }
};

// On S_OK the holder is non-null, so the fill functions use it without a further test.
HRESULT fillingOf(IUnknown* set, Holder<IIdSetFilling>& filling)
{
    if (!set)
        return E_INVALIDARG;
    if (FAILED(set->QueryInterface(IIdSetFilling::IID_, reinterpret_cast<void**>(filling.put()))) || !filling)
        return E_INVALIDARG;
    return S_OK;
}

// The type of out selects the createEmptyLike overload. Suits the plain 32-bit classes, since
// fillIdSet refuses measurement and document sets.
template <class Itf>
HRESULT createFilled(Itf** out, std::uint32_t count, const std::uint32_t* ids, const GUID& scope)
{
    Holder<Itf> set;
    VM_RETURN_IF_FAILED(createEmptyLike(set.put(), scope));
    VM_RETURN_IF_FAILED(fillIdSet(set.get(), count, ids, scope));
    if (!out)
        return E_POINTER;
    *out = set.detach();
    return S_OK;
}

} // namespace

HRESULT createEmptyLike(IControlPointSet** out, const GUID& scope)
{
    return createObject<IControlPointSet, PlainIdSet<IControlPointSet>>(out, scope);
}
HRESULT createEmptyLike(IMeasurementSet** out, const GUID& scope)
{
    return createObject<IMeasurementSet, MeasurementIdSet>(out, scope);
}
HRESULT createEmptyLike(ICameraSet** out, const GUID& scope)
{
    return createObject<ICameraSet, PlainIdSet<ICameraSet>>(out, scope);
}
HRESULT createEmptyLike(IConstraintSet** out, const GUID& scope)
{
    return createObject<IConstraintSet, PlainIdSet<IConstraintSet>>(out, scope);
}
HRESULT createEmptyLike(IPointSet** out, const GUID& scope)
{
    return createObject<IPointSet, PlainIdSet<IPointSet>>(out, scope);
}
HRESULT createEmptyLike(IDocumentSet** out, const GUID& scope)
{
    return createObject<IDocumentSet, DocumentIdSet>(out, scope);
}

HRESULT createMeasurementSet(IMeasurementSet** out) { return createEmptyLike(out, GUID_NULL); }
HRESULT createCameraSet(ICameraSet** out) { return createEmptyLike(out, GUID_NULL); }
HRESULT createDocumentSet(IDocumentSet** out) { return createEmptyLike(out, GUID_NULL); }
HRESULT createPointSet(IPointSet** out) { return createEmptyLike(out, GUID_NULL); }

HRESULT createSingleControlPointSet(IControlPointSet** out, std::uint32_t id)
{
    return createFilled(out, 1, &id, GUID_NULL);
}
HRESULT createSingleIdSet(ICameraSet** out, std::uint32_t id) { return createFilled(out, 1, &id, GUID_NULL); }
HRESULT createIdSetFrom(ICameraSet** out, std::uint32_t count, const std::uint32_t* ids)
{
    return createFilled(out, count, ids, GUID_NULL);
}
HRESULT createIdSet(ICameraSet** out, std::uint32_t count, const std::uint32_t* ids, const GUID& scope)
{
    return createFilled(out, count, ids, scope);
}

HRESULT createSingleDocumentSet(IDocumentSet** out, const GUID& id)
{
    Holder<IDocumentSet> set;
    VM_RETURN_IF_FAILED(createEmptyLike(set.put(), GUID_NULL));
    VM_RETURN_IF_FAILED(fillDocumentSet(set.get(), 1, &id));
    if (!out)
        return E_POINTER;
    *out = set.detach();
    return S_OK;
}

HRESULT fillIdSet(ISelectionSet* set, std::uint32_t count, const std::uint32_t* ids, const GUID& scope)
{
    Holder<IIdSetFilling> filling;
    VM_RETURN_IF_FAILED(fillingOf(set, filling));
    // The parameter type accepts any set, so the kind is tested at run time: document sets need
    // GUID keys and measurement sets need values. The test precedes resetTags, so a refused call
    // changes nothing.
    if ((count && !ids) || set->kind() == IMeasurementSet::IID_ || set->kind() == IDocumentSet::IID_)
        return E_INVALIDARG;
    filling->resetTags(scope);
    VM_RETURN_IF_FAILED(filling->presizeFor(count));
    // Filling an empty set from 5, 7, 5 reserves for three and ends with two ids, the second 5
    // being found present.
    for (std::uint32_t i = 0; i < count; ++i)
        VM_RETURN_IF_FAILED(filling->addIfAbsent(ids[i], nullptr));
    return S_OK;
}

HRESULT fillIdMap(IMeasurementSet* set, std::uint32_t count, const std::uint32_t* ids,
                  const MeasurementValues* values)
{
    Holder<IIdSetFilling> filling;
    VM_RETURN_IF_FAILED(fillingOf(set, filling));
    if (count && (!ids || !values))
        return E_INVALIDARG;
    filling->resetTags(GUID_NULL);
    VM_RETURN_IF_FAILED(filling->presizeFor(count));
    // ids and values run in parallel. For ids 4, 4 with values {1, 1} and {2, 2} an empty set ends
    // up with {1, 1}, because the second 4 is skipped before its values are stored.
    for (std::uint32_t i = 0; i < count; ++i)
        VM_RETURN_IF_FAILED(filling->addIfAbsent(ids[i], &values[i]));
    return S_OK;
}

HRESULT fillDocumentSet(IDocumentSet* set, std::uint32_t count, const GUID* ids)
{
    Holder<IIdSetFilling> filling;
    VM_RETURN_IF_FAILED(fillingOf(set, filling));
    if (count && !ids)
        return E_INVALIDARG;
    // Runs even for a count of zero, so an empty fill still clears the scope and stamp while
    // keeping the elements.
    filling->resetTags(GUID_NULL);
    VM_RETURN_IF_FAILED(filling->presizeFor(count));
    for (std::uint32_t i = 0; i < count; ++i)
        VM_RETURN_IF_FAILED(filling->addIfAbsent(ids[i]));
    return S_OK;
}

} // namespace vm
