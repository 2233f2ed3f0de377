/*
 * Turns a press of the panel's button into a queued smoothing job, sharing the button row id and
 * the model lookup with the simplify tool. init must bind a store first. A press then checks the
 * services, the active model and the selection question in that order, and reads the settings only
 * after all three pass, so a refused press queues nothing.
 */
#include "applications/app/tools/smoothing_tool.h"

#include "applications/app/context/message_boxes.h"
#include "applications/app/jobs/model/model_choices.h"
#include "applications/app/jobs/model/model_selection_tasks.h"
#include "applications/app/project/model_document_lookup.h"
#include "applications/app/tools/simplify_tool.h"

namespace vm {

namespace {

std::atomic<std::uint32_t> gLiveSmoothingTools{0};

} // namespace

SmoothingTool::SmoothingTool() : counted_(gLiveSmoothingTools) {}

SmoothingTool::~SmoothingTool() = default;

HRESULT SmoothingTool::init(const AppServices& services, IPropertySet* settings)
{
    VM_RETURN_IF_FAILED(settings_.bind(settings));
    services_ = services;
    return S_OK;
}

HRESULT SmoothingTool::runSmoothAction(const char16_t* key, std::uint32_t rowId)
{
    if (!key || rowId != kModelToolButtonRow)
        return S_OK;
    if (!services_.components || !services_.queues || !settings_.store())
        return E_UNEXPECTED;
    // Without a model the press says so, as the simplify tool does.
    Holder<IModelDocument> model;
    // S_FALSE is passed back as well, so a press without an active model never reaches the
    // selection question.
    if (const HRESULT found = findToolModel(services_, model.put()); found != S_OK)
        return found;
    if (!getModelSelectionOfActiveItem(services_))
        return S_FALSE;
    const SmoothingParams params = readSmoothingSettingsFrom(settings_.store());
    Holder<ITask> job;
    VM_RETURN_IF_FAILED(createSmoothingJob(job.put(), services_, nullptr, params));
    return services_.queues->postProcessingTask(job.get());
}

std::uint32_t SmoothingTool::liveCount() { return gLiveSmoothingTools.load(); }

} // namespace vm
