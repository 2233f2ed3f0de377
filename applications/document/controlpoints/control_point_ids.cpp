/*
 * Collects control-point ids and answers whether selections of points, measurements and
 * constraints meet in the same control point. The sets are walked with their iterators and carry
 * ids, while the store addresses points and constraints by index, so most of the work is
 * translating between the two. Where indices are used, the store stays locked from the lookup to
 * the last use, because an insertion or removal in between would shift them. Running out of memory
 * is turned into a result here and does not leave these functions as an exception.
 */
#include "applications/document/controlpoints/control_point_ids.h"

#include "applications/core/base/out_of_memory.h"

#include <new>
#include <unordered_set>

namespace vm {

HRESULT getControlPointIds(IControlPointStore* store, IControlPointSet* set, std::vector<std::int32_t>& out)
{
    out.clear();
    if (!store)
        return E_FAIL;
    return answerOutOfMemory(
        [&] {
            // An empty set counts as no selection and falls through to the whole store.
            if (set && set->count() > 0) {
                out.reserve(set->count());
                IdSetIterator it;
                for (set->begin(it); it.node; it.table->next(it))
                    out.push_back(static_cast<std::int32_t>(it.node->key));
                return S_OK;
            }
            // Locked by hand, so the exception path below has to unlock too. The lock keeps the
            // count and the indices valid for the whole loop.
            store->lock();
            try {
                const std::uint32_t n = store->getControlPointCount();
                out.reserve(n);
                // An index without a point is skipped, so the result can be shorter than the
                // reserved count.
                for (std::uint32_t i = 0; i < n; ++i)
                    if (const ControlPoint* point = store->controlPointAt(i))
                        out.push_back(point->id);
            } catch (const std::bad_alloc&) { // the lock goes back; the enclosing answer reports the failure
                store->unlock();
                throw;
            }
            store->unlock();
            return S_OK;
        },
        [&] { out.clear(); });
}

namespace {

// The point ids of the measurements; false when they cannot be gathered.
bool pointIdsOf(IMeasurementSet* measurements, std::unordered_set<std::uint32_t>& out)
{
    // The value false replaces the exception when the set cannot grow; the caller then answers
    // false as well.
    return answerOnOutOfMemory(false, [&] {
        MeasurementSetIterator it;
        for (measurements->begin(it); it.node; it.table->next(it))
            out.insert(it.node->value.second);
        return true;
    });
}

} // namespace

// Marks the store index of each point measured in the first set, then looks for a marked index in
// the second. If the first set measures points at indices 2 and 4 and the second one at 4, the
// answer is true.
bool measurementSetsShareControlPoint(IControlPointStore* store, IMeasurementSet* a, IMeasurementSet* b)
{
    if (!store || !a || !b)
        return false;
    std::vector<bool> marked;
    try {
        // One lock spans both passes: an index marked in the first must still mean the same point
        // in the second.
        store->lock();
        marked.assign(store->getControlPointCount(), false);
        MeasurementSetIterator it;
        for (a->begin(it); it.node; it.table->next(it)) {
            const std::int32_t index = store->findControlPointById(static_cast<std::int32_t>(it.node->value.second));
            // An unknown id comes back as a negative index and is passed over; the upper bound
            // protects the bit vector.
            if (index >= 0 && static_cast<std::size_t>(index) < marked.size())
                marked[static_cast<std::size_t>(index)] = true;
        }
        bool shared = false;
        for (b->begin(it); it.node && !shared; it.table->next(it)) {
            const std::int32_t index = store->findControlPointById(static_cast<std::int32_t>(it.node->value.second));
            shared = index >= 0 && static_cast<std::size_t>(index) < marked.size() &&
                     marked[static_cast<std::size_t>(index)];
        }
        store->unlock();
        return shared;
    } catch (const std::bad_alloc&) { // a flag answer that must also give the store's lock back
        store->unlock();
        return false;
    }
}

bool controlPointSetTouchesMeasurements(IControlPointStore* store, IControlPointSet* points,
                                        IMeasurementSet* measurements)
{
    // The store is required but not consulted, since both sets already speak in point ids.
    if (!store || !points || !measurements)
        return false;
    MeasurementSetIterator it;
    for (measurements->begin(it); it.node; it.table->next(it))
        if (points->containsId(it.node->value.second))
            return true;
    return false;
}

bool constraintsTouchMeasurements(IControlPointStore* store, IConstraintSet* constraints, IMeasurementSet* measurements)
{
    if (!store || !constraints || !measurements)
        return false;
    // Gathered before the lock is taken, so a failed allocation here leaves nothing to unlock.
    std::unordered_set<std::uint32_t> measured;
    if (!pointIdsOf(measurements, measured))
        return false;
    store->lock();
    bool touches = false;
    IdSetIterator it;
    for (constraints->begin(it); it.node && !touches; it.table->next(it)) {
        const std::int32_t at = store->findDistanceConstraintById(static_cast<std::int32_t>(it.node->key));
        const DistanceConstraint* constraint = at >= 0 ? store->getDistanceConstraint(static_cast<std::uint32_t>(at))
                                                       : nullptr;
        if (!constraint)
            continue;
        const int n = constraintEndpointCount(constraint->kind);
        for (int j = 0; j < n && !touches; ++j) {
            // End points are store indices, whereas measurements name point ids, so each one goes
            // through its point. A negative end point is unassigned.
            const std::int32_t end = constraint->endpoints[j];
            const ControlPoint* point = end >= 0 ? store->controlPointAt(static_cast<std::uint32_t>(end)) : nullptr;
            touches = point && measured.count(static_cast<std::uint32_t>(point->id)) != 0;
        }
    }
    store->unlock();
    return touches;
}

} // namespace vm
