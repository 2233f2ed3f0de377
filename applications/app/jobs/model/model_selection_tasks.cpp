/*
 * Keeps the process-wide current model selection and runs the model tool steps that read or change
 * it. A factory builds a ModelStepTask around a body function; its run opens a progress stage,
 * finds the model and calls the body. Bodies that pick elements combine the result with the
 * current selection, post an undoable command to the main queue and wait for it, because the
 * selection changes when that command runs and not before. The command swaps the selection under
 * one lock and mirrors it into the application's general selection. Filtering and smoothing add a
 * new model document and leave the source model in place.
 */
#include "applications/app/jobs/model/model_selection_tasks.h"
#include "applications/app/jobs/model/model_scene_commands.h"

#include "applications/mesh/selection/inverted_selection.h"

#include "applications/app/context/app_services.h"
#include "applications/app/context/context_tasks.h"
#include "applications/app/jobs/common/delete_commands.h"
#include "applications/app/jobs/model/model_tool_job.h"
#include "applications/app/project/component_entry.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/selection/selection_posting.h"
#include "applications/core/selection/set_selection_command.h"
#include "applications/core/tasks/application_context_interface.h"
#include "applications/core/tasks/application_context_registry.h"
#include "applications/core/tasks/main_queue.h"
#include "applications/core/tasks/task_posting.h"
#include "applications/mesh/measures/model_measures.h"
#include "applications/mesh/region/post_step.h"
#include "applications/mesh/region/region_crop.h"
#include "applications/mesh/selection/model_selection.h"
#include "applications/mesh/selection/part_key_map.h"
#include "applications/mesh/selection/selection_combinations.h"
#include "applications/mesh/selection/selection_jobs.h"

#include <cstring>
#include <mutex>
#include <vector>

namespace vm {
namespace {

// String id reported when a step was given no model and no active one can be found.
constexpr std::uint32_t kModelNotSelected = 7100;

// Guards currentSelection(). As a function-local static it is built on first use, whatever the
// order in which other statics are initialised.
std::mutex& selectionLock()
{
    static std::mutex lock;
    return lock;
}

// Callers must hold selectionLock() for as long as they use the returned reference. An empty
// holder means that no model selection exists.
Holder<ISelectionSet>& currentSelection()
{
    static Holder<ISelectionSet> current;
    return current;
}

// Replaces the selection directly, with no command, no undo entry and no change to the general
// selection.
void setCurrentSelection(ISelectionSet* selection)
{
    std::lock_guard guard(selectionLock());
    currentSelection().retain(selection);
}

// A member that is a model selection, or the current one itself.
bool holdsModelSelection(IObjectSelection* selection, IUnknown* current)
{
    if (selection->Has(current))
        return true;
    for (const GUID& kind : {kVertexSelectionKind, kTriangleSelectionKind}) {
        Holder<IUnknown> member;
        if (SUCCEEDED(selection->QueryMember(kind, reinterpret_cast<void**>(member.put()))) && member)
            return true;
    }
    return false;
}

// Keeps the model selection alive when the user selects other objects: an incoming object
// selection without a model selection is replaced by a copy with the current one appended.
class ModelSelectionFilter final : public ComObject<ModelSelectionFilter, ISelectionFilter> {
public:
    HRESULT init() { return S_OK; }
    HRESULT Apply(IUnknown* candidate, IUnknown** replacement) override
    {
        if (!replacement)
            return E_POINTER;
        *replacement = nullptr;
        Holder<IObjectSelection> incoming;
        // A candidate that is null or no object selection is declined with E_NOTIMPL and a null
        // replacement.
        if (!candidate ||
            FAILED(candidate->QueryInterface(IObjectSelection::IID_, reinterpret_cast<void**>(incoming.put()))))
            return E_NOTIMPL;
        Holder<ISelectionSet> current;
        // With nothing to add, the candidate itself is the replacement and needs a reference of
        // its own for the caller. This also prevents a second model selection from being appended
        // beside one that is already there.
        if (FAILED(getCurrentModelSelection(current.put())) || !current ||
            holdsModelSelection(incoming.get(), current.get())) {
            candidate->AddRef();
            *replacement = candidate;
            return S_OK;
        }
        const std::uint64_t count = incoming->Count();
        // `held` owns the references while `members` is the plain pointer array the factory takes.
        // Two incoming objects give an array of three, with the current selection in the last
        // place.
        std::vector<Holder<IUnknown>> held(count);
        std::vector<IUnknown*> members(count + 1);
        for (std::uint64_t i = 0; i < count; ++i) {
            VM_RETURN_IF_FAILED(incoming->Item(i, held[i].put()));
            members[i] = held[i].get();
        }
        members[count] = current.get();
        Holder<IObjectSelection> kept;
        VM_RETURN_IF_FAILED(createObjectSelection(kept.put(), count + 1, members.data()));
        *replacement = kept.detach();
        return S_OK;
    }

private:
    friend class ComObject<ModelSelectionFilter, ISelectionFilter>;
    ~ModelSelectionFilter() override = default;
};

// The general selection's holder of the registered application, or null.
Holder<ISelectionHolder> generalSelectionHolder(IApplicationContext* application)
{
    Holder<ISelectionProvider> provider;
    Holder<ISelectionHolder> holder;
    if (SUCCEEDED(application->QueryInterface(ISelectionProvider::IID_, reinterpret_cast<void**>(provider.put()))) &&
        provider)
        (void)provider->GetSelectionHolder(holder.put());
    return holder;
}

// Undoable change of the current model selection. next_ holds whichever selection is not current,
// so run, undo and redo are the same exchange: with A current and B held, the run makes B current
// and keeps A, undo brings A back, and redo brings B back. A null selection is a valid value on
// either side and means that nothing is selected.
class SetVertexSelectionCommand final : public UndoableCommandObject<SetVertexSelectionCommand> {
public:
    HRESULT init(ISelectionSet* selection)
    {
        next_.retain(selection);
        return S_OK;
    }
    // The first run also mirrors the change into the general selection: a
    // new selection becomes its one member, and clearing removes every
    // vertex selection from it. The SetSelection command it submits becomes
    // this command's child in the history, so undo and redo post nothing.
    // Without a registered application (no general selection) there is
    // nothing to mirror into.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // Both values are read before the swap, since next_ holds the replaced selection
        // afterwards. Read later, a change from A to B would mirror A.
        const bool cleared = !next_;
        IUnknown* member = next_.get();
        VM_RETURN_IF_FAILED(swap());
        Holder<IApplicationContext> application;
        // The swap has already happened at this point, so a missing application still leaves the
        // model selection changed and the command successful.
        if (FAILED(getApplicationContext(application.put())) || !application)
            return S_OK;
        if (cleared) {
            // An empty general selection holds nothing to remove.
            const HRESULT removed = postDeselectKind(kVertexSelectionKind);
            return removed == E_INVALIDARG ? S_OK : removed;
        }
        // Selecting other objects from now on keeps this selection too.
        if (Holder<ISelectionHolder> holder = generalSelectionHolder(application.get()))
            VM_RETURN_IF_FAILED(ensureModelSelectionFilter(holder.get()));
        Holder<ITask> command;
        VM_RETURN_IF_FAILED(createSetSelectionCommandChecked(command.put(), 1, &member));
        return submitTask(command.get());
    }
    HRESULT Undo() override { return swap(); }
    HRESULT Redo() override { return swap(); }
    HRESULT GetName(IString** out) override { return createStaticString(out, u"Set Vertex Selection"); }

private:
    // The held selection becomes current; the one it replaces is kept for
    // the next swap.
    HRESULT swap()
    {
        // One lock spans the whole exchange, so a reader sees the old or the new selection and
        // never a half-made change. The setter above takes the same non-recursive mutex and must
        // not be called from here.
        std::lock_guard guard(selectionLock());
        Holder<ISelectionSet> previous = currentSelection();
        currentSelection() = next_;
        next_ = previous;
        return S_OK;
    }
    Holder<ISelectionSet> next_;
};

// The document's reconstruction and the component entry that holds it.
HRESULT modelSource(IComponentStore* components, IModelDocument* model, IReconstruction** source,
                    IComponentEntry** entry)
{
    VM_RETURN_IF_FAILED(model->getReconstruction(source));
    // A success without a reconstruction becomes a failure, so callers can use the source without
    // testing it again.
    if (!*source)
        return E_FAIL;
    // A null `entry` means that the caller needs just the reconstruction; the component lookup is
    // then skipped and cannot fail the step.
    if (!entry)
        return S_OK;
    GUID componentId{};
    model->getComponentId(&componentId);
    return components->findComponentEntryById(componentId, entry);
}

// A step over the task's model (the active item when none was given)
// inside one progress stage; `body` runs with the model and the sink.
class ModelStepTask : public ComObject<ModelStepTask, ITask> {
public:
    using Body = HRESULT (*)(ModelStepTask& task, IModelDocument* model, IProgressReportCallback* sink);

    // A null model is allowed and is looked up when the task runs, not now. services.events is not
    // required either: announcing a change is skipped without it.
    HRESULT init(const AppServices& services, IModelDocument* model, std::uint32_t stage, Body body)
    {
        if (!services.queues || !services.project || !services.stores || !services.components)
            return E_INVALIDARG;
        services_ = services;
        model_.retain(model);
        stage_ = stage;
        body_ = body;
        return S_OK;
    }

    // The sink comes from the queues and the one passed in is ignored. It may be null, so the
    // bodies test it before they use it.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        Holder<IProgressReportCallback> sink;
        (void)services_.queues->getProgressSink(sink.put());
        if (sink)
            sink->BeginStage(stage_, 1.0f);
        HRESULT hr = runInStage(sink.get());
        // The stage is closed with the step's result on success and on failure alike. That is why
        // the work sits in runInStage, where an early return cannot skip this call.
        if (sink)
            sink->EndStage(hr, nullptr);
        return hr;
    }

    HRESULT runInStage(IProgressReportCallback* sink)
    {
        // A local copy, so an active model found for this run is not stored in the task. A second
        // run looks for the active model again.
        Holder<IModelDocument> model = model_;
        HRESULT hr = S_OK;
        // A step with needsModel off gets a null model here, and its body must cope with that.
        if (!model && needsModel) {
            hr = findActiveModelDocument(services_.components.get(), model.put());
            if (FAILED(hr) && sink)
                (void)sink->ReportError(hr, stringIdArgument(kModelNotSelected), nullptr);
        }
        if (SUCCEEDED(hr))
            hr = body_(*this, model.get(), sink);
        return hr;
    }

    // The members from here on are public because the body functions read them and the factories
    // fill them in after makeStep, before the task is handed to the caller.
    AppServices services_;
    Holder<IModelDocument> model_;
    std::uint32_t stage_ = 0;
    Body body_ = nullptr;
    bool needsModel = true;
    // For the edge length selection: the threshold itself when `kind` is 0, a multiple of the
    // model's average edge length when it is 1.
    double value = 0;
    std::uint32_t kind = 0;
    // For the picking steps the combination with the current selection: 0 replaces, 1 unites, 2
    // intersects, 3 subtracts, 4 keeps what is in exactly one of the two. For changeSelection the
    // numbers differ: 0 inverts, 1 clears, 2 selects everything.
    std::uint32_t mode = 0;
    std::uint32_t small = 0;
    SmoothingParams smoothing;
};

// Creates the task and also lends the caller its concrete type for setting parameters. `*step`
// carries no reference of its own: it is valid while the one in `*out` is held, and it is not
// written on failure.
HRESULT makeStep(ITask** out, const AppServices& services, IModelDocument* model, std::uint32_t stage,
                 ModelStepTask::Body body, ModelStepTask** step)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<ITask> task;
    // The second pair of parentheses keeps the comma between the template arguments from splitting
    // the macro's argument.
    VM_RETURN_IF_FAILED((createObject<ITask, ModelStepTask>(task.put(), services, model, stage, body)));
    *step = static_cast<ModelStepTask*>(task.get());
    *out = task.detach();
    return S_OK;
}

// Posts the combined selection and waits until the main queue ran it, so
// that the next step sees it.
HRESULT applyAndWait(IAppQueues* queues, ISelectionSet* picked, std::uint32_t mode)
{
    // The combination is worked out here, on the calling thread; the wait covers just the command
    // that makes it current.
    VM_RETURN_IF_FAILED(applyModelSelection(queues, picked, mode));
    return waitForMainQueue();
}

// A null selection is the request to clear. It goes through the same undoable command as any other
// change, so undo brings the old selection back.
HRESULT clearAndWait(IAppQueues* queues)
{
    VM_RETURN_IF_FAILED(postSetVertexSelectionCommand(queues, nullptr));
    return waitForMainQueue();
}

// Tells the listeners (a panel waiting for the length among them) that the
// model changed.
void announceModelChanged(const AppServices& services, IModelDocument* model)
{
    Holder<IComponentEntry> entry;
    // A model that no component entry contains has no pair to announce, so the change passes
    // silently.
    if (!services.events || FAILED(services.components->findComponentContaining(model, entry.put())) || !entry)
        return;
    // Listeners get the component entry first and the model second; both sides must agree on this
    // order.
    void* pair[2] = {entry.get(), model};
    services.events->broadcastAppEvent(kAppEventModelChanged, pair);
}

// The model's stored length, else its mesh's mean edge; false when the
// model cannot be measured.
bool measureAverageEdge(ModelStepTask& task, IModelDocument* model, IProgressReportCallback* sink, double* out)
{
    double length = model->getAverageEdgeLength();
    // Written as a negated comparison so that a NaN also counts as missing and is measured anew.
    if (!(length > 0)) {
        Holder<IReconstruction> source;
        if (FAILED(modelSource(task.services_.components.get(), model, source.put(), nullptr)) ||
            FAILED(meanEdgeLength(source.get(), sink, &length)))
            return false;
    }
    *out = length;
    return true;
}

void storeAverageEdge(const AppServices& services, IModelDocument* model, double length)
{
    // A length that is not positive is replaced by kStoredZeroEdgeLength before it is stored. If
    // the model refuses the value, the project is not marked as modified and nothing is announced.
    if (FAILED(model->setAverageEdgeLength(length > 0 ? length : kStoredZeroEdgeLength)))
        return;
    (void)services.project->markProjectModified(true);
    announceModelChanged(services, model);
}

// Measured where the task runs (the background queue), stored and
// announced on the main queue, where the panels read the length. A model
// that cannot be measured keeps no length; the task succeeds.
HRESULT averageEdgeLength(ModelStepTask& task, IModelDocument* model, IProgressReportCallback* sink)
{
    double length = 0;
    if (!measureAverageEdge(task, model, sink, &length))
        return S_OK;
    // The call may run after this task is gone, so the lambda owns a copy of the services and a
    // reference to the model. Capturing the task or the raw model pointer would tie it to their
    // lifetime.
    return postMainCall(task.services_.queues.get(),
                        [services = task.services_, held = Holder<IModelDocument>(model), length] {
                            storeAverageEdge(services, held.get(), length);
                            return S_OK;
                        });
}

HRESULT connectivity(ModelStepTask& task, IModelDocument* model, IProgressReportCallback* sink)
{
    Holder<IReconstruction> source;
    VM_RETURN_IF_FAILED(modelSource(task.services_.components.get(), model, source.put(), nullptr));
    Holder<IPartKeyMap> map;
    HRESULT hr = computePartKeyMap(map.put(), source.get(), sink);
    // The map is attached to the model, where largestComponent finds it again through
    // attachedKeyMap and saves itself another analysis.
    if (SUCCEEDED(hr))
        hr = model->setAttachment(map.get());
    // The project counts as changed after a failure too.
    (void)task.services_.project->markProjectModified(true);
    return hr;
}

HRESULT edgeLengthSelection(ModelStepTask& task, IModelDocument* model, IProgressReportCallback* sink)
{
    // The kind is checked here at run time, not in the factory: a job made with kind 2 is created
    // without error and fails when it runs.
    if (task.kind > 1)
        return E_INVALIDARG;
    Holder<IReconstruction> source;
    VM_RETURN_IF_FAILED(modelSource(task.services_.components.get(), model, source.put(), nullptr));
    double threshold = task.value;
    bool halves = false;
    if (task.kind == 1) {
        // A stored length makes this a single step in the task's own stage. Without one the work
        // splits into two stages of 0.5 each, measuring and then selecting.
        if (!(model->getAverageEdgeLength() > 0)) {
            // The length is worked out inline in the first half.
            halves = true;
            if (sink)
                sink->BeginStage(kStageEdgeLengthSelection, 0.5f);
            double length = 0;
            // Stored directly and not through a posted main queue call as in averageEdgeLength,
            // because the threshold below reads the length back from the model at once.
            if (measureAverageEdge(task, model, sink, &length))
                storeAverageEdge(task.services_, model, length);
            if (sink)
                sink->EndStage(S_OK, nullptr);
        }
        // With a value of 3 and an average edge of 0.02 the threshold becomes 0.06.
        threshold = task.value * model->getAverageEdgeLength();
    }
    if (halves && sink)
        sink->BeginStage(kStageEdgeLengthSelection, 0.5f);
    Holder<ISelectionSet> picked;
    HRESULT hr = selectByEdgeLength(threshold, task.small, source.get(), sink, picked.put());
    // The result is carried in hr instead of returned early, so that the second half's stage is
    // closed on failure too.
    if (SUCCEEDED(hr))
        hr = applyAndWait(task.services_.queues.get(), picked.get(), task.mode);
    if (halves && sink)
        sink->EndStage(hr, nullptr);
    return hr;
}

// Picks the marginal vertices and merges them into the current selection by the task's mode. It
// opens no stages of its own; Invoke already holds one.
HRESULT marginalSelection(ModelStepTask& task, IModelDocument* model, IProgressReportCallback* sink)
{
    Holder<IReconstruction> source;
    VM_RETURN_IF_FAILED(modelSource(task.services_.components.get(), model, source.put(), nullptr));
    Holder<ISelectionSet> picked;
    VM_RETURN_IF_FAILED(selectMarginalVertices(source.get(), sink, picked.put()));
    return applyAndWait(task.services_.queues.get(), picked.get(), task.mode);
}

HRESULT attachedKeyMap(IModelDocument* model, IPartKeyMap** out)
{
    Holder<IUnknown> attachment;
    // E_FAIL stands for a model without an attachment. An attachment of another type fails in the
    // QueryInterface below, and largestComponent treats both cases as not analysed yet.
    if (FAILED(model->getAttachment(attachment.put())) || !attachment)
        return E_FAIL;
    return attachment->QueryInterface(IPartKeyMap::IID_, reinterpret_cast<void**>(out));
}

HRESULT largestComponent(ModelStepTask& task, IModelDocument* model, IProgressReportCallback* sink)
{
    Holder<IReconstruction> source;
    VM_RETURN_IF_FAILED(modelSource(task.services_.components.get(), model, source.put(), nullptr));
    Holder<IPartKeyMap> map;
    // Remembered for the rest of the function, since it decides whether the 0.5 stages are opened
    // and must be closed again.
    const bool analysed = SUCCEEDED(attachedKeyMap(model, map.put()));
    if (!analysed) {
        // The analysis first, in its own stage, then the selection.
        if (sink) {
            sink->BeginStage(kStageSelectionStep, 0.5f);
            sink->BeginStage(kStageConnectivity, 1.0f);
        }
        // Called as a plain function, so the map is computed and attached before the next lines
        // look for it. It also marks the project as modified.
        HRESULT hr = connectivity(task, model, sink);
        if (sink)
            sink->EndStage(hr, nullptr);
        // An analysis that succeeds but leaves none behind is a failure.
        if (SUCCEEDED(hr) && FAILED(attachedKeyMap(model, map.put())))
            hr = E_FAIL;
        // Stages close in the reverse order of opening: the connectivity stage ended above, and
        // this ends the first half around it. Both happen before a failure is returned.
        if (sink)
            sink->EndStage(hr, nullptr);
        VM_RETURN_IF_FAILED(hr);
        if (sink)
            sink->BeginStage(kStageSelectionStep, 0.5f);
    }
    Holder<ISelectionSet> picked;
    const HRESULT hr = selectMaximalComponent(source.get(), map.get(), sink, picked.put());
    // Closes the second half, which exists only if the analysis had to run. It comes before the
    // failure check so that the stages stay balanced.
    if (!analysed && sink)
        sink->EndStage(hr, nullptr);
    VM_RETURN_IF_FAILED(hr);
    return applyAndWait(task.services_.queues.get(), picked.get(), task.mode);
}

// A region of the 3-D view, or a combination with one, answers point tests
// instead of rows; the rows selections cannot combine with it.
bool isLazySelection(ISelectionSet* selection)
{
    // The answer lies in whether the interface exists; the holder drops the reference again on
    // return. `selection` must not be null.
    Holder<ISpatialSelection> points;
    return SUCCEEDED(selection->QueryInterface(iidOf<ISpatialSelection>(), reinterpret_cast<void**>(points.put())));
}

// Every element of the model selected.
HRESULT selectAll(IReconstruction* source, ISelectionSet** out)
{
    Holder<ISelectionSet> all;
    VM_RETURN_IF_FAILED(createVertexSelectionForModel(all.put(), source));
    // The rows are a second interface on the same selection object, so inverting them changes what
    // `all` holds.
    Holder<ISelectionRows> rows;
    VM_RETURN_IF_FAILED(all.queryTo(rows));
    VM_RETURN_IF_FAILED(rows->invertRows());
    *out = all.detach();
    return S_OK;
}

// Selects a whole model named by its id. The id is resolved when the task runs, so creating the
// task does not need the model to be loaded.
class ModelPartRefTask final : public ComObject<ModelPartRefTask, ITask> {
public:
    HRESULT init(const AppServices& services, const GUID& modelId)
    {
        // The null id is refused first and with E_FAIL, while missing services give E_INVALIDARG.
        if (modelId == GUID{})
            return E_FAIL;
        if (!services.queues || !services.components)
            return E_INVALIDARG;
        services_ = services;
        modelId_ = modelId;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        Holder<IModelDocument> model;
        VM_RETURN_IF_FAILED(findModelDocumentById(services_.components.get(), modelId_, model.put()));
        Holder<IReconstruction> source;
        VM_RETURN_IF_FAILED(modelSource(services_.components.get(), model.get(), source.put(), nullptr));
        Holder<ISelectionSet> all;
        VM_RETURN_IF_FAILED(selectAll(source.get(), all.put()));
        // Posts and returns without waiting. A caller that needs the new selection must wait for
        // the main queue, as changeSelection does.
        return postSetVertexSelectionCommand(services_.queues.get(), all.get());
    }

private:
    friend class ComObject<ModelPartRefTask, ITask>;
    ~ModelPartRefTask() override = default;

    AppServices services_;
    GUID modelId_{};
};

// Every element of the active model, selected by the task of its id.
HRESULT selectAllOfActiveModel(const AppServices& services)
{
    Holder<IModelDocument> model;
    VM_RETURN_IF_FAILED(findActiveModelDocument(services.components.get(), model.put()));
    GUID id{};
    model->getId(&id);
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createModelPartRef(task.put(), services, id));
    // Run inline instead of being queued. The task uses neither the worker index nor the sink, so
    // 0 and null are enough.
    return task->Invoke(0, nullptr);
}

// Runs without a model from the caller and finds the active one where it needs it. Mode 1 clears,
// mode 0 inverts the current selection, and mode 2 selects everything. Mode 0 with nothing
// selected takes the same path as mode 2, since the inverse of nothing is the whole model.
HRESULT changeSelection(ModelStepTask& task, IModelDocument*, IProgressReportCallback*)
{
    if (task.mode == 1)
        return clearAndWait(task.services_.queues.get());
    Holder<ISelectionSet> current;
    Holder<ISelectionSet> inverted;
    if (task.mode == 0 && SUCCEEDED(getCurrentModelSelection(current.put()))) {
        // The inverted view over the current selection: no rows are copied,
        // and inverting it again answers as the current one does.
        Holder<IModelDocument> model;
        VM_RETURN_IF_FAILED(findActiveModelDocument(task.services_.components.get(), model.put()));
        // The inverse is taken within one model, so a selection left over from another model is
        // refused instead of being inverted there.
        if (!selectionBelongsTo(current.get(), model.get()))
            return E_UNEXPECTED;
        // Only the vertex kind is inverted here; a current triangle selection ends with E_NOTIMPL
        // and stays as it was.
        if (std::memcmp(&kVertexSelectionKind, &current->kind(), sizeof(GUID)) != 0)
            return E_NOTIMPL;
        Holder<IReconstruction> source;
        // The reconstruction is needed just for lazy selections, which are subtracted from a full
        // one. For selections with rows `source` stays null, and invertModelSelection accepts
        // that.
        if (isLazySelection(current.get()))
            VM_RETURN_IF_FAILED(modelSource(task.services_.components.get(), model.get(), source.put(), nullptr));
        VM_RETURN_IF_FAILED(invertModelSelection(source.get(), current.get(), inverted.put()));
    } else {
        VM_RETURN_IF_FAILED(selectAllOfActiveModel(task.services_));
        return waitForMainQueue();
    }
    VM_RETURN_IF_FAILED(postSetVertexSelectionCommand(task.services_.queues.get(), inverted.get()));
    return waitForMainQueue();
}

HRESULT filterSelection(ModelStepTask& task, IModelDocument* model, IProgressReportCallback* sink)
{
    // The work sits in a lambda so that each early return in it still reaches the clearing below.
    // The selection is therefore cleared after a failure as well.
    HRESULT hr = [&]() -> HRESULT {
        Holder<ISelectionSet> current;
        if (FAILED(getCurrentModelSelection(current.put())) || !selectionBelongsTo(current.get(), model))
            return E_UNEXPECTED;
        Holder<IReconstruction> source;
        Holder<IComponentEntry> entry;
        VM_RETURN_IF_FAILED(modelSource(task.services_.components.get(), model, source.put(), entry.put()));
        Holder<IReconstruction> made;
        // The triangles are left out of a new reconstruction. It gets its own document and is
        // added under the component entry of the source model.
        VM_RETURN_IF_FAILED(removeSelectedTriangles(source.get(), current.get(), sink, made.put()));
        Holder<IModelDocument> document;
        const HRESULT created = createModelDocument(task.services_.stores->modelDocumentHost(), document.put(),
                                                    made.get());
        VM_RETURN_IF_FAILED(created);
        const std::uint32_t mark = model->getCleanMark();
        // A mark of 2 becomes 3 on the new document; other values carry over unchanged, so 1 stays
        // 1.
        VM_RETURN_IF_FAILED(document->setCleanMark(mark == 2 ? 3 : mark));
        return submitAddModel(task.services_, entry.get(), document.get());
    }();
    const HRESULT cleared = clearAndWait(task.services_.queues.get());
    // The filter's own error takes precedence; a failure to clear is reported only when the
    // filtering succeeded.
    return FAILED(hr) ? hr : cleared;
}

HRESULT smoothModel(ModelStepTask& task, IModelDocument* model, IProgressReportCallback* sink)
{
    Holder<IReconstruction> source;
    Holder<IComponentEntry> entry;
    VM_RETURN_IF_FAILED(modelSource(task.services_.components.get(), model, source.put(), entry.put()));
    ModelPostStepParams params{};
    params.shading = 0;
    params.order = task.smoothing.type;
    params.filter = task.smoothing.style;
    params.weight = task.smoothing.weight;
    // A negative count means no iterations. Cast directly, -1 would turn into 4294967295 of them.
    params.iterations = task.smoothing.iterations < 0 ? 0u : static_cast<std::uint32_t>(task.smoothing.iterations);
    Holder<ISelectionSet> current;
    // A missing selection, or one that belongs to another model, is no error here: the whole model
    // is smoothed instead.
    const bool selected = SUCCEEDED(getCurrentModelSelection(current.put())) &&
                          selectionBelongsTo(current.get(), model);
    Holder<IReconstruction> made;
    if (selected)
        VM_RETURN_IF_FAILED(runPostStepOnSelection(source.get(), &params, current.get(), sink, made.put()));
    else
        VM_RETURN_IF_FAILED(runPostStepOnModel(source.get(), &params, sink, made.put()));
    // The smoothed result becomes a document of its own with the source's clean mark, added to the
    // same component entry. The current selection is left alone.
    Holder<IModelDocument> document;
    VM_RETURN_IF_FAILED(createModelDocument(task.services_.stores->modelDocumentHost(), document.put(), made.get()));
    VM_RETURN_IF_FAILED(document->setCleanMark(model->getCleanMark()));
    return submitAddModel(task.services_, entry.get(), document.get());
}

} // namespace

// Returns E_FAIL with a null `*out` when nothing is selected. The reference is taken under the
// lock, so the caller's selection stays valid even if a command replaces the current one right
// afterwards.
HRESULT getCurrentModelSelection(ISelectionSet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    std::lock_guard guard(selectionLock());
    if (!currentSelection())
        return E_FAIL;
    return currentSelection().copyTo(out);
}

// Compares the selection's scope with the id in the model's reconstruction header. A null argument
// or a missing header answers false, so callers may pass what a failed lookup left behind.
bool selectionBelongsTo(ISelectionSet* selection, IModelDocument* model)
{
    if (!selection || !model)
        return false;
    const ReconstructionHeader* header = model->getReconstructionHeader();
    return header && std::memcmp(&selection->scope(), &header->id, sizeof(GUID)) == 0;
}

ISelectionFilter* modelSelectionFilter()
{
    // Made once on first use and kept for the process: the holder tells
    // its filters apart by their pointers.
    static const Holder<ISelectionFilter> filter = [] {
        // The creation result is dropped on purpose of the null check in
        // ensureModelSelectionFilter: after a failure the pointer stays null for the rest of the
        // process and that function answers E_INVALIDARG.
        Holder<ISelectionFilter> made;
        (void)createObject<ISelectionFilter, ModelSelectionFilter>(made.put());
        return made;
    }();
    return filter.get();
}

// Puts the filter on the holder exactly once, however often it is called. A first call returns
// what AddFilter says; a later one finds the filter, restores it and returns S_FALSE, which still
// counts as success for callers that test with FAILED.
HRESULT ensureModelSelectionFilter(ISelectionHolder* holder)
{
    ISelectionFilter* filter = modelSelectionFilter();
    if (!holder || !filter)
        return E_INVALIDARG;
    // The holder answers S_OK only for a filter it had: put it back.
    if (holder->RemoveFilter(filter) == S_OK) {
        VM_RETURN_IF_FAILED(holder->AddFilter(filter));
        return S_FALSE;
    }
    return holder->AddFilter(filter);
}

// `selection` may be null, which makes a command that clears. Nothing changes until the command is
// run.
HRESULT createSetVertexSelectionCommand(IUndoableCommand** out, ISelectionSet* selection)
{
    return createObject<IUndoableCommand, SetVertexSelectionCommand>(out, selection);
}

// Success means that the command was queued. The selection is still the old one until the main
// queue has run it, so code that reads it next has to call waitForMainQueue first.
HRESULT postSetVertexSelectionCommand(IAppQueues* queues, ISelectionSet* selection)
{
    if (!queues)
        return E_INVALIDARG;
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createSetVertexSelectionCommand(command.put(), selection));
    return queues->postMainTask(command.get());
}

namespace {

// The lazy combinations take their operands in the order of the mode:
// difference is the current selection minus the picked one.
HRESULT combineLazily(ISelectionSet* current, ISelectionSet* picked, std::uint32_t mode, ISelectionSet** out)
{
    switch (mode) {
    case 1:
        return combineSelectionsOr(current, picked, out);
    case 2:
        return combineSelectionsAnd(current, picked, out);
    case 3:
        return combineSelectionsAndNot(current, picked, out);
    // Stands for mode 4: combineModelSelection, the caller, turns away larger modes and settles
    // mode 0 before it gets here.
    default:
        return combineSelectionsXor(current, picked, out);
    }
}

} // namespace

HRESULT invertModelSelection(IReconstruction* model, ISelectionSet* selection, ISelectionSet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!selection)
        return E_INVALIDARG;
    // A selection with rows is wrapped in an inverted view. The model is not used on this path and
    // may be null.
    if (!isLazySelection(selection)) {
        selection->AddRef();
        return createInvertedSelection(out, selection);
    }
    // A region has no rows to view inverted: every element but the region's.
    if (!model)
        return E_INVALIDARG;
    Holder<ISelectionSet> all;
    VM_RETURN_IF_FAILED(selectAll(model, all.put()));
    // In a model of 10 elements with 3 inside the region, the result answers for the other 7.
    return combineSelectionsAndNot(all.get(), selection, out);
}

// Works out the selection that a pick leads to without making it current. S_OK with a null `*out`
// is a regular outcome and means that nothing remains selected. For a current set {1, 2, 3} and a
// picked set {3, 4} of the same model, mode 0 gives {3, 4}, mode 1 {1, 2, 3, 4}, mode 2 {3}, mode
// 3 {1, 2} and mode 4 {1, 2, 4}.
HRESULT combineModelSelection(ISelectionSet* current, ISelectionSet* picked, std::uint32_t mode, ISelectionSet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (mode > 4)
        return E_NOTIMPL;
    // False when either side is null or the scopes differ. A current selection of another model
    // thus counts as none, and its elements are not mixed with the picked ones.
    const bool same = current && picked && std::memcmp(&current->scope(), &picked->scope(), sizeof(GUID)) == 0;
    if (!same) {
        // Intersecting with or removing from nothing leaves nothing.
        if (picked && mode != 2 && mode != 3) {
            picked->AddRef();
            *out = picked;
        }
        return S_OK;
    }
    // Replacing needs no look at the elements, so mode 0 works for lazy selections without a
    // combination. In the other modes one lazy operand is enough to rule out the row operations
    // below.
    if (mode != 0 && (isLazySelection(current) || isLazySelection(picked)))
        return combineLazily(current, picked, mode, out);
    switch (mode) {
    case 0:
        picked->AddRef();
        *out = picked;
        return S_OK;
    case 1:
        return current->unite(picked, out);
    case 2:
        return current->intersection(picked, out);
    case 3:
        // The current elements without the picked ones: `difference` takes
        // its receiver away from its argument.
        return picked->difference(current, out);
    default:
        return current->symmetricDifference(picked, out);
    }
}

// Reads the current selection now and posts the finished combination. Two calls in a row without a
// wait between them would both start from the same old selection, and the second would override
// the first.
HRESULT applyModelSelection(IAppQueues* queues, ISelectionSet* selection, std::uint32_t mode)
{
    // With nothing selected the call fails and the holder stays empty, which combineModelSelection
    // accepts as no current selection.
    Holder<ISelectionSet> current;
    (void)getCurrentModelSelection(current.put());
    Holder<ISelectionSet> result;
    VM_RETURN_IF_FAILED(combineModelSelection(current.get(), selection, mode, result.put()));
    return postSetVertexSelectionCommand(queues, result.get());
}

// Takes no parameters beyond the model, so the lent step pointer goes unused. With a null model
// the active one is measured.
HRESULT createAverageEdgeLengthTask(ITask** out, const AppServices& services, IModelDocument* model)
{
    ModelStepTask* step = nullptr;
    return makeStep(out, services, model, kStageEdgeLengthSelection, averageEdgeLength, &step);
}

HRESULT createConnectivityTask(ITask** out, const AppServices& services, IModelDocument* model)
{
    ModelStepTask* step = nullptr;
    return makeStep(out, services, model, kStageConnectivity, connectivity, &step);
}

HRESULT createEdgeLengthSelectionJob(ITask** out, const AppServices& services, IModelDocument* model, double value,
                                     std::uint32_t kind, std::uint32_t mode, std::uint32_t small)
{
    ModelStepTask* step = nullptr;
    VM_RETURN_IF_FAILED(makeStep(out, services, model, kStageEdgeLengthSelection, edgeLengthSelection, &step));
    // Filled in after creation, because init takes only what the steps have in common. The values
    // are not checked here; the body tests the kind and the combination tests the mode.
    step->value = value;
    step->kind = kind;
    step->mode = mode;
    step->small = small;
    return S_OK;
}

// A mode above 4 passes here and ends the run with E_NOTIMPL, after the vertices have been picked.
HRESULT createMarginalTrianglesJob(ITask** out, const AppServices& services, IModelDocument* model, std::uint32_t mode)
{
    ModelStepTask* step = nullptr;
    VM_RETURN_IF_FAILED(makeStep(out, services, model, kStageSelectionChange, marginalSelection, &step));
    step->mode = mode;
    return S_OK;
}

// The connectivity analysis need not have run before: the step does it itself when the model has
// no key map attached.
HRESULT createLargestComponentTask(ITask** out, const AppServices& services, IModelDocument* model, std::uint32_t mode)
{
    ModelStepTask* step = nullptr;
    VM_RETURN_IF_FAILED(makeStep(out, services, model, kStageLargestComponent, largestComponent, &step));
    step->mode = mode;
    return S_OK;
}

HRESULT createSelectionChangeTask(ITask** out, const AppServices& services, std::uint32_t mode)
{
    // Emptied here because a bad mode returns before makeStep gets to do it. A null `out` is left
    // for makeStep to report.
    if (out)
        *out = nullptr;
    if (mode > 2)
        return E_INVALIDARG;
    ModelStepTask* step = nullptr;
    VM_RETURN_IF_FAILED(makeStep(out, services, nullptr, kStageSelectionChange, changeSelection, &step));
    // Switched off so that clearing works with no model active. The other modes look the model up
    // in the body and return the lookup's error, without the message that runInStage reports.
    step->needsModel = false;
    step->mode = mode;
    return S_OK;
}

// The id must not be null. It is copied into the task, so the caller's GUID need not outlive this
// call.
HRESULT createModelPartRef(ITask** out, const AppServices& services, const GUID& modelId)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ITask, ModelPartRefTask>(out, services, modelId);
}

// There is no mode: the step uses the current selection as it stands when it runs, fails with
// E_UNEXPECTED if that is not of this model, and clears it in either case.
HRESULT createFilterSelectionTask(ITask** out, const AppServices& services, IModelDocument* model)
{
    ModelStepTask* step = nullptr;
    return makeStep(out, services, model, kStageFilterSelection, filterSelection, &step);
}

// Missing stores are passed on as a null property set, which yields the defaults of
// SmoothingParams.
SmoothingParams readSmoothingSettings(ISettingsStores* settingsStores)
{
    return readSmoothingSettingsFrom(settingsStores ? settingsStores->userSettings() : nullptr);
}

SmoothingParams readSmoothingSettingsFrom(IPropertySet* settings)
{
    SmoothingParams p;
    if (!settings)
        return p;
    p.type = static_cast<std::uint32_t>(settings->GetInt32(u"mvsFltSmoothingType", 0));
    p.style = static_cast<std::uint32_t>(settings->GetInt32(u"mvsFltSmoothingStyle", 0));
    p.weight = static_cast<float>(settings->GetDouble(u"mvsFltSmoothingWeight", 0.5));
    // The key must match the stored setting letter for letter; with another spelling the lookup
    // would miss it and fall back to 5. The sign is kept here, and smoothModel turns a negative
    // count into 0.
    p.iterations = settings->GetInt32(u"mvsFltSmootingIters", 5);
    return p;
}

// The parameters are copied into the task, so later changes to the settings do not reach a job
// that already exists.
HRESULT createSmoothingJob(ITask** out, const AppServices& services, IModelDocument* model,
                           const SmoothingParams& params)
{
    ModelStepTask* step = nullptr;
    VM_RETURN_IF_FAILED(makeStep(out, services, model, kStageSmoothing, smoothModel, &step));
    step->smoothing = params;
    return S_OK;
}

namespace testing {
// Lets a test start with nothing selected. It skips the command, so neither the undo history nor
// the general selection is touched.
void resetCurrentModelSelection() { setCurrentSelection(nullptr); }
} // namespace testing

} // namespace vm
