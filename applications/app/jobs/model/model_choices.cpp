/*
 * Answers three separate questions for the model tools: what a size code makes of a base size,
 * whether a tool may go ahead with the selected triangles, and which colouring settings fit a
 * given model. The functions keep no state of their own and work from the services and arguments
 * passed in.
 */
#include "applications/app/jobs/model/model_choices.h"

#include "applications/app/context/app_services.h"
#include "applications/app/context/message_boxes.h"
#include "applications/app/jobs/model/colouring_presets.h"
#include "applications/app/jobs/model/model_selection_tasks.h"
#include "applications/app/jobs/model/model_tool_job.h"

namespace vm {

namespace {

constexpr std::uint32_t kSelectedTrianglesText = 6645;
constexpr std::uint32_t kSelectedTrianglesCaption = 6646;
constexpr std::int32_t kAnswerOk = 1;

} // namespace

// A custom size is returned as it is, not multiplied by the base. With base 0.5, code 3 gives 5.0,
// while code 0 or 6 gives 0.5.
double scaleBySizeChoice(std::uint32_t code, double custom, double base)
{
    switch (code) {
    case 1:
        return 2.0 * base;
    case 2:
        return 4.0 * base;
    case 3:
        return 10.0 * base;
    case 4:
        return 100.0 * base;
    case 5:
        return custom;
    default:
        return base;
    }
}

bool getModelSelectionOfActiveItem(const AppServices& services)
{
    if (!services.components)
        return false;
    Holder<IModelDocument> model;
    if (FAILED(findActiveModelDocument(services.components.get(), model.put())) || !model)
        return false;
    Holder<ISelectionSet> selection;
    // A selection that cannot be read, or that belongs to another model, counts as no selection,
    // so the tool proceeds without a question. True therefore does not tell the caller that
    // triangles are selected.
    if (FAILED(getCurrentModelSelection(selection.put())) || !selection ||
        !selectionBelongsTo(selection.get(), model.get()))
        return true;
    return showMessageBoxKind(services, kSelectedTrianglesText, kSelectedTrianglesCaption,
                              kBoxOkCancel | kBoxDontShowAgain, 240) == kAnswerOk;
}

HRESULT readColoringSettingsForModel(const AppServices& services, IModelDocument* model, IProgressReportCallback* sink,
                                     ColouringParams& out)
{
    if (!services.components || !services.settings || !services.views || !model)
        return E_INVALIDARG;
    GUID componentId{};
    model->getComponentId(&componentId);
    Holder<IComponentEntry> entry;
    VM_RETURN_IF_FAILED(services.components->findComponentEntryById(componentId, entry.put()));
    Holder<IComponent> component;
    VM_RETURN_IF_FAILED(entry->getComponent(component.put()));
    if (!component)
        return E_FAIL;
    // This is a plain pointer with no reference held here, and it is used only within this call.
    IPropertySet* settings = services.settings->userSettings();
    if (!settings)
        return E_UNEXPECTED;
    return readColouringSettings(settings, component.get(), model->getModelCount(), services.views->renderScene(), sink,
                                 out);
}

} // namespace vm
