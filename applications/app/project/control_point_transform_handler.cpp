/*
 * Supplies the bounding box of a set of control points, expressed in whatever frame the caller
 * asks for. A request enters through `getBounds`, which hands the handler itself to the cache;
 * `prepareBounds` drops cached boxes when the current component's placement has changed, and
 * `computeBounds` builds a box from the store. Placement changes are noticed by comparing a digest
 * of the component's identity and transform values with the one kept from before. The store is
 * asked for anew at each computation, so the handler never keeps a pointer to it.
 */
#include "applications/app/project/control_point_transform_handler.h"

#include "applications/app/project/tie_point_transform_handler.h"
#include "applications/core/math/matrix.h"
#include "applications/document/component/component.h"

#include <cstdint>
#include <cstring>

namespace vm {

namespace {

// The georeferencing bits of a component's flags.
constexpr std::uint32_t kGeoreferencedFlags = 0xC0000;

// Two FNV-1a sums with different starting values make the 16 bytes.
class IdentityDigest {
public:
    // Each byte is xored in before the multiplication, so the result depends on the order of the
    // calls as well as on their data.
    void add(const void* data, std::size_t size)
    {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        for (std::size_t i = 0; i < size; ++i) {
            low_ = (low_ ^ bytes[i]) * kPrime;
            high_ = (high_ ^ bytes[i]) * kPrime;
        }
    }
    GUID value() const
    {
        GUID out;
        // The first sum fills bytes 0 to 7 and the second bytes 8 to 15. The result is only meant
        // for comparing, not as a registered identifier.
        std::memcpy(&out, &low_, sizeof low_);
        std::memcpy(reinterpret_cast<std::uint8_t*>(&out) + sizeof low_, &high_, sizeof high_);
        return out;
    }

private:
    static constexpr std::uint64_t kPrime = 0x100000001B3ull;
    std::uint64_t low_ = 0xCBF29CE484222325ull;
    std::uint64_t high_ = 0x84222325CBF29CE4ull;
};

// The current component, null (and S_OK) when there is none.
Holder<IComponent> currentComponent(IComponentList* components)
{
    // A failed lookup ends in null just like an absent component, so callers see a single "none"
    // case.
    Holder<IComponentEntry> entry;
    if (FAILED(components->getCurrentComponent(entry.put())) || !entry)
        return {};
    Holder<IComponent> component;
    if (FAILED(entry->getComponent(component.put())))
        return {};
    return component;
}

// The set and the scene are held by reference, while the manager and the component list are
// borrowed.
class ControlPointBoxHandler final : public ComObject<ControlPointBoxHandler, ITransformHandler> {
public:
    HRESULT init(IPivotManager* manager, IComponentList* components, IRenderScene* scene,
                 const ControlPointStoreLookup& store, IControlPointSet* points)
    {
        // The manager isn't checked, so a handler can be created without one.
        if (!points || !components || !scene || !store)
            return E_INVALIDARG;
        points_.retain(points);
        manager_ = manager;
        components_ = components;
        scene_.retain(scene);
        store_ = store;
        // Recorded at creation so that the first request doesn't count as a change of component.
        identity_ = componentTransformIdentity(currentComponent(components_).get());
        return S_OK;
    }

    HRESULT getBounds(std::uint32_t frameType, const float frame[16], IUnknown* reference, BoundsInFrame* out) override
    {
        // `prepareBounds` and `computeBounds` below are the two steps this handler contributes to
        // the cached lookup.
        return cache_.getBounds(*this, frameType, frame, reference, out);
    }

    HRESULT beginUse() override
    {
        ++uses_;
        return S_OK;
    }

    // The counterpart of `beginUse`: the shared helper gets the count by reference together with
    // the manager and the set this handler is known by.
    HRESULT endUse() override { return endHandlerUse(this, uses_, manager_, points_.get()); }

    HRESULT getItemTransform(float out[16]) override
    {
        if (!out)
            return E_POINTER;
        // The selection as a whole has no orientation or place of its own, so its item transform
        // is the identity.
        std::memcpy(out, Matrix4f::identity().m, sizeof(float) * 16);
        return S_OK;
    }

    HRESULT detachNode() override
    {
        // After this the handler has no points: `computeBounds` answers E_FAIL, and the borrowed
        // manager pointer is no longer used.
        points_.reset();
        manager_ = nullptr;
        return S_OK;
    }

    HRESULT prepareBounds(std::uint32_t, const float*, IUnknown*) override
    {
        // The digest is recomputed at each call because a component can be georeferenced anew
        // without being replaced; comparing component pointers would miss that.
        const GUID current = componentTransformIdentity(currentComponent(components_).get());
        if (current != identity_) {
            // The new identity is stored along with the invalidation, so an unchanged component
            // keeps its cached boxes from the next request on.
            identity_ = current;
            cache_.invalidate();
        }
        return S_OK;
    }

    HRESULT computeBounds(const float frame[16], float min[4], float max[4]) override
    {
        if (!points_)
            return E_FAIL;
        // Combines the scene node's placement with the requested frame, so that each point needs
        // only one transformation.
        Matrix4f toFrame;
        VM_RETURN_IF_FAILED(frameThroughSceneNode(scene_.get(), kTiePointScenePath, frame, toFrame));
        Holder<IControlPointStore> store;
        VM_RETURN_IF_FAILED(store_(store.put()));
        if (!store)
            return E_FAIL;
        // An inverted box, with min above max, is the neutral start: the first point replaces both
        // corners. If no point qualifies, it is returned as it is with S_OK, so callers have to
        // recognise the empty box.
        for (int k = 0; k < 4; ++k) {
            min[k] = kEmptyBoundsMin;
            max[k] = kEmptyBoundsMax;
        }
        // Taken once for the whole loop and released on leaving the scope, since the points are
        // read in place from the store.
        ControlPointStoreLock lock(store.get());
        IdSetIterator it;
        // The set's keys are control point ids, not store indexes; ids that yield no position are
        // skipped without failing the box.
        for (points_->begin(it); it.node; it.table->next(it)) {
            float p[3];
            if (placedPosition(store.get(), static_cast<std::int32_t>(it.node->key), p))
                uniteTransformedPoint(p, toFrame, min, max);
        }
        return S_OK;
    }

private:
    friend class ComObject<ControlPointBoxHandler, ITransformHandler>;
    ~ControlPointBoxHandler() override = default;

    // The point's triangulated position, when it is found, triangulated,
    // its defined list is enabled and has a position.
    static bool placedPosition(IControlPointStore* store, std::int32_t id, float out[3])
    {
        // The id is translated at each computation, as an index is only meaningful for the store's
        // present contents. A negative result means the id is unknown.
        const std::int32_t index = store->findControlPointById(id);
        if (index < 0)
            return false;
        // The flag alone isn't enough: the measurement list must exist and be enabled too.
        const ControlPoint* point = store->controlPointAt(static_cast<std::uint32_t>(index));
        if (!point || !point->triangulated || !point->measurements ||
            !(point->measurements->flags & kMeasurementListEnabled))
            return false;
        // w = 0 stands for a list without a position.
        const double* h = point->measurements->position;
        if (h[3] == 0.0)
            return false;
        // The division is done in double and only the quotient is narrowed to float.
        for (int k = 0; k < 3; ++k)
            out[k] = static_cast<float>(h[k] / h[3]);
        return true;
    }

    BoundsCache cache_;
    std::int32_t uses_ = 0;
    // The manager owns the table that holds this handler.
    IPivotManager* manager_ = nullptr;
    IComponentList* components_ = nullptr;
    Holder<IRenderScene> scene_;
    // A callable rather than a store, so the box follows whichever store the project hands out at
    // that time.
    ControlPointStoreLookup store_;
    // The placement the cached boxes were computed for; all zero means there was no component.
    GUID identity_{};
    Holder<IControlPointSet> points_;
};

} // namespace

GUID componentTransformIdentity(IComponent* component)
{
    // The zero value lets "no component" be compared like any other identity.
    if (!component)
        return GUID{};
    IdentityDigest digest;
    GUID id{};
    if (SUCCEEDED(component->getId(&id)))
        digest.add(&id, sizeof id);
    // The transform has no padding: its bytes are its value.
    if (const SimilarityTransform* similarity = component->getSimilarity())
        digest.add(similarity, sizeof *similarity);
    // Optional parts add bytes only when present. Nine doubles are the 3 x 3 rotation, three the
    // origin.
    if (const double* rotation = component->getGeoRotation())
        digest.add(rotation, sizeof(double) * 9);
    if (const double* origin = component->getOrigin())
        digest.add(origin, sizeof(double) * 3);
    const float scale = component->getSceneScale();
    digest.add(&scale, sizeof scale);
    // Masked so that changes of unrelated component flags don't discard the cached boxes.
    const std::uint32_t flags = component->getFlags() & kGeoreferencedFlags;
    digest.add(&flags, sizeof flags);
    return digest.value();
}

HRESULT createControlPointTransformHandler(ITransformHandler** out, IPivotManager* manager, IComponentList* components,
                                           IRenderScene* scene, const ControlPointStoreLookup& store,
                                           IControlPointSet* points)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ITransformHandler, ControlPointBoxHandler>(out, manager, components, scene, store, points);
}

} // namespace vm
