/*
 * Analyses how the cameras of the current component are connected and shows the result in the 3D
 * scene. A setting, selection or component change leads to InspectionTool::restart, which cancels
 * the running analysis and posts a new ConnectivityAnalysisTask to the background queue. That task
 * computes its graph and then posts its own show step to the main queue, where showResult colours
 * the cameras, draws the edges and hands the camera groups to CameraGroupProvider. The task holds
 * the tool, while the tool keeps a bare pointer to the newest task under its lock, which is how
 * outdated results are told apart and dropped.
 */
#include "applications/ui/panels/inspection_tool.h"

#include "applications/app/context/app_services.h"
#include "applications/app/context/application_context.h"
#include "applications/app/context/scene_paths.h"
#include "applications/app/project/component_scene_content.h"
#include "applications/core/selection/id_set.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/document/component/component.h"
#include "applications/render/scene/camera_cloud_node.h"
#include "applications/render/scene/geometry_batch_node.h"
#include "applications/render/scene/scene_interfaces.h"
#include "applications/ui/panels/open_panel_task.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <utility>

namespace vm {
namespace {

// These keys link the rows to readConnectivitySettings: the panel stores under them and the
// analysis reads under them, so both sides must use the same constant.
constexpr char16_t kMinConnectivityKey[] = u"sctMinConnectivity";
constexpr char16_t kMinApicalAngleKey[] = u"sctMinApicalAngle";
constexpr char16_t kMinConsistencyKey[] = u"sctMinConsistency";
constexpr char16_t kMinMatchesCountKey[] = u"sctMinMatchesCount";
constexpr char16_t kEdgesMatchesMinKey[] = u"sctEdgesMatchesMin";
constexpr char16_t kEdgesMatchesMaxKey[] = u"sctEdgesMatchesMax";
constexpr char16_t kShowTypeKey[] = u"sctShowType";
constexpr char16_t kAnalyzeSelectionKey[] = u"sctAnalyzeSelection";
constexpr char16_t kCameraCloudPath[] = u"reconstruction\\cameras\\cameraCloud";

// Only the main thread changes these.
std::atomic<std::int32_t> gLiveInspectionTools{0};
// Holds no reference. The first tool to be initialised enters itself and its destructor takes it
// out; openInspectionTool uses it to reuse a live tool.
InspectionTool* gLiveInspectionTool = nullptr;

// A choice carries its value in the minimum field, so choice(3149, 1) is the entry labelled 3149
// that stands for 1.
constexpr SettingsRow choice(std::uint32_t label, std::int32_t value)
{
    SettingsRow row;
    row.label = RowText::id(label);
    row.minimum = RowNumber::of(value);
    return row;
}

constexpr SettingsRow kShowTypeChoices[] = {choice(3148, 0), choice(3149, 1), choice(3150, 2)};
constexpr SettingsRowTable kShowTypeChoiceTable{GUID{}, 3, kShowTypeChoices};

// The help text's id is the label's id plus one: label 3151 has help 3152. Labels therefore
// advance in steps of two, and a new row needs two adjacent strings.
constexpr SettingsRow row(std::uint32_t label, const char16_t* key, std::uint32_t rowId, std::uint16_t type,
                          RowNumber minimum, RowNumber maximum, const char16_t* defaultValue,
                          const SettingsRowTable* children = nullptr)
{
    SettingsRow out;
    out.label = RowText::id(label);
    out.key = key;
    out.rowId = rowId;
    out.type = type;
    out.minimum = minimum;
    out.maximum = maximum;
    out.defaultValue = defaultValue;
    out.description = RowText::id(label + 1);
    out.children = children;
    return out;
}

// The limits of the integer and float rows are also what checkRowText enforces. The zeros in the
// choice and Boolean rows are fillers that it does not read.
constexpr SettingsRow kRows[] = {
    row(3151, kMinConnectivityKey, 4304, kRowSignedInteger, RowNumber::of(1), RowNumber::of(20), u"4"),
    row(3153, kMinApicalAngleKey, 4305, kRowFloat, RowNumber::ofReal(0.1), RowNumber::ofReal(45.0), u"1.0f"),
    row(3155, kMinConsistencyKey, 4306, kRowSignedInteger, RowNumber::of(1), RowNumber::of(15), u"3"),
    row(3157, kMinMatchesCountKey, 4307, kRowSignedInteger, RowNumber::of(1), RowNumber::of(100000), u"100"),
    row(3159, kEdgesMatchesMinKey, 4308, kRowSignedInteger, RowNumber::of(0), RowNumber::of(100000), u"100"),
    row(3161, kEdgesMatchesMaxKey, 4309, kRowSignedInteger, RowNumber::of(0), RowNumber::of(100000), u"0"),
    row(3163, kShowTypeKey, 4310, kRowIntegerChoice, RowNumber::of(0), RowNumber::of(0), u"0", &kShowTypeChoiceTable),
    row(3165, kAnalyzeSelectionKey, 4311, kRowBoolean, RowNumber::of(0), RowNumber::of(0), u"true"),
};
constexpr SettingsRowTable kRowTable{kInspectionToolRows, static_cast<std::uint32_t>(std::size(kRows)), kRows};

// Compares the characters, not the pointers, since a key in an event may come from another buffer.
bool isRowKey(const char16_t* key)
{
    if (!key)
        return false;
    for (const SettingsRow& r : kRows)
        if (std::u16string_view(r.key) == key)
            return true;
    return false;
}

// A task that runs one member function of a held object.
template <class T, HRESULT (T::*Step)()>
class StepTask final : public ComObject<StepTask<T, Step>, ITask> {
public:
    // The target stays held until this task is released, so a queued step cannot outlive the
    // object it runs on.
    HRESULT init(T* target)
    {
        target_ = Holder<T>(target);
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return (target_.get()->*Step)(); }

private:
    Holder<T> target_;
};

// A null object and a failed query both give an empty holder, so callers have one case to test.
template <class I>
Holder<I> heldAs(IUnknown* object)
{
    Holder<I> out;
    if (object && FAILED(queryHeldObject(object, I::IID_, reinterpret_cast<void**>(out.put()))))
        out.reset();
    return out;
}

// Cameras observing a selected tie point of the component.
HRESULT markObservingCameras(IComponent* component, IPointSet* points, std::vector<std::uint8_t>& enabled)
{
    TrackPoint* tiePoints = nullptr;
    std::int32_t count = 0;
    VM_RETURN_IF_FAILED(component->getPoints(&tiePoints, &count));
    IdSetIterator it;
    for (points->begin(it); it.node; it.table->next(it)) {
        const std::uint32_t index = it.node->key;
        // An id beyond the point array is passed over, so one stale id does not fail the whole
        // filter.
        if (index >= static_cast<std::uint32_t>(count) || !tiePoints)
            continue;
        const TrackPoint& point = tiePoints[index];
        // A camera that sees several selected points is simply marked again; camera indices
        // outside the filter are ignored.
        for (std::uint32_t k = 0; k < point.observationCount && point.observations; ++k)
            if (point.observations[k].cameraIndex < enabled.size())
                enabled[point.observations[k].cameraIndex] = 1;
    }
    return S_OK;
}

HRESULT sceneNodeOf(IUnknown* object, Holder<ISceneNode>& out)
{
    return object->QueryInterface(ISceneNode::IID_, reinterpret_cast<void**>(out.put()));
}

// A lookup that succeeds without a node is turned into E_FAIL, so on success the caller may use
// the cloud without a further test.
HRESULT findCameraCloud(IRenderScene* scene, Holder<ICameraCloud>& cloud)
{
    if (!scene)
        return E_FAIL;
    Holder<ISceneNode> node;
    VM_RETURN_IF_FAILED(scene->findNodeByPath(kCameraCloudPath, node.put()));
    if (!node)
        return E_FAIL;
    return node->QueryInterface(ICameraCloud::IID_, reinterpret_cast<void**>(cloud.put()));
}

// The geometry group without its graph node.
HRESULT geometryWithoutGraph(IRenderScene* scene, Holder<ISceneGroup>& group)
{
    if (!scene)
        return E_FAIL;
    VM_RETURN_IF_FAILED(scene->getNodeByPath(kSceneGeometryPath, group.put()));
    if (!group)
        return E_FAIL;
    // A missing graph is normal, as on the first run, and is no error; only a failed removal is.
    // Removing the old node here keeps a redraw from leaving two graphs in the group.
    Holder<ISceneNode> graph;
    if (SUCCEEDED(group->findByPath(kConnectivityGraphNodeName, graph.put())) && graph)
        VM_RETURN_IF_FAILED(group->removeChild(graph.get()));
    return S_OK;
}

} // namespace

const SettingsRowTable& inspectionToolRows() { return kRowTable; }

// Each default already in the structure is passed as the fallback, so a key absent from the store
// keeps it. These defaults are separate from the default texts in kRows; change them together, or
// the panel may show a value the analysis does not use.
ConnectivitySettings readConnectivitySettings(IPropertySet* store)
{
    ConnectivitySettings s;
    if (!store)
        return s;
    s.minConnectivity = store->GetInt32(kMinConnectivityKey, s.minConnectivity);
    s.minApicalAngle = store->GetFloat(kMinApicalAngleKey, s.minApicalAngle);
    s.minConsistency = store->GetInt32(kMinConsistencyKey, s.minConsistency);
    s.minMatchesCount = store->GetInt32(kMinMatchesCountKey, s.minMatchesCount);
    s.edgesMatchesMin = store->GetInt32(kEdgesMatchesMinKey, s.edgesMatchesMin);
    s.edgesMatchesMax = store->GetInt32(kEdgesMatchesMaxKey, s.edgesMatchesMax);
    s.showType = store->GetInt32(kShowTypeKey, s.showType);
    s.analyzeSelection = store->GetBool(kAnalyzeSelectionKey, s.analyzeSelection);
    return s;
}

// --- CameraGroupProvider ---

void CameraGroupProvider::take(Holder<IComponent> component, std::vector<std::uint32_t> parents)
{
    // The component, its parents and the markers are replaced under one lock, so a widening
    // request cannot see the parents of one analysis with the cameras of another.
    const std::lock_guard guard(lock_);
    component_ = std::move(component);
    // Sized before the move below, which leaves the parents argument without its contents.
    markers_.assign(parents.size(), 0);
    parents_ = std::move(parents);
    ready_ = true;
}

bool CameraGroupProvider::ready()
{
    const std::lock_guard guard(lock_);
    return ready_;
}

// Widens a selection to whole connected groups. The first pass marks the root of each selected
// camera, the second adds the cameras whose root is marked. With parents {0, 0, 2} and camera 1
// selected, root 0 is marked and cameras 0 and 1 are returned, but not camera 2. The caller's set
// is left as it is.
HRESULT CameraGroupProvider::widenCameraSelection(ICameraSet* selected, ICameraSet** out)
{
    if (!selected || !out)
        return E_POINTER;
    *out = nullptr;
    const std::lock_guard guard(lock_);
    if (!ready_ || !component_)
        return E_FAIL;
    CameraRecord* cameras = nullptr;
    std::int32_t count = 0;
    VM_RETURN_IF_FAILED(component_->getCameras(&cameras, &count));
    // The parents are indexed by camera position. If the component's camera count no longer
    // matches, the groups cannot be mapped and the request fails.
    if (count < 0 || static_cast<std::size_t>(count) != parents_.size())
        return E_FAIL;
    // The markers are kept between calls to avoid a new allocation, so marks of the previous
    // selection must be wiped or its groups would be added too.
    std::fill(markers_.begin(), markers_.end(), 0);
    for (std::int32_t i = 0; i < count; ++i)
        if (selected->containsId(cameras[i].inputIndex))
            markers_[unionFindRoot(parents_, static_cast<std::uint32_t>(i))] = 1;
    Holder<ICameraSet> widened;
    VM_RETURN_IF_FAILED(createEmptyLike(widened.put(), selected->scope()));
    // This needs a pass of its own: a group may be marked by its last camera, after the earlier
    // ones have gone by. The containsId test keeps an input that occurs twice from being added
    // twice.
    for (std::int32_t i = 0; i < count; ++i)
        if (markers_[unionFindRoot(parents_, static_cast<std::uint32_t>(i))] &&
            !widened->containsId(cameras[i].inputIndex))
            VM_RETURN_IF_FAILED(widened->add(cameras[i].inputIndex));
    *out = widened.detach();
    return S_OK;
}

// --- ConnectivityAnalysisTask ---

ConnectivityAnalysisTask::ConnectivityAnalysisTask(Holder<IComponent> component, Holder<InspectionTool> owner,
                                                   std::vector<std::uint8_t> enabled,
                                                   const ConnectivitySettings& settings,
                                                   std::function<HRESULT(ITask*)> postMain)
    : component_(std::move(component)), owner_(std::move(owner)), enabled_(std::move(enabled)), settings_(settings),
      postMain_(std::move(postMain))
{
}

// A failed computation never reaches showResult, so the tool's pointer to
// its current task is cleared here, while the task still holds the tool.
ConnectivityAnalysisTask::~ConnectivityAnalysisTask()
{
    if (owner_)
        owner_->forgetTask(this);
}

// Only raises a flag. The computation is given the flag, and show and showResult test it again, so
// a late cancel still keeps the result off the screen.
HRESULT ConnectivityAnalysisTask::cancel()
{
    cancel_.store(true);
    return S_OK;
}

HRESULT ConnectivityAnalysisTask::Invoke(std::uint32_t, IProgressReportCallback*)
{
    CameraRecord* cameras = nullptr;
    TrackPoint* points = nullptr;
    TrackPoint* secondPoints = nullptr;
    std::int32_t cameraCount = 0;
    std::int32_t pointCount = 0;
    std::int32_t secondCount = 0;
    // Assumes failure until compute has answered, so the early exit below posts a show step that
    // displays nothing.
    computed_ = E_FAIL;
    if (FAILED(component_->getCameras(&cameras, &cameraCount)) || FAILED(component_->getPoints(&points, &pointCount)) ||
        FAILED(component_->getReferencePoints(&secondPoints, &secondCount)) || cameraCount < 0 || pointCount < 0 ||
        secondCount < 0)
        return postShow();
    // A null array is passed on as an empty range whatever its count says.
    const ConnectivityInput input{{cameras, cameras ? static_cast<std::size_t>(cameraCount) : 0},
                                  {points, points ? static_cast<std::size_t>(pointCount) : 0},
                                  {secondPoints, secondPoints ? static_cast<std::size_t>(secondCount) : 0},
                                  enabled_};
    computed_ = graph_.compute(input, settings_, cancel_);
    return postShow();
}

// The show step goes to the main queue even after a failure, so that the
// tool, which this task holds, is let go on the main thread.
HRESULT ConnectivityAnalysisTask::postShow()
{
    Holder<ITask> show;
    using ShowTask = StepTask<ConnectivityAnalysisTask, &ConnectivityAnalysisTask::show>;
    VM_RETURN_IF_FAILED((createObject<ITask, ShowTask>(show.put(), this)));
    (void)postMain_(show.get());
    return S_OK;
}

// A failed or cancelled computation shows nothing.
HRESULT ConnectivityAnalysisTask::show()
{
    // The cancel may have come after the computation ended, while this step waited in the main
    // queue. A failed computation, by contrast, ends quietly with S_OK.
    if (cancelled())
        return E_ABORT;
    return SUCCEEDED(computed_) ? owner_->showResult(this) : S_OK;
}

// --- InspectionTool ---

std::int32_t liveInspectionTools() { return gLiveInspectionTools.load(); }
InspectionTool* liveInspectionTool() { return gLiveInspectionTool; }

HRESULT InspectionTool::init(InspectionToolPorts ports)
{
    // A second init would count the same tool twice.
    if (counted_)
        return E_UNEXPECTED;
    ports_ = std::move(ports);
    // Counting comes before the steps that can fail. The destructor undoes its work only when
    // counted_ is set, so a tool whose init stops halfway is still taken off the count.
    ++gLiveInspectionTools;
    counted_ = true;
    if (!gLiveInspectionTool)
        gLiveInspectionTool = this;
    VM_RETURN_IF_FAILED(createPropertySet(settings_.put()));
    VM_RETURN_IF_FAILED((createObject<CameraGroupProvider, CameraGroupProvider>(provider_.put())));
    // The provider may be registered before there is a result: until take has run, it answers a
    // widening request with E_FAIL.
    if (ports_.registerGroupProvider)
        ports_.registerGroupProvider(provider_.get(), true);
    return S_OK;
}

InspectionTool::~InspectionTool()
{
    if (!counted_)
        return;
    --gLiveInspectionTools;
    if (gLiveInspectionTool == this)
        gLiveInspectionTool = nullptr;
    {
        const std::lock_guard guard(lock_);
        if (current_)
            (void)current_->cancel();
        current_ = nullptr;
    }
    // Puts the scene back only after the running analysis has been told to stop.
    resetScene();
    if (provider_ && ports_.registerGroupProvider)
        ports_.registerGroupProvider(provider_.get(), false);
}

// Works as far as it can and reports nothing, since the destructor has no one to tell. Without a
// scene both lookups fail and nothing is touched; a missing camera cloud does not keep the graph
// from being removed.
void InspectionTool::resetScene()
{
    IRenderScene* scene = ports_.scene ? ports_.scene() : nullptr;
    Holder<ICameraCloud> cloud;
    std::uint32_t count = 0;
    CameraCloudRecord* records = nullptr;
    if (SUCCEEDED(findCameraCloud(scene, cloud)) && SUCCEEDED(cloud->getCameras(&count, &records)) && records) {
        resetConnectivityCameras(records, count);
        (void)cloud->commitCameras();
    }
    Holder<ISceneGroup> geometry;
    (void)geometryWithoutGraph(scene, geometry);
}

// Leaves the vector empty when no selection restricts the analysis, otherwise gives one byte per
// camera in the component's order. Cameras with input indices 7, 9 and 12 and a selection of 9
// give {0, 1, 0}. Selected cameras are tried first, then selected tie points, which stand for the
// cameras that observe them.
HRESULT InspectionTool::cameraFilter(IComponent* component, bool analyzeSelection, std::vector<std::uint8_t>* enabled)
{
    enabled->clear();
    if (!analyzeSelection || !ports_.currentSelection)
        return S_OK;
    Holder<IUnknown> selection;
    if (FAILED(ports_.currentSelection(selection.put())) || !selection)
        return S_OK;
    CameraRecord* cameras = nullptr;
    std::int32_t count = 0;
    VM_RETURN_IF_FAILED(component->getCameras(&cameras, &count));
    if (count < 0 || (count > 0 && !cameras))
        return E_FAIL;
    if (Holder<ICameraSet> set = heldAs<ICameraSet>(selection.get()); set && set->count() > 0) {
        enabled->assign(static_cast<std::size_t>(count), 0);
        for (std::int32_t i = 0; i < count; ++i)
            (*enabled)[i] = set->containsId(cameras[i].inputIndex) ? 1 : 0;
        return S_OK;
    }
    Holder<IPointSet> points = heldAs<IPointSet>(selection.get());
    if (!points || points->count() == 0)
        return S_OK;
    // Filled with zeros before the scope test, so points selected in another component give a
    // filter with no camera enabled, which differs from the empty vector of "no filter".
    enabled->assign(static_cast<std::size_t>(count), 0);
    GUID id{};
    VM_RETURN_IF_FAILED(component->getId(&id));
    if (std::memcmp(&id, &points->scope(), sizeof id) != 0)
        return S_OK;
    return markObservingCameras(component, points.get(), *enabled);
}

// Replaces the running analysis with one for the present component, selection and settings. The
// old one is cancelled even if no component is current; that case returns S_FALSE, which callers
// do not take for a failure.
HRESULT InspectionTool::restart()
{
    const std::lock_guard guard(lock_);
    if (current_) {
        (void)current_->cancel();
        current_ = nullptr;
    }
    Holder<IComponent> component;
    if (!ports_.currentComponent || FAILED(ports_.currentComponent(component.put())) || !component)
        return S_FALSE;
    // The task gets its own copy of the settings, so edits made during the computation do not mix
    // into it; they cause a restart instead.
    const ConnectivitySettings settings = readConnectivitySettings(settings_.get());
    std::vector<std::uint8_t> enabled;
    VM_RETURN_IF_FAILED(cameraFilter(component.get(), settings.analyzeSelection, &enabled));
    auto* made = new (std::nothrow) ConnectivityAnalysisTask(std::move(component), Holder<InspectionTool>(this),
                                                             std::move(enabled), settings, ports_.postMain);
    if (!made)
        return E_OUTOFMEMORY;
    const Holder<ConnectivityAnalysisTask> task(made);
    // A bare pointer on purpose of lifetime: the task holds the tool, so a reference back would be
    // a cycle that keeps both alive. The task's destructor clears the pointer through forgetTask.
    current_ = task.get();
    const HRESULT posted = ports_.postBackground(task.get());
    if (FAILED(posted))
        current_ = nullptr;
    return posted;
}

// The records belong to the cloud and are recoloured in place; the commit must follow the changes.
HRESULT InspectionTool::colourCameras(ConnectivityAnalysisTask* task)
{
    Holder<ICameraCloud> cloud;
    VM_RETURN_IF_FAILED(findCameraCloud(ports_.scene(), cloud));
    std::uint32_t count = 0;
    CameraCloudRecord* records = nullptr;
    VM_RETURN_IF_FAILED(cloud->getCameras(&count, &records));
    VM_RETURN_IF_FAILED(colourConnectivityCameras(task->graph(), records, count));
    return cloud->commitCameras();
}

HRESULT InspectionTool::drawGraph(ConnectivityAnalysisTask* task)
{
    Holder<ISceneGroup> geometry;
    // The old graph goes first, so an empty range below also clears what an earlier run drew.
    VM_RETURN_IF_FAILED(geometryWithoutGraph(ports_.scene(), geometry));
    const ConnectivitySettings& settings = task->settings();
    const EdgeRange range = edgeRangeOf(settings.edgesMatchesMin, settings.edgesMatchesMax);
    if (range.low == range.high)
        return S_OK;
    std::vector<ConnectivityLine> lines;
    VM_RETURN_IF_FAILED(connectivityLines(task->graph(), range, settings.showType, &lines));
    Holder<IGeometryBatch> batch;
    // The node must bear the name that geometryWithoutGraph searches for, or the next run could
    // not find and remove it.
    VM_RETURN_IF_FAILED(createRenderNode(batch.put(), kConnectivityGraphNodeName, nullptr));
    Holder<ISceneNode> node;
    VM_RETURN_IF_FAILED(sceneNodeOf(batch.get(), node));
    VM_RETURN_IF_FAILED(node->setDisplayFlags(NodeDisplayFlags::NotPickable));
    const std::vector<ConnectivityCamera>& cameras = task->graph().cameras();
    for (const ConnectivityLine& line : lines) {
        // The line ends are indices into the cameras of this same graph, so lines and cameras must
        // come from one task.
        const float* a = cameras[line.a].centre;
        const float* b = cameras[line.b].centre;
        VM_RETURN_IF_FAILED(batch->addLineUniform(a[0], a[1], a[2], b[0], b[1], b[2], -1, line.colour));
    }
    // Attached last, so a failure while the lines are added leaves no half-built graph in the
    // scene.
    return geometry->addChild(node.get());
}

void InspectionTool::forgetTask(ConnectivityAnalysisTask* task)
{
    const std::lock_guard guard(lock_);
    // An outdated task may be destroyed after its successor has started; the comparison keeps it
    // from clearing the successor's entry.
    if (current_ == task)
        current_ = nullptr;
}

// Shows a result only if its task is neither cancelled nor replaced. The scene is changed first
// and the provider last, so if colouring or drawing fails, selection widening goes on with the
// groups of the previous result.
HRESULT InspectionTool::showResult(ConnectivityAnalysisTask* task)
{
    if (!task || task->cancelled())
        return E_ABORT;
    {
        const std::lock_guard guard(lock_);
        if (task != current_)
            return E_ABORT;
    }
    VM_RETURN_IF_FAILED(colourCameras(task));
    VM_RETURN_IF_FAILED(drawGraph(task));
    // Copying the vectors can throw; the exception is turned into a result code here.
    try {
        shownEdges_ = task->graph().edges();
        shownCameras_ = task->graph().cameras();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    // The provider takes its own lock inside this one. Code that holds the provider's lock must
    // therefore not call into the tool, or the two orders could deadlock.
    const std::lock_guard guard(lock_);
    provider_->take(Holder<IComponent>(task->component()), task->graph().takeParents());
    if (current_ == task)
        current_ = nullptr;
    return S_OK;
}

HRESULT InspectionTool::onRowChanged(const char16_t*, std::uint32_t rowId)
{
    if (rowId >= kInspectionFirstRowId && rowId <= kInspectionLastRowId)
        return restart();
    return S_OK;
}

// Settings events are filtered by store and key. A change of "sctShowType" in the tool's own
// store, or in an event that names no store, restarts the analysis; the same key in another store
// does not.
HRESULT InspectionTool::onPanelEvent(IStackPanel*, std::uint32_t code, void* data, bool* redraw)
{
    if (redraw)
        *redraw = false;
    if (code == kAppEventCurrentComponentChanged || code == kAppEventSelectionChanged)
        return restart();
    if (code == kAppEventSettingChanged) {
        const auto* change = static_cast<const SettingChange*>(data);
        if (change && (!change->store || change->store == settings_.get()) && isRowKey(change->key))
            return restart();
    }
    return S_OK;
}

bool InspectionTool::onPanelButton(IStackPanel*, std::int32_t, HRESULT* result)
{
    if (result)
        *result = S_OK;
    return false;
}

HRESULT InspectionTool::checkRowText(const char16_t*, std::uint32_t rowId, const char16_t* text,
                                     std::u16string* refusal)
{
    if (!text || !refusal)
        return E_POINTER;
    const SettingsRow* found = nullptr;
    for (const SettingsRow& r : kRows)
        if (r.rowId == rowId && (r.type == kRowSignedInteger || r.type == kRowFloat))
            found = &r;
    if (!found)
        return S_OK;
    std::string narrow;
    for (const char16_t* c = text; *c; ++c) {
        // Numbers need only ASCII, so other text is left to the row; up to 0x7F the cast to char
        // loses nothing.
        if (*c > 0x7F)
            return S_OK;
        narrow.push_back(static_cast<char>(*c));
    }
    char* end = nullptr;
    const double value = std::strtod(narrow.c_str(), &end);
    // Text that is no number is the row's own to refuse.
    if (narrow.empty() || end == narrow.c_str() || *end != '\0' || !std::isfinite(value))
        return S_OK;
    const bool real = found->type == kRowFloat;
    // The limits must be read from the member that suits the row's type: ofReal was used for the
    // float row, of for the integer rows.
    const double low = real ? found->minimum.real : found->minimum.integer;
    const double high = real ? found->maximum.real : found->maximum.integer;
    if (value >= low && value <= high)
        return S_OK;
    char message[96];
    // %g prints six significant digits, so the largest limit, 100000, still appears in full;
    // 1000000 would read 1e+06.
    std::snprintf(message, sizeof message, "Enter a value from %g to %g.", low, high);
    refusal->assign(message, message + std::strlen(message));
    return S_FALSE;
}

// --- Opening ---

InspectionToolPorts inspectionToolPortsOf(const AppServices& services)
{
    // The closures copy the holders, so the ports stay usable after the services argument is gone.
    InspectionToolPorts ports;
    Holder<IComponentStore> components = services.components;
    Holder<IAppQueues> queues = services.queues;
    Holder<ISceneViews> views = services.views;
    ports.componentCount = [components] { return components ? components->getComponentCount() : 0; };
    ports.currentComponent = [components](IComponent** out) {
        return components ? components->getCurrentComponentObject(out) : E_FAIL;
    };
    ports.currentSelection = [components](IUnknown** out) {
        *out = nullptr;
        Holder<ISelectionHolder> holder;
        if (!components || FAILED(components->getSelectionHolder(holder.put())) || !holder)
            return E_FAIL;
        return holder->Get(out);
    };
    // A missing queue shows up as E_FAIL when called, not as an empty port, which lets restart and
    // openInspectionTool call these ports without testing them.
    ports.postBackground = [queues](ITask* task) { return queues ? queues->postBackgroundTask(task) : E_FAIL; };
    ports.postMain = [queues](ITask* task) { return queues ? queues->postMainTask(task) : E_FAIL; };
    ports.scene = [views]() -> IRenderScene* { return views ? views->renderScene() : nullptr; };
    Holder<ISelectionWidening> widening = services.widening;
    // One port serves both directions: init passes true and the destructor false, with the same
    // provider. Without the widening service it does nothing.
    ports.registerGroupProvider = [widening](CameraGroupProvider* provider, bool registered) {
        if (!widening)
            return;
        if (registered)
            (void)widening->addSelectionWidener(provider);
        else
            (void)widening->removeSelectionWidener(provider);
    };
    return ports;
}

// Opens the panel for a live tool if there is one, otherwise makes a new tool. Without components
// it returns S_FALSE and makes nothing.
HRESULT openInspectionTool(const InspectionToolPorts& ports)
{
    if (!ports.componentCount || ports.componentCount() <= 0)
        return S_FALSE;
    Holder<InspectionTool> tool;
    Holder<ITask> open;
    if (InspectionTool* live = liveInspectionTool()) {
        // The panel of that type is shown: a create-mode open brings it to
        // the front.
        VM_RETURN_IF_FAILED(createOpenPanelTask(open.put(), kInspectionToolPanelType, GUID{}, kInspectionToolPanelFlags,
                                                &kRowTable, live->settings(), live));
        return ports.postMain(open.get());
    }
    VM_RETURN_IF_FAILED((createObject<InspectionTool, InspectionTool>(tool.put(), ports)));
    // S_FALSE, for no current component, is not a failure, so the panel still opens and a later
    // component change starts the analysis.
    VM_RETURN_IF_FAILED(tool->restart());
    VM_RETURN_IF_FAILED(createOpenPanelTask(open.put(), kInspectionToolPanelType, GUID{}, kInspectionToolPanelFlags,
                                            &kRowTable, tool->settings(), tool.get()));
    VM_RETURN_IF_FAILED(ports.postMain(open.get()));
    // Help appears only for a newly made tool whose panel was posted, not when a live one is
    // brought forward.
    if (ports.showHelp)
        ports.showHelp(kInspectionHelpPage);
    return S_OK;
}

} // namespace vm
