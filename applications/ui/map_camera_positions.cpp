/*
 * Supplies the camera overlay with map positions and connects it to the application's services. A
 * build first makes one empty record per input, then a GPS pass and a camera pass each fill their
 * own fields and flag, so a record's place in the list is its input index. Both passes go through
 * a common frame and the GPS system to reach the map plane. The host class finds the pipeline,
 * component and coordinate system for each build and passes selection requests on.
 */
#include "applications/ui/map_camera_positions.h"

#include "applications/coordsys/coordinate_system.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/math/vector3_products.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/selection/selection_posting.h"
#include "applications/document/component/component.h"
#include "applications/imaging/input/alignment_front_end.h"
#include "applications/imaging/input/image_input.h"

#include <cmath>

namespace vm {

namespace {

// The component flags that tell a georeferenced component.
constexpr std::uint32_t kGeoreferencedComponent = 0xA0000;
constexpr GUID kCameraKind = ICameraSet::IID_;

// A point of the common frame to the map plane through the GPS system's
// stored form (longitude, latitude in radians); false when the system
// cannot express it.
bool commonToMap(ICoordinateSystem* gps, double point[3], MapPlanePoint& out)
{
    // The conversion works in place, so the caller's point is overwritten. Only the first two
    // coordinates are tested, as the height plays no part on the map.
    if (FAILED(coordsys::commonToStoredPosition(gps, point)) || !std::isfinite(point[0]) || !std::isfinite(point[1]))
        return false;
    out = toWebMercator(point[0], point[1]);
    return true;
}

HRESULT addGpsPositions(ISfmPipeline* frontEnd, ICoordinateSystem* gps, std::vector<CameraPositionRecord>& out)
{
    for (std::uint32_t i = 0; i < out.size(); ++i) {
        Holder<ISfmInput> input;
        VM_RETURN_IF_FAILED(frontEnd->getInput(i, input.put()));
        if (!input)
            return E_FAIL;
        double pose[12] = {};
        std::uint32_t flags = 0;
        Holder<ICoordinateSystem> system;
        VM_RETURN_IF_FAILED(input->getPosePrior(pose, &flags, system.put()));
        // An input without a position prior keeps its empty record, so the indexes of the inputs
        // after it do not shift.
        if (!(flags & kPosePriorPosition))
            continue;
        // The rotation comes first, then the position in the prior's
        // system (the GPS system when it names none).
        double point[3] = {pose[9], pose[10], pose[11]};
        // A failure here ends the whole build, whereas a point that merely cannot be shown on the
        // map is skipped below.
        VM_RETURN_IF_FAILED(coordsys::storedPositionToCommon(system ? system.get() : gps, point));
        MapPlanePoint at;
        if (!std::isfinite(point[0]) || !commonToMap(gps, point, at))
            continue;
        out[i].gpsX = at.x;
        out[i].gpsY = at.y;
        out[i].flags |= kCameraRecordGps;
    }
    return S_OK;
}

// The cameras' centres -R^T t placed at G c + o in the common frame.
HRESULT addCameraPositions(IComponent* component, ICoordinateSystem* gps, std::vector<CameraPositionRecord>& out)
{
    // Without a georeferenced component the build still succeeds and only GPS positions remain.
    // Either bit of the mask is enough.
    if (!component || !(component->getFlags() & kGeoreferencedComponent))
        return S_OK;
    // Both pointers may be null: no rotation then means the local axes are kept, and no origin
    // means no shift.
    const double* g = component->getGeoRotation();
    const double* o = component->getOrigin();
    const std::uint32_t count = component->getCameraCount();
    for (std::uint32_t i = 0; i < count; ++i) {
        CameraRecord camera{};
        VM_RETURN_IF_FAILED(component->getCamera(i, &camera));
        // The record is addressed by the camera's input index and not by its place in the
        // component, so an index beyond the inputs is skipped.
        if (camera.inputIndex >= out.size())
            continue;
        Vector3 c;
        rotate3ByMatrix(camera.translation, camera.rotation, c);
        // With an identity rotation and translation (1, 2, 3) the centre is (-1, -2, -3); with no
        // geo rotation and an origin of (10, 0, 0) the point becomes (9, -2, -3).
        const double local[3] = {-c.x, -c.y, -c.z};
        double point[3];
        for (int r = 0; r < 3; ++r)
            point[r] = (g ? g[3 * r] * local[0] + g[3 * r + 1] * local[1] + g[3 * r + 2] * local[2] : local[r]) +
                       (o ? o[r] : 0.0);
        MapPlanePoint at;
        if (!commonToMap(gps, point, at))
            continue;
        CameraPositionRecord& record = out[camera.inputIndex];
        record.cameraX = at.x;
        record.cameraY = at.y;
        // Added with OR, so a GPS flag from the earlier pass survives and the overlay can link the
        // two positions.
        record.flags |= kCameraRecordCamera;
    }
    return S_OK;
}

// Services and hooks may each be missing. Without a hook the link is off, no keys count as held
// and the status refresh does nothing.
class ApplicationOverlayHost final : public CameraOverlayHost {
public:
    ApplicationOverlayHost(const AppServices& services, MapCameraOverlayHooks hooks)
        : services_(services), hooks_(std::move(hooks))
    {
    }

    HRESULT cameraPositions(std::vector<CameraPositionRecord>& out) override
    {
        out.clear();
        if (!services_.stores)
            return E_UNEXPECTED;
        ICoordinateSystemTable* table = services_.stores->coordinateSystemTable();
        Holder<ICoordinateSystem> gps;
        if (!table || FAILED(table->getFirstBuiltInSystem(gps.put())) || !gps)
            return E_FAIL;
        // Having no current component is not an error: the pointer stays null and the build yields
        // GPS positions alone.
        Holder<IComponent> component;
        Holder<IComponentEntry> entry;
        if (services_.components && SUCCEEDED(services_.components->getCurrentComponent(entry.put())) && entry)
            (void)entry->getComponent(component.put());
        return buildCameraPositions(services_.stores->sfmPipeline(), component.get(), gps.get(), out);
    }

    std::int32_t toolCamera(std::int32_t slot) override
    {
        Holder<IUnknown> tool;
        if (!services_.views || FAILED(services_.views->getEditorTool(static_cast<std::uint32_t>(slot), tool.put())) ||
            !tool)
            return -1;
        ICameraSet* cameras = borrowInterface<ICameraSet>(tool.get());
        // A tool holding several cameras counts as holding none, since a slot can mark just one.
        if (!cameras || cameras->count() != 1)
            return -1;
        IdSetIterator it;
        cameras->begin(it);
        return it.node ? static_cast<std::int32_t>(it.node->key) : -1;
    }

    HRESULT currentSet(bool highlight, IUnknown** out) override
    {
        *out = nullptr;
        if (!services_.views)
            return E_UNEXPECTED;
        // Putting the set in a Holder and detaching it hands the caller a reference of its own,
        // which the overlay's Holder later releases.
        IUnknown* set = highlight ? services_.views->highlightedSet() : services_.views->selectedSet();
        *out = Holder<IUnknown>(set).detach();
        return S_OK;
    }

    HRESULT setHoveredCamera(std::int32_t input) override
    {
        if (input < 0)
            return clearSelection();
        const auto id = static_cast<std::uint32_t>(input);
        return selectIds(1, &id);
    }

    bool linkShown() override { return hooks_.link && hooks_.link(); }
    std::uint32_t heldKeys() override { return hooks_.keys ? hooks_.keys() : 0; }

    HRESULT selectCamera(std::int32_t input, std::uint32_t mode) override
    {
        // The input is wrapped in a camera set of one id, so that mode can combine it with the
        // selection as a set.
        Holder<ICameraSet> cameras;
        VM_RETURN_IF_FAILED(createSingleIdSet(cameras.put(), static_cast<std::uint32_t>(input)));
        return postSelectionByKind(cameras.get(), mode);
    }

    HRESULT deselectCameras() override { return postDeselectKind(kCameraKind); }

    void refreshStatus() override
    {
        if (hooks_.refresh)
            hooks_.refresh();
    }

    // Every job that ends may have moved cameras; rebuilding a few
    // positions too often costs little.
    bool jobMovesCameras(void*) override { return true; }

private:
    AppServices services_;
    MapCameraOverlayHooks hooks_;
};

} // namespace

HRESULT buildCameraPositions(ISfmPipeline* frontEnd, IComponent* component, ICoordinateSystem* gps,
                             std::vector<CameraPositionRecord>& out)
{
    out.clear();
    if (!frontEnd || !gps)
        return E_INVALIDARG;
    HRESULT hr = answerOutOfMemory([&] {
        // All records must exist before the passes run, because both address them by index and
        // neither adds any.
        out.assign(frontEnd->getInputCount(), CameraPositionRecord{});
        VM_RETURN_IF_FAILED(addGpsPositions(frontEnd, gps, out));
        return addCameraPositions(component, gps, out);
    });
    // A pass may fail halfway; the list is emptied so that the caller never sees a mixture of
    // filled and unfilled records.
    if (FAILED(hr))
        out.clear();
    return hr;
}

std::shared_ptr<CameraOverlayHost> mapCameraOverlayHost(const AppServices& services, MapCameraOverlayHooks hooks)
{
    return std::make_shared<ApplicationOverlayHost>(services, std::move(hooks));
}

} // namespace vm
