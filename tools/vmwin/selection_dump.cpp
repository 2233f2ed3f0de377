/*
 * Turns the held selection into JSON by asking the held object for one kind of set after another.
 * A kind it does not have yields an empty list instead of a failure, so the result has the same
 * five keys whatever is selected. Lists are sorted after the walk, which keeps the output
 * independent of the sets' own order.
 */
#include "tools/vmwin/selection_dump.h"

#include "applications/core/selection/id_set.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/text/guid_text.h"

#include <QJsonArray>

#include <algorithm>
#include <array>
#include <vector>

namespace vm::vmwin {

namespace {

// A failed query leaves the holder empty, so callers need only test it.
template <class Set>
Holder<Set> heldKind(IUnknown* held)
{
    Holder<Set> set;
    if (!held || FAILED(queryHeldObject(held, Set::IID_, reinterpret_cast<void**>(set.put()))))
        set.reset();
    return set;
}

template <class Set>
QJsonArray sortedIds(IUnknown* held)
{
    std::vector<std::uint32_t> ids;
    if (Holder<Set> set = heldKind<Set>(held)) {
        IdSetIterator it;
        for (set->begin(it); it.node; it.table->next(it))
            ids.push_back(it.node->key);
    }
    std::sort(ids.begin(), ids.end());
    QJsonArray out;
    // Widened to 64 bits, so an id of 0x80000000 or more stays positive in the JSON.
    for (std::uint32_t id : ids)
        out.append(static_cast<qint64>(id));
    return out;
}

QJsonObject pointsOf(IUnknown* held)
{
    // Stays JSON null unless a scope is found and formatted; the ids are listed either way.
    QJsonValue owner;
    if (Holder<IPointSet> points = heldKind<IPointSet>(held); points && points->scope() != GUID_NULL) {
        char text[kGuidTextBytes];
        if (SUCCEEDED(formatGuid(points->scope(), text, sizeof text)))
            owner = QString::fromLatin1(text);
    }
    return QJsonObject{{"owner", owner}, {"ids", sortedIds<IPointSet>(held)}};
}

QJsonArray measurementsOf(IUnknown* held)
{
    // Arrays compare element by element, so the column order is the sort order: {2, 7, 1} comes
    // before {2, 9, 0}.
    std::vector<std::array<std::uint32_t, 3>> rows;
    if (Holder<IMeasurementSet> set = heldKind<IMeasurementSet>(held)) {
        MeasurementSetIterator it;
        for (set->begin(it); it.node; it.table->next(it))
            rows.push_back({it.node->value.first, it.node->value.second, it.node->key});
    }
    std::sort(rows.begin(), rows.end());
    QJsonArray out;
    for (const auto& row : rows)
        out.append(QJsonArray{static_cast<qint64>(row[0]), static_cast<qint64>(row[1]), static_cast<qint64>(row[2])});
    return out;
}

} // namespace

QJsonObject dumpSelection(ISelectionHolder* holder)
{
    // A null holder or a failed Get ends as an empty selection, not as an error.
    Holder<IUnknown> held;
    if (!holder || FAILED(holder->Get(held.put())))
        held.reset();
    return QJsonObject{{"cameras", sortedIds<ICameraSet>(held.get())},
                       {"points", pointsOf(held.get())},
                       {"controlPoints", sortedIds<IControlPointSet>(held.get())},
                       {"measurements", measurementsOf(held.get())},
                       {"constraints", sortedIds<IConstraintSet>(held.get())}};
}

} // namespace vm::vmwin
