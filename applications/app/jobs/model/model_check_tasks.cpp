/*
 * Runs three checks on a model, of its topology, its integrity and its overlapping texture
 * coordinates, and shows each result in a message box. Every check is one task object that posts
 * itself from queue to queue, and state_ tells the next Invoke which phase to run. The first phase
 * finds the model, measures it on a background queue and keeps the result in the object; the
 * second reports it on the main queue. The integrity check can go back to the background queue for
 * a repair, which adds the repaired model to the project. The functions at the end create the
 * tasks and start them for the active model.
 */
#include "applications/app/jobs/model/model_check_tasks.h"

#include "applications/app/context/app_services.h"
#include "applications/app/context/context_tasks.h"
#include "applications/app/context/message_boxes.h"
#include "applications/app/jobs/model/model_scene_commands.h"
#include "applications/app/jobs/model/model_tool_job.h"
#include "applications/app/project/component_entry.h"
#include "applications/core/properties/template_value_type.h"
#include "applications/core/tasks/task_posting.h"
#include "applications/core/templates/message_template.h"
#include "applications/mesh/checks/integrity_check.h"
#include "applications/texturing/charts/uv_overlap.h"

#include <atomic>
#include <memory>

namespace vm {
namespace {

// Ids of the texts used here. The topology report's own texts, 6242 to 6244, are not in this list
// but stand as plain numbers in chooseTopologyReport.
constexpr std::uint32_t kModelNotSelected = 7100;
constexpr std::uint32_t kIntegrityCaption = 6231;
constexpr std::uint32_t kIntegrityOk = 6232;
constexpr std::uint32_t kIntegrityCorrupted = 6233;
constexpr std::uint32_t kTexturingItem = 6234;
constexpr std::uint32_t kGeometryOnePart = 6235;
constexpr std::uint32_t kGeometryParts = 6236;
constexpr std::uint32_t kColouringOnePart = 6237;
constexpr std::uint32_t kColouringParts = 6238;
constexpr std::uint32_t kCreateButton = 6239;
constexpr std::uint32_t kNoThanksButton = 6240;
constexpr std::uint32_t kTopologyCaption = 6241;
constexpr std::uint32_t kUnwrapReport = 6299;
constexpr std::uint32_t kUnwrapCaption = 6300;
// The answer from showCustomMessageBox that report() takes as consent to the repair.
constexpr std::int32_t kFirstButton = 6;

// Keeps the address and copies nothing, so the value has to live until the message has been
// formatted. Numbers and flags are passed by address, while a WideText argument is the text
// pointer itself.
constexpr MessageArgument argumentOf(const char* name, TemplateValueType type, const void* value)
{
    return MessageArgument{name, static_cast<std::uint32_t>(type), value};
}

// The colours of parts whose colours cannot be read: base (20, 20, 20) and
// one light along +z of (200, 200, 200).
RepairShading defaultRepairShading()
{
    RepairShading s{};
    s.ambient = Float4{20, 20, 20, 0};
    s.directions[0] = Float4{0, 0, 1, 0};
    s.colours[0] = Float4{200, 200, 200, 0};
    return s;
}

// What both tasks share: the model (given or active), the sink and its
// stage.
class ModelCheckTask : public ITask {
public:
    // The model may be null, which means the one active when the task first runs. The four
    // services are tested here because the later phases use them without testing again.
    HRESULT init(const AppServices& services, IModelDocument* model)
    {
        if (!services.queues || !services.project || !services.stores || !services.components)
            return E_INVALIDARG;
        services_ = services;
        model_ = Holder<IModelDocument>(model);
        return S_OK;
    }

protected:
    // Once found, the model is kept in model_, so the later phases work on the same one even if
    // the user makes another active in between. When none is found, the error goes to the sink and
    // the failure ends the check without a message box.
    HRESULT findModel(IProgressReportCallback* sink)
    {
        if (model_)
            return S_OK;
        Holder<IModelDocument> active;
        const HRESULT hr = findActiveModelDocument(services_.components.get(), active.put());
        if (FAILED(hr)) {
            if (sink)
                (void)sink->ReportError(hr, stringIdArgument(kModelNotSelected), nullptr);
            return hr;
        }
        model_ = std::move(active);
        return S_OK;
    }

    // Phase 0 of a check: in `stage`, the model's geometry handed to
    // `check`; on success phase 1 (the report) is posted to the main queue.
    template <class Check>
    HRESULT runCheck(std::uint32_t stage, Check&& check)
    {
        Holder<IProgressReportCallback> sink;
        (void)services_.queues->getProgressSink(sink.put());
        if (sink)
            sink->BeginStage(stage, 1.0f);
        // The steps are chained through hr instead of returning early, so EndStage is reached with
        // the result whichever step fails.
        HRESULT hr = findModel(sink.get());
        Holder<IReconstruction> model;
        if (SUCCEEDED(hr))
            hr = model_->getReconstruction(model.put());
        if (SUCCEEDED(hr))
            hr = check(model.get(), sink.get());
        if (SUCCEEDED(hr)) {
            // The state has to change before the posting: the main queue may call Invoke before
            // postMainTask returns, and with state 0 it would run the check again. After the
            // posting this thread uses just its local variables, because report() may already be
            // running.
            state_ = 1;
            hr = services_.queues->postMainTask(this);
        }
        if (sink)
            sink->EndStage(hr, nullptr);
        return hr;
    }

    AppServices services_;
    Holder<IModelDocument> model_;
    // The phase the next Invoke runs. For topology and unwrap: 0 measures, 1 reports, 2 is
    // finished. For integrity: 0 checks, 1 reports, 2 repairs, 3 is finished. Invoke in a finished
    // state does nothing and returns S_OK.
    std::int32_t state_ = 0;
};

class TopologyCheckTask final : public ComObject<TopologyCheckTask, ModelCheckTask> {
public:
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        if (state_ == 1)
            return report();
        if (state_ != 0)
            return S_OK;
        // The check writes into result_, a member, because the report runs in a later Invoke, when
        // the locals of this one are gone.
        return runCheck(kTopologyCheckStage, [&](IReconstruction* model, IProgressReportCallback* sink) {
            return checkTopology(model, sink, &result_);
        });
    }

private:
    HRESULT report()
    {
        const TopologyReportChoice choice = chooseTopologyReport(result_);
        // The template's flags are read through the address of a bool, so the result's fields are
        // first turned into real bools. The array must outlive the message box call below.
        const bool bytes[4] = {result_.containsNonManifoldEdges != 0, result_.containsNonManifoldVertices != 0,
                               result_.containsNonUniqueKeys != 0, result_.containsIsolatedVertices != 0};
        // The order matters: chooseTopologyReport may ask for the first 6 alone. These are the
        // hole and part counts; the four flags for the whole model must therefore stay at the end.
        const MessageArgument arguments[10] = {
            argumentOf("nHoles", TemplateValueType::UInt32, &result_.holeCount),
            argumentOf("maxHoleSize", TemplateValueType::UInt32, &result_.largestHoleSize),
            argumentOf("partsCountWithNonManifoldEdges", TemplateValueType::UInt32, &result_.partsWithNonManifoldEdges),
            argumentOf("partsCountWithNonManifoldVertices", TemplateValueType::UInt32,
                       &result_.partsWithNonManifoldVertices),
            argumentOf("partsCountWithNonUniquePtsInfo", TemplateValueType::UInt32, &result_.partsWithNonUniqueKeys),
            argumentOf("partsCountWithIsolatedPts", TemplateValueType::UInt32, &result_.partsWithIsolatedVertices),
            argumentOf("containsModelNonManifoldEdges", TemplateValueType::Bool, &bytes[0]),
            argumentOf("containsModelNonManifoldVertices", TemplateValueType::Bool, &bytes[1]),
            argumentOf("containsModelNonUniquePtsInfo", TemplateValueType::Bool, &bytes[2]),
            argumentOf("containsModelIsolatedPts", TemplateValueType::Bool, &bytes[3]),
        };
        // Set before the box opens, so that an Invoke arriving while it is on screen returns at
        // once instead of opening a second one.
        state_ = 2;
        (void)showMessageBoxKind(services_, choice.textId, kTopologyCaption, kBoxClose, choice.height,
                                 choice.argumentCount, choice.argumentCount ? arguments : nullptr);
        return S_OK;
    }

    TopologyCheckResult result_{};
};

// Has its own Invoke instead of using runCheck, because two of its phases, the check and the
// repair, run in the background, each under its own stage number.
class IntegrityCheckTask final : public ComObject<IntegrityCheckTask, ModelCheckTask> {
public:
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        if (state_ == 1)
            return report();
        if (state_ != 0 && state_ != 2)
            return S_OK;
        Holder<IProgressReportCallback> sink;
        (void)services_.queues->getProgressSink(sink.put());
        // State 2 is set in report() alone, after the user has agreed, so a repair cannot start
        // before a check has filled check_.
        const bool repairing = state_ == 2;
        if (sink)
            sink->BeginStage(repairing ? kIntegrityRepairStage : kIntegrityCheckStage, 1.0f);
        HRESULT hr = findModel(sink.get());
        if (SUCCEEDED(hr))
            hr = repairing ? repair(sink.get()) : check(sink.get());
        if (sink)
            sink->EndStage(hr, nullptr);
        return hr;
    }

private:
    HRESULT check(IProgressReportCallback* sink)
    {
        Holder<IReconstruction> model;
        VM_RETURN_IF_FAILED(model_->getReconstruction(model.put()));
        // check_ outlives this phase: report() reads its counts and repair() builds the new model
        // from it.
        VM_RETURN_IF_FAILED(createIntegrityCheck(check_.put(), model.get(), defaultRepairShading(), sink));
        // Changed before the posting, for the same reason as in runCheck: the report may start
        // before postMainTask returns.
        state_ = 1;
        return services_.queues->postMainTask(this);
    }

    HRESULT report()
    {
        // A local copy, since the message arguments below hold the addresses of its fields.
        const IntegrityCounts counts = *check_->counts();
        if (counts.geometry == 0 && counts.colours == 0 && counts.textureCoordinates == 0) {
            state_ = 3;
            (void)showMessageBoxKind(services_, kIntegrityOk, kIntegrityCaption, kBoxClose, 180);
            return S_OK;
        }
        // With 1 damaged geometry part, 3 colour parts and no texture coordinates, this gives the
        // single form, the plural form and 0. The third line then stays empty.
        const IntegrityReportItems items = chooseIntegrityItems(counts.geometry, counts.colours,
                                                                counts.textureCoordinates);
        const MessageArgument geometryCount = argumentOf("corruptedTriangulationCount", TemplateValueType::UInt32,
                                                         &counts.geometry);
        const MessageArgument colouringCount = argumentOf("corruptedColoringCount", TemplateValueType::UInt32,
                                                          &counts.colours);
        // These own the formatted lines. The entries of `item` may point into them, so they are
        // declared here, outside the tests, to last until the box has closed.
        StringHolder texts[3];
        const char16_t* item[3] = {u"", u"", u""};
        if (items.geometry)
            item[0] = formatMessageTemplate(items.geometry, 1, &geometryCount, texts[0]);
        if (items.colouring)
            item[1] = formatMessageTemplate(items.colouring, 1, &colouringCount, texts[1]);
        if (items.texturing)
            item[2] = formatMessageTemplate(items.texturing, 0, nullptr, texts[2]);
        // A line that could not be formatted comes back as null. It is replaced by an empty text
        // so that the message still appears with the other lines.
        for (const char16_t*& text : item)
            if (!text)
                text = u"";
        const MessageArgument arguments[3] = {argumentOf("geometry", TemplateValueType::WideText, item[0]),
                                              argumentOf("coloring", TemplateValueType::WideText, item[1]),
                                              argumentOf("texturing", TemplateValueType::WideText, item[2])};
        // Finished unless the user agrees to the repair: any answer other than the first button
        // leaves this state in place.
        state_ = 3;
        const std::int32_t answer = showCustomMessageBox(services_, kIntegrityCorrupted, kIntegrityCaption, 300,
                                                         kCreateButton, 0xB0F0, 0xFFFFFF, kNoThanksButton, 0, false, 3,
                                                         arguments);
        if (answer != kFirstButton)
            return S_OK;
        // Set before the posting, because the background queue may start the repair before the
        // call returns.
        state_ = 2;
        return services_.queues->postBackgroundTask(this);
    }

    HRESULT repair(IProgressReportCallback* sink)
    {
        // Set before the work begins, so the repair is tried once: if a step below fails, a
        // further Invoke does nothing.
        state_ = 3;
        Holder<IReconstruction> repaired;
        VM_RETURN_IF_FAILED(check_->createRepairedModel(sink, repaired.put()));
        Holder<IModelDocument> document;
        // The repair yields bare model data. It needs a document around it before it can be added
        // to the project.
        VM_RETURN_IF_FAILED(createModelDocument(services_.stores->modelDocumentHost(), document.put(), repaired.get()));
        // The new document is added under the component that the checked model belongs to, which
        // is found through that model's component id.
        GUID componentId{};
        model_->getComponentId(&componentId);
        Holder<IComponentEntry> entry;
        VM_RETURN_IF_FAILED(services_.components->findComponentEntryById(componentId, entry.put()));
        return addModelOnMainQueue(services_, entry.get(), document.get());
    }

    Holder<IModelIntegrityCheck> check_;
};

// The simplest of the three: the overlap counts are kept in counts_ between the two phases, and
// the check is not given the progress sink, so the stage shows no steps in between.
class UnwrapCheckTask final : public ComObject<UnwrapCheckTask, ModelCheckTask> {
public:
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        if (state_ == 1)
            return report();
        if (state_ != 0)
            return S_OK;
        return runCheck(kUnwrapCheckStage, [&](IReconstruction* model, IProgressReportCallback*) {
            return checkUvOverlaps(model, &counts_);
        });
    }

private:
    HRESULT report()
    {
        state_ = 2;
        // The message arguments are 32 bits wide; larger counts show as the
        // largest.
        auto narrow = [](std::uint64_t n) { return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(n); };
        // A count of 5000000000 is shown as 4294967295 instead of wrapping around to 705032704.
        // The array must last until the box has closed, as the arguments point into it.
        const std::uint32_t values[3] = {narrow(counts_.count), narrow(counts_.intraCount), narrow(counts_.interCount)};
        const MessageArgument arguments[3] = {argumentOf("count", TemplateValueType::UInt32, &values[0]),
                                              argumentOf("intraCount", TemplateValueType::UInt32, &values[1]),
                                              argumentOf("interCount", TemplateValueType::UInt32, &values[2])};
        (void)showMessageBoxKind(services_, kUnwrapReport, kUnwrapCaption, kBoxClose, 240, 3, arguments);
        return S_OK;
    }

    UvOverlapCounts counts_{};
};

} // namespace

// The three numbers are the text id, the box height and how many of report()'s arguments the text
// takes.
TopologyReportChoice chooseTopologyReport(const TopologyCheckResult& r)
{
    // Tested first: without the check of the merged model, the four flags for the whole model are
    // not shown, and the text gets the 6 counts alone, even when all of them are 0.
    if (!r.mergedChecked)
        return {6244, 300, 6};
    // The largest hole size is not tested, as the hole count already decides. One part with an
    // isolated vertex is enough to choose the detailed text with all 10 arguments, while the clear
    // text takes none.
    const bool clear = r.partsWithNonManifoldEdges == 0 && r.partsWithNonManifoldVertices == 0 &&
                       r.partsWithNonUniqueKeys == 0 && r.partsWithIsolatedVertices == 0 &&
                       !r.containsNonManifoldEdges && !r.containsNonManifoldVertices && !r.containsNonUniqueKeys &&
                       !r.containsIsolatedVertices && r.holeCount == 0;
    return clear ? TopologyReportChoice{6242, 240, 0} : TopologyReportChoice{6243, 300, 10};
}

IntegrityReportItems chooseIntegrityItems(std::uint32_t geometry, std::uint32_t colouring, std::uint32_t texturing)
{
    // Returns 0 for no damage, which report() reads as no line at all. A count of 1 gives the text
    // for one part, and 2 or more the text for several.
    auto item = [](std::uint32_t count, std::uint32_t one, std::uint32_t many) -> std::uint32_t {
        return count == 0 ? 0 : count == 1 ? one : many;
    };
    // The texturing line has one form whatever its count, so report() formats it without
    // arguments.
    return {item(geometry, kGeometryOnePart, kGeometryParts), item(colouring, kColouringOnePart, kColouringParts),
            texturing ? kTexturingItem : 0};
}

HRESULT addModelOnMainQueue(const AppServices& services, IComponentEntry* entry, IModelDocument* model)
{
    // For a call from repair() the services have already been tested by init; the entry and the
    // document are new at this point.
    if (!services.queues || !services.project || !services.components || !entry || !model)
        return E_INVALIDARG;
    // The repaired model is one undoable step, as every tool's new model.
    return submitAddModel(services, entry, model);
}

HRESULT createTopologyCheckTask(ITask** out, const AppServices& services, IModelDocument* model)
{
    // The services and the model are passed on to init, so missing services show up here as
    // E_INVALIDARG, before anything is posted.
    return createObject<ITask, TopologyCheckTask>(out, services, model);
}

HRESULT createIntegrityCheckTask(ITask** out, const AppServices& services, IModelDocument* model)
{
    return createObject<ITask, IntegrityCheckTask>(out, services, model);
}

HRESULT createUnwrapCheckTask(ITask** out, const AppServices& services, IModelDocument* model)
{
    return createObject<ITask, UnwrapCheckTask>(out, services, model);
}

HRESULT startModelUnwrapCheck(const AppServices& services)
{
    Holder<ITask> task;
    // The null model makes the task look up the active one when it runs, not when the command is
    // given. Init refuses services without queues, so the queues can be used below without a test.
    VM_RETURN_IF_FAILED(createUnwrapCheckTask(task.put(), services, nullptr));
    return services.queues->postBackgroundTask(task.get());
}

HRESULT checkTopologyCommand(const AppServices& services)
{
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createTopologyCheckTask(task.put(), services, nullptr));
    // The result tells whether the task was queued. What the check finds reaches the user through
    // the message box.
    return services.queues->postBackgroundTask(task.get());
}

HRESULT startModelIntegrityCheck(const AppServices& services)
{
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createIntegrityCheckTask(task.put(), services, nullptr));
    // Just the first phase is queued here. The task posts its own report, and its repair if the
    // user asks for one.
    return services.queues->postBackgroundTask(task.get());
}

} // namespace vm
