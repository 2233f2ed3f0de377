/*
 * Builds the small tasks and commands that work on a model: measuring its unwrap figures, pruning
 * and deleting scene nodes, showing it with the selection cleared, growing a selection to whole
 * components and starting the hole closing. A create function makes the object and passes its
 * arguments to init, which refuses missing ones, so bad input fails at creation and not on the
 * queue. Objects keep their own references to what they need, because they run after the caller
 * has returned. Work that measures or grows runs first, and its result reaches the current
 * selection, or the model when the main queue is asked for, through a further post.
 */
#include "applications/app/jobs/model/model_small_tasks.h"

#include "applications/app/jobs/model/model_choices.h"
#include "applications/app/jobs/model/model_selection_tasks.h"

#include "applications/app/context/app_services.h"
#include "applications/app/context/context_tasks.h"
#include "applications/app/context/message_boxes.h"
#include "applications/app/jobs/common/delete_commands.h"
#include "applications/app/jobs/model/model_scene_commands.h"
#include "applications/app/jobs/model/model_tool_job.h"
#include "applications/app/jobs/model/reset_ground_command.h"
#include "applications/app/project/component_entry.h"
#include "applications/core/base/string_object.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/mesh/measures/model_measures.h"
#include "applications/mesh/operations/model_operations.h"
#include "applications/mesh/selection/model_selection.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace vm {

namespace {

constexpr char16_t kBoxName[] = u"reconstructionBox";
constexpr std::uint32_t kNoModelText = 6291;
constexpr std::uint32_t kNoModelCaption = 6171;

// The faces of the box count as inside. The negated test also puts a NaN coordinate outside, since
// every comparison with NaN is false.
bool insideBox(const double p[3], const ModelBox& box)
{
    for (int i = 0; i < 3; ++i)
        if (!(p[i] >= box.min[i] && p[i] <= box.max[i]))
            return false;
    return true;
}

// What the unwrap statistics measure, stored together.
struct UnwrapFigures {
    double edge = 0.0;
    double area = 0.0;
    double texel = 0.0;
    // The threshold is a multiple of the average edge length, held as float because measure()
    // compares it for equality with the model's stored one in that form.
    float threshold = 0.0f;
};

// Runs in two halves: measure() gathers all four figures without touching the model, then store()
// writes them together. A failed measurement therefore leaves the model's earlier figures as they
// were.
class UnwrapStatisticsTask final : public ComObject<UnwrapStatisticsTask, ITask> {
public:
    // The mesh is fetched here, so Invoke measures the reconstruction the model had when the task
    // was created. `failed` is called only when `storeOnMainQueue` is set.
    HRESULT init(const AppServices& services, IModelDocument* model, double threshold, bool storeOnMainQueue,
                 std::function<void()> failed = {})
    {
        if (!services.queues || !services.events || !services.project || !services.components || !model)
            return E_INVALIDARG;
        services_ = services;
        model_ = Holder<IModelDocument>(model);
        VM_RETURN_IF_FAILED(model->getReconstruction(reconstruction_.put()));
        threshold_ = threshold;
        storeOnMainQueue_ = storeOnMainQueue;
        failed_ = std::move(failed);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        Holder<IProgressReportCallback> sink;
        (void)services_.queues->getProgressSink(sink.put());
        // Without a window there is no unwrap tool panel to close on failure.
        UnwrapFigures figures;
        const HRESULT measured = measure(sink.get(), &figures);
        if (FAILED(measured)) {
            // The callback goes to the main queue with its own copy of the function, so it does
            // not depend on this task still existing. The caller gets the measuring error whatever
            // becomes of that post.
            if (storeOnMainQueue_ && failed_)
                (void)postMainCall(services_.queues.get(), [failed = failed_] {
                    failed();
                    return S_OK;
                });
            return measured;
        }
        if (!storeOnMainQueue_)
            return store(figures);
        // Run on the background queue, the figures are stored where the
        // panels read them: on the main queue.
        Holder<UnwrapStatisticsTask> self(this);
        return postMainCall(services_.queues.get(), [self, figures] { return self->store(figures); });
    }

private:
    friend class ComObject<UnwrapStatisticsTask, ITask>;
    ~UnwrapStatisticsTask() override = default;

    // Reads the model's stored figures and its mesh; stores nothing.
    HRESULT measure(IProgressReportCallback* sink, UnwrapFigures* out)
    {
        double edge = model_->getAverageEdgeLength();
        // Zero, negative and NaN lengths all count as not measured yet. A length stored as
        // kStoredZeroEdgeLength is above zero and so is taken as known, not measured again.
        if (!(edge > 0.0))
            VM_RETURN_IF_FAILED(meanEdgeLength(reconstruction_.get(), sink, &edge));
        const float threshold = static_cast<float>(threshold_);
        double area = 0.0;
        // An unchanged threshold reuses the stored area and saves a pass over the mesh. Otherwise
        // the multiple becomes a length: a threshold of 10 with an average edge of 0.02 measures
        // with 0.2.
        if (threshold == model_->getUnwrapLargeTriangleRemovalThr())
            area = model_->getUnwrappedArea();
        else
            VM_RETURN_IF_FAILED(
                measureSurfaceArea(static_cast<float>(threshold_ * edge), reconstruction_.get(), sink, &area));
        double texel = model_->getMinimalTexelSize();
        // A stored texel size is kept even when the threshold has changed, as it depends on the
        // cameras, points and box and not on the threshold.
        if (!(texel > 0.0))
            VM_RETURN_IF_FAILED(texelSize(&texel));
        *out = UnwrapFigures{edge, area, texel, threshold};
        return S_OK;
    }

    // Stores the figures, announces the model changed and marks the
    // project modified.
    HRESULT store(const UnwrapFigures& figures)
    {
        // The first setter that fails ends the call, so the event below goes out only after all
        // four figures are in place.
        VM_RETURN_IF_FAILED(model_->setUnwrappedArea(figures.area));
        VM_RETURN_IF_FAILED(model_->setUnwrapLargeTriangleRemovalThr(figures.threshold));
        VM_RETURN_IF_FAILED(model_->setMinimalTexelSize(figures.texel));
        VM_RETURN_IF_FAILED(model_->setAverageEdgeLength(figures.edge));
        Holder<IComponentEntry> entry;
        // A model that no component holds any more still keeps its figures; just the event and the
        // modified mark are left out, and the call succeeds.
        if (SUCCEEDED(services_.components->findComponentContaining(model_.get(), entry.put())) && entry) {
            // The event carries borrowed pointers in a local array, valid only within this block.
            void* pair[2] = {entry.get(), model_.get()};
            services_.events->broadcastAppEvent(kAppEventModelChanged, pair);
            (void)services_.project->markProjectModified(true);
        }
        return S_OK;
    }

    // Goes from the model to its component, because the cameras and points belong to the component
    // while the box that limits them belongs to the model.
    HRESULT texelSize(double* out)
    {
        GUID componentId{};
        model_->getComponentId(&componentId);
        Holder<IComponentEntry> entry;
        VM_RETURN_IF_FAILED(services_.components->findComponentEntryById(componentId, entry.put()));
        Holder<IComponent> component;
        VM_RETURN_IF_FAILED(entry->getComponent(component.put()));
        if (!component)
            return E_FAIL;
        ModelBox box{};
        VM_RETURN_IF_FAILED(model_->getBox(&box));
        CameraRecord* cameras = nullptr;
        std::int32_t cameraCount = 0;
        TrackPoint* points = nullptr;
        std::int32_t pointCount = 0;
        VM_RETURN_IF_FAILED(component->getCameras(&cameras, &cameraCount));
        VM_RETURN_IF_FAILED(component->getPoints(&points, &pointCount));
        // Negative counts must be refused before the casts below: -1 would turn into 4294967295
        // and send the loop far past the array. A null array is accepted only with a count of
        // zero.
        if (cameraCount < 0 || pointCount < 0 || (cameraCount && !cameras) || (pointCount && !points))
            return E_FAIL;
        *out = minimalTexelSize(cameras, static_cast<std::uint32_t>(cameraCount), points,
                                static_cast<std::uint32_t>(pointCount), box);
        return S_OK;
    }

    AppServices services_;
    Holder<IModelDocument> model_;
    Holder<IReconstruction> reconstruction_;
    double threshold_ = 0.0;
    bool storeOnMainQueue_ = false;
    std::function<void()> failed_;
};

// Removes the direct children of one node that are named as parts and whose second number differs
// from `keep`. With `keep` 3, p0_2 goes, while p0_3 and a child with any other kind of name stay.
class PruneModelPartNodesTask final : public ComObject<PruneModelPartNodesTask, ITask> {
public:
    HRESULT init(IRenderScene* scene, const char16_t* nodePath, std::int32_t keep)
    {
        if (!scene || !nodePath)
            return E_INVALIDARG;
        scene_.retain(scene);
        path_ = nodePath;
        keep_ = keep;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // The trailing separator keeps siblings out: for the node a\b the path a\bc\p0_1 does not
        // match a\b\.
        const std::u16string prefix = path_ + u"\\";
        std::vector<std::u16string> doomed;
        std::vector<SceneNodeRecord> nodes;
        VM_RETURN_IF_FAILED(listSceneNodes(scene_.get(), nodes));
        for (const SceneNodeRecord& node : nodes) {
            if (node.path.size() <= prefix.size() || node.path.compare(0, prefix.size(), prefix) != 0)
                continue;
            const std::u16string name = node.path.substr(prefix.size());
            // A separator left in the name means a deeper descendant, which is not a child that
            // could be removed by name from this node.
            if (name.find(u'\\') != std::u16string::npos)
                continue;
            std::int32_t first = 0, second = 0;
            if (parsePartNodeName(name.c_str(), &first, &second) && second != keep_)
                doomed.push_back(name);
        }
        // Removal starts only after the whole list has been examined. A failure stops it, and
        // nodes already removed stay removed.
        for (const std::u16string& name : doomed)
            VM_RETURN_IF_FAILED(removeSceneChild(scene_.get(), path_.c_str(), name.c_str()));
        return S_OK;
    }

private:
    friend class ComObject<PruneModelPartNodesTask, ITask>;
    ~PruneModelPartNodesTask() override = default;
    Holder<IRenderScene> scene_;
    std::u16string path_;
    std::int32_t keep_ = 0;
};

// Removes one scene node; undo adds it back as a group with its transform.
class DeleteObjectCommand final : public UndoableCommandObject<DeleteObjectCommand> {
public:
    HRESULT init(IRenderScene* scene, const char16_t* parent, const char16_t* name)
    {
        if (!scene || !parent || !name)
            return E_INVALIDARG;
        scene_.retain(scene);
        parent_ = parent;
        name_ = name;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return Redo(); }
    HRESULT Redo() override
    {
        const std::u16string path = parent_ + u"\\" + name_;
        // Looked up afresh on each run, so that Undo adds a node back only if the latest Redo
        // found one. A missing node is no error and gives S_FALSE.
        removed_ = hasSceneNode(scene_.get(), path.c_str());
        if (!removed_)
            return S_FALSE;
        // The transform has to be read before the removal, since afterwards there is no node to
        // read it from.
        VM_RETURN_IF_FAILED(getSceneTransform(scene_.get(), path.c_str(), transform_));
        return removeSceneChild(scene_.get(), parent_.c_str(), name_.c_str());
    }
    HRESULT Undo() override
    {
        if (!removed_)
            return S_OK;
        VM_RETURN_IF_FAILED(addSceneNode(scene_.get(), parent_.c_str(), name_.c_str(), SceneNodeKind::Group, nullptr));
        const std::u16string path = parent_ + u"\\" + name_;
        return setSceneTransform(scene_.get(), path.c_str(), transform_);
    }
    HRESULT GetName(IString** out) override { return createStaticString(out, u"DeleteObject"); }

private:
    friend class ComObject<DeleteObjectCommand, IUndoableCommand>;
    ~DeleteObjectCommand() override = default;
    Holder<IRenderScene> scene_;
    std::u16string parent_;
    std::u16string name_;
    // Meaningful only while removed_ is true; Redo fills it and Undo applies it.
    float transform_[16] = {};
    bool removed_ = false;
};

// Changes nothing itself: Invoke posts the show command and then a call that clears the selection,
// both to the main queue. Undo and Redo are empty because the posted show command is an undoable
// command of its own.
class ShowModelAndSelectionCommand final : public UndoableCommandObject<ShowModelAndSelectionCommand> {
public:
    HRESULT init(const AppServices& services, IModelDocument* model)
    {
        if (!services.queues || !services.components || !model)
            return E_INVALIDARG;
        queues_ = services.queues;
        components_ = services.components;
        model_ = Holder<IModelDocument>(model);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        GUID componentId{};
        model_->getComponentId(&componentId);
        Holder<IComponentEntry> entry;
        // The component is looked up by id when the command runs, so the command fails here,
        // before anything is posted, if the look-up finds no entry.
        VM_RETURN_IF_FAILED(components_->findComponentEntryById(componentId, entry.put()));
        Holder<IUndoableCommand> show;
        VM_RETURN_IF_FAILED(
            createShowSceneModelCommand(show.put(), components_.get(), entry.get(), model_.get(), true));
        VM_RETURN_IF_FAILED(queues_->postMainTask(show.get()));
        // The vertex selection is cleared.
        Holder<IComponentStore> components = components_;
        return postMainCall(*queues_.get(), [components]() -> HRESULT {
            Holder<ISelectionHolder> holder;
            if (FAILED(components->getSelectionHolder(holder.put())) || !holder)
                return S_FALSE;
            return holder->Set(nullptr);
        });
    }
    HRESULT Undo() override { return S_OK; }
    HRESULT Redo() override { return S_OK; }
    HRESULT GetName(IString** out) override { return createStaticString(out, u""); }

private:
    friend class ComObject<ShowModelAndSelectionCommand, IUndoableCommand>;
    ~ShowModelAndSelectionCommand() override = default;
    Holder<IAppQueues> queues_;
    Holder<IComponentStore> components_;
    Holder<IModelDocument> model_;
};

// Grows the current model selection to the connected components it touches and makes the result
// current through the undoable selection command, so the step can be undone.
class ExpandTriangleSelectionTask final : public ComObject<ExpandTriangleSelectionTask, ITask> {
public:
    HRESULT init(const AppServices& services)
    {
        if (!services.queues || !services.components)
            return E_INVALIDARG;
        queues_ = services.queues;
        components_ = services.components;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        Holder<IProgressReportCallback> sink;
        (void)queues_->getProgressSink(sink.put());
        // The sink may be absent, so each use is guarded. Every stage begun is ended with the
        // result of its work, on failure too, which is why the work sits in expand() with a single
        // exit here.
        if (sink)
            sink->BeginStage(kExpandSelectionStage, 1.0f);
        const HRESULT hr = expand(sink.get());
        if (sink)
            sink->EndStage(hr, nullptr);
        return hr;
    }

private:
    friend class ComObject<ExpandTriangleSelectionTask, ITask>;
    ~ExpandTriangleSelectionTask() override = default;

    HRESULT expand(IProgressReportCallback* sink)
    {
        // Whatever model selection is current when the task runs.
        Holder<ISelectionSet> current;
        if (FAILED(getCurrentModelSelection(current.put())) || !current)
            return E_FAIL;
        Holder<IModelDocument> model;
        // The selection's scope names its model, so the growth runs on the mesh the selection was
        // made on, even if another model is active by now.
        VM_RETURN_IF_FAILED(findModelDocumentById(components_.get(), current->scope(), model.put()));
        Holder<IReconstruction> reconstruction;
        VM_RETURN_IF_FAILED(model->getReconstruction(reconstruction.put()));
        if (sink)
            sink->BeginStage(kExpandSelectionGrowStage, 0.5f);
        Holder<ISelectionSet> grown;
        const HRESULT hr = growModelSelectionToComponents(reconstruction.get(), current.get(), sink, grown.put());
        if (sink)
            sink->EndStage(hr, nullptr);
        // Checked only after the stage has been ended; returning earlier would leave the inner
        // stage open.
        VM_RETURN_IF_FAILED(hr);
        if (!grown)
            return E_UNEXPECTED;
        return postSetVertexSelectionCommand(queues_.get(), grown.get());
    }

    Holder<IAppQueues> queues_;
    Holder<IComponentStore> components_;
};

} // namespace

// Finds the smallest depth / focal over all observations of the points inside the box, that is,
// the finest detail some camera sees there. With a focal of 2000, depths of 4 and 3 give 0.002 and
// 0.0015, and 0.0015 is returned.
double minimalTexelSize(const CameraRecord* cameras, std::uint32_t cameraCount, const TrackPoint* points,
                        std::uint32_t pointCount, const ModelBox& box)
{
    double best = std::numeric_limits<double>::infinity();
    for (std::uint32_t i = 0; i < pointCount; ++i) {
        const TrackPoint& point = points[i];
        const double w = point.position[3];
        // Positions are homogeneous: (2, 4, 6, 2) is the point (1, 2, 3). A w of zero has no
        // finite position and would divide by zero.
        if (w == 0.0 || !std::isfinite(w))
            continue;
        const double x[3] = {point.position[0] / w, point.position[1] / w, point.position[2] / w};
        if (!insideBox(x, box) || !point.observations)
            continue;
        for (std::uint32_t k = 0; k < point.observationCount; ++k) {
            const std::uint32_t c = point.observations[k].cameraIndex;
            // An observation may name a camera outside the array; it is passed over and the
            // point's other observations still count.
            if (c >= cameraCount)
                continue;
            const CameraRecord& camera = cameras[c];
            const double focal = camera.intrinsics.focal;
            if (!(focal > 0.0))
                continue;
            // The third row of the rotation with translation.z gives the depth along the camera's
            // viewing axis. Points at or behind the camera come out at zero or below and are
            // skipped.
            const double depth = camera.rotation(2, 0) * x[0] + camera.rotation(2, 1) * x[1] +
                                 camera.rotation(2, 2) * x[2] + camera.translation.z;
            if (depth > 0.0 && depth / focal < best)
                best = depth / focal;
        }
    }
    // With no usable observation the answer is 0.0 and not infinity; measure() reads such a value
    // as not known and computes it again next time.
    return std::isfinite(best) ? best : 0.0;
}

// The figures are stored directly by whichever thread runs the task, with no failure callback.
HRESULT createUnwrapStatisticsTask(ITask** out, const AppServices& services, IModelDocument* model, double threshold)
{
    return createObject<ITask, UnwrapStatisticsTask>(out, services, model, threshold, false);
}

HRESULT postUnwrapStatistics(const AppServices& services, IModelDocument* model, double threshold,
                             std::function<void()> failed)
{
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(
        (createObject<ITask, UnwrapStatisticsTask>(task.put(), services, model, threshold, true, std::move(failed))));
    // Using services.queues unchecked relies on the creation above, which has already refused
    // missing queues.
    return services.queues->postBackgroundTask(task.get());
}

// The outputs, either of which may be null, are written only once both numbers have been read.
// "p-1_+7x" gives -1 and 7, while "p12" and "p1_" fail and leave them untouched.
bool parsePartNodeName(const char16_t* name, std::int32_t* first, std::int32_t* second)
{
    // As a scan of "p%d_%d": what follows the second number is not looked at.
    if (!name || name[0] != u'p')
        return false;
    const char16_t* at = name + 1;
    auto number = [&at](std::int32_t* out) {
        bool negative = false;
        // Steps past either sign but remembers only a minus. A digit must follow, so a lone sign
        // fails.
        if (*at == u'-' || *at == u'+')
            negative = *at++ == u'-';
        if (*at < u'0' || *at > u'9')
            return false;
        std::int64_t value = 0;
        while (*at >= u'0' && *at <= u'9') {
            value = value * 10 + (*at++ - u'0');
            // Checked after every digit, so the 64-bit value cannot overflow however long the name
            // is. The limit is applied before the sign, so -2147483648 is refused as well as
            // 2147483648.
            if (value > 0x7FFFFFFF)
                return false;
        }
        *out = static_cast<std::int32_t>(negative ? -value : value);
        return true;
    };
    std::int32_t a = 0, b = 0;
    // The order matters, since each part moves `at` on for the next. A name that ends early fails
    // at its terminator, and nothing beyond that is read.
    if (!number(&a) || *at++ != u'_' || !number(&b))
        return false;
    if (first)
        *first = a;
    if (second)
        *second = b;
    return true;
}

HRESULT createPruneModelPartNodesTask(ITask** out, IRenderScene* scene, const char16_t* nodePath, std::int32_t keep)
{
    return createObject<ITask, PruneModelPartNodesTask>(out, scene, nodePath, keep);
}

// Posts an undoable deletion of the box node. Success means only that the command was posted:
// whether the box exists is found out when it runs, and a missing one makes the command return
// S_FALSE.
HRESULT removeReconstructionBox(const AppServices& services)
{
    if (!services.queues || !services.views)
        return E_INVALIDARG;
    IRenderScene* scene = services.views->renderScene();
    if (!scene || !hasSceneNode(scene, kReconstructionNode))
        return E_INVALIDARG;
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(
        (createObject<IUndoableCommand, DeleteObjectCommand>(command.put(), scene, kReconstructionNode, kBoxName)));
    return services.queues->postMainTask(command.get());
}

// Both ways of not starting, no active model and a question answered with no, return S_FALSE, so a
// caller that tests only for failure sees neither as an error.
HRESULT runCloseHolesAction(const AppServices& services, IPropertySet* settings)
{
    if (!services.queues || !services.components || !settings)
        return E_INVALIDARG;
    const std::int32_t maximumEdges = settings->GetInt32(u"chtpMaxEdgesCount", 1024);
    Holder<IModelDocument> model;
    if (FAILED(findActiveModelDocument(services.components.get(), model.put())) || !model) {
        (void)showMessageBoxKind(services, kNoModelText, kNoModelCaption, kBoxClose, 240);
        return S_FALSE;
    }
    // A model whose clean mark is not 2 asks first; a selection of the
    // model is confirmed next (the job then closes only its holes).
    if (!model->confirmTopology() || !getModelSelectionOfActiveItem(services))
        return S_FALSE;
    return closeHoles(maximumEdges, services, model.get());
}

HRESULT createShowModelAndSelectionCommand(IUndoableCommand** out, const AppServices& services, IModelDocument* model)
{
    return createObject<IUndoableCommand, ShowModelAndSelectionCommand>(out, services, model);
}

HRESULT postShowModelAndSelection(const AppServices& services, IModelDocument* model)
{
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createShowModelAndSelectionCommand(command.put(), services, model));
    return services.queues->postMainTask(command.get());
}

} // namespace vm

namespace vm {

HRESULT createExpandTriangleSelectionTask(ITask** out, const AppServices& services)
{
    return createObject<ITask, ExpandTriangleSelectionTask>(out, services);
}

// The selection is read when the task runs on the processing queue, not here, so a change made in
// between is what gets grown.
HRESULT postExpandTriangleSelection(const AppServices& services)
{
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createExpandTriangleSelectionTask(task.put(), services));
    return services.queues->postProcessingTask(task.get());
}

} // namespace vm
