/*
 * Turns a press of the panel's button into a queued simplify job. init binds the settings store
 * first, since a later press refuses to run without one. A press then finds the active model, asks
 * its questions, converts the stored settings into job parameters and posts the job. Each of these
 * steps can end the press early, so nothing is queued unless they all succeed.
 */
#include "applications/app/tools/simplify_tool.h"

#include "applications/app/context/message_boxes.h"
#include "applications/app/context/model_tool_coordinates.h"
#include "applications/app/jobs/model/model_choices.h"
#include "applications/app/jobs/model/model_tool_job.h"
#include "applications/app/project/model_document_lookup.h"
#include "applications/core/base/string_object.h"

namespace vm {

namespace {

std::atomic<std::uint32_t> gLiveSimplifyTools{0};

} // namespace

HRESULT readSimplifyParams(IPropertySet* settings, IModelDocument* model, ModelSimplifyParams* out)
{
    if (!out)
        return E_POINTER;
    if (!settings || !model)
        return E_INVALIDARG;
    // Filled locally and copied to out at the end, so a failing unit or scaling call leaves the
    // caller's parameters untouched.
    ModelSimplifyParams params{};
    const std::int32_t type = settings->GetInt32(u"mvsFltSimplificationType", 0);
    // The count is stored signed and read back as the unsigned number the
    // row edits.
    const auto absolute = static_cast<std::uint32_t>(settings->GetInt32(u"mvsFltTargetTrisCountAbs", 1000000));
    // Stored as a whole percentage and passed on as a fraction: the default 10 becomes 0.1.
    const double relative = settings->GetInt32(u"mvsFltTargetTrisCountRel", 10) / 100.0;
    params.absolute = type == 1 ? 0 : absolute;
    params.relative = type == 0 ? 0.0 : relative;
    params.preserveParts = settings->GetBool(u"mvsFltPreserveParts", false) ? 1 : 0;

    StringHolder unit;
    double factor = 1.0;
    VM_RETURN_IF_FAILED(model->getUnitScale(unit.put(), &factor));
    const float stored = static_cast<float>(settings->GetDouble(u"mvsFltMinEdgeLength", 0.0));
    double inModel = 0.0;
    // The stored length is narrowed to float before the unit factor is applied: 2.0 with a factor
    // of 0.5 enters the inverse scaling as 1.0.
    VM_RETURN_IF_FAILED(model->scaleLengthInverse(static_cast<double>(stored) * factor, &inModel));
    params.edgeLengthLimit = inModel;
    *out = params;
    return S_OK;
}

SimplifyTool::SimplifyTool() : counted_(gLiveSimplifyTools) {}

SimplifyTool::~SimplifyTool() = default;

HRESULT SimplifyTool::init(const AppServices& services, IPropertySet* settings)
{
    VM_RETURN_IF_FAILED(settings_.bind(settings));
    services_ = services;
    return setModelToolCoordinateSystem(services_, settings);
}

HRESULT SimplifyTool::readSimplifySettings(const char16_t* key, std::uint32_t rowId)
{
    if (!key || rowId != kModelToolButtonRow)
        return S_OK;
    if (!services_.components || !services_.queues || !settings_.store())
        return E_UNEXPECTED;
    Holder<IModelDocument> model;
    // Compared with S_OK rather than tested with FAILED, because S_FALSE, the answer when no model
    // is active, must end the press too.
    if (const HRESULT found = findToolModel(services_, model.put()); found != S_OK)
        return found;
    // The topology question comes first; a selection of the model is
    // confirmed next (the job then simplifies only inside it).
    if (!model->confirmTopology() || !getModelSelectionOfActiveItem(services_))
        return S_FALSE;
    ModelSimplifyParams params{};
    VM_RETURN_IF_FAILED(readSimplifyParams(settings_.store(), model.get(), &params));
    Holder<ITask> job;
    VM_RETURN_IF_FAILED(createSimplifyJob(job.put(), services_, model.get(), params));
    return services_.queues->postProcessingTask(job.get());
}

std::uint32_t SimplifyTool::liveCount() { return gLiveSimplifyTools.load(); }

} // namespace vm
