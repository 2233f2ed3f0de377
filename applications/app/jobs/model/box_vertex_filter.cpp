/*
 * Selects a model's vertices by the reconstruction box, for a button press or from a queued task.
 * filterModelByBox checks component, model node and box, tells the user what is missing, and posts
 * a task that carries box and model; postBoxVertexFilter posts one that looks both up when it
 * runs. Either way the task passes the result of selectVerticesInBox to applyModelSelection with
 * the mode. The box is first brought into the model's own frame, because the vertices are tested
 * in that frame.
 */
#include "applications/app/jobs/model/box_vertex_filter.h"

#include "applications/app/context/message_boxes.h"
#include "applications/app/context/notification_posting.h"
#include "applications/app/context/scene_paths.h"
#include "applications/app/jobs/model/model_selection_builders.h"
#include "applications/app/jobs/model/model_selection_tasks.h"
#include "applications/app/jobs/model/region_tasks.h"
#include "applications/app/project/model_document_lookup.h"
#include "applications/document/component/component.h"
#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/mesh/selection/inverted_selection.h"
#include "applications/mesh/selection/model_selection_regions.h"
#include "applications/mesh/selection/part_selection_mask.h"
#include "applications/render/scene/scene_node.h"

#include <cstring>

namespace vm {

namespace {

constexpr char16_t kBoxPath[] = u"reconstruction\\reconstructionBox";
constexpr std::uint32_t kMessageHeight = 240;
constexpr std::int32_t kNoticeWarning = 1;

IRenderScene* sceneOf(const AppServices& services) { return services.views ? services.views->renderScene() : nullptr; }

// The world transform is brought up to date before it is read, since a parent may have moved in
// the meantime. The 16 floats are copied, so the caller does not depend on the node once the
// holder lets it go.
HRESULT worldTransformOf(IRenderScene* scene, const char16_t* path, float out[16])
{
    Holder<ISceneNode> node;
    if (FAILED(findSceneNode(scene, path, node.put())) || !node)
        return E_FAIL;
    VM_RETURN_IF_FAILED(node->updateWorldTransform());
    std::memcpy(out, node->getWorldTransform(), 16 * sizeof(float));
    return S_OK;
}

class BoxVertexFilterTask final : public ComObject<BoxVertexFilterTask, ITask> {
public:
    // Box and model are copied, so the caller's pointers need only last for this call. The two
    // flags record whether they were given, because a zeroed box_ or model_ does not show that.
    HRESULT init(const AppServices& services, std::int32_t mode, std::uint32_t outside, const float* box,
                 const GUID* model)
    {
        if (!services.queues || !services.components || !services.views)
            return E_INVALIDARG;
        services_ = services;
        mode_ = mode;
        outside_ = outside;
        boxGiven_ = box != nullptr;
        if (box)
            std::memcpy(box_, box, sizeof box_);
        modelGiven_ = model != nullptr;
        if (model)
            model_ = *model;
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        if (!modelGiven_)
            VM_RETURN_IF_FAILED(services_.components->getActiveItemId(&model_));
        IRenderScene* scene = sceneOf(services_);
        StringHolder path;
        VM_RETURN_IF_FAILED(modelSceneNodeName(model_, true, path));
        VM_RETURN_IF_FAILED(findSceneNode(scene, stringText(path), modelNode_.put()));
        // Read while the task runs, so a box that was moved while the task waited in the queue
        // counts at its latest place.
        if (!boxGiven_)
            VM_RETURN_IF_FAILED(boxInModelFrame(scene, stringText(path), box_));
        Holder<IModelDocument> document;
        VM_RETURN_IF_FAILED(findModelDocumentById(services_.components.get(), model_, document.put()));
        Holder<IReconstruction> source;
        VM_RETURN_IF_FAILED(document->getReconstruction(source.put()));
        Holder<ISelectionSet> region;
        VM_RETURN_IF_FAILED(selectVerticesInBox(source.get(), box_, outside_ != 0, region.put()));
        return applyModelSelection(services_.queues.get(), region.get(), static_cast<std::uint32_t>(mode_));
    }

private:
    friend class ComObject<BoxVertexFilterTask, ITask>;
    ~BoxVertexFilterTask() override = default;

    AppServices services_;
    std::int32_t mode_ = 0;
    std::uint32_t outside_ = 0;
    float box_[16] = {};
    GUID model_{};
    bool boxGiven_ = false;
    bool modelGiven_ = false;
    Holder<ISceneNode> modelNode_;
};

// The current component's reconstruction, or the message and the failure.
HRESULT checkComponent(const AppServices& services, IComponent** out)
{
    // A call that succeeds but yields nothing is turned into E_FAIL at both steps, so success from
    // here means that *out is set. Absent components end in the same message as a missing
    // reconstruction.
    Holder<IComponentEntry> entry;
    HRESULT hr = services.components ? services.components->getComponent(-1, entry.put()) : E_UNEXPECTED;
    if (SUCCEEDED(hr) && !entry)
        hr = E_FAIL;
    if (SUCCEEDED(hr))
        hr = entry->getComponent(out);
    if (SUCCEEDED(hr) && !*out)
        hr = E_FAIL;
    if (FAILED(hr))
        (void)showMessageBoxKind(services, kReconstructionMissingText, kReconstructionMissingTitle, kBoxClose,
                                 kMessageHeight);
    return hr;
}

} // namespace

HRESULT boxInModelFrame(IRenderScene* scene, const char16_t* modelPath, float out[16])
{
    if (!scene || !modelPath || !out)
        return E_FAIL;
    float model[16];
    float box[16];
    VM_RETURN_IF_FAILED(worldTransformOf(scene, modelPath, model));
    VM_RETURN_IF_FAILED(worldTransformOf(scene, kBoxPath, box));
    float inverse[16];
    VM_RETURN_IF_FAILED(invertNodeMatrix(model, inverse));
    // Points are row vectors, so the left matrix applies first: box to world, then world to model.
    // With a model moved by 10 along x and a box of scale 2 centred at world x = 12, the result
    // has scale 2 and centre 2, and covers x from 0 to 4 of the model.
    multiplyRowMatrices(box, inverse, out);
    return S_OK;
}

HRESULT selectVerticesInBox(IReconstruction* model, const float box[16], bool outside, ISelectionSet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!model || !box)
        return E_INVALIDARG;
    // The box region's point and part-box tests decide what the builder keeps.
    Holder<ISelectionSet> region;
    VM_RETURN_IF_FAILED(createModelBoxRegion(region.put(), box, RegionBounds{}, model->getReconstructionId()));
    Holder<ISpatialSelection> inside;
    VM_RETURN_IF_FAILED(region.queryTo(inside));
    // The builder is handed owned references through the two arrays: the model gets an extra one
    // for it, and the region gives up its own.
    IReconstruction* source = model;
    source->AddRef();
    IUnknown* shape = inside.detach();
    Holder<ITask> builder;
    VM_RETURN_IF_FAILED(createVertexSelectionBuilder(builder.put(), &source, &shape));
    // Runs directly on the calling thread, without progress. The selection is read from the same
    // object afterwards, so Invoke has to come before getVertexSelection.
    VM_RETURN_IF_FAILED(builder->Invoke(0, nullptr));
    Holder<IVertexSelectionResult> result;
    VM_RETURN_IF_FAILED(builder.queryTo(result));
    Holder<ISelectionSet> selection;
    VM_RETURN_IF_FAILED(result->getVertexSelection(selection.put()));
    if (!outside) {
        *out = selection.detach();
        return S_OK;
    }
    // The complement is built over the inside selection, whose reference is handed over; the
    // vertices are not tested a second time here.
    return createInvertedSelection(out, selection.detach());
}

HRESULT createBoxVertexFilterTask(ITask** out, const AppServices& services, std::int32_t mode, std::uint32_t outside,
                                  const float* box, const GUID* model)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ITask, BoxVertexFilterTask>(out, services, mode, outside, box, model);
}

HRESULT filterModelByBox(const AppServices& services, std::uint32_t outside, std::int32_t mode)
{
    Holder<IComponent> component;
    VM_RETURN_IF_FAILED(checkComponent(services, component.put()));
    GUID model{};
    StringHolder path;
    Holder<ISceneNode> node;
    IRenderScene* scene = sceneOf(services);
    HRESULT hr = services.components->getActiveItemId(&model);
    if (SUCCEEDED(hr))
        hr = modelSceneNodeName(model, true, path);
    if (SUCCEEDED(hr))
        hr = scene ? findSceneNode(scene, stringText(path), node.put()) : E_FAIL;
    if (FAILED(hr)) {
        (void)showMessageBoxKind(services, kFilterModelNotSelectedText, kFilterModelNotSelectedTitle, kBoxClose,
                                 kMessageHeight);
        return hr;
    }
    if (!hasSceneNode(scene, kBoxPath)) {
        (void)postNotification(services, kNoticeWarning, kRegionMissingTitle, kRegionMissingText, 0, nullptr, 0, GUID{},
                               0, nullptr);
        return postReconstructionRegionTask(services, nullptr, nullptr);
    }
    float box[16];
    // Worked out now rather than in the task, so the box and model of the button press count even
    // if either changes before the task runs.
    VM_RETURN_IF_FAILED(boxInModelFrame(scene, stringText(path), box));
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createBoxVertexFilterTask(task.put(), services, mode, outside, box, &model));
    // The queues were not checked in this function, but the task's init refuses services without
    // them, so a null pointer has already led to a return above.
    return services.queues->postMainTask(task.get());
}

// Unlike filterModelByBox it checks nothing beforehand and shows no message itself; a missing
// model or box only makes the task fail when its turn comes.
HRESULT postBoxVertexFilter(const AppServices& services, std::uint32_t outside, std::int32_t mode)
{
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createBoxVertexFilterTask(task.put(), services, mode, outside, nullptr, nullptr));
    return services.queues->postMainTask(task.get());
}

} // namespace vm
