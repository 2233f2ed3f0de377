/*
 * Keeps a highlight node under the scene's geometry group and sizes it in proportion to the size
 * of a pixel at its position, so it keeps its apparent size as the camera moves. `showMarker`
 * makes the node and needs the scene from `init`; `setHost` listens to the camera of a view, whose
 * changes reach `onNodeChanged` and renew the radius. `showCursorHighlight` places, sizes and
 * colours an existing marker for one view and hides it when a step fails.
 */
#include "applications/ui/suggested_point_marker.h"

#include "applications/core/properties/property_set.h"
#include "applications/render/scene/group_node.h"
#include "applications/render/scene/scene_node.h"
#include "applications/render/tools/view_host.h"
#include "applications/ui/view_scale.h"

namespace vm {

namespace {

constexpr char16_t kGeometryParentName[] = u"reconstruction";
constexpr char16_t kGeometryGroupName[] = u"geometry";
constexpr char16_t kMarkerNodeName[] = u"suggestedGcpX";

// The child group `name` of `parent`, made and added when missing.
// E_NOINTERFACE when a node of that name is no group.
HRESULT childGroup(ISceneGroup* parent, const char16_t* name, Holder<ISceneGroup>& out)
{
    Holder<ISceneNode> found;
    // A failed lookup and an empty result are treated alike: both lead to a new group.
    if (SUCCEEDED(parent->findByPath(name, found.put())) && found)
        return found.queryTo(out);
    Holder<ISceneGroup> made;
    VM_RETURN_IF_FAILED(createGroupNode(made.put(), name));
    Holder<ISceneNode> node;
    VM_RETURN_IF_FAILED(made.queryTo(node));
    VM_RETURN_IF_FAILED(parent->addChild(node.get()));
    // Handed out only once the parent has taken the group, so a failure leaves `out` as it was.
    out = std::move(made);
    return S_OK;
}

// Walks from the root through "reconstruction" to "geometry" and makes whichever level is missing,
// so a marker can be shown in a scene that has neither group yet.
HRESULT geometryGroup(IRenderScene* scene, Holder<ISceneGroup>& out)
{
    Holder<ISceneGroup> root;
    VM_RETURN_IF_FAILED(scene->getRoot(root.put()));
    Holder<ISceneGroup> reconstruction;
    VM_RETURN_IF_FAILED(childGroup(root.get(), kGeometryParentName, reconstruction));
    return childGroup(reconstruction.get(), kGeometryGroupName, out);
}

// The scene node of the camera `host` draws with.
HRESULT hostCameraNode(IViewHost* host, Holder<ISceneNode>& out)
{
    Holder<IRenderTarget> target;
    VM_RETURN_IF_FAILED(host->getRenderTarget(target.put()));
    Holder<IUnknown> camera;
    VM_RETURN_IF_FAILED(target->getCamera(camera.put()));
    // The target can answer success without a camera; that becomes a failure here, before the
    // query would go through a null holder.
    if (!camera)
        return E_FAIL;
    return camera.queryTo(out);
}

} // namespace

HRESULT SuggestedPointMarker::init(IRenderScene* scene)
{
    if (!scene)
        return E_INVALIDARG;
    scene_.retain(scene);
    return S_OK;
}

HRESULT SuggestedPointMarker::showMarker()
{
    // A repeated call keeps the node already held, with its place and parameters.
    if (marker_)
        return S_OK;
    Holder<ISceneGroup> group;
    VM_RETURN_IF_FAILED(geometryGroup(scene_.get(), group));
    // A marker some earlier tool left behind; removal takes the one nearest
    // the end, so the count bounds the loop.
    for (std::uint32_t n = group->getChildCount(); n > 0; --n)
        if (group->removeChildByName(kMarkerNodeName) != S_OK)
            break;
    Holder<IHighlightRegionNode> made;
    if (FAILED(createHighlightRegionNode(made.put())) || !made)
        return E_FAIL;
    Holder<ISceneNode> node;
    VM_RETURN_IF_FAILED(made.queryTo(node));
    // The flags are set before the node joins the group, so it is never in the scene without them.
    VM_RETURN_IF_FAILED(node->setDisplayFlags(kMarkerNodeFlags));
    VM_RETURN_IF_FAILED(group->addChild(node.get()));
    // Stored last: after any failure above the member is still empty and the call can be repeated.
    marker_ = std::move(made);
    return S_OK;
}

HRESULT SuggestedPointMarker::setHost(IViewHost* host)
{
    // Without this check a repeated call would remove the listener and register it again.
    if (host == host_.get())
        return S_OK;
    HRESULT result = S_OK;
    if (host_) {
        // Camera and host are both let go even when the removal fails. That failure is returned
        // before the new host is attached, so a second call with the same host finds `host_` empty
        // and attaches it.
        Holder<ISceneNode> camera = std::move(camera_);
        if (camera)
            result = camera->removeListener(this);
        host_.reset();
        if (FAILED(result))
            return result;
    }
    if (!host)
        return result;
    Holder<ISceneNode> camera;
    VM_RETURN_IF_FAILED(hostCameraNode(host, camera));
    VM_RETURN_IF_FAILED(camera->addListener(this, 0, kMarkerCameraChangeMask));
    // Both members are set only after the listener is registered, so a failed attachment leaves no
    // host, and `onNodeChanged` does nothing.
    camera_ = std::move(camera);
    host_.retain(host);
    return S_OK;
}

HRESULT SuggestedPointMarker::removeMarker()
{
    if (marker_) {
        (void)marker_->setParameters(nullptr);
        marker_.reset();
    }
    return S_OK;
}

HRESULT SuggestedPointMarker::setMarkerTransform(const float transform[16])
{
    if (!marker_)
        return E_UNEXPECTED;
    if (!transform)
        return E_INVALIDARG;
    // The transform is local, so the position is read in the frame of the geometry group.
    ISceneNode* node = borrowInterface<ISceneNode>(marker_.get());
    return node ? node->setLocalTransform(transform) : E_NOINTERFACE;
}

HRESULT SuggestedPointMarker::setMarkerHidden(bool hidden)
{
    if (!marker_)
        return S_FALSE;
    ISceneNode* node = borrowInterface<ISceneNode>(marker_.get());
    if (!node)
        return E_NOINTERFACE;
    // Only the Hidden bit changes; the flags given in `showMarker` survive hiding and showing.
    const std::uint32_t flags = node->getDisplayFlags();
    return node->setDisplayFlags(hidden ? (flags | NodeDisplayFlags::Hidden) : (flags & ~NodeDisplayFlags::Hidden));
}

HRESULT SuggestedPointMarker::onNodeChanged(ISceneNode*, std::int32_t, std::uint32_t bits)
{
    if (!host_ || !marker_ || !(bits & kMarkerCameraChangeMask))
        return S_OK;
    float parameters[kMarkerParameterCount];
    // The present values are read first because only the radius at index 0 is replaced; the
    // model-part flag at index 1 must survive a camera move.
    if (FAILED(marker_->getParameters(parameters)))
        return S_OK;
    ISceneNode* node = borrowInterface<ISceneNode>(marker_.get());
    if (!node)
        return S_OK;
    (void)node->updateWorldTransform();
    // Elements 12 to 14 hold the translation, which is the marker's position in the world once the
    // transform has been brought up to date.
    const float* world = node->getWorldTransform();
    const double position[3] = {world[12], world[13], world[14]};
    double pixel = 0.0;
    VM_RETURN_IF_FAILED(distanceToObjectScaled(&pixel, position, host_.get()));
    // With a pixel size of 0.02 at the marker the radius is 0.02 × `kMarkerPixelRadius`; when the
    // camera moves back until it is 0.04, the radius doubles.
    parameters[0] = static_cast<float>(kMarkerPixelRadius * pixel);
    return marker_->setParameters(parameters);
}

HRESULT createSuggestedPointMarker(IRenderScene* scene, SuggestedPointMarker** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<SuggestedPointMarker, SuggestedPointMarker>(out, scene);
}

namespace {

// Makes the marker visible as its last step, so a hidden marker appears only with its new place,
// colour and size. The transform goes first because the pixel size is measured at the resulting
// world position.
HRESULT placeCursorHighlight(SuggestedPointMarker& marker, IViewHost* view, const float point[3], std::uint32_t colour,
                             bool modelPartHit)
{
    IHighlightRegionNode* node = marker.marker();
    float transform[16];
    // A pure translation: the point (2, 3, 5) fills elements 12 to 14 and the rest stays identity.
    setIdentityMatrix(transform);
    transform[12] = point[0];
    transform[13] = point[1];
    transform[14] = point[2];
    VM_RETURN_IF_FAILED(marker.setMarkerTransform(transform));
    // The pixel size is taken at the point as the view sees it: the marker's
    // parent is the geometry group, whose frame the caller's point is in.
    ISceneNode* sceneNode = borrowInterface<ISceneNode>(node);
    if (!sceneNode)
        return E_NOINTERFACE;
    // Needed after the new local transform, or the world matrix could still give the previous
    // position.
    VM_RETURN_IF_FAILED(sceneNode->updateWorldTransform());
    const float* world = sceneNode->getWorldTransform();
    const double position[3] = {world[12], world[13], world[14]};
    double pixel = 0.0;
    VM_RETURN_IF_FAILED(distanceToObjectScaled(&pixel, position, view));
    const float parameters[kMarkerParameterCount] = {static_cast<float>(kMarkerPixelRadius * pixel),
                                                     modelPartHit ? 1.0f : 0.0f, 0.0f};
    VM_RETURN_IF_FAILED(node->setColour(colour));
    VM_RETURN_IF_FAILED(node->setParameters(parameters));
    return marker.setMarkerHidden(false);
}

} // namespace

HRESULT showCursorHighlight(SuggestedPointMarker& marker, IViewHost* view, const float point[3], std::uint32_t colour,
                            bool modelPartHit)
{
    if (!marker.hasMarker())
        return E_UNEXPECTED;
    // A null point or view counts as a failure, so the marker is hidden then too and does not
    // linger at its last place.
    HRESULT hr = (point && view) ? placeCursorHighlight(marker, view, point, colour, modelPartHit) : E_INVALIDARG;
    if (FAILED(hr))
        (void)marker.setMarkerHidden(true);
    // Answers the placing's own result; that of the hiding is dropped.
    return hr;
}

std::uint32_t cursorHighlightColour(IPropertySet* settings)
{
    return settings ? settings->GetUInt32(kCursorHighlightColourKey, kDefaultCursorHighlightColour)
                    : kDefaultCursorHighlightColour;
}

} // namespace vm
