#include "applications/app/jobs/model/model_tool_job.h"
#include "applications/app/jobs/model/model_scene_commands.h"

#include "applications/app/context/app_services.h"
#include "applications/app/context/message_boxes.h"
#include "applications/app/jobs/common/delete_commands.h"
#include "applications/app/jobs/model/model_scene_commands.h"
#include "applications/app/jobs/model/model_selection_tasks.h"
#include "applications/app/project/component_entry.h"
#include "applications/imaging/camera/camera_image_provider.h"
#include "applications/mesh/clean/clean_model.h"
#include "applications/mesh/operations/model_operations.h"
#include "applications/mesh/processor/model_duplicate.h"
#include "applications/mesh/recut/recut_model.h"
#include "applications/mesh/simplify/simplify_groups.h"
#include "applications/mesh/simplify/simplify_model.h"
#include "applications/mesh/simplify/simplify_settings.h"

#include <cstring>
#include <string>

namespace vm {
namespace {

constexpr std::uint32_t kModelNotSelected = 7100;
constexpr std::uint32_t kOneCorruptedPart = 6010;
constexpr std::uint32_t kCorruptedParts = 6011;
constexpr std::uint32_t kIntegrityCaption = 6009;
constexpr std::uint32_t kCorruptedPartsHeight = 160;
// The simplify job's own code: no tool code, only its progress stage.
constexpr std::uint32_t kSimplifyJob = 0;
// The clean's modes: into the source model, into a new model.
constexpr std::int32_t kCleanInPlace = 0;
constexpr std::int32_t kCleanAsNew = 1;
// The clean mark of a cleaned model.
constexpr std::uint32_t kCleanedMark = 2;

class ModelToolJob final : public ComObject<ModelToolJob, ITask> {
public:
    HRESULT init(std::uint32_t code, const AppServices& services, IModelDocument* model, std::int32_t parameter)
    {
        if (!usable(services) ||
            (code != kModelToolCloseHoles && code != kModelToolUndercut && code != kModelToolClean &&
             code != kModelToolDuplicate) ||
            (code == kModelToolClean && parameter != kCleanAsNew && parameter != kCleanInPlace))
            return E_INVALIDARG;
        code_ = code;
        services_ = services;
        model_ = Holder<IModelDocument>(model);
        parameter_ = parameter;
        return S_OK;
    }
    HRESULT init(const AppServices& services, IModelDocument* model, const ModelSimplifyParams& params)
    {
        // Targets outside the ranges of their settings are refused here,
        // before the job is queued.
        if (!usable(services) ||
            FAILED(checkSimplificationParams(
                {params.relative, params.absolute, params.edgeLengthLimit, params.preserveParts}, nullptr)))
            return E_INVALIDARG;
        code_ = kSimplifyJob;
        services_ = services;
        model_ = Holder<IModelDocument>(model);
        simplify_ = params;
        return S_OK;
    }
    // A sink handed to the call takes the place of the application's. On
    // a queue, corrupted parts are told in a box: the job comes back once
    // to the main queue to show it.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback* sink) override
    {
        if (phase_ == 1)
            return showCorruptedPartsBox(services_, corrupted_);
        const HRESULT hr = run(sink, false);
        if (FAILED(hr) || corrupted_ == 0)
            return hr;
        phase_ = 1;
        return services_.queues->postMainTask(this);
    }
    // `logCorrupted`: the batch's way, a log line instead of the box.
    HRESULT run(IProgressReportCallback* given = nullptr, bool logCorrupted = true);

private:
    static bool usable(const AppServices& services)
    {
        return services.queues && services.project && services.stores && services.components;
    }
    HRESULT findActiveModel(IModelDocument** out);
    HRESULT runOperation(IProgressReportCallback* sink);
    HRESULT cleanInPlace(IReconstruction* source, IComponentEntry* entry, IProgressReportCallback* sink);

    std::uint32_t code_ = 0;
    std::uint32_t phase_ = 0;
    AppServices services_;
    Holder<IModelDocument> model_;
    std::int32_t parameter_ = 0;
    std::uint32_t corrupted_ = 0;
    ModelSimplifyParams simplify_{};
};

HRESULT ModelToolJob::findActiveModel(IModelDocument** out)
{
    return findActiveModelDocument(services_.components.get(), out);
}

// The component's camera images, held by the simplification for its run;
// none when the component or its front end cannot give them.
Holder<ICameraImageProvider> componentCameraImages(IProjectStores* stores, IComponentEntry* entry)
{
    Holder<ICameraImageProvider> images;
    Holder<IComponent> component;
    if (!entry || !stores->sfmPipeline() || FAILED(entry->getComponent(component.put())) || !component)
        return images;
    Holder<IComponentCameras> cameras;
    if (SUCCEEDED(component->QueryInterface(IComponentCameras::IID_, reinterpret_cast<void**>(cameras.put()))) &&
        cameras)
        (void)createCameraImageProvider(images.put(), stores->sfmPipeline(), cameras.get());
    return images;
}

// The copy takes every property of the source but keeps the name its
// creation gave it, so that two models of one component never share a
// name (exports find their model by name).
HRESULT copyPropertiesButName(IModelDocument* source, IModelDocument* copy)
{
    const char16_t* given = copy->getName();
    const std::u16string name = given ? given : u"";
    Holder<IPropertySet> properties;
    VM_RETURN_IF_FAILED(source->getProperties(properties.put()));
    VM_RETURN_IF_FAILED(copy->setProperties(properties.get()));
    return copy->setName(name.c_str());
}

HRESULT ModelToolJob::runOperation(IProgressReportCallback* sink)
{
    Holder<IReconstruction> source;
    VM_RETURN_IF_FAILED(model_->getReconstruction(source.put()));
    GUID componentId{};
    model_->getComponentId(&componentId);
    Holder<IComponentEntry> entry;
    VM_RETURN_IF_FAILED(services_.components->findComponentEntryById(componentId, entry.put()));
    if (code_ == kModelToolClean && parameter_ == kCleanInPlace)
        return cleanInPlace(source.get(), entry.get(), sink);
    Holder<ICameraImageProvider> images;
    if (code_ == kSimplifyJob)
        images = componentCameraImages(services_.stores.get(), entry.get());
    Holder<IReconstruction> made;
    // Simplification and hole closing work on the selected triangles only
    // when the current model selection is this model's.
    Holder<ISelectionSet> selection;
    if ((code_ == kSimplifyJob || code_ == kModelToolCloseHoles) &&
        (FAILED(getCurrentModelSelection(selection.put())) || !selectionBelongsTo(selection.get(), model_.get())))
        selection.reset();
    if (code_ == kSimplifyJob && selection) {
        SimplificationParams p;
        p.relative = simplify_.relative;
        p.absolute = simplify_.absolute;
        p.edgeLengthLimit = simplify_.edgeLengthLimit;
        p.preserveParts = simplify_.preserveParts;
        VM_RETURN_IF_FAILED(simplifySelection(source.get(), p, selection.get(), sink, made.put(), &corrupted_));
    } else if (code_ == kSimplifyJob)
        VM_RETURN_IF_FAILED(simplifyWholeModel(source.get(), &simplify_, sink, made.put(), &corrupted_));
    else if (code_ == kModelToolClean)
        VM_RETURN_IF_FAILED(cleanModelToNew(source.get(), sink, made.put(), &corrupted_));
    else if (code_ == kModelToolUndercut)
        VM_RETURN_IF_FAILED(recutModel(source.get(), sink, made.put(), &corrupted_));
    else if (code_ == kModelToolDuplicate)
        VM_RETURN_IF_FAILED(duplicateModelParts(source.get(), sink, made.put(), &corrupted_));
    else
        VM_RETURN_IF_FAILED(closeModelHoles(parameter_, source.get(), selection.get(), sink, made.put(), &corrupted_));
    if (!made)
        return E_FAIL;
    Holder<IModelDocument> document;
    VM_RETURN_IF_FAILED(createModelDocument(services_.stores->modelDocumentHost(), document.put(), made.get()));
    if (code_ == kModelToolDuplicate)
        VM_RETURN_IF_FAILED(copyPropertiesButName(model_.get(), document.get()));
    VM_RETURN_IF_FAILED(document->setCleanMark(code_ == kModelToolClean ? kCleanedMark : model_->getCleanMark()));
    // The new model joins the component and is shown, as one undoable
    // step run on the main queue.
    return submitAddModel(services_, entry.get(), document.get());
}

// The source's geometry changes under the same model, which is marked
// cleaned and shown; only the show can be undone.
HRESULT ModelToolJob::cleanInPlace(IReconstruction* source, IComponentEntry* entry, IProgressReportCallback* sink)
{
    VM_RETURN_IF_FAILED(cleanModelInPlace(source, sink, &corrupted_));
    VM_RETURN_IF_FAILED(model_->setCleanMark(kCleanedMark));
    // The views hold the old geometry until they hear the model changed.
    if (services_.events) {
        void* pair[2] = {entry, model_.get()};
        services_.events->broadcastAppEvent(kAppEventModelChanged, pair);
    }
    Holder<IUndoableCommand> show;
    VM_RETURN_IF_FAILED(createShowSceneModelCommand(show.put(), services_.components.get(), entry, model_.get(), true));
    return services_.queues->postMainTask(show.get());
}

HRESULT ModelToolJob::run(IProgressReportCallback* given, bool logCorrupted)
{
    corrupted_ = 0;
    Holder<IProgressReportCallback> sink(given);
    if (!sink)
        (void)services_.queues->getProgressSink(sink.put());
    if (sink)
        sink->BeginStage(code_, 1.0f);
    HRESULT hr = S_OK;
    if (!model_) {
        Holder<IModelDocument> active;
        hr = findActiveModel(active.put());
        model_ = static_cast<Holder<IModelDocument>&&>(active);
        if (FAILED(hr) && sink)
            (void)sink->ReportError(hr, stringIdArgument(kModelNotSelected), nullptr);
    }
    if (SUCCEEDED(hr))
        hr = runOperation(sink.get());
    if (SUCCEEDED(hr) && corrupted_ > 0 && logCorrupted) {
        // The count goes in by name, so the log line shows the number.
        const MessageArgument count{"corruptedPartsCount", static_cast<std::uint32_t>(TemplateValueType::UInt32),
                                    &corrupted_};
        (void)services_.queues->writeLogMessage(corrupted_ == 1 ? kOneCorruptedPart : kCorruptedParts, 1, &count);
    }
    if (sink)
        sink->EndStage(hr, nullptr);
    (void)services_.project->markProjectModified(true);
    return hr;
}

} // namespace

HRESULT showCorruptedPartsBox(const AppServices& services, std::uint32_t corruptedParts)
{
    if (corruptedParts == 0)
        return S_OK;
    const MessageArgument count{"corruptedPartsCount", static_cast<std::uint32_t>(TemplateValueType::UInt32),
                                &corruptedParts};
    (void)showMessageBoxKind(services, corruptedParts == 1 ? kOneCorruptedPart : kCorruptedParts, kIntegrityCaption,
                             kBoxClose, kCorruptedPartsHeight, corruptedParts == 1 ? 0 : 1, &count);
    return S_OK;
}

HRESULT createModelToolJob(ITask** out, std::uint32_t code, const AppServices& services, IModelDocument* model,
                           std::int32_t parameter)
{
    return createObject<ITask, ModelToolJob>(out, code, services, model, parameter);
}

HRESULT createDuplicateModelJob(ITask** out, const AppServices& services)
{
    return createModelToolJob(out, kModelToolDuplicate, services, nullptr, 0);
}

HRESULT createSimplifyJob(ITask** out, const AppServices& services, IModelDocument* model,
                          const ModelSimplifyParams& params)
{
    return createObject<ITask, ModelToolJob>(out, services, model, params);
}

HRESULT closeHoles(std::int32_t maximumEdges, const AppServices& services, IModelDocument* model)
{
    Holder<ITask> job;
    VM_RETURN_IF_FAILED(createModelToolJob(job.put(), kModelToolCloseHoles, services, model, maximumEdges));
    return services.queues->postProcessingTask(job.get());
}

HRESULT runModelToolJob(ITask* job)
{
    auto* tool = dynamic_cast<ModelToolJob*>(job);
    return tool ? tool->run() : E_INVALIDARG;
}

HRESULT postInsertModel(IComponentStore* components, IComponentEntry* entry, IModelDocument* model)
{
    if (!components || !model)
        return E_INVALIDARG;
    auto* known = dynamic_cast<ComponentEntry*>(entry);
    if (!known)
        return E_INVALIDARG;
    return known->insertModel(model, -1);
}

} // namespace vm
