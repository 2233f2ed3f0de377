#include "applications/document/controlpoints/control_point_ids.h"

#include <new>

namespace vm {

HRESULT getControlPointIds(IControlPointStore* store, IControlPointSet* set, std::vector<std::int32_t>& out)
{
    out.clear();
    if (!store)
        return E_FAIL;
    try {
        if (set && set->count() > 0) {
            out.reserve(set->count());
            IdSetIterator it;
            for (set->begin(it); it.node; it.table->next(it))
                out.push_back(static_cast<std::int32_t>(it.node->key));
            return S_OK;
        }
        store->lock();
        try {
            const std::uint32_t n = store->getControlPointCount();
            out.reserve(n);
            for (std::uint32_t i = 0; i < n; ++i)
                if (const ControlPoint* point = store->controlPointAt(i))
                    out.push_back(point->id);
        } catch (const std::bad_alloc&) {
            store->unlock();
            throw;
        }
        store->unlock();
    } catch (const std::bad_alloc&) {
        out.clear();
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

} // namespace vm
