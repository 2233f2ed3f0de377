/*
 * Computes the box around a selection of tie points or camera centres in a frame the caller gives,
 * and supplies the factory that picks a handler for a selection set. A box request enters at
 * getBounds and goes to the shared cache, with the handler itself passed along to do the
 * computing. Selected ids are looked up in the current component, and the points found are carried
 * through a scene node's world transform and the frame into min and max. Handlers are counted in
 * and out of use, and the last use ended makes the manager forget them. Registration adds the
 * factory to the manager first and then replays the current selection through it.
 */
#include "applications/app/project/tie_point_transform_handler.h"

#include "applications/app/context/scene_paths.h"
#include "applications/app/project/component_point_content.h"
#include "applications/core/math/matrix.h"
#include "applications/document/component/component.h"

#include <cstring>
#include <utility>

namespace vm {

namespace {

// Points with this flag are not drawn in the sparse cloud, so they have
// no place in the box either.
constexpr std::uint32_t kUndrawnPointFlag = 0x2;

// The current component's id; S_FALSE (and `out` untouched) when there is
// no current entry or it holds no component.
HRESULT currentComponentId(IComponentList* components, GUID* out)
{
    // Absence is reported as S_FALSE, which FAILED does not catch. init relies on that to accept a
    // missing component and keep a zero id, while prepareBounds must compare with S_OK before it
    // uses the id.
    Holder<IComponentEntry> entry;
    VM_RETURN_IF_FAILED(components->getCurrentComponent(entry.put()));
    if (!entry)
        return S_FALSE;
    Holder<IComponent> component;
    if (FAILED(entry->getComponent(component.put())) || !component)
        return S_FALSE;
    return component->getId(out);
}

// A handler holds a set of tie points by index, or one of cameras by input
// key.
class SelectionBoxHandler final : public ComObject<SelectionBoxHandler, ITransformHandler> {
public:
    HRESULT init(IPivotManager* manager, IComponentList* components, IRenderScene* scene, IPointSet* points,
                 ICameraSet* cameras)
    {
        // One set is enough, and the manager may be null: endHandlerUse then has no one to tell.
        if ((!points && !cameras) || !components || !scene)
            return E_INVALIDARG;
        // `set_` is the kind-neutral view used for the scope check and for forgetting. The typed
        // holders serve the iteration, and a null `points_` is what marks a camera handler.
        if (points)
            set_.retain(points);
        else
            set_.retain(cameras);
        points_.retain(points);
        cameras_.retain(cameras);
        manager_ = manager;
        components_ = components;
        scene_.retain(scene);
        // Remembering the id here lets the first prepareBounds see whether the current component
        // has changed since creation.
        const HRESULT read = currentComponentId(components_, &componentId_);
        return FAILED(read) ? read : S_OK;
    }

    HRESULT getBounds(std::uint32_t frameType, const float frame[16], IUnknown* reference, BoundsInFrame* out) override
    {
        return cache_.getBounds(*this, frameType, frame, reference, out);
    }

    HRESULT beginUse() override
    {
        ++uses_;
        return S_OK;
    }

    // `set_` is the key under which the manager forgets this handler, so after detachNode the null
    // passed here makes ending a use a plain countdown.
    HRESULT endUse() override { return endHandlerUse(this, uses_, manager_, set_.get()); }

    HRESULT getItemTransform(float out[16]) override
    {
        if (!out)
            return E_POINTER;
        // The selection has no transform of its own to report; its place comes from the points
        // alone.
        const Matrix4f identity = Matrix4f::identity();
        std::memcpy(out, identity.m, sizeof identity.m);
        return S_OK;
    }

    // Lets go of the sets and the manager while others may still hold the handler. From then on
    // computeBounds answers E_FAIL and endUse no longer calls the manager.
    HRESULT detachNode() override
    {
        set_.reset();
        points_.reset();
        cameras_.reset();
        manager_ = nullptr;
        return S_OK;
    }

    // Drops the cached boxes when the current component differs from the one last seen. Without a
    // readable current component both the id and the cache stay as they are and the answer is
    // still S_OK, so returning to the same component later finds its boxes kept.
    HRESULT prepareBounds(std::uint32_t, const float*, IUnknown*) override
    {
        GUID current{};
        if (currentComponentId(components_, &current) != S_OK)
            return S_OK;
        if (current != componentId_) {
            componentId_ = current;
            cache_.invalidate();
        }
        return S_OK;
    }

    HRESULT computeBounds(const float frame[16], float min[4], float max[4]) override
    {
        // This must come before the test of `points_` below: a detached handler has no points
        // either and would pass for a camera handler.
        if (!set_)
            return E_FAIL;
        Holder<IComponentEntry> entry;
        VM_RETURN_IF_FAILED(components_->getCurrentComponent(entry.put()));
        if (!entry)
            return E_FAIL;
        Holder<IComponent> component;
        VM_RETURN_IF_FAILED(entry->getComponent(component.put()));
        GUID id{};
        VM_RETURN_IF_FAILED(component->getId(&id));
        // Indices and keys mean something only within the component the set was made for. Without
        // this test, index 5 of one component would pick the unrelated point 5 of another.
        if (id != set_->scope())
            return E_FAIL;
        // The two kinds hang under different scene nodes, so the choice decides both the path and
        // the loop below.
        const bool cameras = !points_;
        Matrix4f toFrame;
        VM_RETURN_IF_FAILED(
            frameThroughSceneNode(scene_.get(), cameras ? kSceneCamerasPath : kTiePointScenePath, frame, toFrame));

        // Starts from the empty box, which is also the answer when no selected item is left to
        // unite.
        for (int k = 0; k < 4; ++k) {
            min[k] = kEmptyBoundsMin;
            max[k] = kEmptyBoundsMax;
        }
        return cameras ? uniteCameras(component.get(), toFrame, min, max)
                       : uniteTiePoints(component.get(), toFrame, min, max);
    }

private:
    // The destructor is private, so ComObject needs this friendship to destroy the object when its
    // last reference goes.
    friend class ComObject<SelectionBoxHandler, ITransformHandler>;
    ~SelectionBoxHandler() override = default;

    HRESULT uniteTiePoints(IComponent* component, const Matrix4f& m, float min[4], float max[4])
    {
        TrackPoint* records = nullptr;
        std::int32_t count = 0;
        VM_RETURN_IF_FAILED(component->getPoints(&records, &count));
        // A null array or a negative count becomes zero, so the loop skips each index. Cast
        // directly, a count of -1 would become 4294967295 and let nearly any index through.
        const std::uint32_t pointCount = records && count > 0 ? static_cast<std::uint32_t>(count) : 0;
        IdSetIterator it;
        for (points_->begin(it); it.node; it.table->next(it)) {
            const std::uint32_t index = it.node->key;
            // The range test must stand first, as it guards the read of the record's flags.
            if (index >= pointCount || (records[index].pointFlags & kUndrawnPointFlag))
                continue;
            // Positions are homogeneous, so the first three values are divided by the fourth: (2,
            // 4, 6, 2) gives the point (1, 2, 3). The division is done in double and only the
            // result is narrowed to float.
            const double* h = records[index].position;
            const float p[3] = {static_cast<float>(h[0] / h[3]), static_cast<float>(h[1] / h[3]),
                                static_cast<float>(h[2] / h[3])};
            uniteTransformedPoint(p, m, min, max);
        }
        return S_OK;
    }

    // Keys no camera of the component holds are left out.
    HRESULT uniteCameras(IComponent* component, const Matrix4f& m, float min[4], float max[4])
    {
        // Gathers the component's cameras once, ahead of the loop, so that each selected key is a
        // lookup.
        ComponentCameras cameras;
        VM_RETURN_IF_FAILED(cameras.init(component));
        IdSetIterator it;
        for (cameras_->begin(it); it.node; it.table->next(it)) {
            float centre[3];
            if (cameras.centre(it.node->key, centre))
                uniteTransformedPoint(centre, m, min, max);
        }
        return S_OK;
    }

    BoundsCache cache_;
    // Uses begun and not yet ended; endHandlerUse changes it by reference.
    std::int32_t uses_ = 0;
    // The manager owns the table that holds this handler.
    IPivotManager* manager_ = nullptr;
    // Borrowed without a reference, so the component list has to outlive the handler.
    IComponentList* components_ = nullptr;
    Holder<IRenderScene> scene_;
    // The component the cached boxes belong to, zero until one has been seen.
    GUID componentId_{};
    // The one set held, as either of its kinds.
    Holder<ISelectionSet> set_;
    Holder<IPointSet> points_;
    Holder<ICameraSet> cameras_;
};

// Answers the manager's request for a handler by the interfaces an item offers. It holds what the
// handlers need, the component list as a borrowed pointer and the scene with a reference, and
// passes these on at each creation.
class SelectionTransformHandlerFactory final
    : public ComObject<SelectionTransformHandlerFactory, ITransformHandlerFactory> {
public:
    HRESULT init(IComponentList* components, IRenderScene* scene, ControlPointStoreLookup store)
    {
        if (!components || !scene)
            return E_INVALIDARG;
        components_ = components;
        scene_.retain(scene);
        store_ = std::move(store);
        return S_OK;
    }

    // E_NOTIMPL means that this factory has no handler for the item. It is returned before `out`
    // is touched; a null `out` is caught by the creating functions.
    HRESULT createHandler(IUnknown* item, IPivotManager* manager, ITransformHandler** out) override
    {
        Holder<ISelectionSet> generic;
        // Sorts out items that are no selection set at all before the particular kinds are tried.
        if (!item || FAILED(item->QueryInterface(ISelectionSet::IID_, reinterpret_cast<void**>(generic.put()))) ||
            !generic)
            return E_NOTIMPL;
        Holder<IControlPointSet> controlPoints;
        // Control points are tried first, and the answer is final: a control-point set refused for
        // want of a store or a component is not tried as another kind.
        if (SUCCEEDED(item->QueryInterface(IControlPointSet::IID_, reinterpret_cast<void**>(controlPoints.put()))) &&
            controlPoints)
            return createControlPointHandler(controlPoints.get(), manager, out);
        Holder<IPointSet> points;
        if (SUCCEEDED(item->QueryInterface(IPointSet::IID_, reinterpret_cast<void**>(points.put()))) && points)
            return createTiePointTransformHandler(out, manager, components_, scene_.get(), points.get());
        Holder<ICameraSet> cameras;
        if (SUCCEEDED(item->QueryInterface(ICameraSet::IID_, reinterpret_cast<void**>(cameras.put()))) && cameras)
            return createCameraTransformHandler(out, manager, components_, scene_.get(), cameras.get());
        return E_NOTIMPL;
    }

private:
    friend class ComObject<SelectionTransformHandlerFactory, ITransformHandlerFactory>;
    ~SelectionTransformHandlerFactory() override = default;

    // Control points are placed in the current component: without one, or
    // without a store to read them from, they have no box.
    HRESULT createControlPointHandler(IControlPointSet* points, IPivotManager* manager, ITransformHandler** out)
    {
        // The lookup may be empty, as it is by default, and control points then get no handler
        // while the other two kinds still do.
        if (!store_)
            return E_NOTIMPL;
        Holder<IComponentEntry> entry;
        // A failed lookup is answered like a missing component, so the caller sees an item without
        // a handler and not an error.
        if (FAILED(components_->getCurrentComponent(entry.put())) || !entry)
            return E_NOTIMPL;
        Holder<IComponent> component;
        if (FAILED(entry->getComponent(component.put())) || !component)
            return E_NOTIMPL;
        return createControlPointTransformHandler(out, manager, components_, scene_.get(), store_, points);
    }

    IComponentList* components_ = nullptr;
    Holder<IRenderScene> scene_;
    ControlPointStoreLookup store_;
};

} // namespace

HRESULT frameThroughSceneNode(IRenderScene* scene, const char16_t* path, const float frame[16], Matrix4f& out)
{
    Holder<ISceneNode> node;
    VM_RETURN_IF_FAILED(scene->findNodeByPath(path, node.put()));
    if (!node)
        return E_FAIL;
    // The stored world transform may lag behind changes to the node or its parents, so it is
    // brought up to date before it is copied.
    VM_RETURN_IF_FAILED(node->updateWorldTransform());
    Matrix4f world;
    std::memcpy(world.m, node->getWorldTransform(), sizeof world.m);
    Matrix4f given;
    std::memcpy(given.m, frame, sizeof given.m);
    // Points are row vectors, so the world transform stands on the left and is applied first, the
    // caller's frame second.
    multiplyMatrix4f(out, world, given);
    return S_OK;
}

void uniteTransformedPoint(const float position[3], const Matrix4f& m, float min[4], float max[4])
{
    const float p[4] = {position[0], position[1], position[2], 1.0f};
    for (int k = 0; k < 4; ++k) {
        // Row vector times matrix, with the translation in elements 12 to 14: for an identity
        // matrix whose element 12 is 10, the point (1, 2, 3) gives (11, 2, 3, 1). There is no
        // division by the fourth value; it gets bounds of its own at index 3.
        const float q = p[0] * m.m[k] + p[1] * m.m[4 + k] + p[2] * m.m[8 + k] + p[3] * m.m[12 + k];
        if (q < min[k])
            min[k] = q;
        // A test of its own and not an else: the first point put into an empty box has to set both
        // ends.
        if (q > max[k])
            max[k] = q;
    }
}

HRESULT endHandlerUse(ITransformHandler* self, std::int32_t& uses, IPivotManager* manager, IUnknown* set)
{
    // The count stops at zero. After two begins, the first end leaves 1 and returns at once, and
    // the second reaches 0 and goes on to the manager.
    if (uses > 0)
        --uses;
    if (uses != 0 || !set || !manager)
        return S_OK;
    // The manager's table may hold the last reference, and forgetting
    // lets go of the set.
    Holder<ITransformHandler> keep(self);
    Holder<IUnknown> item(set);
    return manager->forgetHandler(item.get());
}

HRESULT createTiePointTransformHandler(ITransformHandler** out, IPivotManager* manager, IComponentList* components,
                                       IRenderScene* scene, IPointSet* points)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The null in the cameras' place makes this a tie-point handler; createCameraTransformHandler
    // leaves the points null instead.
    return createObject<ITransformHandler, SelectionBoxHandler>(out, manager, components, scene, points, nullptr);
}

HRESULT createCameraTransformHandler(ITransformHandler** out, IPivotManager* manager, IComponentList* components,
                                     IRenderScene* scene, ICameraSet* cameras)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ITransformHandler, SelectionBoxHandler>(out, manager, components, scene, nullptr, cameras);
}

HRESULT createSelectionTransformHandlerFactory(ITransformHandlerFactory** out, IComponentList* components,
                                               IRenderScene* scene, ControlPointStoreLookup store)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ITransformHandlerFactory, SelectionTransformHandlerFactory>(out, components, scene,
                                                                                    std::move(store));
}

HRESULT registerSelectionTransformHandlers(IUnknown* pivot, IComponentList* components, IRenderScene* scene,
                                           ControlPointStoreLookup store)
{
    if (!pivot)
        return E_INVALIDARG;
    Holder<IPivotManager> manager;
    VM_RETURN_IF_FAILED(pivot->QueryInterface(IPivotManager::IID_, reinterpret_cast<void**>(manager.put())));
    Holder<ITransformHandlerFactory> factory;
    // This also checks `components` and `scene`, so the use of `components` further down is
    // reached only when it is not null.
    VM_RETURN_IF_FAILED(createSelectionTransformHandlerFactory(factory.put(), components, scene, std::move(store)));
    VM_RETURN_IF_FAILED(manager->addHandlerFactory(factory.get()));
    // The manager took the selection before the factory came.
    Holder<ISelectionHolder> holder;
    Holder<IUnknown> current;
    // With no selection to replay the registration is already complete, so a failure in this
    // lookup counts as success.
    if (FAILED(components->getSelectionHolder(holder.put())) || !holder || FAILED(holder->Get(current.put())) ||
        !current)
        return S_OK;
    Holder<ISelectionListener> follow;
    // The replay goes through the manager's own listener interface, the way a real change of
    // selection would. If this step fails, the factory nevertheless stays added.
    VM_RETURN_IF_FAILED(manager.queryTo(follow));
    return follow->OnChanged(current.get());
}

} // namespace vm
