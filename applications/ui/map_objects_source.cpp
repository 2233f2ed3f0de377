/*
 * Keeps a map pane's items in step with the ordered id list of one project entity. Item 0 is the
 * base map, and reload() rebuilds the items behind it from the list, placing each object on the
 * map plane and widening the common bounds. Most commands and events edit the entity's list first
 * and then call reload(); reorder() instead swaps items and ids together. One temporary extra
 * object may share a listed item or get one of its own. init() has to run first, as it stores the
 * world pointer and the base item the other methods build on.
 */
#include "applications/ui/map_objects_source.h"

#include "applications/app/context/member_interfaces.h"
#include "applications/ui/command_registry.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>

namespace vm {

namespace {

// Web maps end where y reaches ±0.5; the poles would lie at infinity.

bool isMapCommand(std::uint32_t id)
{
    // Gates the switch in onViewCommand, whose default branch is auto arrange: an id added here
    // without a case of its own there would rearrange the map.
    return id == kMapRemoveAllCommand || id == kMapBringToFrontCommand || id == kMapSendToBackCommand ||
           id == kMapRemoveCommand || id == kMapAutoArrangeCommand;
}

} // namespace

HRESULT placeMapObject(IMapObject* object, Affine2D* placement, double footprint[4])
{
    if (!object || !placement || !footprint)
        return E_POINTER;
    std::uint32_t w = 0;
    std::uint32_t h = 0;
    VM_RETURN_IF_FAILED(object->getRasterSize(&w, &h));
    // An empty raster would make two of the three corners coincide, leaving no parallelogram to
    // map onto.
    if (w == 0 || h == 0)
        return E_FAIL;
    // Three corners fix an affine map: the origin, the end of the top edge and the end of the left
    // edge.
    const double corners[3][2] = {{0.0, 0.0}, {double(w), 0.0}, {0.0, double(h)}};
    MapPlanePoint p[3];
    for (int i = 0; i < 3; ++i) {
        double longitude = 0.0;
        double latitude = 0.0;
        VM_RETURN_IF_FAILED(object->pixelToGeographic(corners[i][0], corners[i][1], &longitude, &latitude));
        // A NaN would fail the comparisons of min and max below and so spoil the footprint and the
        // source's bounds unnoticed.
        if (!std::isfinite(longitude) || !std::isfinite(latitude))
            return E_FAIL;
        p[i] = mapPlaneFromGeographic(longitude, latitude);
    }
    const ItemRectF rect = normalisedItemRect(double(w), double(h));
    const double e = rect.x;
    const double f = rect.y;
    const double g = rect.width;
    const double k = rect.height;
    Affine2D t;
    // Solves for the map that takes (e, f) to p[0], (e + g, f) to p[1] and (e, f + k) to p[2]. For
    // instance with e = -0.5, g = 1, c = 0, p[0].x = 0.10 and p[1].x = 0.12, a is 0.02 and tx is
    // 0.10 + 0.01 = 0.11; then e lands on -0.01 + 0.11 = 0.10 and e + g on 0.12.
    t.a = (p[1].x - p[0].x) / g;
    t.b = (p[1].y - p[0].y) / g;
    t.c = (p[2].x - p[0].x) / k;
    t.d = (p[2].y - p[0].y) / k;
    t.tx = p[0].x - t.a * e - t.c * f;
    t.ty = p[0].y - t.b * e - t.d * f;
    *placement = t;
    footprint[0] = std::min({p[0].x, p[1].x, p[2].x});
    footprint[1] = std::min({p[0].y, p[1].y, p[2].y});
    footprint[2] = std::max({p[0].x, p[1].x, p[2].x});
    footprint[3] = std::max({p[0].y, p[1].y, p[2].y});
    return S_OK;
}

// --- Creation and loading ------------------------------------------------------

HRESULT MapObjectsSource::init(IViewItem2D* baseMap, const GUID& entityId, MapObjectsWorld* world)
{
    if (!baseMap || !world)
        return E_INVALIDARG;
    world_ = world;
    missing_ = false;
    clearBounds();
    lastChange_ = 0;
    items_.clear();
    // The base record has no object and keeps its default placement, so loops over placed objects
    // start at index 1.
    MapObjectItem base;
    base.item.retain(baseMap);
    items_.push_back(std::move(base));
    return loadById(entityId);
}

HRESULT MapObjectsSource::QueryInterface(const IID& iid, void** out)
{
    // Hands out the concrete class pointer, not one of its interfaces, so the caller must receive
    // it as a MapObjectsSource, as takeOverFrom does.
    if (out && iid == kMapObjectsSourceClassId) {
        AddRef();
        *out = this;
        return S_OK;
    }
    return ComObject::QueryInterface(iid, out);
}

HRESULT MapObjectsSource::loadById(const GUID& id)
{
    // The id is kept even if opening fails, so that the project-loaded event can try it again. On
    // such a failure entity_ stays null while items and bounds remain as they were.
    entityId_ = id;
    entity_.reset();
    VM_RETURN_IF_FAILED(world_->openMapEntity(id, entity_.put()));
    if (!entity_)
        return E_FAIL;
    return reload();
}

HRESULT MapObjectsSource::reload()
{
    clearBounds();
    if (!entity_)
        return E_UNEXPECTED;
    const std::vector<GUID> ids = listedIds();
    // Drops everything but the base map. This relies on init having put item 0 in place; on an
    // empty vector it would create a blank record instead.
    items_.resize(1);
    // Room for the base map, the listed objects and one extra item.
    items_.reserve(ids.size() + 2);
    missing_ = false;
    HRESULT last = S_OK;
    for (const GUID& id : ids) {
        Holder<IMapObject> object;
        last = world_->findMapObject(id, object.put());
        if (FAILED(last) || !object) {
            // Only an object that cannot be found sets missing_, which makes a later
            // missing-objects event reload. One that is found but cannot be placed or shown does
            // not.
            missing_ = true;
            last = FAILED(last) ? last : E_FAIL;
            continue;
        }
        // Each pass overwrites the result, so a later success hides an earlier failure; missing_
        // still remembers an unfound object.
        last = appendObject(object.get(), kMapItemListed);
    }
    HRESULT result = FAILED(last) ? last : S_OK;
    if (SUCCEEDED(last)) {
        const HRESULT added = addExtraObject();
        if (FAILED(added))
            result = added;
    }
    lastChange_ = entity_->changeCount();
    return result;
}

// Returns a copy, so callers can remove ids from the entity while they loop over the result.
// Without an entity, or when the entity gives no array, the result is empty.
std::vector<GUID> MapObjectsSource::listedIds()
{
    std::vector<GUID> ids;
    if (!entity_)
        return ids;
    const GUID* first = nullptr;
    std::uint32_t count = 0;
    entity_->items(&first, &count);
    if (first)
        ids.assign(first, first + count);
    return ids;
}

HRESULT MapObjectsSource::appendObject(IMapObject* object, std::uint32_t flags)
{
    // The record is filled locally and stored only once every step has succeeded, so a failure
    // leaves items and bounds untouched.
    MapObjectItem record;
    record.flags = flags;
    VM_RETURN_IF_FAILED(placeMapObject(object, &record.placement, record.footprint));
    VM_RETURN_IF_FAILED(object->makeViewItem(record.item.put()));
    if (!record.item)
        return E_FAIL;
    record.object.retain(object);
    widenBounds(record.footprint);
    items_.push_back(std::move(record));
    return S_OK;
}

// --- Bounds ----------------------------------------------------------------------

void MapObjectsSource::clearBounds()
{
    // An inverted box: the first footprint widened into it becomes the bounds exactly, and
    // getBounds recognises an untouched one because its minimum is not below its maximum.
    bounds_[0] = DBL_MAX;
    bounds_[1] = DBL_MAX;
    bounds_[2] = -DBL_MAX;
    bounds_[3] = -DBL_MAX;
}

void MapObjectsSource::widenBounds(const double footprint[4])
{
    bounds_[0] = std::min(bounds_[0], footprint[0]);
    bounds_[1] = std::min(bounds_[1], footprint[1]);
    bounds_[2] = std::max(bounds_[2], footprint[2]);
    bounds_[3] = std::max(bounds_[3], footprint[3]);
}

// Needed after an item goes or changes its object, since widening alone can never shrink the box.
// Placements are computed anew as well.
HRESULT MapObjectsSource::recomputeBounds()
{
    clearBounds();
    for (std::size_t i = 1; i < items_.size(); ++i) {
        MapObjectItem& record = items_[i];
        if (!record.object)
            return E_NOINTERFACE;
        VM_RETURN_IF_FAILED(placeMapObject(record.object.get(), &record.placement, record.footprint));
        widenBounds(record.footprint);
    }
    return S_OK;
}

HRESULT MapObjectsSource::getBounds(double* x, double* y, double* width, double* height)
{
    if (!x || !y || !width || !height)
        return E_POINTER;
    if (!(bounds_[0] < bounds_[2]))
        return E_FAIL;
    *x = bounds_[0];
    *y = bounds_[1];
    *width = bounds_[2] - bounds_[0];
    *height = bounds_[3] - bounds_[1];
    return S_OK;
}

// --- The extra object ---------------------------------------------------------------

bool MapObjectsSource::itemIdentity(IViewItem2D* item, ViewItemIdentity* out)
{
    // The view state is required by the call but discarded; only the identity is of use here.
    ItemViewState state;
    return item && SUCCEEDED(item->completeViewState(&state, out));
}

HRESULT MapObjectsSource::addExtraObject()
{
    // The 1 returned here and below is a success code meaning that no item was appended; reload()
    // treats it like S_OK.
    if (!extra_)
        return 1;
    GUID id{};
    VM_RETURN_IF_FAILED(extra_->getMapObjectId(&id));
    for (std::size_t i = 1; i < items_.size(); ++i) {
        ViewItemIdentity identity;
        if (itemIdentity(items_[i].item.get(), &identity) && identity.kind == kViewItemObjectIdentity &&
            identity.id == id) {
            // The object is already listed, so its item is marked instead of being shown twice:
            // flags 0x1 become 0x3.
            items_[i].flags |= kMapItemExtra;
            return 1;
        }
    }
    return appendObject(extra_.get(), kMapItemExtra);
}

HRESULT MapObjectsSource::setExtraObject(IUnknown* object, bool* changed)
{
    if (changed)
        *changed = false;
    // An object without the IMapObject interface leaves this null and so acts like a request to
    // clear the extra object.
    Holder<IMapObject> wanted;
    if (object)
        (void)object->QueryInterface(IMapObject::IID_, reinterpret_cast<void**>(wanted.put()));
    if (wanted.get() == extra_.get())
        return 1;
    extra_ = wanted;
    for (std::size_t i = 1; i < items_.size(); ++i) {
        MapObjectItem& record = items_[i];
        // Equality, not a bit test: 0x2 alone means the item exists only for the extra object and
        // may be replaced or erased. A listed item with 0x3 must stay and merely loses the bit
        // further down.
        if (record.flags == kMapItemExtra) {
            if (extra_) {
                Holder<IViewTakeOver> takes;
                const HRESULT asked = record.item.queryTo(takes);
                // The existing item is first asked to show the new object itself, which keeps its
                // index. If it cannot, it is erased and addExtraObject() finds or appends another.
                const HRESULT taken = SUCCEEDED(asked) ? takes->takeOverFrom(extra_.get()) : asked;
                if (SUCCEEDED(taken)) {
                    record.object = extra_;
                    const HRESULT placed = recomputeBounds();
                    if (changed)
                        *changed = true;
                    return FAILED(placed) ? placed : taken;
                }
                items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
            items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
            const HRESULT placed = recomputeBounds();
            if (changed)
                *changed = true;
            return FAILED(placed) ? placed : S_OK;
        }
        // The bit goes before addExtraObject() runs, which then marks whichever item matches the
        // new object.
        if (record.flags & kMapItemExtra) {
            record.flags &= ~kMapItemExtra;
            break;
        }
    }
    const HRESULT added = addExtraObject();
    if (changed)
        *changed = true;
    return added;
}

HRESULT MapObjectsSource::takeOverFrom(IUnknown* previous)
{
    Holder<MapObjectsSource> old;
    if (!previous || FAILED(previous->QueryInterface(kMapObjectsSourceClassId, reinterpret_cast<void**>(old.put()))) ||
        !old)
        return S_FALSE;
    bool changed = false;
    const HRESULT hr = setExtraObject(old->extraObject(), &changed);
    // Turns the success code 1 of setExtraObject into S_OK, so S_FALSE is left to mean that
    // `previous` was no source of this class.
    return FAILED(hr) ? hr : S_OK;
}

// --- Content ------------------------------------------------------------------------

HRESULT MapObjectsSource::setSourceContent(IUnknown* object)
{
    if (!object) {
        // With an empty id the project-loaded event loads nothing.
        entityId_ = GUID{};
        items_.resize(1);
        clearBounds();
        return addExtraObject();
    }
    Holder<IMapSource> map;
    if (SUCCEEDED(object->QueryInterface(IMapSource::IID_, reinterpret_cast<void**>(map.put())))) {
        GUID id{};
        map->getMapSourceId(&id);
        // The same map dropped again costs no reload, unless its entity never opened or some of
        // its objects were not found.
        if (id != entityId_ || !entity_ || missing_)
            return loadById(id);
        return S_OK;
    }
    Holder<IDocumentSet> selection;
    const HRESULT asked = object->QueryInterface(IDocumentSet::IID_, reinterpret_cast<void**>(selection.put()));
    if (FAILED(asked))
        return asked;
    std::vector<GUID> ids;
    DocumentSetIterator it;
    for (selection->begin(it); it.node; it.table->next(it))
        ids.push_back(it.node->key);
    return addObjectsByArea(ids);
}

HRESULT MapObjectsSource::rewriteList(const std::vector<GUID>& ids)
{
    entity_->clear();
    for (const GUID& id : ids)
        VM_RETURN_IF_FAILED(entity_->add(id));
    return S_OK;
}

HRESULT MapObjectsSource::addObjectsByArea(const std::vector<GUID>& ids)
{
    if (!entity_)
        return E_UNEXPECTED;
    struct Sized {
        GUID id;
        std::uint32_t area;
    };
    std::vector<Sized> found;
    for (const GUID& id : ids) {
        Holder<IMapObject> object;
        std::uint32_t w = 0;
        std::uint32_t h = 0;
        if (FAILED(world_->findMapObject(id, object.put())) || !object || FAILED(object->getRasterSize(&w, &h))) {
            (void)entity_->remove(id);
            continue;
        }
        found.push_back({id, w * h});
    }
    // Largest first, because later items lie in front: a 2000 x 2000 raster goes behind a 1000 x
    // 500 one instead of covering it. Equal areas keep their given order.
    std::stable_sort(found.begin(), found.end(), [](const Sized& l, const Sized& r) { return l.area > r.area; });
    for (const Sized& s : found)
        VM_RETURN_IF_FAILED(entity_->add(s.id));
    return reload();
}

HRESULT MapObjectsSource::makeViewObject(IUnknown** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return world_->makeMapObjectsObject(entityId_, out);
}

HRESULT MapObjectsSource::getItem(std::uint32_t index, IViewItem2D** out)
{
    if (index >= items_.size())
        return E_INVALIDARG;
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!items_[index].item)
        return E_FAIL;
    return items_[index].item.copyTo(out);
}

HRESULT MapObjectsSource::getItemPlacement(std::uint32_t index, Affine2D* out)
{
    if (index >= items_.size())
        return E_INVALIDARG;
    if (!out)
        return E_POINTER;
    *out = items_[index].placement;
    return S_OK;
}

HRESULT MapObjectsSource::adjustRibbonContext(std::uint32_t* context)
{
    if (!context)
        return E_POINTER;
    if (*context == kRibbonContext2DDem)
        *context = kRibbonContextMapDem;
    return S_OK;
}

// --- Events ---------------------------------------------------------------------------

HRESULT MapObjectsSource::onSourceAppEvent(IDashboardViewHost* view, std::uint32_t code, void* data)
{
    switch (code) {
    case kAppEventMissingObjectsMayExist:
        // Without missing objects a reload could add nothing, so the event is passed over.
        if (missing_) {
            (void)reload();
            if (view)
                (void)view->rebuildDashboardItems();
        }
        break;
    case kAppEventMapObjectsRemoved:
        lastChange_ = 0;
        if (entity_) {
            // Null data means that all objects are gone, and the whole list is cleared.
            auto* removed = static_cast<ISelectionSet*>(data);
            if (removed) {
                for (const GUID& id : listedIds())
                    if (removed->containsGuid(id))
                        (void)entity_->remove(id);
            } else {
                entity_->clear();
            }
            (void)reload();
        }
        if (view)
            (void)view->rebuildDashboardItems();
        break;
    case kAppEventFrameControlPoints:
        if (const auto* list = static_cast<const ControlPointIndexList*>(data))
            (void)world_->postControlPointFraming(list->indices, list->count,
                                                  view ? view->navigationTarget() : nullptr);
        break;
    case kAppEventProjectLoaded:
        if (entityId_ != GUID{}) {
            (void)loadById(entityId_);
            if (view)
                (void)view->rebuildDashboardItems();
        }
        break;
    default:
        break;
    }
    // The items hear every event; an item the event made go is not asked.
    std::vector<Holder<IViewItem2D>> items;
    // Copied after the switch, so rebuilt items are the ones asked. The copies hold references,
    // which keeps the loop valid if a handler changes items_.
    for (const MapObjectItem& record : items_)
        items.push_back(record.item);
    for (const Holder<IViewItem2D>& item : items)
        if (item)
            (void)item->onItemAppEvent(view, code, data);
    return S_OK;
}

// --- Commands ----------------------------------------------------------------------------

IViewCommandHandler* MapObjectsSource::baseMapCommands()
{
    // The pointer is borrowed from item 0, and callers here do not release it.
    return items_.empty() ? nullptr : borrowInterface<IViewCommandHandler>(items_[0].item.get());
}

std::uint32_t MapObjectsSource::getRibbonContext()
{
    IViewCommandHandler* base = baseMapCommands();
    return base ? base->getRibbonContext() : 0;
}

HRESULT MapObjectsSource::activate()
{
    IViewCommandHandler* base = baseMapCommands();
    return base ? base->activate() : S_FALSE;
}

std::vector<bool> MapObjectsSource::selectedItems()
{
    // Indexed like items_; entry 0, the base map, stays false.
    std::vector<bool> selected(items_.size(), false);
    Holder<ISelectionSet> selection;
    if (FAILED(world_->getCurrentSelection(selection.put())) || !selection)
        return selected;
    for (std::size_t i = 1; i < items_.size(); ++i) {
        ViewItemIdentity identity;
        selected[i] = itemIdentity(items_[i].item.get(), &identity) && identity.kind == kViewItemObjectIdentity &&
                      selection->containsGuid(identity.id);
    }
    return selected;
}

HRESULT MapObjectsSource::reorder(bool toBack)
{
    if (!entity_)
        return E_UNEXPECTED;
    const std::uint32_t counterBefore = entity_->changeCount();
    // Who was selected where, in the order before the command.
    const std::vector<bool> selected = selectedItems();
    const std::size_t last = items_.size() - 1;
    std::vector<GUID> list = listedIds();
    bool moved = false;
    // Ids are swapped by value, not by index, because unfound ids have a place in the list but no
    // item. An item shown only as the extra object has no id in the list, so just the items change
    // places.
    auto swapItems = [&](std::size_t i, std::size_t j) {
        ViewItemIdentity a;
        ViewItemIdentity b;
        if (itemIdentity(items_[i].item.get(), &a) && itemIdentity(items_[j].item.get(), &b)) {
            auto ia = std::find(list.begin(), list.end(), a.id);
            auto ib = std::find(list.begin(), list.end(), b.id);
            if (ia != list.end() && ib != list.end())
                std::iter_swap(ia, ib);
        }
        std::swap(items_[i], items_[j]);
        moved = true;
    };
    if (toBack) {
        // Starts at 2 so that nothing swaps with the base map. A selected item moves one place per
        // command: A, B, C with C selected becomes A, C, B.
        for (std::size_t i = 2; i <= last; ++i)
            if (selected[i] && !selected[i - 1])
                swapItems(i, i - 1);
    } else {
        // The index runs from last - 1 down to 1, so i + 1 stays in range; with only the base map,
        // last is 0 and the loop does not run. A, B, C with A selected becomes B, A, C.
        for (std::size_t i = last; i-- > 1;)
            if (selected[i] && !selected[i + 1])
                swapItems(i, i + 1);
    }
    if (!moved)
        return S_FALSE;
    VM_RETURN_IF_FAILED(rewriteList(list));
    entity_->noteChange();
    // The new count is taken over only if the source was up to date before the command; otherwise
    // the older value stays and the earlier outside change is not marked as seen.
    if (counterBefore == lastChange_)
        lastChange_ = entity_->changeCount();
    return S_OK;
}

HRESULT MapObjectsSource::removeSelected()
{
    if (!entity_)
        return E_UNEXPECTED;
    Holder<ISelectionSet> selection;
    if (FAILED(world_->getCurrentSelection(selection.put())) || !selection)
        return S_FALSE;
    bool removed = false;
    // Only S_OK counts as a removal, so a selection that touches no listed object ends in S_FALSE
    // without a reload.
    for (const GUID& id : listedIds())
        if (selection->containsGuid(id) && entity_->remove(id) == S_OK)
            removed = true;
    return removed ? reload() : S_FALSE;
}

HRESULT MapObjectsSource::removeAll()
{
    if (!entity_)
        return E_UNEXPECTED;
    // The reload of the empty list leaves the base map and, if one is set, the extra object.
    entity_->clear();
    return reload();
}

HRESULT MapObjectsSource::autoArrange()
{
    if (!entity_)
        return E_UNEXPECTED;
    // The ids must be copied before the clear. Those whose object cannot be found are not added
    // back, so arranging also drops them from the list.
    const std::vector<GUID> ids = listedIds();
    entity_->clear();
    return addObjectsByArea(ids);
}

bool MapObjectsSource::onViewCommand(std::uint32_t id, bool* rebuild, bool* redraw)
{
    if (isMapCommand(id)) {
        switch (id) {
        case kMapRemoveAllCommand:
            (void)removeAll();
            break;
        case kMapBringToFrontCommand:
            (void)reorder(false);
            break;
        case kMapSendToBackCommand:
            (void)reorder(true);
            break;
        case kMapRemoveCommand:
            (void)removeSelected();
            break;
        default:
            (void)autoArrange();
            break;
        }
        // Set whatever the command returned, since its result is discarded above.
        if (rebuild)
            *rebuild = true;
        if (redraw)
            *redraw = true;
        return true;
    }
    if (IViewCommandHandler* base = baseMapCommands())
        return base->onViewCommand(id, rebuild, redraw);
    if (rebuild)
        *rebuild = false;
    if (redraw)
        *redraw = false;
    return false;
}

bool MapObjectsSource::onUpdateViewCommand(std::uint32_t id, void* state)
{
    if (isMapCommand(id)) {
        // The state is the same whatever the list or the selection holds; a command with nothing
        // to do simply changes nothing.
        if (state)
            *static_cast<CommandState*>(state) = CommandState{true, -1};
        return true;
    }
    IViewCommandHandler* base = baseMapCommands();
    return base && base->onUpdateViewCommand(id, state);
}

HRESULT createMapObjectsSource(MapObjectsSource** out, IViewItem2D* baseMap, const GUID& entityId,
                               MapObjectsWorld* world, HRESULT* loaded)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!baseMap || !world)
        return E_INVALIDARG;
    Holder<MapObjectsSource> source(new (std::nothrow) MapObjectsSource);
    if (!source)
        return E_OUTOFMEMORY;
    // The arguments were checked above, so a failure here comes from loading the entity. The
    // source already holds its base map by then and is handed out regardless, its reference
    // passing to the caller.
    const HRESULT hr = source->init(baseMap, entityId, world);
    if (loaded)
        *loaded = hr;
    *out = source.detach();
    return S_OK;
}

} // namespace vm
