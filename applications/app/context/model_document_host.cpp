/*
 * Connects model and orthophoto documents to the application context: settings, disk cache,
 * questions to the user, the render scene and the task queues. A render data rebuild runs as a
 * task on the processing queue and hands the scene update to the main thread. The model scene is
 * built on first use and reaches the context through callbacks; the work it posts comes back
 * through runModelSceneTasks on the main queue. The host keeps the triangle budget and the
 * suppressed message state itself, so both carry over when the scene object is replaced.
 * Remembered question answers are guarded by a mutex.
 */
#include "applications/app/context/model_document_host.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/context_tasks.h"
#include "applications/app/context/entity_kinds.h"
#include "applications/app/context/setting_announcement.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/entities/id_set_entity.h"
#include "applications/core/tasks/closures.h"
#include "applications/core/tasks/task_posting.h"

namespace vm {

namespace {

constexpr char16_t kDisplayLimitKey[] = u"mvsMaxPointsToDisplay";
constexpr char16_t kWorkCoordinateSystemKey[] = u"CoordinateSystemWork";
constexpr char16_t kDefaultWorkCoordinateSystem[] = u"+proj=geocent +ellps=WGS84 +no_defs";

constexpr std::uint32_t kRenderDataStage = 0x15;
constexpr std::uint32_t kModelNotSelected = 7100;

// Recomputes a model's render data on the processing queue: the held model,
// else the selected one.
class RecomputeRenderDataTask final : public ComObject<RecomputeRenderDataTask, ITask> {
public:
    // These three services are checked once here because Invoke and selectedModel use them without
    // a test. A null model is accepted and means the model selected when the task runs, not when
    // it was posted.
    HRESULT init(const AppServices& services, IModelDocument* model)
    {
        if (!services.queues || !services.project || !services.components)
            return E_INVALIDARG;
        services_ = services;
        model_.retain(model);
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // Progress is optional: without a sink the work goes on silently. With one, each return
        // below has to end the stage begun here.
        Holder<IProgressReportCallback> sink;
        (void)services_.queues->getProgressSink(sink.put());
        if (sink)
            sink->BeginStage(kRenderDataStage, 1.0f);
        // The selection is put into this local holder and not into model_, so the task itself does
        // not become tied to the model it found.
        Holder<IModelDocument> model(model_.get());
        HRESULT hr = model ? S_OK : selectedModel(model);
        if (FAILED(hr)) {
            if (sink) {
                (void)sink->ReportError(hr, stringIdArgument(kModelNotSelected), nullptr);
                sink->EndStage(hr, nullptr);
            }
            return hr;
        }
        hr = model->rebuildRenderSample();
        // The scene takes the new data when the model is shown again, which
        // the main thread does.
        if (SUCCEEDED(hr) && model->isInScene())
            (void)postMainCall(*services_.queues.get(), [model]() { return model->setInScene(true); });
        if (sink)
            sink->EndStage(hr, nullptr);
        if (!services_.project->isProjectModified())
            (void)services_.project->markProjectModified(true);
        return hr;
    }

private:
    friend class ComObject<RecomputeRenderDataTask, ITask>;
    // Private, with the base as a friend, so that the task is destroyed through its reference
    // count and not by a plain delete.
    ~RecomputeRenderDataTask() override = default;

    HRESULT selectedModel(Holder<IModelDocument>& out)
    {
        Holder<IComponentItem> item;
        VM_RETURN_IF_FAILED(services_.components->getActiveItem(item.put()));
        // The borrowed pointer carries no reference of its own; item keeps the object alive until
        // out retains it. No active item, or one that is not a model, gives E_FAIL.
        IModelDocument* model = item ? borrowInterface<IModelDocument>(item.get()) : nullptr;
        if (!model)
            return E_FAIL;
        out.retain(model);
        return S_OK;
    }

    // A copy, since the services passed to init may be a temporary that is gone before the queue
    // runs the task.
    AppServices services_;
    Holder<IModelDocument> model_;
};

} // namespace

std::uint32_t ApplicationModelHost::displayLimit()
{
    IPropertySet* settings = context_.userSettings();
    return settings ? settings->GetUInt32(kDisplayLimitKey, kDefaultDisplayLimit) : kDefaultDisplayLimit;
}

HRESULT ApplicationModelHost::findComponent(const GUID& componentId, IComponent** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IComponentEntry> entry;
    VM_RETURN_IF_FAILED(context_.findComponentEntryById(componentId, entry.put()));
    return entry->getComponent(out);
}

IFileDiskCache* ApplicationModelHost::diskCache() { return borrowInterface<IFileDiskCache>(context_.diskCache()); }

// Answers are remembered in this object's memory, not in the registry, and match on the exact
// title and text. A remembered "no" is returned just like a "yes".
bool ApplicationModelHost::askQuestion(const char16_t* title, const char16_t* text, std::uint32_t,
                                       std::uint32_t options)
{
    const std::u16string_view titleText = title ? title : u"";
    const std::u16string_view questionText = text ? text : u"";
    const bool offer = (options & kQuestionOffersDontShowAgain) != 0;
    if (offer) {
        // The lock covers just the search and is released before the box opens, so other threads
        // asking a question do not wait for the user.
        std::lock_guard<std::mutex> hold(rememberedLock_);
        for (const RememberedAnswer& answer : remembered_)
            if (answer.title == titleText && answer.text == questionText)
                return answer.yes;
    }
    UiServices* ui = context_.uiServices();
    if (!ui)
        return false;
    std::int32_t answer = ui->showMessage(title, text, kQuestionBoxFlags | (offer ? kMessageOffersDontShowAgain : 0));
    // The tick arrives as an extra bit in the answer. It must be removed before the comparison, or
    // a ticked "yes" would count as "no".
    const bool ticked = offer && (answer & kDontShowAgainTicked) != 0;
    answer &= ~kDontShowAgainTicked;
    const bool yes = answer == kQuestionAnswerYes;
    if (ticked) {
        // Without memory for it the box is simply shown again next time.
        (void)answerOutOfMemory([&]() -> HRESULT {
            std::lock_guard<std::mutex> hold(rememberedLock_);
            remembered_.push_back({std::u16string(titleText), std::u16string(questionText), yes});
            return S_OK;
        });
    }
    return yes;
}

HRESULT ApplicationModelHost::postRenderSampleRebuild(IModelDocument* document)
{
    // Refused here because the task would take a null model to mean the selected one and rebuild
    // that instead.
    if (!document)
        return E_INVALIDARG;
    return postRecomputeRenderData(&context_, document);
}

HRESULT createRecomputeRenderDataTask(ITask** out, const AppServices& services, IModelDocument* model)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ITask, RecomputeRenderDataTask>(out, services, model);
}

HRESULT postRecomputeRenderData(const AppServices& services, IModelDocument* model)
{
    Holder<ITask> task;
    // This has to succeed before the queue is used: init rejects services without queues, so the
    // pointer below is not null.
    VM_RETURN_IF_FAILED(createRecomputeRenderDataTask(task.put(), services, model));
    return services.queues->postProcessingTask(task.get());
}

HRESULT ApplicationModelHost::workCoordinateSystem(StringHolder& definition)
{
    IPropertySet* settings = context_.userSettings();
    const char16_t* text = settings ? settings->GetString(kWorkCoordinateSystemKey, kDefaultWorkCoordinateSystem)
                                    : nullptr;
    // The default definition also serves when there are no settings or the setting yields a null
    // text.
    return setString(definition, text ? text : kDefaultWorkCoordinateSystem);
}

std::uint32_t ApplicationModelHost::nextModelNumber() { return ++modelNameCounter(); }

// Kept here for a scene built later, and passed on at once to one that exists.
void ApplicationModelHost::setTriangleBudget(std::uint64_t triangles)
{
    triangleBudget_ = triangles;
    if (modelScene_)
        modelScene_->triangleBudget = triangles;
}

// Returns null without a render scene or without memory. When the context has a different render
// scene, a new object replaces the old one, so callers must not keep the pointer across such a
// change.
ModelScene* ApplicationModelHost::modelScene()
{
    IRenderScene* scene = context_.renderScene();
    if (!scene)
        return nullptr;
    if (!modelScene_ || modelScene_->scene() != scene) {
        std::unique_ptr<RenderSceneModelScene> made(new (std::nothrow) RenderSceneModelScene(scene));
        if (!made)
            return nullptr;
        // Queues one main-thread call that runs the scene's posted tasks. That call carries a
        // plain pointer to this host, which must still exist when the call runs.
        made->onFirstPosted = [this] {
            Holder<ITask> task;
            if (SUCCEEDED(createArgCallTask(task.put(), &ApplicationModelHost::runModelSceneTasks, this)))
                (void)context_.postMainTask(task.get());
        };
        made->loadsPartGeometry = true;
        made->triangleBudget = triangleBudget_;
        made->renderMode = [this] { return context_.currentRenderMode(); };
        made->switchRenderMode = [this](std::uint32_t mode) { return context_.submitRenderMode(mode); };
        made->submitProcessing = [this](ITask* task) { return context_.postProcessingTask(task); };
        made->shuttingDown = [this] { return context_.isShuttingDown(); };
        made->textureImage = loadSinglePageTexture;
        made->progressSink = [this](IProgressReportCallback** out) { return context_.getProgressSink(out); };
        made->refreshHighlights = [this] { return context_.postModelHighlights(); };
        made->refreshPartHighlight = [this](bool shown, const GUID& modelId, std::uint32_t part) {
            return context_.postPartHighlight(shown, modelId, part);
        };
        made->startAtlas = [this](IUnknown* container, IUnknown* node, ITexturePageTable* pages) {
            return context_.startTextureAtlas(container, node, pages);
        };
        made->broadcastEvent = [this](std::uint32_t code, std::uintptr_t value) {
            context_.broadcastAppEvent(code, reinterpret_cast<void*>(value));
        };
        // The flag belongs to the host, so a ticked message stays suppressed after the scene
        // object is rebuilt.
        made->onRestrictedMessage = [this](const char16_t* title, const char16_t* text) {
            UiServices* ui = context_.uiServices();
            if (restrictedMessageSuppressed_ || !ui)
                return;
            // A Close box that offers "Don't show again".
            const std::int32_t answer = ui->showMessage(title, text, kMessageOffersDontShowAgain);
            if (answer & kDontShowAgainTicked)
                restrictedMessageSuppressed_ = true;
        };
        modelScene_ = std::move(made);
    }
    return modelScene_.get();
}

// Works on the scene object present when the call runs, which may be a newer one than the one that
// asked for it.
HRESULT ApplicationModelHost::runModelSceneTasks(void* host)
{
    auto* self = static_cast<ApplicationModelHost*>(host);
    if (self->modelScene_)
        self->modelScene_->runPostedTasks();
    return S_OK;
}

IFileDiskCache* ApplicationOrthoHost::diskCache() { return borrowInterface<IFileDiskCache>(context_.diskCache()); }

void ApplicationOrthoHost::countOrthoProjection() { ++orthoProjectionNameCounter(); }

HRESULT registerDocumentFactories(IEntityTypeRegistry* registry, ModelDocumentHost* host, OrthoDocumentHost* orthoHost)
{
    if (!registry)
        return E_INVALIDARG;
    Holder<IEntityFactory> model;
    Holder<IEntityFactory> ortho;
    Holder<IEntityFactory> map;
    // All three factories are made before the first is registered, so a failure to create one
    // leaves the registry untouched. A failed registration does not undo the earlier ones.
    VM_RETURN_IF_FAILED(createModelEntityFactory(host, model.put()));
    VM_RETURN_IF_FAILED(createOrthoEntityFactory(orthoHost, ortho.put()));
    VM_RETURN_IF_FAILED(createMapEntityFactory(map.put()));
    VM_RETURN_IF_FAILED(registry->RegisterFactory(kModelKind, model.get()));
    VM_RETURN_IF_FAILED(registry->RegisterFactory(kOrthoProjectionKind, ortho.get()));
    return registry->RegisterFactory(kMapKind, map.get());
}

} // namespace vm
