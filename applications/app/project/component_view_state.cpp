// The component entry's scene state: the metadata child, and storing,
// restoring and applying the ground plane, pivot, region, clip box and tie
// points switch.
#include "applications/app/project/component_view_state.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/scene_replace_command.h"
#include "applications/app/project/component_entry.h"
#include "applications/core/entities/transform_entity.h"
#include "applications/core/math/matrix.h"
#include "applications/core/tasks/application_context_registry.h"
#include "applications/render/scene/scene_commands.h"
#include "applications/render/tools/remove_pivot_command.h"
#include "applications/render/tools/set_pivot_position_command.h"
#include "applications/render/tools/transform_commands.h"

#include <cmath>
#include <cstring>

namespace vm {

namespace {

// Sixteen floats in row order. Vectors are rows here, so a translation sits in elements 12 to 14.
constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Rows 0 to 2 multiplied by `s`, row 3 kept: diag(s, s, s, 1) x m.
void scaleRows(float m[16], float s)
{
    // Stops at element 11, so the translation in row 3 keeps its length. With s = 2 a row (0, 1,
    // 0, 0) becomes (0, 2, 0, 0), while a position of (5, 0, 0, 1) stays as it is.
    for (int k = 0; k < 12; ++k)
        m[k] *= s;
}

// False for a box that is not finite or has no usable inverse. `inverse` may already be written
// when the last check fails, so callers use it only on true.
bool invertClipBox(const float box[16], float inverse[16])
{
    if (!isFiniteTransform(box))
        return false;
    Matrix4 a{};
    Matrix4 b{};
    for (int k = 0; k < 16; ++k)
        a.m[k] = box[k];
    const double det = invertMatrix4(a, b);
    if (det == 0.0 || !std::isfinite(det))
        return false;
    for (int k = 0; k < 16; ++k)
        inverse[k] = static_cast<float>(b.m[k]);
    // An inverse that is finite in double can still overflow float. A box scaled by 1e-39 along
    // one axis has a non-zero determinant, yet its inverse holds 1e39, above float's limit of
    // about 3.4e38.
    return isFiniteTransform(inverse);
}

// "reconstruction" as a group and as a node.
HRESULT reconstructionOf(IRenderScene* scene, Holder<ISceneGroup>& group, Holder<ISceneNode>& node)
{
    if (!scene)
        return E_INVALIDARG;
    // The look-up can succeed and still give no group, hence the separate null test after it.
    VM_RETURN_IF_FAILED(scene->getNodeByPath(kReconstructionGroupName, group.put()));
    if (!group)
        return E_FAIL;
    return group.queryTo(node);
}

// The child `name` of the group, or null.
Holder<ISceneNode> childOf(ISceneGroup* group, const char16_t* name)
{
    Holder<ISceneNode> child;
    // A failed look-up counts as an absent child, so callers need only test for null.
    if (FAILED(group->findByPath(name, child.put())))
        child.reset();
    return child;
}

// The local matrix goes in first, because the world matrix is then brought up to date from it.
HRESULT setPlacement(ISceneNode* node, const float m[16])
{
    VM_RETURN_IF_FAILED(node->setLocalTransform(m));
    return node->updateWorldTransform();
}

// A missing queue or command gives E_INVALIDARG, so callers may pass on services that were never
// found.
HRESULT submitCommand(ITaskExecutor* queue, IUndoableCommand* command)
{
    return queue && command ? queue->Submit(command) : E_INVALIDARG;
}

} // namespace

bool isFiniteTransform(const float m[16])
{
    for (int k = 0; k < 16; ++k)
        if (!std::isfinite(m[k]))
            return false;
    return true;
}

// Divides each of rows 0 to 2 by the length of its first three elements, which takes out any
// scale; row 3 is kept. (0, 3, 0, 0) becomes (0, 1, 0, 0). `m` is changed even when the answer is
// false, so a caller must then drop it or replace it.
bool normaliseTransformRows(float m[16])
{
    for (int r = 0; r < 3; ++r) {
        float* row = m + 4 * r;
        const float q = row[0] * row[0] + row[1] * row[1] + row[2] * row[2];
        // The squared length can overflow although the elements are finite: 2e19 squared is 4e38.
        // Dividing by an infinite length would turn such a row into zeros that pass the finite
        // check, so it is marked NaN and the whole matrix is refused.
        if (std::isinf(q) && q > 0) {
            for (int c = 0; c < 4; ++c)
                row[c] = std::nanf("");
            continue;
        }
        const float length = std::sqrt(q);
        // A row of zero length becomes zeros instead of being divided by zero. A NaN element makes
        // the length NaN, which spreads through the row and fails the final check.
        for (int c = 0; c < 4; ++c)
            row[c] = length == 0.0f ? 0.0f : row[c] / length;
    }
    return isFiniteTransform(m);
}

// False for null metadata, a missing key, an entity that is not a transform, or, with
// `finiteOnly`, a matrix that is not finite. `out` is written only on success, so callers can fall
// back to a default of their own.
bool readMetadataTransform(IMetadataContainer* metadata, const char16_t* key, float out[16], bool finiteOnly)
{
    if (!metadata || !key)
        return false;
    Holder<IEntity> entity;
    Holder<ITransformEntity> transform;
    if (FAILED(metadata->Get(key, entity.put())) || !entity || FAILED(entity.queryTo(transform)))
        return false;
    const float* m = transform->GetMatrix();
    if (!m || (finiteOnly && !isFiniteTransform(m)))
        return false;
    std::memcpy(out, m, 16 * sizeof(float));
    return true;
}

// Wraps the matrix in a new transform entity and sets it under the key. Values are not checked for
// finiteness here; the readers do that.
HRESULT writeMetadataTransform(IMetadataContainer* metadata, const char16_t* key, const float m[16])
{
    if (!metadata || !key || !m)
        return E_INVALIDARG;
    Holder<ITransformEntity> transform;
    VM_RETURN_IF_FAILED(createTransformEntity(transform.put()));
    transform->SetMatrix(m);
    return metadata->Set(key, transform.get());
}

bool readClipBoxInverse(IMetadataContainer* metadata, float inverse[16])
{
    float box[16];
    return readMetadataTransform(metadata, kClipBoxKey, box, true) && invertClipBox(box, inverse);
}

// Gives the box itself, but only when it can also be inverted, so it accepts the same boxes as
// readClipBoxInverse. `box` may be filled even when the answer is false.
bool readUsableClipBox(IMetadataContainer* metadata, float box[16])
{
    float inverse[16];
    return readMetadataTransform(metadata, kClipBoxKey, box, true) && invertClipBox(box, inverse);
}

// Starts from empty services and fills in what the context answers. A missing interface leaves its
// member empty and is no error, so users test each service before calling it.
void readViewServices(IUnknown* context, ComponentViewServices& out)
{
    out = ComponentViewServices{};
    if (!context)
        return;
    Holder<IApplicationContext> application;
    if (SUCCEEDED(context->QueryInterface(IApplicationContext::IID_, reinterpret_cast<void**>(application.put()))))
        (void)application->getTaskExecutor(out.mainQueue.put());
    Holder<IPivotProvider> pivots;
    if (SUCCEEDED(context->QueryInterface(IPivotProvider::IID_, reinterpret_cast<void**>(pivots.put()))))
        (void)pivots->getPivot(out.pivot.put());
    Holder<ISceneViews> views;
    if (FAILED(context->QueryInterface(ISceneViews::IID_, reinterpret_cast<void**>(views.put()))) || !views)
        return;
    if (IToolHost* host = views->toolHost())
        (void)host->QueryInterface(IInputHandlerSet::IID_, reinterpret_cast<void**>(out.widgetManager.put()));
    // Both closures hold their own copy of the views holder, since the local one ends with this
    // function.
    out.tiePointsVisible = [views] { return views->getSceneSwitch(SceneSwitch::TiePoints); };
    out.setTiePointsVisible = [views](bool on) { views->setSceneSwitch(SceneSwitch::TiePoints, on); };
}

// ---------------------------------------------------------------------------
// The entry.

Holder<IMetadataContainer> ComponentEntry::findMetadata() const
{
    Holder<IMetadataContainer> metadata;
    // Only looks and never creates, so restoring a state does not add a metadata child to the
    // entry. A child of that name without the metadata interface counts as none.
    for (const auto& child : children_)
        if (child.first == kMetadataChildName && child.second)
            if (FAILED(child.second.queryTo(metadata)))
                metadata.reset();
    return metadata;
}

HRESULT ComponentEntry::getMetadata(IMetadataContainer** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IMetadataContainer> metadata = findMetadata();
    // Created on first demand and attached to the entry before it is handed out, so that later
    // calls find the same container. If attaching fails, the caller gets null and the error.
    if (!metadata) {
        VM_RETURN_IF_FAILED(createMetadataContainer(metadata.put()));
        if (!metadata)
            return E_FAIL;
        VM_RETURN_IF_FAILED(setChild(kMetadataChildName, metadata.get()));
    }
    *out = metadata.detach();
    return S_OK;
}

ComponentViewServices ComponentEntry::viewServices() const
{
    ComponentViewServices services;
    // A provider set on the entry takes precedence; the application context is asked only without
    // one.
    if (viewServices_) {
        viewServices_(services);
        return services;
    }
    Holder<IApplicationContext> context;
    if (SUCCEEDED(getApplicationContext(context.put())))
        readViewServices(context.get(), services);
    return services;
}

float ComponentEntry::componentScale() const { return component_ ? component_->getSceneScale() : 1.0f; }

// Writes the ground plane, pivot and region into the metadata, then remembers the tie points
// switch in the entry. A failure on the way leaves the keys written before it in place. Keys of
// absent nodes are removed, so that a restore does not bring back an old pivot or region.
HRESULT ComponentEntry::storeViewState(IRenderScene* scene)
{
    Holder<IMetadataContainer> metadata;
    VM_RETURN_IF_FAILED(getMetadata(metadata.put()));
    Holder<ISceneGroup> group;
    Holder<ISceneNode> reconstruction;
    VM_RETURN_IF_FAILED(reconstructionOf(scene, group, reconstruction));
    float m[16];
    // Works on a copy: the scene keeps its scaled placement, and only the normalised rows are
    // stored.
    std::memcpy(m, reconstruction->getLocalTransform(), sizeof m);
    // A placement that does not normalise to finite values would turn the
    // whole reconstruction NaN on restore: the stored one stays.
    if (normaliseTransformRows(m))
        VM_RETURN_IF_FAILED(writeMetadataTransform(metadata.get(), kGroundPlaneKey, m));
    if (Holder<ISceneNode> pivot = childOf(group.get(), kPivotNodeName)) {
        // The pivot is stored by its world matrix, so that is brought up to date before it is
        // read. The region box is stored by its local matrix.
        VM_RETURN_IF_FAILED(pivot->updateWorldTransform());
        VM_RETURN_IF_FAILED(writeMetadataTransform(metadata.get(), kPivotKey, pivot->getWorldTransform()));
    } else {
        (void)metadata->Remove(kPivotKey);
    }
    if (Holder<ISceneNode> box = childOf(group.get(), kReconstructionBoxName))
        VM_RETURN_IF_FAILED(writeMetadataTransform(metadata.get(), kReconstructionRegionKey, box->getLocalTransform()));
    else
        (void)metadata->Remove(kReconstructionRegionKey);
    const ComponentViewServices services = viewServices();
    if (services.tiePointsVisible)
        sparsePointsVisible_ = services.tiePointsVisible();
    return S_OK;
}

// Replaces whatever scale the placement has instead of multiplying onto it, so repeated calls do
// not add up. With a component scale of 2, a row (0, 3, 0, 0) is normalised to (0, 1, 0, 0) and
// set as (0, 2, 0, 0), and a second call gives the same.
HRESULT ComponentEntry::applyComponentScale(IRenderScene* scene)
{
    Holder<ISceneGroup> group;
    Holder<ISceneNode> reconstruction;
    VM_RETURN_IF_FAILED(reconstructionOf(scene, group, reconstruction));
    float m[16];
    std::memcpy(m, reconstruction->getLocalTransform(), sizeof m);
    // A placement that is not finite is no placement: the scale alone.
    if (!normaliseTransformRows(m))
        std::memcpy(m, kIdentity, sizeof m);
    scaleRows(m, componentScale());
    return setPlacement(reconstruction.get(), m);
}

HRESULT ComponentEntry::restoreGroundPlane(IMetadataContainer* metadata, IRenderScene* scene)
{
    Holder<ISceneGroup> group;
    Holder<ISceneNode> reconstruction;
    VM_RETURN_IF_FAILED(reconstructionOf(scene, group, reconstruction));
    float m[16];
    if (!readMetadataTransform(metadata, kGroundPlaneKey, m))
        std::memcpy(m, kIdentity, sizeof m);
    // The stored rows carry no scale, since storeViewState normalised them, so the component's
    // current scale is put on here. Without a stored plane the result is the scale alone.
    scaleRows(m, componentScale());
    return setPlacement(reconstruction.get(), m);
}

HRESULT ComponentEntry::restorePivot(IMetadataContainer* metadata, IRenderScene* scene,
                                     const ComponentViewServices& services)
{
    Holder<ISceneGroup> group;
    Holder<ISceneNode> reconstruction;
    VM_RETURN_IF_FAILED(reconstructionOf(scene, group, reconstruction));
    Holder<IUndoableCommand> command;
    float m[16];
    // A "Pivot" of another kind, or one that is not finite, is no pivot.
    if (readMetadataTransform(metadata, kPivotKey, m)) {
        const PivotCommandScene where{scene, services.pivot.get()};
        // Only the translation row of the stored matrix is used: `m + 12` points at the pivot's
        // position.
        VM_RETURN_IF_FAILED(createSetPivotPositionCommand(command.put(), where, m + 12, kReconstructionGroupName,
                                                          services.widgetManager.get()));
    } else {
        VM_RETURN_IF_FAILED(
            createRemovePivotCommand(command.put(), group.get(), services.widgetManager.get(), services.pivot.get()));
    }
    return submitCommand(services.mainQueue.get(), command.get());
}

void ComponentEntry::restoreRegion(IMetadataContainer* metadata, IRenderScene* scene,
                                   const ComponentViewServices& services)
{
    Holder<ISceneGroup> group;
    Holder<ISceneNode> reconstruction;
    if (FAILED(reconstructionOf(scene, group, reconstruction)))
        return;
    Holder<IUndoableCommand> command;
    float m[16];
    if (readMetadataTransform(metadata, kReconstructionRegionKey, m)) {
        // A new marker node with the stored local matrix is put under the reconstruction group by
        // a replace command. A failure in building it ends the restore of the region quietly.
        Holder<ISceneNode> box;
        Holder<IUnknown> target;
        if (FAILED(createMarkerNode(kReconstructionBoxName, box.put())) || FAILED(box->setLocalTransform(m)) ||
            FAILED(createSceneGroupReference(target.put(), scene, kReconstructionGroupName)) ||
            FAILED(createReplaceObjectCommand(command.put(), target.get(), box.get())))
            return;
    } else if (FAILED(createDeleteObjectCommand(command.put(), group.get()))) {
        return;
    }
    // The box may be missing already; what the submission answers is not
    // looked at.
    (void)submitCommand(services.mainQueue.get(), command.get());
}

// The ground plane comes first, and its failure ends the restore. Later steps run even when an
// earlier one failed, and the last failure is the one returned.
HRESULT ComponentEntry::restoreViewState(IRenderScene* scene)
{
    // Without metadata every key is missing: the defaults apply.
    Holder<IMetadataContainer> metadata = findMetadata();
    VM_RETURN_IF_FAILED(restoreGroundPlane(metadata.get(), scene));
    const ComponentViewServices services = viewServices();
    HRESULT result = S_OK;
    // Undo and redo put the pivot back themselves.
    if (services.mainQueue && services.mainQueue->GetState() == kExecutorExecuting) {
        const HRESULT hr = restorePivot(metadata.get(), scene, services);
        if (FAILED(hr))
            result = hr;
    }
    // The region goes through the main queue whatever its state, unlike the pivot, which is
    // restored only while the queue is executing.
    if (services.mainQueue)
        restoreRegion(metadata.get(), scene, services);
    if (services.setTiePointsVisible)
        services.setTiePointsVisible(sparsePointsVisible_);
    // A negative index means that no model is selected.
    if (selectedModel_ >= 0) {
        const HRESULT hr = showModel(true, scene, static_cast<std::uint32_t>(selectedModel_));
        if (FAILED(hr))
            result = hr;
    }
    return result;
}

HRESULT ComponentEntry::showClipBox(IRenderScene*)
{
    // No selected model, an index past the list or a model without a document is nothing to do,
    // not an error.
    if (selectedModel_ < 0 || static_cast<std::size_t>(selectedModel_) >= models_.size())
        return S_OK;
    IModelDocument* model = models_[static_cast<std::size_t>(selectedModel_)].document.get();
    if (!model)
        return S_OK;
    Matrix4f inverse{};
    // The temporary metadata holder lives until the call returns, so the raw pointer stays valid
    // for it. Null metadata reads as no box, and the model is then updated with null in place of
    // an inverse.
    if (!readClipBoxInverse(findMetadata().get(), inverse.m))
        return model->updateScene(nullptr);
    return model->updateScene(&inverse);
}

} // namespace vm
