/*
 * Keeps a camera selection for one target and hands it over once the outermost of a nested group
 * of updates ends. It also counts how often the current component's id turns out to have changed,
 * and computes the world-space box around the selected cameras. The scene is reached only through
 * two callbacks, which the factory's caller supplies and which can be built from the application's
 * services. After a reset the selection and target are gone, so ending an update only counts and
 * asking for bounds fails.
 */
#include "applications/frame/tree/camera_selection_proxy.h"

#include "applications/document/component/component.h"
#include "applications/imaging/lens/camera_record.h"
#include "applications/render/scene/scene_interfaces.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vm {

namespace {

inline constexpr char16_t kCamerasGroupPath[] = u"reconstruction\\cameras";

// The id of the entry's component; zero when there is none.
GUID componentIdOf(IComponentEntry* entry)
{
    // The id is zeroed again if getId fails, so a failed call can't leave a partly written id. No
    // entry, no component and a failed id all compare equal as zero.
    GUID id{};
    Holder<IComponent> component;
    if (entry && SUCCEEDED(entry->getComponent(component.put())) && component && FAILED(component->getId(&id)))
        id = GUID{};
    return id;
}

// The centre -R^T t of a world-to-camera pose.
void cameraCentre(const CameraRecord& camera, double out[3])
{
    // The rotation is stored row by row, so r[i], r[3 + i] and r[6 + i] form column i, which is
    // row i of the transpose. With an identity rotation and t = (1, 2, 3) the centre is (-1, -2,
    // -3).
    const double* r = camera.rotation.m;
    const double t[3] = {camera.translation.x, camera.translation.y, camera.translation.z};
    for (int i = 0; i < 3; ++i)
        out[i] = -(r[i] * t[0] + r[3 + i] * t[1] + r[6 + i] * t[2]);
}

class CameraSelectionProxy final : public ComObject<CameraSelectionProxy, ICameraSelectionProxy> {
public:
    HRESULT init(ICameraSelectionTarget* target, IComponentEntry* entry, ICameraSet* selection,
                 CameraSelectionScene scene)
    {
        // A selection is required, but a null target is accepted: endUpdate then only lowers the
        // depth.
        if (!selection)
            return E_INVALIDARG;
        selection_.retain(selection);
        target_.retain(target);
        componentId_ = componentIdOf(entry);
        scene_ = std::move(scene);
        return S_OK;
    }

    HRESULT beginUpdate() override
    {
        ++depth_;
        return S_OK;
    }

    HRESULT endUpdate() override
    {
        --depth_;
        // After two beginUpdate calls the first endUpdate leaves depth 1 and returns S_OK; the
        // second reaches 0 and returns the target's own result.
        if (depth_ == 0 && selection_ && target_)
            return target_->applySelection(selection_.get());
        return S_OK;
    }

    HRESULT reset() override
    {
        selection_.reset();
        target_.reset();
        return S_OK;
    }

    HRESULT checkComponent() override
    {
        Holder<IComponentEntry> current;
        // Without the callback the current entry stays null and its id is zero. A failing callback
        // returns early and leaves the stored id and the count as they were.
        if (scene_.currentEntry)
            VM_RETURN_IF_FAILED(scene_.currentEntry(current.put()));
        const GUID id = componentIdOf(current.get());
        // Moving from component A to B and back to A counts two changes if each step is checked; a
        // switch that is undone between two checks isn't seen.
        if (std::memcmp(&id, &componentId_, sizeof(GUID)) != 0) {
            componentId_ = id;
            ++changes_;
        }
        return S_OK;
    }

    HRESULT getCameraBounds(float minimum[4], float maximum[4]) override;
    std::uint32_t changeCount() override { return changes_; }
    std::int32_t updateDepth() override { return depth_; }

private:
    Holder<ICameraSelectionTarget> target_;
    std::uint32_t changes_ = 0;
    std::int32_t depth_ = 0;
    GUID componentId_{};
    Holder<ICameraSet> selection_;
    CameraSelectionScene scene_;
};

HRESULT CameraSelectionProxy::getCameraBounds(float minimum[4], float maximum[4])
{
    if (!minimum || !maximum)
        return E_POINTER;
    // This extra reference keeps the set alive through the calls below, even if reset runs during
    // one of them.
    const Holder<ICameraSet> selection = selection_;
    if (!selection || !scene_.currentEntry || !scene_.camerasWorld)
        return E_FAIL;
    Holder<IComponentEntry> entry;
    VM_RETURN_IF_FAILED(scene_.currentEntry(entry.put()));
    if (!entry)
        return E_FAIL;
    Holder<IComponent> component;
    VM_RETURN_IF_FAILED(entry->getComponent(component.put()));
    float world[16] = {};
    VM_RETURN_IF_FAILED(scene_.camerasWorld(world));
    float low[4] = {kEmptyCameraBound, kEmptyCameraBound, kEmptyCameraBound, kEmptyCameraBound};
    float high[4] = {-kEmptyCameraBound, -kEmptyCameraBound, -kEmptyCameraBound, -kEmptyCameraBound};
    bool any = false;
    const std::uint32_t count = component->getCameraCount();
    for (std::uint32_t i = 0; i < count; ++i) {
        CameraRecord camera{};
        // Cameras are matched by input index, not by their position in the component. One that
        // can't be read is skipped and doesn't fail the whole request.
        if (FAILED(component->getCamera(i, &camera)) || !selection->containsId(camera.inputIndex))
            continue;
        double centre[3];
        cameraCentre(camera, centre);
        const float p[4] = {static_cast<float>(centre[0]), static_cast<float>(centre[1]), static_cast<float>(centre[2]),
                            1.0f};
        for (int c = 0; c < 4; ++c) {
            // The point is a row vector times the matrix, so the translation sits in elements 12
            // to 14. With no rotation or scale and a translation of (10, 0, 0), centre (1, 2, 3)
            // becomes (11, 2, 3, 1).
            const float v = p[0] * world[c] + p[1] * world[4 + c] + p[2] * world[8 + c] + p[3] * world[12 + c];
            low[c] = std::min(low[c], v);
            high[c] = std::max(high[c], v);
        }
        any = true;
    }
    std::copy(low, low + 4, minimum);
    std::copy(high, high + 4, maximum);
    // S_FALSE means no selected camera was found and the outputs hold the starting bounds. It
    // passes a SUCCEEDED check, so callers must compare with S_OK before using the box.
    return any ? S_OK : S_FALSE;
}

} // namespace

CameraSelectionScene cameraSelectionSceneOf(const AppServices& services)
{
    CameraSelectionScene scene;
    // The callbacks capture these holders by value, so they stay usable after the services
    // argument is gone.
    Holder<IComponentStore> components = services.components;
    Holder<ISceneViews> views = services.views;
    scene.currentEntry = [components](IComponentEntry** out) {
        return components ? components->getCurrentComponent(out) : E_FAIL;
    };
    scene.camerasWorld = [views](float world[16]) {
        IRenderScene* render = views ? views->renderScene() : nullptr;
        if (!render)
            return E_FAIL;
        Holder<ISceneNode> node;
        VM_RETURN_IF_FAILED(render->findNodeByPath(kCamerasGroupPath, node.put()));
        const float* matrix = node ? node->getWorldTransform() : nullptr;
        if (!matrix)
            return E_FAIL;
        // The matrix is copied out while the node is still held, so the caller doesn't depend on
        // the node's lifetime.
        std::copy(matrix, matrix + 16, world);
        return S_OK;
    };
    return scene;
}

HRESULT createCameraSelectionProxy(ICameraSelectionProxy** out, ICameraSelectionTarget* target, IComponentEntry* entry,
                                   ICameraSet* selection, CameraSelectionScene scene)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<CameraSelectionProxy> proxy;
    proxy.attach(new (std::nothrow) CameraSelectionProxy());
    if (!proxy)
        return E_OUTOFMEMORY;
    // This reference is the one detach passes to the caller; if init fails, the holder gives it up
    // and the out pointer stays null.
    proxy->AddRef();
    VM_RETURN_IF_FAILED(proxy->init(target, entry, selection, std::move(scene)));
    *out = proxy.detach();
    return S_OK;
}

} // namespace vm
