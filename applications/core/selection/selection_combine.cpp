/*
 * Combines a current selection with one picked object, or with a whole selection one member at a
 * time. One worker merges the object in and keeps the other members, another narrows down to a
 * remainder; four of the public steps only choose the set operation and a flag for them. Results
 * are gathered in a local list and become a new selection at the end, so a failure midway leaves
 * the inputs as they were. The variants over the held selection read it first and then run the
 * same steps.
 */
#include "applications/core/selection/selection_combine.h"

#include "applications/core/containers/interface_array.h"
#include "applications/core/selection/query_selection.h"

#include <cstring>

namespace vm {

namespace {

using SetOperation = HRESULT (ISelectionSet::*)(ISelectionSet*, ISelectionSet**);

// Null for an object that is not a set. The pointer carries no reference of its own, so the object
// must stay held while it is used.
ISelectionSet* typed(IUnknown* object) { return borrowInterface<ISelectionSet>(object); }

bool sameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

class Members {
public:
    HRESULT add(IUnknown* member)
    {
        Holder<IUnknown> held(member);
        return items_.push(held);
    }
    HRESULT make(IObjectSelection** out) { return createObjectSelection(out, items_.size(), items_.data()); }

private:
    InterfaceArray<IUnknown> items_;
};

HRESULT alone(IUnknown* object, IObjectSelection** out) { return createObjectSelection(out, 1, &object); }

// An empty selection is an object without members, not a null pointer: a later intersection or
// difference accepts it, but fails on null.
HRESULT nothing(IObjectSelection** out) { return createObjectSelection(out, 0, nullptr); }

// Shared entry check of the steps: out is cleared before anything can fail, and a null out is
// reported ahead of a null object.
HRESULT begin(IUnknown* object, IObjectSelection** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return object ? S_OK : E_INVALIDARG;
}

// Union and symmetric difference: the object merged into the same-kind
// members in place, or appended.
HRESULT mergeStep(IObjectSelection* current, IUnknown* object, SetOperation operation, bool toggle,
                  IObjectSelection** out)
{
    VM_RETURN_IF_FAILED(begin(object, out));
    if (!current)
        return alone(object, out);
    Members kept;
    const std::uint64_t n = current->Count();
    // Take a set of 1, 2 followed by an untyped X, and an object with 2, 3 of the same kind and
    // scope. Union gives 1, 2, 3 and then X; symmetric difference gives 1, 3 and then X.
    if (ISelectionSet* set = typed(object)) {
        bool sawKind = false;
        for (std::uint64_t i = 0; i < n; ++i) {
            Holder<IUnknown> member;
            VM_RETURN_IF_FAILED(current->Item(i, member.put()));
            ISelectionSet* memberSet = typed(member.get());
            if (!memberSet || !sameGuid(memberSet->kind(), set->kind())) {
                VM_RETURN_IF_FAILED(kept.add(member.get()));
                continue;
            }
            // Set even when the merge below leaves nothing. Toggling 1, 2 with 1, 2 empties the
            // member, and without this mark the object would be appended and come back.
            sawKind = true;
            if (sameGuid(memberSet->scope(), set->scope())) {
                Holder<ISelectionSet> merged;
                VM_RETURN_IF_FAILED((memberSet->*operation)(set, merged.put()));
                if (merged && merged->count() != 0)
                    VM_RETURN_IF_FAILED(kept.add(merged.get()));
            } else if (set->count() != 0) {
                VM_RETURN_IF_FAILED(kept.add(object));
            }
        }
        if (!sawKind)
            VM_RETURN_IF_FAILED(kept.add(object));
        return kept.make(out);
    }
    // Untyped objects are matched by pointer. From X, Y, Z, a union with X gives Y, Z, X, while
    // toggling X gives Y, Z and toggling W gives X, Y, Z, W.
    bool removed = false;
    for (std::uint64_t i = 0; i < n; ++i) {
        Holder<IUnknown> member;
        VM_RETURN_IF_FAILED(current->Item(i, member.put()));
        if (member.get() == object) {
            removed = true;
            continue;
        }
        VM_RETURN_IF_FAILED(kept.add(member.get()));
    }
    if (!toggle || !removed)
        VM_RETURN_IF_FAILED(kept.add(object));
    return kept.make(out);
}

// Intersection and difference: only the remainder of the same-kind member.
HRESULT narrowStep(IObjectSelection* current, IUnknown* object, SetOperation operation, bool keepOthers,
                   IObjectSelection** out)
{
    VM_RETURN_IF_FAILED(begin(object, out));
    if (!current)
        return E_FAIL;
    // For a typed object keepOthers plays no part: members of other kinds are left out of the
    // result for difference as well as intersection.
    if (ISelectionSet* set = typed(object)) {
        Holder<IUnknown> member;
        // The kind doubles as the interface id to look for. The first member that answers may
        // still differ in kind or scope, so both are compared before the operation runs.
        if (SUCCEEDED(current->QueryMember(set->kind(), reinterpret_cast<void**>(member.put()))) && member) {
            ISelectionSet* memberSet = typed(member.get());
            if (memberSet && sameGuid(memberSet->kind(), set->kind()) && sameGuid(memberSet->scope(), set->scope())) {
                Holder<ISelectionSet> rest;
                // The member is the left operand, which matters for difference: 1, 2, 3 against 2,
                // 3, 4 leaves 1, while intersection leaves 2, 3.
                VM_RETURN_IF_FAILED((memberSet->*operation)(set, rest.put()));
                if (rest && rest->count() != 0)
                    return alone(rest.get(), out);
            }
        }
        return nothing(out);
    }
    if (!keepOthers)
        return current->Has(object) ? alone(object, out) : nothing(out);
    Members kept;
    for (std::uint64_t i = 0; i < current->Count(); ++i) {
        Holder<IUnknown> member;
        VM_RETURN_IF_FAILED(current->Item(i, member.put()));
        if (member.get() != object)
            VM_RETURN_IF_FAILED(kept.add(member.get()));
    }
    return kept.make(out);
}

using Step = HRESULT (*)(IObjectSelection*, IUnknown*, IObjectSelection**);

Step stepOf(std::uint32_t mode)
{
    switch (mode) {
    case kSelectUnion:
        return &unionSelection;
    case kSelectIntersection:
        return &intersectSelection;
    case kSelectDifference:
        return &subtractSelection;
    case kSelectSymmetricDifference:
        return &symmetricDifferenceSelection;
    case kSelectReplaceKind:
        return &replaceKindInSelection;
    default:
        return nullptr;
    }
}

// The mode must be 1 to 5, because stepOf gives null for others and its result is called without a
// check. The callers pass constants or have already dealt with mode 0 and modes above 4.
HRESULT withCurrent(std::uint32_t mode, IUnknown* object, IObjectSelection** out)
{
    VM_RETURN_IF_FAILED(begin(object, out));
    const Holder<IObjectSelection> current = currentHeldSelection();
    return stepOf(mode)(current.get(), object, out);
}

} // namespace

Holder<IObjectSelection> currentHeldSelection()
{
    Holder<IObjectSelection> selection;
    Holder<IUnknown> value;
    if (FAILED(getHeldSelectionObject(false, value.put())) || !value)
        return selection;
    if (SUCCEEDED(value.queryTo(selection)) && selection)
        return selection;
    // A failed creation is not reported separately; callers see only a null selection, the same as
    // when nothing is held.
    IUnknown* member = value.get();
    (void)createObjectSelection(selection.put(), 1, &member);
    return selection;
}

HRESULT unionSelection(IObjectSelection* current, IUnknown* object, IObjectSelection** out)
{
    return mergeStep(current, object, &ISelectionSet::unite, false, out);
}

HRESULT intersectSelection(IObjectSelection* current, IUnknown* object, IObjectSelection** out)
{
    return narrowStep(current, object, &ISelectionSet::intersection, false, out);
}

HRESULT subtractSelection(IObjectSelection* current, IUnknown* object, IObjectSelection** out)
{
    return narrowStep(current, object, &ISelectionSet::difference, true, out);
}

HRESULT symmetricDifferenceSelection(IObjectSelection* current, IUnknown* object, IObjectSelection** out)
{
    return mergeStep(current, object, &ISelectionSet::symmetricDifference, true, out);
}

HRESULT replaceKindInSelection(IObjectSelection* current, IUnknown* object, IObjectSelection** out)
{
    VM_RETURN_IF_FAILED(begin(object, out));
    if (!current)
        return alone(object, out);
    Members kept;
    // Scope is not compared here, unlike in the merge. Over A1, B1 a typed A2 of A1's kind gives
    // A2, B1; over X, B1 an untyped X gives B1, X.
    ISelectionSet* set = typed(object);
    if (set)
        VM_RETURN_IF_FAILED(kept.add(object));
    for (std::uint64_t i = 0; i < current->Count(); ++i) {
        Holder<IUnknown> member;
        VM_RETURN_IF_FAILED(current->Item(i, member.put()));
        ISelectionSet* memberSet = typed(member.get());
        const bool drop = set ? memberSet && sameGuid(memberSet->kind(), set->kind()) : member.get() == object;
        if (!drop)
            VM_RETURN_IF_FAILED(kept.add(member.get()));
    }
    if (!set)
        VM_RETURN_IF_FAILED(kept.add(object));
    return kept.make(out);
}

HRESULT removeKindFromSelection(IObjectSelection* current, const IID& iid, IObjectSelection** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!current)
        return E_INVALIDARG;
    Members kept;
    for (std::uint64_t i = 0; i < current->Count(); ++i) {
        Holder<IUnknown> member;
        VM_RETURN_IF_FAILED(current->Item(i, member.put()));
        // Only whether the member answers counts; the holder is there to release the reference
        // that a successful query hands over.
        Holder<IUnknown> answer;
        if (FAILED(member->QueryInterface(iid, reinterpret_cast<void**>(answer.put()))))
            VM_RETURN_IF_FAILED(kept.add(member.get()));
    }
    return kept.make(out);
}

HRESULT combineSelection(IObjectSelection* incoming, IObjectSelection* current, std::uint32_t mode,
                         IObjectSelection** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (mode > kSelectSymmetricDifference)
        return E_NOTIMPL;
    if (!current || mode == kSelectReplace) {
        if (mode == kSelectIntersection || mode == kSelectDifference || !incoming)
            return E_FAIL;
        incoming->AddRef();
        *out = incoming;
        return S_OK;
    }
    if (!incoming) {
        if (mode == kSelectIntersection)
            return E_FAIL;
        current->AddRef();
        *out = current;
        return S_OK;
    }
    // The mode is 1 to 4 by now, so a step exists. For a union, a current set of 1 with incoming
    // sets of 2 (same kind and scope) and 5 (another kind) becomes 1, 2 after the first pass, then
    // 1, 2 followed by 5.
    const Step step = stepOf(mode);
    Holder<IObjectSelection> running(current);
    for (std::uint64_t i = 0; i < incoming->Count(); ++i) {
        Holder<IUnknown> member;
        if (FAILED(incoming->Item(i, member.put())))
            break;
        Holder<IObjectSelection> next;
        (void)step(running.get(), member.get(), next.put());
        // When a step fails, next is still null and becomes the running value. Union and symmetric
        // difference then start anew from the next member, while intersection and difference stay
        // null and the call ends in E_FAIL.
        running = next;
    }
    if (!running)
        return E_FAIL;
    *out = running.detach();
    return S_OK;
}

HRESULT buildSelectionByMode(IUnknown* object, std::uint32_t mode, IObjectSelection** out)
{
    VM_RETURN_IF_FAILED(begin(object, out));
    if (mode == kSelectReplace)
        return alone(object, out);
    if (mode > kSelectSymmetricDifference)
        return E_NOTIMPL;
    return withCurrent(mode, object, out);
}

HRESULT unionWithCurrent(IUnknown* object, IObjectSelection** out) { return withCurrent(kSelectUnion, object, out); }
HRESULT intersectWithCurrent(IUnknown* object, IObjectSelection** out)
{
    return withCurrent(kSelectIntersection, object, out);
}
HRESULT subtractFromCurrent(IUnknown* object, IObjectSelection** out)
{
    return withCurrent(kSelectDifference, object, out);
}
HRESULT symmetricDifferenceWithCurrent(IUnknown* object, IObjectSelection** out)
{
    return withCurrent(kSelectSymmetricDifference, object, out);
}
HRESULT replaceKindInCurrent(IUnknown* object, IObjectSelection** out)
{
    return withCurrent(kSelectReplaceKind, object, out);
}

// Unlike typed, this hands over a reference that the caller has to release.
HRESULT querySelectionSet(IUnknown* object, ISelectionSet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!object)
        return E_FAIL;
    return object->QueryInterface(iidOf<ISelectionSet>(), reinterpret_cast<void**>(out));
}

} // namespace vm
