/*
 * Builds sets of camera indices or tie-point indices and posts them as the new selection. A set of
 * everything and an inverted set come from the same loops, which take an `except` set and skip
 * what it holds; null there means that nothing is skipped. The posting functions choose between
 * the component's records and the plain input list, build one set and hand it to
 * postSelectionFromObject. Each public set function fills a local holder and detaches it at the
 * end, so a failure part way leaves the caller's pointer null.
 */
#include "applications/app/jobs/common/camera_selection.h"

#include "applications/core/selection/selection_combine.h"
#include "applications/core/selection/selection_posting.h"

namespace vm {

namespace {

// A null component and a failed getId both give GUID_NULL; the id is reset after a failure in case
// the call had already written to it.
GUID idOf(IComponent* component)
{
    GUID id = GUID_NULL;
    if (component && FAILED(component->getId(&id)))
        id = GUID_NULL;
    return id;
}

bool has(ISelectionSet* set, std::uint32_t id) { return set && set->containsId(id); }

HRESULT stampedCameraSet(const GUID& stamp, Holder<ICameraSet>& out)
{
    VM_RETURN_IF_FAILED(createCameraSet(out.put()));
    out->setStamp(stamp);
    return S_OK;
}

// Adds the input index of every camera record of the component that is
// neither in `except` nor added already.
HRESULT addComponentCameras(ICameraSet* set, IComponent* component, ISelectionSet* except)
{
    CameraRecord* cameras = nullptr;
    std::int32_t count = 0;
    VM_RETURN_IF_FAILED(component->getCameras(&cameras, &count));
    // An empty component may return a null array, but a positive count without an array is a
    // failure.
    if (count < 0 || (count > 0 && !cameras))
        return E_FAIL;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::uint32_t input = cameras[i].inputIndex;
        // Two records may name the same input, so the set is asked too. Inputs 4, 7, 4 with 7 in
        // `except` give just 4.
        if (!has(except, input) && !set->containsId(input))
            VM_RETURN_IF_FAILED(set->add(input));
    }
    return S_OK;
}

HRESULT addInputs(ICameraSet* set, std::uint32_t inputCount, ISelectionSet* except)
{
    // The counter never repeats, so no duplicate test is needed here. Three inputs with 1 in
    // `except` give 0 and 2.
    for (std::uint32_t i = 0; i < inputCount; ++i)
        if (!has(except, i))
            VM_RETURN_IF_FAILED(set->add(i));
    return S_OK;
}

// Point ids are positions in the component, not stored values: a count of 4 with 0 and 2 in
// `except` gives 1 and 3.
HRESULT componentPoints(IComponent* component, IPointSet* except, IPointSet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!component)
        return E_INVALIDARG;
    std::int32_t count = 0;
    VM_RETURN_IF_FAILED(component->getPointCount(&count));
    if (count < 0)
        return E_FAIL;
    Holder<IPointSet> set;
    // The scope set here is what invertedOf later compares with the component's id before it
    // inverts a point set.
    VM_RETURN_IF_FAILED(createEmptyLike(set.put(), idOf(component)));
    for (std::int32_t i = 0; i < count; ++i)
        if (!has(except, static_cast<std::uint32_t>(i)))
            VM_RETURN_IF_FAILED(set->add(static_cast<std::uint32_t>(i)));
    *out = set.detach();
    return S_OK;
}

template <class Itf>
Holder<Itf> memberOf(IObjectSelection* selection)
{
    Holder<Itf> member;
    if (selection && FAILED(selection->QueryMember(Itf::IID_, reinterpret_cast<void**>(member.put()))))
        member = nullptr;
    return member;
}

// The selection's camera set, or else a camera set of the image indices
// (each measurement's first value) of its measurement set; null for none.
HRESULT selectedCamerasOf(IObjectSelection* selection, Holder<ICameraSet>& out)
{
    // A camera set wins even when it is empty, because only its presence is tested. S_OK with a
    // null `out` is the normal answer for a selection without cameras or measurements.
    out = memberOf<ICameraSet>(selection);
    if (out)
        return S_OK;
    Holder<IMeasurementSet> measurements = memberOf<IMeasurementSet>(selection);
    if (!measurements)
        return S_OK;
    Holder<ICameraSet> images;
    VM_RETURN_IF_FAILED(createCameraSet(images.put()));
    MeasurementSetIterator it;
    // Several measurements can lie in one image, so images 2, 2, 5 give 2 and 5. A measurement set
    // without entries still yields an empty, non-null camera set, which sends invertedOf down its
    // camera path.
    for (measurements->begin(it); it.node; it.table->next(it))
        if (!images->containsId(it.node->value.first))
            VM_RETURN_IF_FAILED(images->add(it.node->value.first));
    out = std::move(images);
    return S_OK;
}

// What Invert makes of the current selection.
HRESULT invertedOf(IObjectSelection* selection, IComponent* component, std::uint32_t inputCount,
                   Holder<ISelectionSet>& out)
{
    Holder<ICameraSet> cameras;
    VM_RETURN_IF_FAILED(selectedCamerasOf(selection, cameras));
    Holder<IPointSet> points = memberOf<IPointSet>(selection);
    // Point ids mean something only within their own component, so a set of another scope is not
    // inverted. It falls through to the camera path with null cameras, which selects every camera.
    if (!cameras && points && component && points->scope() == idOf(component)) {
        Holder<IPointSet> inverted;
        VM_RETURN_IF_FAILED(invertPointSelection(component, points.get(), inverted.put()));
        out.attach(inverted.detach());
        return S_OK;
    }
    Holder<ICameraSet> inverted;
    VM_RETURN_IF_FAILED(invertCameraSelection(component, inputCount, cameras.get(), inverted.put()));
    out.attach(inverted.detach());
    return S_OK;
}

Holder<IComponent> currentComponent(const AppServices& services)
{
    Holder<IComponent> component;
    // A failed lookup counts as no current component, and the callers then work on the input list.
    if (services.components && FAILED(services.components->getCurrentComponentObject(component.put())))
        component = nullptr;
    return component;
}

std::uint32_t inputCountOf(const AppServices& services)
{
    return services.stores ? services.stores->alignmentInputCount() : 0;
}

} // namespace

HRESULT allCamerasOfComponent(IComponent* component, ICameraSet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!component)
        return E_INVALIDARG;
    Holder<ICameraSet> set;
    VM_RETURN_IF_FAILED(stampedCameraSet(idOf(component), set));
    VM_RETURN_IF_FAILED(addComponentCameras(set.get(), component, nullptr));
    *out = set.detach();
    return S_OK;
}

HRESULT allInputsCameraSet(std::uint32_t inputCount, ICameraSet** out)
{
    return invertCameraSelection(nullptr, inputCount, nullptr, out);
}

HRESULT invertCameraSelection(IComponent* component, std::uint32_t inputCount, ICameraSet* cameras, ICameraSet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Must come before the stamp is taken below: clearing the component changes both the new set's
    // stamp and the branch that fills it. For example, a set with a null stamp, made from the
    // input list, is inverted against the inputs even while a component is current.
    if (component && cameras && cameras->stamp() != idOf(component))
        component = nullptr;
    Holder<ICameraSet> set;
    VM_RETURN_IF_FAILED(stampedCameraSet(idOf(component), set));
    if (component)
        VM_RETURN_IF_FAILED(addComponentCameras(set.get(), component, cameras));
    else
        VM_RETURN_IF_FAILED(addInputs(set.get(), inputCount, cameras));
    *out = set.detach();
    return S_OK;
}

HRESULT allPointsOfComponent(IComponent* component, IPointSet** out)
{
    return componentPoints(component, nullptr, out);
}

HRESULT invertPointSelection(IComponent* component, IPointSet* points, IPointSet** out)
{
    return componentPoints(component, points, out);
}

HRESULT postSelectAllCameras(IComponent* component, std::uint32_t inputCount)
{
    Holder<ICameraSet> all;
    if (component)
        VM_RETURN_IF_FAILED(allCamerasOfComponent(component, all.put()));
    else
        VM_RETURN_IF_FAILED(allInputsCameraSet(inputCount, all.put()));
    // Reached only with a complete set; an earlier failure returns without posting anything.
    return postSelectionFromObject(all.get());
}

HRESULT postInvertSelection(IComponent* component, std::uint32_t inputCount)
{
    Holder<IObjectSelection> current = currentHeldSelection();
    Holder<ISelectionSet> inverted;
    VM_RETURN_IF_FAILED(invertedOf(current.get(), component, inputCount, inverted));
    return postSelectionFromObject(inverted.get());
}

HRESULT postSelectAllCameras(const AppServices& services)
{
    // The temporary holder lives until the end of the full expression, so the raw pointer stays
    // valid throughout the call.
    return postSelectAllCameras(currentComponent(services).get(), inputCountOf(services));
}

HRESULT postInvertSelection(const AppServices& services)
{
    return postInvertSelection(currentComponent(services).get(), inputCountOf(services));
}

} // namespace vm
