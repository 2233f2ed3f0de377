/*
 * Undoable edits of one property over a set of control points, distance constraints or cameras. A
 * command copies the ids out of its selection set when it is built, so the later runs walk that
 * fixed list. Invoke is the same as Redo: it looks the items up by id, records the old value in
 * the item's entry and writes the new one, and Undo writes back what the entries recorded. The
 * point and constraint commands share editStoreItems, which wraps the change in the modified flag,
 * the store lock and the event; the camera command does the like on a component, without a lock.
 * The post functions build a command and submit it to the main task queue.
 */
#include "applications/app/jobs/controlpoints/control_point_edit_commands.h"

#include "applications/app/jobs/controlpoints/distance_constraint_export.h"
#include "applications/app/jobs/controlpoints/measurement_commands.h"
#include "applications/coordsys/coordinate_system.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/text/signed_coordinate.h"
#include "applications/document/component/component.h"

#include <cstdio>
#include <new>
#include <string>

namespace vm {

namespace {

// Pi / 180: the first two coordinates of a point in a geographic system are stored in radians but
// entered in degrees, so 45 is stored as about 0.785398.
constexpr double kRadiansPerDegree = 0.017453292519943295;
// 16,777,216 ids; a longer list is refused when the command is initialised, before the entries are
// allocated.
constexpr std::uint32_t kMaxEditedItems = 1u << 24;

// Appends the keys of the set when it answers to the interface `Set`. False means it does not, and
// `out` is then unchanged, so the caller can go on to try another kind.
template <class Set>
bool collect(ISelectionSet* set, std::vector<std::uint32_t>& out)
{
    Holder<Set> typed;
    if (FAILED(set->QueryInterface(Set::IID_, reinterpret_cast<void**>(typed.put()))) || !typed)
        return false;
    // The iterator steps through the set's table node by node, so the ids come out in table order.
    // An empty set appends nothing and still counts as a match.
    IdSetIterator it;
    for (typed->begin(it); it.node; it.table->next(it))
        out.push_back(it.node->key);
    return true;
}

// Joins the base text, a space and the number: "gcp" and 2 give "gcp 2". A null base counts as
// empty text.
std::u16string formatted(const char16_t* base, std::uint32_t number)
{
    // Room for the space, the ten digits of the largest 32-bit number and the terminator.
    char digits[16];
    std::snprintf(digits, sizeof digits, " %u", number);
    std::u16string text = base ? base : u"";
    for (const char* c = digits; *c; ++c)
        text.push_back(static_cast<char16_t>(*c));
    return text;
}

// Whether the text is exactly "point N" with N the point's index in the store, from 0: for index 4
// "point 4" matches and "Point 4" does not. Null text does not match.
bool isDefaultPointName(const char16_t* text, std::int32_t index)
{
    char digits[24];
    std::snprintf(digits, sizeof digits, "point %d", index);
    std::u16string expected;
    for (const char* c = digits; *c; ++c)
        expected.push_back(static_cast<char16_t>(*c));
    return text && expected == text;
}

// The new name of the item at `position` (from 0) of `count`: the text, or
// the text numbered from 1 when several items are renamed; null clears it.
HRESULT newName(const PropertyValue& value, std::size_t position, std::size_t count, StringHolder& out)
{
    // Emptied first, so the early return for a null or empty text hands back no name, which clears
    // the item's name.
    out.reset();
    StringHolder text = variantToString(value);
    const char16_t* t = stringText(text);
    if (!t || !*t)
        return S_OK;
    // Numbering starts at 1 and follows the order of the entries: "A" for three items gives "A 1",
    // "A 2" and "A 3". A single item gets the text unnumbered.
    if (count >= 2)
        return setString(out, formatted(t, static_cast<std::uint32_t>(position + 1)).c_str());
    out = text;
    return S_OK;
}

// A missing name is stored as empty text, so the slot holds a text either way. The restore
// functions turn empty text back into a null name.
HRESULT setTextValue(PropertyValue& slot, IString* text)
{
    slot.clear();
    return text ? slot.setTextObject(text) : slot.setText(u"");
}

// One entry per id of the set, handed its id by `setId`; E_INVALIDARG past
// kMaxEditedItems ids.
template <class Entry, class SetId>
HRESULT entriesForIds(ISelectionSet* ids, std::vector<Entry>& entries, SetId&& setId)
{
    std::vector<std::uint32_t> list;
    // Both the id list and the entries are allocated inside the lambda, so that running out of
    // memory in either comes back as a result code.
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        VM_RETURN_IF_FAILED(idsOfSet(ids, list));
        if (list.size() > kMaxEditedItems)
            return E_INVALIDARG;
        entries.resize(list.size());
        return S_OK;
    }));
    // Entry i belongs to id i of the list. This order also decides the numbers that newName
    // appends.
    for (std::size_t i = 0; i < list.size(); ++i)
        setId(entries[i], list[i]);
    return S_OK;
}

// The frame of an edit of store items: the store's modified flag set (and
// the earlier one kept) on Redo, or put back on Undo; `body(store)` under
// the store's lock; then the change announced with `event` and the project
// marked.
template <class Body>
HRESULT editStoreItems(const AppServices& services, ISelectionSet* ids, std::uint32_t event, bool undo,
                       bool& previousModified, Body&& body)
{
    // The store is obtained again on each run instead of being held by the command.
    auto store = measurementStoreOf(services.stores.get());
    if (!store)
        return E_FAIL;
    // The flag is handled before the body runs. Redo keeps what setModified answers, the earlier
    // state, in the caller's `previousModified`; Undo hands that back, so a store that was
    // unmodified before the edit is unmodified again after it.
    if (undo)
        (void)store->setModified(previousModified);
    else
        previousModified = store->setModified(true);
    store->lock();
    // The result is held until the store is unlocked, so a failing body releases the lock too. A
    // failure then returns before the event and the project mark.
    const HRESULT hr = body(store.get());
    store->unlock();
    VM_RETURN_IF_FAILED(hr);
    // Sent after the unlock, so listeners that read the store are not called under this lock. The
    // event carries the id set the command was built with.
    services.events->broadcastAppEvent(event, ids);
    (void)services.project->markProjectModified(true);
    return S_OK;
}

// ---------------------------------------------------------------------------

class EditControlPointCommand final : public UndoableCommandObject<EditControlPointCommand> {
public:
    // `system` may be null; it is used when the type or the coordinate system is edited. The value
    // is copied and the set is retained, as both are needed again on every Redo.
    HRESULT init(const AppServices& services, ISelectionSet* ids, std::int32_t property, const PropertyValue& value,
                 ICoordinateSystem* system)
    {
        if (!services.stores || !services.events || !services.project || !ids)
            return E_INVALIDARG;
        services_ = services;
        ids_.retain(ids);
        system_.retain(system);
        property_ = property;
        value_ = value;
        return entriesForIds(ids, entries_, [](Entry& e, std::uint32_t id) { e.id = static_cast<std::int32_t>(id); });
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return Redo(); }
    HRESULT Redo() override
    {
        // Undo restores just the recorded entries, so marks from an earlier run have to go before
        // this run decides which points it changes.
        for (Entry& e : entries_)
            e.recorded = false;
        return editStoreItems(services_, ids_.get(), kAppEventControlPointsChanged, false, previousStore_,
                              [this](IControlPointStore* store) {
                                  HRESULT hr = S_OK;
                                  // The first failure ends the loop; entries after it stay
                                  // unrecorded, and Undo passes over them.
                                  for (std::size_t i = 0; i < entries_.size() && SUCCEEDED(hr); ++i)
                                      hr = apply(store, i);
                                  return hr;
                              });
    }
    HRESULT Undo() override
    {
        return editStoreItems(services_, ids_.get(), kAppEventControlPointsChanged, true, previousStore_,
                              [this](IControlPointStore* store) {
                                  for (Entry& e : entries_) {
                                      if (!e.recorded)
                                          continue;
                                      // The entry keeps the id, not the index, because an index
                                      // can change when points are added or removed between the
                                      // two runs.
                                      const std::int32_t index = store->findControlPointById(e.id);
                                      ControlPoint* p = index >= 0
                                                            ? store->controlPointAt(static_cast<std::uint32_t>(index))
                                                            : nullptr;
                                      if (!p)
                                          return E_UNEXPECTED;
                                      // The values go back before the triangulation call, so that
                                      // it works on the restored point.
                                      restore(*p, e);
                                      (void)store->triangulateControlPoint(static_cast<std::uint32_t>(index));
                                  }
                                  return S_OK;
                              });
    }
    HRESULT GetName(IString** out) override { return commandName(u"EditControlPointCommand", out); }

private:
    friend class ComObject<EditControlPointCommand, IUndoableCommand>;
    ~EditControlPointCommand() override = default;

    // What one point needs for Undo. `previous` holds a text, flag bits, a double or an integer
    // depending on the edited property; `previousType` serves the coordinate edits, which can
    // change the type as a side effect, and `previousSystem` the type and system edits.
    struct Entry {
        PropertyValue previous;
        std::int32_t id = -1;
        std::int32_t previousType = 0;
        Holder<ICoordinateSystem> previousSystem;
        bool recorded = false;
    };

    // Maps the six coordinate properties to their slots: offsets 0 to 2 are position[0] to
    // position[2], offsets 3 to 5 are extra[0] to extra[2]. It checks no range; apply does that
    // first, and restore runs just for entries apply recorded.
    double* coordinate(ControlPoint& p) const
    {
        const int k = property_ - kPointPropertyP1;
        return k < 3 ? &p.position[k] : &p.extra[k - 3];
    }

    // Saves the old value, writes the new one and marks the entry recorded at the very end. A
    // return before that point leaves the entry unrecorded, so Undo does not touch the point.
    HRESULT apply(IControlPointStore* store, std::size_t i)
    {
        Entry& e = entries_[i];
        const std::int32_t index = store->findControlPointById(e.id);
        ControlPoint* p = index >= 0 ? store->controlPointAt(static_cast<std::uint32_t>(index)) : nullptr;
        if (!p)
            return E_UNEXPECTED;
        switch (property_) {
        case kPointPropertyName: {
            VM_RETURN_IF_FAILED(setTextValue(e.previous, p->name));
            StringHolder name;
            // Text equal to the point's default name leaves `name` empty, so the point becomes
            // unnamed instead of storing that text. With index 3, entering "point 3" clears the
            // name, while "point 5" is stored as a real name.
            if (!isDefaultPointName(variantText(value_), index))
                VM_RETURN_IF_FAILED(newName(value_, i, entries_.size(), name));
            assignInterface(p->name, name.get());
            break;
        }
        case kPointPropertyEnabled:
            // A point without a measurement list has no enabled bit to change; it is skipped
            // without being recorded, and this is not an error.
            if (!p->measurements)
                return S_OK;
            (void)e.previous.setUInt32(p->measurements->flags & kMeasurementListEnabled);
            // Replaces the enabled bit alone; the other bits of the list's flags are kept, here
            // and in restore.
            p->measurements->flags = (p->measurements->flags & ~kMeasurementListEnabled) |
                                     (variantToBool(value_) ? kMeasurementListEnabled : 0u);
            break;
        // The edit covers the first weight; the other elements of `weights` are neither saved nor
        // changed.
        case kPointPropertyWeight:
            (void)e.previous.setDouble(p->weights[0]);
            p->weights[0] = variantToDouble(value_);
            break;
        case kPointPropertyType:
            (void)e.previous.setInt32(p->type);
            // Saved along with the type because the lines below may give the point a system, which
            // Undo has to take away again.
            e.previousSystem.retain(p->coordinateSystem);
            p->type = variantToInt32(value_);
            // A point that gets a non-zero type needs a coordinate system, so the command's one is
            // filled in when the point has none. A system the point already has is kept.
            if (p->type != 0 && !p->coordinateSystem)
                assignInterface(p->coordinateSystem, system_.get());
            break;
        case kPointPropertySystem:
            e.previousSystem.retain(p->coordinateSystem);
            assignInterface(p->coordinateSystem, system_.get());
            break;
        default:
            // The six coordinate properties run from kPointPropertyP1 to kPointPropertyP1 + 5.
            // Another property changes nothing and succeeds, with the entry left unrecorded.
            if (property_ < kPointPropertyP1 || property_ > kPointPropertyP1 + 5)
                return S_OK;
            double* slot = coordinate(*p);
            (void)e.previous.setDouble(*slot);
            // Recorded before the step below that can turn a tie point into a ground point.
            e.previousType = p->type;
            bool geographic = false;
            // Conversion to radians applies to the first two coordinates, and just when the
            // point's own system says it is geographic. The third coordinate and the `extra`
            // values are stored as entered: in such a system 45 in the first slot becomes about
            // 0.785398, but 45 in the third stays 45.
            if (property_ <= kPointPropertyP1 + 1 && p->coordinateSystem &&
                SUCCEEDED(p->coordinateSystem->isGeographic(&geographic)) && geographic) {
                // A text is parsed as an angle; a number is taken as degrees.
                double degrees = 0;
                // Text that does not parse as an angle leaves the coordinate at its old value.
                if (value_.type == PropertyValueType::Text) {
                    const char16_t* text = variantText(value_);
                    if (text && SUCCEEDED(parseSignedCoordinate(text, &degrees)))
                        *slot = degrees * kRadiansPerDegree;
                } else {
                    *slot = variantToDouble(value_) * kRadiansPerDegree;
                }
            } else {
                *slot = variantToDouble(value_);
            }
            // Giving a coordinate makes a tie point a ground point; points of other types keep
            // their type.
            if (p->type == kControlPointTie)
                p->type = kControlPointGround;
            break;
        }
        // Set once the point has been changed, so that Undo picks it up. The result of the
        // triangulation call after it is ignored and cannot fail the edit.
        e.recorded = true;
        (void)store->triangulateControlPoint(static_cast<std::uint32_t>(index));
        return S_OK;
    }

    // The mirror of apply: each case reads `previous` in the form the same case of apply wrote, so
    // the two switches have to be changed together.
    void restore(ControlPoint& p, Entry& e)
    {
        switch (property_) {
        case kPointPropertyName: {
            // Empty text stands for a point that had no name, so null goes back in place of an
            // empty string object.
            const char16_t* text = variantText(e.previous);
            assignInterface(p.name, text && *text ? e.previous.text.get() : nullptr);
            break;
        }
        case kPointPropertyEnabled:
            if (p.measurements)
                p.measurements->flags = (p.measurements->flags & ~kMeasurementListEnabled) |
                                        (e.previous.uint32() & kMeasurementListEnabled);
            break;
        case kPointPropertyWeight:
            p.weights[0] = e.previous.real();
            break;
        case kPointPropertyType:
            p.type = e.previous.int32();
            // Put back even when apply left the system alone; it is then the same object again.
            assignInterface(p.coordinateSystem, e.previousSystem.get());
            break;
        case kPointPropertySystem:
            assignInterface(p.coordinateSystem, e.previousSystem.get());
            break;
        default:
            *coordinate(p) = e.previous.real();
            // Turns a point that the edit promoted to ground back into a tie point.
            p.type = e.previousType;
            break;
        }
    }

    AppServices services_;
    // Retained for the life of the command: it is the payload of the change event on Redo and
    // Undo, while the ids to edit are read from `entries_`.
    Holder<ISelectionSet> ids_;
    Holder<ICoordinateSystem> system_;
    std::int32_t property_ = 0;
    PropertyValue value_;
    std::vector<Entry> entries_;
    // The store's modified flag from before the latest Redo; Undo hands it back.
    bool previousStore_ = false;
};

// ---------------------------------------------------------------------------

class EditConstraintCommand final : public UndoableCommandObject<EditConstraintCommand> {
public:
    // The constraint edit needs no coordinate system; the other conditions are those of the point
    // edit.
    HRESULT init(const AppServices& services, ISelectionSet* ids, std::int32_t property, const PropertyValue& value)
    {
        if (!services.stores || !services.events || !services.project || !ids)
            return E_INVALIDARG;
        services_ = services;
        ids_.retain(ids);
        property_ = property;
        value_ = value;
        return entriesForIds(ids, entries_, [](Entry& e, std::uint32_t id) { e.id = static_cast<std::int32_t>(id); });
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return Redo(); }
    HRESULT Redo() override
    {
        // Clears the marks of the previous run, since Undo goes by the entries this run records.
        for (Entry& e : entries_)
            e.recorded = false;
        return editStoreItems(services_, ids_.get(), kAppEventConstraintsChanged, false, previousStore_,
                              [this](IControlPointStore* store) {
                                  HRESULT hr = S_OK;
                                  for (std::size_t i = 0; i < entries_.size() && SUCCEEDED(hr); ++i)
                                      hr = apply(store, i);
                                  return hr;
                              });
    }
    HRESULT Undo() override
    {
        return editStoreItems(services_, ids_.get(), kAppEventConstraintsChanged, true, previousStore_,
                              [this](IControlPointStore* store) {
                                  for (Entry& e : entries_) {
                                      if (!e.recorded)
                                          continue;
                                      // Looked up by id again, as the constraint may sit at
                                      // another index than when it was edited.
                                      const std::int32_t index = store->findDistanceConstraintById(e.id);
                                      DistanceConstraint* c = index >= 0 ? store->getDistanceConstraint(
                                                                               static_cast<std::uint32_t>(index))
                                                                         : nullptr;
                                      if (!c)
                                          return E_UNEXPECTED;
                                      restore(store, *c, e);
                                  }
                                  return S_OK;
                              });
    }
    HRESULT GetName(IString** out) override { return commandName(u"EditControlPointConstraintCommand", out); }

private:
    friend class ComObject<EditConstraintCommand, IUndoableCommand>;
    ~EditConstraintCommand() override = default;

    // The whole flag word is kept beside the old value, because editing a value or an end point
    // also clears its "unset" bit, and Undo has to bring that bit back.
    struct Entry {
        PropertyValue previous;
        std::int32_t id = -1;
        std::uint32_t previousFlags = 0;
        bool recorded = false;
    };

    // Edits one constraint. Unlike the point edit, a property or end point that leads to no change
    // still ends as recorded; Undo then puts back the flags and leaves the end points as they are
    // when `previous` is Void.
    HRESULT apply(IControlPointStore* store, std::size_t i)
    {
        Entry& e = entries_[i];
        const std::int32_t index = store->findDistanceConstraintById(e.id);
        DistanceConstraint* c = index >= 0 ? store->getDistanceConstraint(static_cast<std::uint32_t>(index)) : nullptr;
        if (!c)
            return E_UNEXPECTED;
        e.previousFlags = c->flags;
        switch (property_) {
        case kPointPropertyName: {
            VM_RETURN_IF_FAILED(setTextValue(e.previous, c->name));
            StringHolder name;
            // Declared outside the inner block because `defaultName` may point into it and is read
            // after that block.
            char16_t buffer[128];
            const char16_t* defaultName = nullptr;
            {
                // The default name is formed from a copy without a name, so the constraint's
                // present name does not enter into it and the stored record is not touched.
                DistanceConstraint unnamed = *c;
                unnamed.name = nullptr;
                defaultName = formatConstraintName(unnamed, buffer, 128, static_cast<std::uint32_t>(index));
            }
            const char16_t* text = variantText(value_);
            // Text equal to the default name leaves `name` empty, which clears the stored name;
            // other text goes through newName and is numbered when several constraints are edited.
            if (!(text && defaultName && std::u16string(text) == defaultName))
                VM_RETURN_IF_FAILED(newName(value_, i, entries_.size(), name));
            assignInterface(c->name, name.get());
            break;
        }
        case kPointPropertyEnabled:
            // The disabled state is held twice, in `flags` and in `kind`. Both bits are cleared
            // first and set together when the value is false, so they agree whatever they were
            // before.
            c->flags &= ~kConstraintDisabled;
            c->kind &= ~kConstraintKindDisabled;
            if (!variantToBool(value_)) {
                c->flags |= kConstraintDisabled;
                c->kind |= kConstraintKindDisabled;
            }
            break;
        case kConstraintPropertyValueA:
            (void)e.previous.setDouble(c->value);
            c->value = variantToDouble(value_);
            // Entering a value makes it count as set, even when it is 0. Undo gets the bit back
            // from `previousFlags`.
            c->flags &= ~kConstraintFirstValueUnset;
            break;
        case kConstraintPropertyValueB:
            (void)e.previous.setDouble(c->secondValue);
            c->secondValue = variantToDouble(value_);
            c->flags &= ~kConstraintSecondValueUnset;
            break;
        default: {
            // The end point properties map to j = 0 to 3, the slot in `endpoints`; anything
            // outside that range changes nothing.
            const int j = property_ - kConstraintPropertyEndpoint;
            if (j < 0 || j > 3)
                break;
            const char16_t* text = variantText(value_);
            // Non-empty text is looked up as a point name, so the text "5" means a point named
            // "5". Otherwise the value is taken as a number, and that number is an index in the
            // store, not a point id.
            const std::int32_t point = text && *text ? store->findControlPointByName(text) : variantToInt32(value_);
            // No such point: the constraint keeps its end point and the edit goes on with the next
            // one.
            if (point < 0)
                break;
            const ControlPoint* target = store->controlPointAt(static_cast<std::uint32_t>(point));
            if (!target)
                return E_UNEXPECTED;
            if (target->id < 0)
                break;
            // `endpoints` holds store indices, which can shift, so the old end point is remembered
            // by its id. The type of `previous` tells the cases apart: an end point at index 7
            // whose point has id 42 is kept as UInt32 42, and an end point without a point as
            // Int32 -1.
            const ControlPoint* old = c->endpoints[j] >= 0
                                          ? store->controlPointAt(static_cast<std::uint32_t>(c->endpoints[j]))
                                          : nullptr;
            if (old)
                (void)e.previous.setUInt32(static_cast<std::uint32_t>(old->id));
            else
                (void)e.previous.setInt32(-1);
            c->flags &= ~constraintEndpointUnset(j);
            c->endpoints[j] = point;
            break;
        }
        }
        e.recorded = true;
        return S_OK;
    }

    // Puts the flags back first, then the edited value. The enabled property needs no case of its
    // own, since the two flag lines restore it in full.
    void restore(IControlPointStore* store, DistanceConstraint& c, Entry& e)
    {
        c.flags = e.previousFlags;
        // The disabled bit of `kind` is derived from the restored flags, so the two copies agree
        // again; the other bits of `kind` stay.
        c.kind = (c.kind & ~kConstraintKindDisabled) | ((c.flags & kConstraintDisabled) ? kConstraintKindDisabled : 0u);
        switch (property_) {
        case kPointPropertyName: {
            StringHolder text = variantToString(e.previous);
            const char16_t* t = stringText(text);
            assignInterface(c.name, t && *t ? text.get() : nullptr);
            break;
        }
        case kConstraintPropertyValueA:
            c.value = e.previous.real();
            break;
        case kConstraintPropertyValueB:
            c.secondValue = e.previous.real();
            break;
        default: {
            const int j = property_ - kConstraintPropertyEndpoint;
            // Void means that apply stored no old end point, so there is nothing to put back.
            if (j < 0 || j > 3 || e.previous.type == PropertyValueType::Void)
                break;
            // Int32 marks an end point that had no point and gives -1; a UInt32 is a point id and
            // is turned back into the index that point has now.
            const std::int32_t index = e.previous.type == PropertyValueType::Int32
                                           ? -1
                                           : store->findControlPointById(
                                                 static_cast<std::int32_t>(e.previous.uint32()));
            c.endpoints[j] = index;
            // The unset bit follows the lookup rather than the saved flags: if the remembered
            // point is no longer in the store, the end point becomes -1 and is marked unset.
            if (index < 0)
                c.flags |= constraintEndpointUnset(j);
            else
                c.flags &= ~constraintEndpointUnset(j);
            break;
        }
        }
    }

    AppServices services_;
    Holder<ISelectionSet> ids_;
    std::int32_t property_ = 0;
    PropertyValue value_;
    std::vector<Entry> entries_;
    bool previousStore_ = false;
};

// ---------------------------------------------------------------------------

class EditCameraPropertiesCommand final : public UndoableCommandObject<EditCameraPropertiesCommand> {
public:
    // Works on the component behind `entry`, not on the control-point store, so `services.stores`
    // is not required here.
    HRESULT init(const AppServices& services, IComponentEntry* entry, ISelectionSet* ids, std::int32_t property,
                 const PropertyValue& value)
    {
        if (!services.events || !services.project || !entry || !ids)
            return E_INVALIDARG;
        services_ = services;
        entry_.retain(entry);
        ids_.retain(ids);
        property_ = property;
        value_ = value;
        return entriesForIds(ids, entries_, [](Entry& e, std::uint32_t id) { e.camera = id; });
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return Redo(); }
    HRESULT Redo() override
    {
        // The component is fetched from the entry for each run; the command itself holds on to the
        // entry alone.
        Holder<IComponent> component;
        VM_RETURN_IF_FAILED(entry_->getComponent(component.put()));
        if (!component)
            return E_FAIL;
        for (Entry& e : entries_)
            e.recorded = false;
        // Set before the first camera is written; the earlier state is kept for Undo.
        previousModified_ = component->setModified(true);
        for (Entry& e : entries_) {
            // The full record is read, its flags changed and the record written back, so the
            // camera's other fields keep their values.
            CameraRecord camera{};
            VM_RETURN_IF_FAILED(component->getCamera(e.camera, &camera));
            // Saved and marked before setCamera, so that Undo covers this camera from the moment
            // its old flags are known.
            e.previousFlags = camera.cameraFlags;
            e.recorded = true;
            // The two properties have opposite senses: enabled = true clears the disabled bit,
            // while fixed = true sets the fixed bit.
            if (property_ == kCameraPropertyEnabled) {
                camera.cameraFlags &= ~kCameraFlagDisabled;
                if (!variantToBool(value_))
                    camera.cameraFlags |= kCameraFlagDisabled;
            } else if (property_ == kCameraPropertyFixed) {
                camera.cameraFlags &= ~kCameraFlagFixed;
                if (variantToBool(value_))
                    camera.cameraFlags |= kCameraFlagFixed;
            } else {
                // Another property writes nothing to the camera, though the event and the project
                // mark still follow the loop.
                continue;
            }
            VM_RETURN_IF_FAILED(component->setCamera(e.camera, camera));
        }
        services_.events->broadcastAppEvent(kAppEventCamerasChanged, ids_.get());
        (void)services_.project->markProjectModified(true);
        return S_OK;
    }
    HRESULT Undo() override
    {
        Holder<IComponent> component;
        VM_RETURN_IF_FAILED(entry_->getComponent(component.put()));
        if (!component)
            return E_FAIL;
        (void)component->setModified(previousModified_);
        for (Entry& e : entries_) {
            if (!e.recorded)
                continue;
            CameraRecord camera{};
            VM_RETURN_IF_FAILED(component->getCamera(e.camera, &camera));
            // Puts back the whole flag word, not just the edited bit; the rest of the record is
            // read afresh and written back unchanged.
            camera.cameraFlags = e.previousFlags;
            VM_RETURN_IF_FAILED(component->setCamera(e.camera, camera));
        }
        services_.events->broadcastAppEvent(kAppEventCamerasChanged, ids_.get());
        (void)services_.project->markProjectModified(true);
        return S_OK;
    }
    HRESULT GetName(IString** out) override { return commandName(u"EditCameraPropertiesCommand", out); }

private:
    friend class ComObject<EditCameraPropertiesCommand, IUndoableCommand>;
    ~EditCameraPropertiesCommand() override = default;

    // The flags are the one part of a camera this command edits, so they are enough for Undo,
    // whichever property was set.
    struct Entry {
        std::uint32_t previousFlags = 0;
        std::uint32_t camera = 0;
        bool recorded = false;
    };

    AppServices services_;
    Holder<IComponentEntry> entry_;
    Holder<ISelectionSet> ids_;
    std::int32_t property_ = 0;
    PropertyValue value_;
    std::vector<Entry> entries_;
    bool previousModified_ = false;
};

} // namespace

// Replaces the contents of `out` with the ids of the set, whichever of the four kinds it is. A
// null set or another kind gives E_INVALIDARG; an empty set of a known kind gives S_OK and no ids.
HRESULT idsOfSet(ISelectionSet* set, std::vector<std::uint32_t>& out)
{
    out.clear();
    if (!set)
        return E_INVALIDARG;
    // Tried in this order, and the first interface the set answers to wins, so ids are not
    // collected twice from a set that offers several.
    if (collect<IControlPointSet>(set, out) || collect<IConstraintSet>(set, out) || collect<ICameraSet>(set, out) ||
        collect<IPointSet>(set, out))
        return S_OK;
    return E_INVALIDARG;
}

HRESULT createEditControlPointCommand(IUndoableCommand** out, const AppServices& services, ISelectionSet* ids,
                                      std::int32_t property, const PropertyValue& value, ICoordinateSystem* system)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IUndoableCommand, EditControlPointCommand>(out, services, ids, property, value, system);
}

HRESULT postEditControlPoint(const AppServices& services, ISelectionSet* ids, std::int32_t property,
                             const PropertyValue& value, ICoordinateSystem* system)
{
    // The holder owns this function's reference and releases it on return. If the command cannot
    // be built, nothing reaches the queue and the factory's error is returned.
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createEditControlPointCommand(command.put(), services, ids, property, value, system));
    return submitToMainQueue(services.queues.get(), command.get());
}

HRESULT createEditConstraintCommand(IUndoableCommand** out, const AppServices& services, ISelectionSet* ids,
                                    std::int32_t property, const PropertyValue& value)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IUndoableCommand, EditConstraintCommand>(out, services, ids, property, value);
}

HRESULT postEditConstraint(const AppServices& services, ISelectionSet* ids, std::int32_t property,
                           const PropertyValue& value)
{
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createEditConstraintCommand(command.put(), services, ids, property, value));
    return submitToMainQueue(services.queues.get(), command.get());
}

HRESULT createEditCameraPropertiesCommand(IUndoableCommand** out, const AppServices& services, IComponentEntry* entry,
                                          ISelectionSet* ids, std::int32_t property, const PropertyValue& value)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IUndoableCommand, EditCameraPropertiesCommand>(out, services, entry, ids, property, value);
}

// The edit happens when the queue runs the command, so success here means that it was submitted,
// not that the cameras have changed.
HRESULT postEditCameraProperties(const AppServices& services, IComponentEntry* entry, ISelectionSet* ids,
                                 std::int32_t property, const PropertyValue& value)
{
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createEditCameraPropertiesCommand(command.put(), services, entry, ids, property, value));
    return submitToMainQueue(services.queues.get(), command.get());
}

} // namespace vm
