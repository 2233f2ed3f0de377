/*
 * Turns ortho parameters and a region into a projection document, with the work split between
 * threads. `init` resolves model, selection, component and region into members on the calling
 * thread; the run calculates from those members alone and sends only the insertion to the main
 * queue, where it waits for the outcome. Recalculation chains one such task per selected
 * projection, and the removal of the old ones is posted only after that chain has succeeded. A
 * task therefore has to be created before it can be posted or run.
 */
#include "applications/app/jobs/ortho/ortho_projection_task.h"

#include "applications/app/jobs/model/model_selection_stand_in.h"
#include "applications/app/jobs/model/model_tool_job.h"
#include "applications/app/jobs/ortho/ortho_commands.h"
#include "applications/app/project/component_entry.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/geometry/box_tables.h"
#include "applications/core/tasks/task_posting.h"
#include "applications/document/ortho/ortho_document.h"
#include "applications/document/ortho/region_box.h"
#include "applications/document/ortho/region_parameters.h"
#include "applications/mesh/region/post_step.h"
#include "applications/mesh/region/region_crop.h"
#include "applications/ortho/ortho_calculation.h"

#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

namespace vm {
namespace {

// A null text equals nothing, not even another null, so a model without a name is not matched by
// parameters without one.
bool sameText(const char16_t* a, const char16_t* b)
{
    return a && b && std::u16string_view(a) == std::u16string_view(b);
}

// The model document of the parameters' id, else of their model name.
HRESULT findModelDocument(IComponentStore* components, const OrthoParametersRecord& record, IModelDocument** out)
{
    const GUID none{};
    const bool byId = std::memcmp(&record.modelGuid, &none, sizeof none) != 0;
    // Pass 0 compares ids, pass 1 names; parameters without an id start at pass 1. The id pass
    // covers all components before a name is tried, so the model with the right id in the last
    // component wins over one in the first that merely has the same name.
    for (int pass = byId ? 0 : 1; pass < 2; ++pass) {
        for (std::int32_t c = 0; c < components->getComponentCount(); ++c) {
            Holder<IComponentEntry> entry;
            // A component that cannot be read is passed over, so one bad entry does not hide a
            // model in a later one.
            if (FAILED(components->getComponent(c, entry.put())) || !entry)
                continue;
            // Only entries of this class list model documents here; for others the cast gives null
            // and the loop below does not start.
            auto* known = dynamic_cast<ComponentEntry*>(entry.get());
            for (std::uint32_t m = 0; known && m < known->getModelCount(); ++m) {
                Holder<IModelDocument> model;
                if (FAILED(known->getModelDocument(m, model.put())) || !model)
                    continue;
                GUID id{};
                const bool match = pass == 0 ? model->getId(&id) && std::memcmp(&id, &record.modelGuid, sizeof id) == 0
                                             : sameText(model->getName(), stringText(record.modelName));
                // The first match ends the search. Detaching hands its reference to the caller,
                // which the holder would otherwise release.
                if (match) {
                    *out = model.detach();
                    return S_OK;
                }
            }
        }
    }
    return E_FAIL;
}

// Cuts a raster side to whole pixels: 1023.9 gives 1023. NaN, infinity, negative values and
// anything from 2^32 upwards give 0; they have to be sorted out before the cast, because
// converting an out-of-range double to an integer is undefined.
std::uint32_t rasterSide(double value)
{
    return std::isfinite(value) && value >= 0 && value < 4294967296.0 ? static_cast<std::uint32_t>(value) : 0;
}

// Adds the document to the entry on the main queue.
class InsertOrthoTask final : public ComObject<InsertOrthoTask, ITask> {
public:
    // Both are retained because the task waits in the main queue before it uses them.
    HRESULT init(IComponentEntry* entry, IOrthoDocument* document)
    {
        entry_.retain(entry);
        document_.retain(document);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        auto* known = dynamic_cast<ComponentEntry*>(entry_.get());
        result_ = known ? known->insertOrtho(document_.get(), -1) : E_UNEXPECTED;
        return result_;
    }
    // The outcome of the insertion itself, which the code returned by posting does not tell.
    // `calculate` reads it after waiting for the main queue.
    HRESULT result() const { return result_; }

private:
    Holder<IComponentEntry> entry_;
    Holder<IOrthoDocument> document_;
    HRESULT result_ = E_FAIL; // until it has run
};

// One projection from set-up to insertion. `init` fills the members and the run only reads them,
// so nothing has to be looked up again on the processing queue.
class OrthoProjectionTask final : public ComObject<OrthoProjectionTask, ITask> {
public:
    HRESULT init(const AppServices& services, IOrthoParameters* parameters, IReconstructionRegion* region,
                 OrthoSelectionSink selectionSink);
    // The callback passed in is not used: `run` asks the queues for the progress sink, so the task
    // reports the same way whether a queue, a sequence or `runOrthoProjectionTask` starts it.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return run(); }
    HRESULT run();
    ISelectionSet* keptSelection() const { return selection_.get(); }
    bool drawsLayers() const { return input_.colourAndDepth != 0; }

private:
    HRESULT calculate(IProgressReportCallback* sink);
    HRESULT sourceModel(IProgressReportCallback* sink, IReconstruction** out);
    HRESULT selectNew(IOrthoDocument* document);

    AppServices services_;
    // Where a select-after projection goes (null: nowhere).
    OrthoSelectionSink selectionSink_ = nullptr;
    Holder<IOrthoParameters> parameters_;
    // The region rebased onto the component, not the caller's; both the calculation input and the
    // new document are made from it.
    Holder<IReconstructionRegion> region_;
    Holder<IReconstruction> model_;
    // The model's component, into which the finished document is inserted.
    Holder<IComponentEntry> entry_;
    // The model's selection when the set-up ran (the UI thread's current
    // selection is not read again by the run).
    Holder<ISelectionSet> selection_;
    OrthoCalculationInput input_{};
    // False when the parameters have `bEmpty` set: the whole model is then the source, no
    // selection is kept and the result is not handed to the selection sink.
    bool withModel_ = true;
};

HRESULT OrthoProjectionTask::init(const AppServices& services, IOrthoParameters* parameters,
                                  IReconstructionRegion* region, OrthoSelectionSink selectionSink)
{
    // Tested once here, since the run uses queues, project and stores without testing them again.
    if (!services.queues || !services.project || !services.stores || !services.components)
        return E_INVALIDARG;
    if (!parameters || !region)
        return E_UNEXPECTED;
    services_ = services;
    selectionSink_ = selectionSink;
    parameters_.retain(parameters);
    // A reference into the caller's own parameters: the name and id written below are visible to
    // the caller and end up in the new document.
    OrthoParametersRecord& record = *parameters->getRecord();

    Holder<IModelDocument> document;
    // The word "selected" is replaced by the model it means at this moment, so the stored
    // parameters keep naming that model after the active item changes.
    if (sameText(stringText(record.modelName), u"selected")) {
        VM_RETURN_IF_FAILED(findActiveModelDocument(services.components.get(), document.put()));
        VM_RETURN_IF_FAILED(setString(record.modelName, document->getName() ? document->getName() : u""));
        GUID id{};
        // The id is overwritten only when the document has one; otherwise the parameters keep what
        // they held.
        if (document->getId(&id))
            record.modelGuid = id;
    } else {
        VM_RETURN_IF_FAILED(findModelDocument(services.components.get(), record, document.put()));
    }
    VM_RETURN_IF_FAILED(document->getReconstruction(model_.put()));
    // Fetching can succeed and still leave no model, and the run has no source without one.
    if (!model_)
        return E_FAIL;
    withModel_ = !record.bEmpty;
    if (withModel_) {
        GUID modelId{};
        document->getId(&modelId);
        VM_RETURN_IF_FAILED(getModelSelectionIfForStandIn(modelId, selection_.put()));
    }
    GUID componentId{};
    document->getComponentId(&componentId);
    VM_RETURN_IF_FAILED(services.components->findComponentEntryById(componentId, entry_.put()));
    Holder<IComponent> component;
    VM_RETURN_IF_FAILED(entry_->getComponent(component.put()));
    if (!component)
        return E_FAIL;

    // The region has to be rebased before the input is built, because the builder below reads
    // `region_` and not the region passed in.
    RegionComponentFrame frame{};
    VM_RETURN_IF_FAILED(componentFrameOf(component.get(), frame));
    VM_RETURN_IF_FAILED(rebaseRegion(frame, region, region_.put()));
    BoxTables tables{};
    initBoxTables(tables);
    // Just this one word turns vertex colours on; a missing colour source or any other text leaves
    // them off.
    const bool colouring = sameText(stringText(record.colorType), u"coloring");
    VM_RETURN_IF_FAILED(buildOrthoCalculationInputFromRegion(tables, region_.get(), record.boxSideConerIndex,
                                                             rasterSide(record.width), rasterSide(record.height),
                                                             model_.get(), component.get(), colouring, input_));
    // A projection added for later processing keeps its frame and tiles
    // but draws no layers: rendering it is the batch's work.
    input_.colourAndDepth = record.bEmpty ? 0 : 1;
    // Set after the builder has been given the whole input to fill, so that these two values are
    // the parameters' own.
    input_.backFaceColorType = record.backFaceColorType;
    input_.backFaceColor = record.backFaceColor;
    return S_OK;
}

// The part of the model the projection is made of: the selected part cut
// out and post-stepped (its border smoothed), or the whole model.
HRESULT OrthoProjectionTask::sourceModel(IProgressReportCallback* sink, IReconstruction** out)
{
    // No kept selection means the whole model, shared with the document instead of copied out.
    if (!selection_)
        return model_.copyTo(out);
    Holder<IReconstruction> part;
    VM_RETURN_IF_FAILED(cropToSelection(model_.get(), selection_.get(), sink, part.put()));
    ModelPostStepParams params{};
    params.shading = 0;
    params.order = 0;
    params.filter = 2;
    params.weight = 0.5f;
    params.iterations = 5;
    // The cut part is only an intermediate; what goes out is the post-stepped model, and the part
    // is released on return.
    return runPostStepOnModel(part.get(), &params, sink, out);
}

HRESULT OrthoProjectionTask::selectNew(IOrthoDocument* document)
{
    // Having nowhere to send the selection counts as success, so the task does not fail for it.
    if (!selectionSink_)
        return S_OK;
    GUID id{};
    document->getId(&id);
    Holder<IDocumentSet> selection;
    VM_RETURN_IF_FAILED(createSingleDocumentSet(selection.put(), id));
    return selectionSink_(services_, selection.get());
}

HRESULT OrthoProjectionTask::calculate(IProgressReportCallback* sink)
{
    OrthoDocumentHost* host = services_.stores->orthoDocumentHost();
    IFileDiskCache* cache = host ? host->diskCache() : nullptr;
    // Checked before a stage begins, so leaving here does not leave a calculation stage open.
    if (!cache)
        return E_UNEXPECTED;
    Holder<IReconstruction> source;
    if (withModel_) {
        if (sink)
            sink->BeginStage(kOrthoCalculationStage, kOrthoExtractionWeight);
        // The code is kept instead of returned at once, so that the stage is closed on failure
        // too. The calculation stage below follows the same pattern.
        const HRESULT hr = sourceModel(sink, source.put());
        if (sink)
            sink->EndStage(hr, nullptr);
        VM_RETURN_IF_FAILED(hr);
    } else {
        source = model_;
    }
    Holder<IOrthoProjection> projection;
    // The extraction's 0.2 and this 0.7 add up to 0.9, the weight used when there is no
    // extraction. Either way 0.1 of the job's stage is left for creating and inserting the
    // document.
    if (sink)
        sink->BeginStage(kOrthoCalculationStage, withModel_ ? kOrthoFromModelWeight : kOrthoWholeRegionWeight);
    const HRESULT hr = calculateOrthoProjection(input_, source.get(), cache, sink, projection.put());
    if (sink)
        sink->EndStage(hr, nullptr);
    VM_RETURN_IF_FAILED(hr);
    Holder<IOrthoDocument> document;
    // The document is completed, name included, before the component sees it, so a failure up to
    // here adds nothing to the project.
    VM_RETURN_IF_FAILED(createOrthoDocument(host, document.put(), parameters_.get(), region_.get(), projection.get()));
    const char16_t* name = stringText(parameters_->getRecord()->name);
    if (name)
        VM_RETURN_IF_FAILED(document->setName(name));
    Holder<ITask> insert;
    // The extra parentheses are needed: without them the preprocessor would split the macro's
    // argument at the comma between the template arguments.
    VM_RETURN_IF_FAILED((createObject<ITask, InsertOrthoTask>(insert.put(), entry_.get(), document.get())));
    VM_RETURN_IF_FAILED(services_.queues->postMainTask(insert.get()));
    // Without the wait, the result read next could still be the E_FAIL the task starts with.
    VM_RETURN_IF_FAILED(waitForMainQueue());
    VM_RETURN_IF_FAILED(static_cast<InsertOrthoTask*>(insert.get())->result());
    // Comes after the insertion has succeeded, so the id handed to the sink belongs to a document
    // already in its component.
    if (withModel_ && parameters_->getRecord()->bShowOrthoProjection)
        VM_RETURN_IF_FAILED(selectNew(document.get()));
    return S_OK;
}

HRESULT OrthoProjectionTask::run()
{
    // Progress is optional: a failed fetch leaves the holder empty, and each use of the sink tests
    // for that.
    Holder<IProgressReportCallback> sink;
    (void)services_.queues->getProgressSink(sink.put());
    if (sink)
        sink->BeginStage(kOrthoProjectionJobStage, 1.0f);
    // Held until the end so that a failed calculation also closes the stage and marks the project
    // before its code is returned.
    const HRESULT hr = calculate(sink.get());
    if (sink)
        sink->EndStage(hr, nullptr);
    (void)services_.project->markProjectModified(true);
    return hr;
}

// Runs the job and, only when it succeeded, submits the command to the
// main queue: a failed or cancelled job leaves the old projections alone.
class JobThenCommandTask final : public ComObject<JobThenCommandTask, ITask> {
public:
    HRESULT init(IAppQueues* queues, ITask* job, IUndoableCommand* command)
    {
        if (!queues || !job)
            return E_INVALIDARG;
        // A plain pointer without a reference: the queues have to outlive this task. The job and
        // the command are retained.
        queues_ = queues;
        job_.retain(job);
        command_.retain(command);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t flags, IProgressReportCallback* sink) override
    {
        VM_RETURN_IF_FAILED(job_->Invoke(flags, sink));
        // The command is posted and not waited for, so the returned code covers the job and the
        // posting but not what the command does later.
        return command_ ? queues_->postMainTask(command_.get()) : S_OK;
    }

private:
    IAppQueues* queues_ = nullptr;
    Holder<ITask> job_;
    Holder<IUndoableCommand> command_;
};

// The ortho projection documents that `selection` names, in its order.
HRESULT selectedOrthoDocuments(IComponentStore* components, IDocumentSet* selection,
                               std::vector<Holder<IOrthoDocument>>& out)
{
    DocumentSetIterator it;
    // Ids that name no ortho projection are skipped, so a mixed selection gives a shorter list,
    // possibly an empty one.
    for (selection->begin(it); it.node; it.table->next(it)) {
        Holder<IComponentEntry> entry;
        Holder<IOrthoDocument> ortho;
        if (FAILED(findOrthoDocumentById(components, it.node->key, entry.put(), ortho.put())) || !ortho)
            continue;
        // Moving passes the reference on to the list. Growing the list can throw, which the caller
        // turns into a failure code.
        out.push_back(std::move(ortho));
    }
    return S_OK;
}

} // namespace

HRESULT buildOrthoRecalculationJob(const AppServices& services, IDocumentSet* selection, ITaskSequence** out,
                                   OrthoSelectionSink selectionSink)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!services.components || !selection)
        return E_INVALIDARG;
    // Held locally and handed out only when complete; if a step cannot be created, the caller's
    // pointer stays null.
    Holder<ITaskSequence> sequence;
    VM_RETURN_IF_FAILED(createTaskSequence(sequence.put(), kOrthoRecalculationStage));
    std::vector<Holder<IOrthoDocument>> orthos;
    VM_RETURN_IF_FAILED(
        answerOutOfMemory([&] { return selectedOrthoDocuments(services.components.get(), selection, orthos); }));
    // Four projections give steps of 0.25 each. An empty list gets 0 instead of a division by zero
    // and leads to a sequence without steps.
    const double weight = orthos.empty() ? 0.0 : 1.0 / static_cast<double>(orthos.size());
    for (const Holder<IOrthoDocument>& ortho : orthos) {
        Holder<IOrthoParameters> parameters;
        Holder<IReconstructionRegion> region;
        VM_RETURN_IF_FAILED(ortho->getExportSettings(parameters.put()));
        VM_RETURN_IF_FAILED(ortho->getRegionRecord(region.put()));
        if (!parameters || !region)
            return E_UNEXPECTED;
        Holder<IOrthoParameters> copy;
        // The set-up writes to its parameters and `bEmpty` is changed below; working on a copy
        // keeps the existing document's settings as they are, even if the job fails.
        VM_RETURN_IF_FAILED(createOrthoParametersCopy(copy.put(), *parameters->getRecord()));
        copy->getRecord()->bEmpty = false;
        Holder<ITask> task;
        // Creating the task runs its whole set-up, so all models are found and all selections kept
        // on the calling thread, before the first step is calculated.
        VM_RETURN_IF_FAILED(createOrthoProjectionTask(task.put(), services, copy.get(), region.get(), selectionSink));
        VM_RETURN_IF_FAILED(sequence->addStep(task.get(), weight));
    }
    *out = sequence.detach();
    return S_OK;
}

// A null queue or job is refused by the task's `init`; a null command is accepted and means that
// nothing follows the job.
HRESULT createJobThenCommandTask(ITask** out, IAppQueues* queues, ITask* job, IUndoableCommand* command)
{
    return createObject<ITask, JobThenCommandTask>(out, queues, job, command);
}

HRESULT createOrthoRecalculationTask(ITask** out, const AppServices& services, IDocumentSet* selection,
                                     OrthoSelectionSink selectionSink)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<ITaskSequence> job;
    VM_RETURN_IF_FAILED(buildOrthoRecalculationJob(services, selection, job.put(), selectionSink));
    Holder<ICommandGroup> removal;
    // Built from the same selection before anything runs, so the group is about the old
    // projections and not those the job will add.
    VM_RETURN_IF_FAILED(buildOrthoRemovalGroup(services, selection, removal.put()));
    return createJobThenCommandTask(out, services.queues.get(), job.get(), removal.get());
}

HRESULT recalculateSelectedOrthoProjections(const AppServices& services, IDocumentSet* selection,
                                            OrthoSelectionSink selectionSink)
{
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createOrthoRecalculationTask(task.put(), services, selection, selectionSink));
    // Success means that the task was built and queued. Failures of the calculation come later and
    // are not seen by this caller.
    return services.queues->postProcessingTask(task.get());
}

HRESULT createOrthoProjectionTask(ITask** out, const AppServices& services, IOrthoParameters* parameters,
                                  IReconstructionRegion* region, OrthoSelectionSink selectionSink)
{
    return createObject<ITask, OrthoProjectionTask>(out, services, parameters, region, selectionSink);
}

HRESULT postOrthoProjectionTask(const AppServices& services, IOrthoParameters* parameters,
                                IReconstructionRegion* region, OrthoSelectionSink selectionSink)
{
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createOrthoProjectionTask(task.put(), services, parameters, region, selectionSink));
    return services.queues->postProcessingTask(task.get());
}

// Bypasses `Invoke` and blocks until the projection has been inserted. A null task, or one of
// another class, gives E_INVALIDARG.
HRESULT runOrthoProjectionTask(ITask* task)
{
    auto* ortho = dynamic_cast<OrthoProjectionTask*>(task);
    return ortho ? ortho->run() : E_INVALIDARG;
}

bool testing::orthoTaskDrawsLayers(ITask* task)
{
    auto* ortho = dynamic_cast<OrthoProjectionTask*>(task);
    return ortho && ortho->drawsLayers();
}

// The pointer belongs to the task and is valid only while the task lives.
ISelectionSet* testing::orthoTaskSelection(ITask* task)
{
    auto* ortho = dynamic_cast<OrthoProjectionTask*>(task);
    return ortho ? ortho->keptSelection() : nullptr;
}

} // namespace vm
