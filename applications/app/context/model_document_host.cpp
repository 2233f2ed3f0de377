#include "applications/app/context/model_document_host.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/out_of_memory.h"
#include "applications/app/settings/settings_notification.h"
#include "applications/core/entities/id_set_entity.h"
#include "applications/core/tasks/closures.h"
#include "applications/core/tasks/task_posting.h"

namespace vm {

namespace {

constexpr char16_t kDisplayLimitKey[] = u"mvsMaxPointsToDisplay";
constexpr char16_t kWorkCoordinateSystemKey[] = u"CoordinateSystemWork";
constexpr char16_t kDefaultWorkCoordinateSystem[] = u"+proj=geocent +ellps=WGS84 +no_defs";

HRESULT rebuildSample(IUnknown* document, IUnknown* context, IProgressReportCallback*)
{
    IModelDocument* model = borrowInterface<IModelDocument>(document);
    if (!model)
        return E_INVALIDARG;
    const HRESULT hr = model->rebuildRenderSample();
    // The context is handed in as its primary interface.
    if (context)
        static_cast<ApplicationContext*>(static_cast<IApplicationContext*>(context))->markProjectModified(true);
    return hr;
}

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

bool ApplicationModelHost::askQuestion(const char16_t* title, const char16_t* text, std::uint32_t,
                                       std::uint32_t options)
{
    const std::u16string_view titleText = title ? title : u"";
    const std::u16string_view questionText = text ? text : u"";
    const bool offer = (options & kQuestionOffersDontShowAgain) != 0;
    if (offer) {
        std::lock_guard<std::mutex> hold(rememberedLock_);
        for (const RememberedAnswer& answer : remembered_)
            if (answer.title == titleText && answer.text == questionText)
                return answer.yes;
    }
    UiServices* ui = context_.uiServices();
    if (!ui)
        return false;
    std::int32_t answer = ui->showMessage(title, text, kQuestionBoxFlags | (offer ? kMessageOffersDontShowAgain : 0));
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
    if (!document)
        return E_INVALIDARG;
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createInterfaceTask(task.put(), document, rebuildSample,
                                            static_cast<IApplicationContext*>(&context_)));
    return context_.postProcessingTask(task.get());
}

HRESULT ApplicationModelHost::workCoordinateSystem(StringHolder& definition)
{
    IPropertySet* settings = context_.userSettings();
    const char16_t* text =
        settings ? settings->GetString(kWorkCoordinateSystemKey, kDefaultWorkCoordinateSystem) : nullptr;
    return setString(definition, text ? text : kDefaultWorkCoordinateSystem);
}

std::uint32_t ApplicationModelHost::nextModelNumber() { return ++modelNameCounter(); }

ModelScene* ApplicationModelHost::modelScene()
{
    IRenderScene* scene = context_.renderScene();
    if (!scene)
        return nullptr;
    if (!modelScene_ || modelScene_->scene() != scene) {
        std::unique_ptr<RenderSceneModelScene> made(new (std::nothrow) RenderSceneModelScene(scene));
        if (!made)
            return nullptr;
        made->onFirstPosted = [this] {
            Holder<ITask> task;
            if (SUCCEEDED(createArgCallTask(task.put(), &ApplicationModelHost::runModelSceneTasks, this)))
                (void)context_.postMainTask(task.get());
        };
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

HRESULT ApplicationModelHost::runModelSceneTasks(void* host)
{
    auto* self = static_cast<ApplicationModelHost*>(host);
    if (self->modelScene_)
        self->modelScene_->runPostedTasks();
    return S_OK;
}

IFileDiskCache* ApplicationOrthoHost::diskCache() { return borrowInterface<IFileDiskCache>(context_.diskCache()); }

void ApplicationOrthoHost::countOrthoProjection() { ++orthoProjectionNameCounter(); }

HRESULT registerDocumentFactories(IEntityTypeRegistry* registry, ModelDocumentHost* host,
                                  OrthoDocumentHost* orthoHost)
{
    if (!registry)
        return E_INVALIDARG;
    Holder<IEntityFactory> model;
    Holder<IEntityFactory> ortho;
    Holder<IEntityFactory> map;
    VM_RETURN_IF_FAILED(createModelEntityFactory(host, model.put()));
    VM_RETURN_IF_FAILED(createOrthoEntityFactory(orthoHost, ortho.put()));
    VM_RETURN_IF_FAILED(createMapEntityFactory(map.put()));
    VM_RETURN_IF_FAILED(registry->RegisterFactory(kModelKind, model.get()));
    VM_RETURN_IF_FAILED(registry->RegisterFactory(kOrthoProjectionKind, ortho.get()));
    return registry->RegisterFactory(kMapKind, map.get());
}

} // namespace vm
