// What model documents need of the running program, answered by the
// application context: the display-limit and work coordinate-system
// settings, the component entries, the project disk cache, questions through
// the user-interface services, the render-sample rebuild on the processing
// queue and the process-wide model counter. The context registers the
// "model" and "map" entity kinds with it at start-up.
#pragma once

#include "applications/core/entities/entity.h"
#include "applications/document/model/model_document.h"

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
    bool askQuestion(const char16_t* title, const char16_t* text, std::uint32_t height,
                     std::uint32_t options) override;
    // A processing task rebuilds the sample and marks the project modified.
    HRESULT postRenderSampleRebuild(IModelDocument* document) override;
    HRESULT workCoordinateSystem(StringHolder& definition) override;
    std::uint32_t nextModelNumber() override;

private:
    struct RememberedAnswer {
        std::u16string title;
        std::u16string text;
        bool yes;
    };

    ApplicationContext& context_;
    std::mutex rememberedLock_;
    std::vector<RememberedAnswer> remembered_;
};

// Registers the factories of the "model" (documents made with `host`) and
// "map" kinds; their names are registered with the other kinds.
HRESULT registerDocumentFactories(IEntityTypeRegistry* registry, ModelDocumentHost* host);

} // namespace vm
