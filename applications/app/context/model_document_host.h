// What model documents need of the running program, answered by the
// application context: the display-limit and work coordinate-system
// settings, the component entries, the project disk cache, questions through
// the user-interface services, the render-sample rebuild on the processing
// queue and the process-wide model counter. The context registers the
// "model", "ortho" and "map" entity kinds with it at start-up.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/context/model_scene_content.h"
#include "applications/core/entities/entity.h"
#include "applications/core/tasks/task.h"
#include "applications/document/model/model_document.h"
#include "applications/document/ortho/ortho_document.h"

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vm {

class ApplicationContext;

class ApplicationModelHost final : public ModelDocumentHost {
public:
    explicit ApplicationModelHost(ApplicationContext& context) : context_(context) {}

    std::uint32_t displayLimit() override;
    HRESULT findComponent(const GUID& componentId, IComponent** out) override;
    IFileDiskCache* diskCache() override;
    // A question that offers "Don't show again" is answered from memory,
    // per title and text, once the user ticked it.
    bool askQuestion(const char16_t* title, const char16_t* text, std::uint32_t height, std::uint32_t options) override;
    // The render-data recompute of the model (postRecomputeRenderData).
    HRESULT postRenderSampleRebuild(IModelDocument* document) override;
    HRESULT workCoordinateSystem(StringHolder& definition) override;
    std::uint32_t nextModelNumber() override;
    // Over the context's render scene; the work it queues runs as one main
    // task. Null without a scene.
    ModelScene* modelScene() override;
    // The triangles a shown scene may hold in the solid and sweet modes (the
    // window sets it from the graphics memory once it has a device).
    void setTriangleBudget(std::uint64_t triangles);

private:
    static HRESULT runModelSceneTasks(void* host);

    struct RememberedAnswer {
        std::u16string title;
        std::u16string text;
        bool yes;
    };

    ApplicationContext& context_;
    std::mutex rememberedLock_;
    std::vector<RememberedAnswer> remembered_;
    std::unique_ptr<RenderSceneModelScene> modelScene_;
    // Ticked "Don't show again" on the restricted-rendering box.
    bool restrictedMessageSuppressed_ = false;
    std::uint64_t triangleBudget_ = kDefaultTriangleBudget;
};

// What ortho documents need: the project disk cache and the process-wide
// ortho counter.
class ApplicationOrthoHost final : public OrthoDocumentHost {
public:
    explicit ApplicationOrthoHost(ApplicationContext& context) : context_(context) {}
    IFileDiskCache* diskCache() override;
    void countOrthoProjection() override;

private:
    ApplicationContext& context_;
};

// The render-data recompute, a processing task: a stage of kind 21
// ("Recomputing Model Render Data") around the rebuild of the model's render
// sample; without a model the selected one (the active item), and without
// that the failure is reported with message 7100 and ends the stage, the
// project left as it was. A model shown in the scene is shown again on the
// main queue so that the scene takes the new data. The project is marked
// modified afterwards. E_INVALIDARG without the queues, the project or
// the component list.
HRESULT createRecomputeRenderDataTask(ITask** out, const AppServices& services, IModelDocument* model);
// Creates that task and submits it to the processing queue.
HRESULT postRecomputeRenderData(const AppServices& services, IModelDocument* model);

// Registers the factories of the "model" (documents made with `host`),
// "ortho" (documents made with `orthoHost`) and "map" kinds; their names
// are registered with the other kinds.
HRESULT registerDocumentFactories(IEntityTypeRegistry* registry, ModelDocumentHost* host, OrthoDocumentHost* orthoHost);

} // namespace vm
