/*
 * Looks up a component's clip box by going from its metadata to the stored entity and on to that
 * entity's transform, and has the views redraw after a change. The matrix reader builds on the
 * lookup and passes its failures on, while the refresh reads no matrix itself.
 */
#include "applications/app/jobs/model/clip_box_store.h"

#include "applications/app/context/application_context.h"

#include <cmath>

namespace vm {

HRESULT getComponentClipBox(IComponentEntry* component, ITransformEntity** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!component)
        return E_FAIL;
    Holder<IMetadataContainer> metadata;
    if (FAILED(component->getMetadata(metadata.put())) || !metadata)
        return E_FAIL;
    Holder<IEntity> entity;
    if (FAILED(metadata->Get(kClipBoxKey, entity.put())) || !entity)
        return E_FAIL;
    Holder<ITransformEntity> transform;
    if (FAILED(entity.queryTo(transform)) || !transform)
        return E_FAIL;
    *out = transform.detach();
    return S_OK;
}

HRESULT readComponentClipBox(IComponentEntry* component, float out[16])
{
    if (!out)
        return E_POINTER;
    Holder<ITransformEntity> transform;
    VM_RETURN_IF_FAILED(getComponentClipBox(component, transform.put()));
    const float* matrix = transform->GetMatrix();
    if (!matrix)
        return E_FAIL;
    // All sixteen values are checked before the first is copied, so a failure leaves the caller's
    // array as it was.
    for (int i = 0; i < 16; ++i)
        if (!std::isfinite(matrix[i]))
            return E_FAIL;
    for (int i = 0; i < 16; ++i)
        out[i] = matrix[i];
    return S_OK;
}

void refreshClipBoxDisplay(const AppServices& services, IComponentEntry* component)
{
    if (!component || !services.views)
        return;
    IRenderScene* scene = services.views->renderScene();
    // Both results are dropped, so failing to show the tie points again does not keep the active
    // model from being updated.
    if (services.views->getSceneSwitch(SceneSwitch::TiePoints))
        (void)component->showSparsePoints(true, scene);
    GUID active{};
    if (services.components && SUCCEEDED(services.components->getActiveItemId(&active)) && active != GUID{})
        (void)component->showClipBox(scene);
}

} // namespace vm
