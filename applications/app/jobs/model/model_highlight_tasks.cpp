/*
 * Draws a model's selected or hovered elements by keeping overlay nodes in a group beside the
 * model's own group. A task on the main queue finds both groups by name, then hands the selection
 * to the existing overlays, replaces them, or builds a new group. A replacement goes through a
 * swap object that waits for the new node's geometry on another thread and posts a small step back
 * to the main queue, where the scene is changed. Names tie the pieces together: an overlay is
 * found again by its part's name plus the suffix of the mode.
 */
#include "applications/app/jobs/model/model_highlight_tasks.h"

#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/query_selection.h"
#include "applications/core/text/guid_value.h"
#include "applications/mesh/selection/model_selection.h"
#include "applications/mesh/selection/selected_model_selection.h"
#include "applications/render/scene/group_node.h"
#include "applications/render/scene/point_set_node.h"
#include "applications/render/scene/scene_node.h"
#include "applications/render/scene/selection_overlay_nodes.h"

#include <cstdio>
#include <string>
#include <vector>

namespace vm {

namespace {

// Display modes whose part nodes a part highlight looks for, in order.
constexpr std::uint32_t kPartDisplayModes[] = {1, 2, 3};

// A null name matches nothing, and a name equal to the suffix matches. For "AB-hot" and "-hot" the
// comparison starts at 6 - 4 = 2 and covers four characters.
bool endsWith(const char16_t* name, const std::u16string& suffix)
{
    if (!name)
        return false;
    const std::u16string text(name);
    // The length test must come first: the sizes are unsigned, so for a name shorter than the
    // suffix the subtraction would wrap to a huge offset and compare would throw.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Copies the name into a string of its own, so the result stays usable after the node is renamed
// or released. A null name becomes an empty string.
std::u16string nameOf(ISceneNode* node)
{
    const char16_t* name = node->getName();
    return name ? std::u16string(name) : std::u16string();
}

// Fails in three ways: the lookup itself fails, it succeeds without a node (E_FAIL), or the node
// found is not a group. Callers treat the three alike.
HRESULT findGroup(ISceneGroup* parent, const std::u16string& name, ISceneGroup** out)
{
    Holder<ISceneNode> node;
    VM_RETURN_IF_FAILED(parent->findByPath(name.c_str(), node.put()));
    if (!node)
        return E_FAIL;
    return node->QueryInterface(ISceneGroup::IID_, reinterpret_cast<void**>(out));
}

// The child named `name` of `group`, null when there is none.
Holder<ISceneNode> findChild(ISceneGroup* group, const std::u16string& name)
{
    Holder<ISceneNode> node;
    // A failed lookup counts as absence, so callers have a single null test to make.
    if (FAILED(group->findByPath(name.c_str(), node.put())))
        node.reset();
    return node;
}

// Must accept the same node kinds as createHighlightNode. A kind let through here but not handled
// there would end the whole update or build with E_NOINTERFACE instead of being skipped.
bool isGeometryNode(ISceneNode* node) { return queryNode<IMeshGeometry>(node) || queryNode<IScenePointSet>(node); }

// A highlight node of the part node's kind over its geometry.
HRESULT createHighlightNode(ISceneNode* part, const std::u16string& name, std::uint32_t colour,
                            ISelectionSet* selection, ISceneNode** out)
{
    Holder<IOverlayBinding> overlay;
    // The mesh interface is asked for first, so a node that offers both kinds gets a streamed
    // overlay.
    if (Holder<IMeshGeometry> mesh = queryNode<IMeshGeometry>(part))
        VM_RETURN_IF_FAILED(createStreamedGeometryNode(overlay.put(), name.c_str(), colour, mesh.get(), selection));
    else if (Holder<IScenePointSet> points = queryNode<IScenePointSet>(part))
        VM_RETURN_IF_FAILED(createPointOverlayNode(overlay.put(), name.c_str(), colour, points.get(), selection));
    else
        return E_NOINTERFACE;
    return overlay->QueryInterface(ISceneNode::IID_, reinterpret_cast<void**>(out));
}

// Looks in the held object for a vertex selection and, if that query fails, for a triangle
// selection. The output is nulled first, so it is null on the early failure returns.
HRESULT modelSelectionOf(IUnknown* held, ISelectionSet** out)
{
    *out = nullptr;
    if (!held)
        return E_FAIL;
    Holder<IUnknown> member;
    HRESULT hr = queryHeldObject(held, kVertexSelectionKind, reinterpret_cast<void**>(member.put()));
    if (FAILED(hr))
        hr = queryHeldObject(held, kTriangleSelectionKind, reinterpret_cast<void**>(member.put()));
    VM_RETURN_IF_FAILED(hr);
    // A query may succeed and still hand out nothing; without this test the call below would go
    // through a null pointer.
    if (!member)
        return E_FAIL;
    return member->QueryInterface(iidOf<ISelectionSet>(), reinterpret_cast<void**>(out));
}

// One scene change of a swap, run on the main queue: put the new node in
// the old one's place, or give the old node the new node's selection.
class SwapStep final : public ComObject<SwapStep, ITask> {
public:
    // Takes references of its own, because the step runs later, when the task and the swap object
    // that made it may already be gone.
    HRESULT init(bool replace, ISceneGroup* group, ISceneNode* oldNode, ISceneNode* newNode)
    {
        replace_ = replace;
        group_.retain(group);
        oldNode_.retain(oldNode);
        newNode_.retain(newNode);
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        if (replace_) {
            // The old and the new node carry the same name, so the removal by name has to precede
            // the add; afterwards the name would fit two children. If the removal fails, the new
            // node is not added.
            VM_RETURN_IF_FAILED(group_->removeChildByName(nameOf(oldNode_.get()).c_str()));
            return group_->addChild(newNode_.get());
        }
        // Without a replacement the new node serves just as the carrier of the selection: its mask
        // source moves to the old node, and the new one never enters the scene.
        Holder<IOverlayBinding> from = queryNode<IOverlayBinding>(newNode_.get());
        Holder<IOverlayBinding> to = queryNode<IOverlayBinding>(oldNode_.get());
        if (!from || !to)
            return E_NOINTERFACE;
        Holder<IUnknown> selection;
        (void)from->getMaskSource(selection.put());
        return to->setMaskSource(selection.get());
    }

private:
    bool replace_ = false;
    Holder<ISceneGroup> group_;
    Holder<ISceneNode> oldNode_;
    Holder<ISceneNode> newNode_;
};

// Replaces a highlight node by a new one once the new one's geometry is
// there: a streamed node tells it as the requester of its vertices (from
// its loader thread, so not through the node's listeners, whose list
// belongs to the main thread), a point node is prepared by this object on
// the background queue.
class HighlightNodeSwap final : public ComObject<HighlightNodeSwap, ITask, IDataRequestSink> {
public:
    HRESULT init(IAppQueues* queues, ISceneGroup* group, ISceneNode* oldNode, ISceneNode* newNode)
    {
        queues_.retain(queues);
        group_.retain(group);
        oldNode_.retain(oldNode);
        newNode_.retain(newNode);
        return S_OK;
    }

    // Picks the way to wait by the node's kind. Success means that the wait or the fallback step
    // is under way, not that the scene has changed.
    HRESULT start()
    {
        if (Holder<IMeshGeometry> mesh = queryNode<IMeshGeometry>(newNode_.get())) {
            // A request refused at once leads directly to the fallback step, so the new selection
            // still reaches the old node.
            const HRESULT hr = mesh->requestData(MeshDataSlot::Vertices, this);
            return FAILED(hr) ? post(false) : S_OK;
        }
        return queues_->postBackgroundTask(this);
    }

    // On the background queue.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        Holder<IScenePointSet> points = queryNode<IScenePointSet>(newNode_.get());
        std::uint32_t count = 0;
        const ScenePoint* data = nullptr;
        // The count and the data go unused; fetching the points here does the preparation away
        // from the main thread, and its outcome alone decides between replacing and keeping the
        // old node. A node that is no point set counts as a failure.
        return post(points && SUCCEEDED(points->getPoints(&count, &data)));
    }

    // On the new node's loader thread.
    HRESULT onDataReady(std::uint32_t, IUnknown*) override { return post(true); }
    HRESULT onDataFailed(std::uint32_t, HRESULT) override { return post(false); }

private:
    // Can run on the caller's thread, the background queue or a loader thread. It therefore leaves
    // the scene alone and packs the decision with the four objects into a step for the main queue.
    HRESULT post(bool replace)
    {
        Holder<ITask> step;
        VM_RETURN_IF_FAILED(
            (createObject<ITask, SwapStep>(step.put(), replace, group_.get(), oldNode_.get(), newNode_.get())));
        return queues_->postMainTask(step.get());
    }

    Holder<IAppQueues> queues_;
    Holder<ISceneGroup> group_;
    Holder<ISceneNode> oldNode_;
    Holder<ISceneNode> newNode_;
};

HRESULT swapHighlightNode(IAppQueues* queues, ISceneGroup* group, ISceneNode* oldNode, ISceneNode* newNode)
{
    Holder<ITask> swap;
    VM_RETURN_IF_FAILED((createObject<ITask, HighlightNodeSwap>(swap.put(), queues, group, oldNode, newNode)));
    // The downcast is valid because the object was created as exactly this class one line earlier.
    return static_cast<HighlightNodeSwap*>(swap.get())->start();
}

// Makes one model's highlight group match a selection. A null selection removes the highlights, a
// usable group is updated in place, and anything else is built anew.
class ModelHighlightTask final : public ComObject<ModelHighlightTask, ITask> {
public:
    HRESULT init(IAppQueues* queues, IRenderScene* scene, ISelectionSet* selection, std::uint32_t mode)
    {
        // Only a rebuild posts work of its own.
        if (!scene || (!queues && (mode & HighlightMode::Rebuild)))
            return E_INVALIDARG;
        queues_.retain(queues);
        scene_.retain(scene);
        selection_.retain(selection);
        mode_ = mode;
        // The suffix and colour follow from the mode, which stays fixed for the task's life. For
        // HotChanged, 0x21, the low four bits give kind 1, hence the hot suffix and the hot
        // colour.
        suffix_ = highlightSuffix(mode);
        colour_ = highlightColour(mode);
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        if (mode_ & HighlightMode::Reread) {
            const std::uint32_t kind = mode_ & HighlightMode::KindMask;
            // Kinds other than these two have no current selection to read, so they keep the one
            // passed to init even with the Reread bit set.
            if (kind == HighlightMode::Selection || kind == HighlightMode::Hot) {
                Holder<ISelectionSet> current;
                if (FAILED(kind == HighlightMode::Selection ? getSelectedModelSelection(current.put())
                                                            : getHotModelSelection(current.put())))
                    current.reset();
                // A failed read leaves null here, which turns the run into a removal of this
                // kind's highlights.
                selection_ = std::move(current);
            }
        }
        Holder<ISceneGroup> models;
        VM_RETURN_IF_FAILED(scene_->getNodeByPath(kModelsGroupPath, models.put()));
        // This has to come before the model lookup, since the model's name is taken from the
        // selection's scope.
        if (!selection_)
            return removeHighlights(models.get());
        const std::u16string modelName = modelGroupName(selection_->scope());
        Holder<ISceneGroup> model;
        VM_RETURN_IF_FAILED(findGroup(models.get(), modelName, model.put()));
        Holder<ISceneGroup> highlights;
        // An update that fails for whatever reason falls through to a full build, which also
        // receives the old group, or null if none was found. Swap steps posted before the failure
        // still refer to the old group, not to the new one.
        if (SUCCEEDED(findGroup(models.get(), modelName + suffix_, highlights.put())) &&
            SUCCEEDED(update(model.get(), highlights.get())))
            return S_OK;
        return build(models.get(), model.get(), modelName, highlights.get());
    }

private:
    // Every child of the models group with the suffix goes, whichever
    // model it belongs to.
    HRESULT removeHighlights(ISceneGroup* models)
    {
        // Matches are collected before anything is removed, because a removal during the loop
        // would shift the indices: with children A, A-hot, B-hot, taking out index 1 would move
        // B-hot there and the loop would pass it by.
        std::vector<Holder<ISceneNode>> found;
        const std::uint32_t count = models->getChildCount();
        for (std::uint32_t i = 0; i < count; ++i) {
            Holder<ISceneNode> child;
            if (SUCCEEDED(models->getChild(i, child.put())) && child && endsWith(child->getName(), suffix_))
                found.push_back(std::move(child));
        }
        for (Holder<ISceneNode>& child : found) {
            if (Holder<ISceneGroup> group = queryNode<ISceneGroup>(child.get()))
                VM_RETURN_IF_FAILED(group->removeAllChildren());
            VM_RETURN_IF_FAILED(models->removeChild(child.get()));
        }
        return S_OK;
    }

    // Walks the model's parts and expects an overlay for each geometry part. Failure is the signal
    // for Invoke to build the group from scratch, so errors are returned and not skipped.
    HRESULT update(ISceneGroup* model, ISceneGroup* highlights)
    {
        const std::uint32_t count = model->getChildCount();
        for (std::uint32_t i = 0; i < count; ++i) {
            Holder<ISceneNode> part;
            VM_RETURN_IF_FAILED(model->getChild(i, part.put()));
            if (!part || !isGeometryNode(part.get()))
                continue;
            const std::u16string name = nameOf(part.get()) + suffix_;
            Holder<ISceneNode> old = findChild(highlights, name);
            // The group does not match the model's parts, for instance after a part was added; a
            // build restores the match.
            if (!old)
                return E_FAIL;
            if (!(mode_ & HighlightMode::Rebuild)) {
                Holder<IOverlayBinding> binding = queryNode<IOverlayBinding>(old.get());
                if (!binding)
                    return E_NOINTERFACE;
                // The cheap path: the overlay keeps its geometry and colour and gets just a new
                // mask source.
                VM_RETURN_IF_FAILED(binding->setMaskSource(selection_.get()));
                continue;
            }
            Holder<ISceneNode> fresh;
            VM_RETURN_IF_FAILED(createHighlightNode(part.get(), name, colour_, selection_.get(), fresh.put()));
            // The fresh node is not a child of the group yet. Until the posted step runs, the old
            // overlay stays in the scene.
            VM_RETURN_IF_FAILED(swapHighlightNode(queues_.get(), highlights, old.get(), fresh.get()));
        }
        return S_OK;
    }

    // Fills the new group completely before touching the models group, so a failure while overlays
    // are being created leaves the old highlights as they were. Nodes join without waiting for
    // their geometry, unlike in a rebuild through the swap.
    HRESULT build(ISceneGroup* models, ISceneGroup* model, const std::u16string& modelName, ISceneGroup* old)
    {
        Holder<ISceneGroup> group;
        VM_RETURN_IF_FAILED(createGroupNode(group.put(), (modelName + suffix_).c_str()));
        const std::uint32_t count = model->getChildCount();
        for (std::uint32_t i = 0; i < count; ++i) {
            Holder<ISceneNode> part;
            VM_RETURN_IF_FAILED(model->getChild(i, part.put()));
            if (!part || !isGeometryNode(part.get()))
                continue;
            Holder<ISceneNode> node;
            VM_RETURN_IF_FAILED(
                createHighlightNode(part.get(), nameOf(part.get()) + suffix_, colour_, selection_.get(), node.put()));
            VM_RETURN_IF_FAILED(group->addChild(node.get()));
        }
        // The old group has the same name as the new one and must be gone before the new one is
        // added, or findGroup could return either. It is null when the model had no highlight
        // group.
        if (old) {
            VM_RETURN_IF_FAILED(old->removeAllChildren());
            VM_RETURN_IF_FAILED(models->removeChild(queryNode<ISceneNode>(old).get()));
        }
        // The temporary holder lives until the full expression ends, so the raw pointer is valid
        // during the call.
        return models->addChild(queryNode<ISceneNode>(group.get()).get());
    }

    Holder<IAppQueues> queues_;
    Holder<IRenderScene> scene_;
    Holder<ISelectionSet> selection_;
    std::u16string suffix_;
    std::uint32_t colour_ = 0;
    std::uint32_t mode_ = 0;
};

// Adds or removes the overlays of a single part in an existing selection group, leaving those of
// other parts alone. It changes the scene directly and needs no queues.
class PartHighlightTask final : public ComObject<PartHighlightTask, ITask> {
public:
    HRESULT init(IRenderScene* scene, bool show, const GUID& modelId, std::uint32_t partIndex)
    {
        if (!scene)
            return E_INVALIDARG;
        scene_.retain(scene);
        show_ = show;
        modelId_ = modelId;
        partIndex_ = partIndex;
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // Only this model's selection can name its elements.
        Holder<ISelectionSet> selection;
        VM_RETURN_IF_FAILED(getModelSelectionIfFor(modelId_, selection.put()));
        Holder<ISceneGroup> models;
        VM_RETURN_IF_FAILED(scene_->getNodeByPath(kModelsGroupPath, models.put()));
        const std::u16string modelName = modelGroupName(modelId_);
        Holder<ISceneGroup> model;
        VM_RETURN_IF_FAILED(findGroup(models.get(), modelName, model.put()));
        Holder<ISceneGroup> highlights;
        // With no highlight group there is nothing to remove and nothing to add to, so this counts
        // as success.
        if (FAILED(findGroup(models.get(), modelName + kSelectionHighlightSuffix, highlights.put())))
            return S_OK;
        for (std::uint32_t mode : kPartDisplayModes) {
            char text[32];
            // Part 4 in mode 2 gives "p4_2", and its overlay is "p4_2-selection". Two 32-bit
            // numbers need at most 10 digits each, so with the two letters and the terminator 23
            // of the 32 characters are enough.
            std::snprintf(text, sizeof text, "p%u_%u", partIndex_, mode);
            const std::u16string partName(text, text + std::char_traits<char>::length(text));
            const std::u16string name = partName + kSelectionHighlightSuffix;
            Holder<ISceneNode> existing = findChild(highlights.get(), name);
            if (!show_) {
                if (existing)
                    VM_RETURN_IF_FAILED(highlights->removeChild(existing.get()));
                continue;
            }
            Holder<ISceneNode> part = findChild(model.get(), partName);
            // An overlay that already exists is left in place, so showing a part twice adds
            // nothing. A mode for which the model has no node is skipped.
            if (existing || !part || !isGeometryNode(part.get()))
                continue;
            Holder<ISceneNode> node;
            VM_RETURN_IF_FAILED(
                createHighlightNode(part.get(), name, kSelectionHighlightColour, selection.get(), node.put()));
            VM_RETURN_IF_FAILED(highlights->addChild(node.get()));
        }
        return S_OK;
    }

private:
    Holder<IRenderScene> scene_;
    bool show_ = false;
    GUID modelId_{};
    std::uint32_t partIndex_ = 0;
};

} // namespace

std::uint32_t highlightColour(std::uint32_t mode)
{
    switch (mode & HighlightMode::KindMask) {
    case HighlightMode::Selection:
        return kSelectionHighlightColour;
    case HighlightMode::Hot:
        return kHotHighlightColour;
    default:
        return kOtherHighlightColour;
    }
}

const char16_t* highlightSuffix(std::uint32_t mode)
{
    // Kinds other than Hot share the selection suffix although highlightColour gives them their
    // own colour, so they use the same groups as the selection highlight.
    return (mode & HighlightMode::KindMask) == HighlightMode::Hot ? kHotHighlightSuffix : kSelectionHighlightSuffix;
}

std::u16string modelGroupName(const GUID& id)
{
    // The buffer starts zeroed, so the string built below is terminated, and empty, if the
    // formatting writes nothing.
    char16_t text[kGuidTextChars] = {};
    (void)formatGuidText(id, text, kGuidTextChars);
    return std::u16string(text);
}

HRESULT getHotModelSelection(ISelectionSet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IUnknown> hot;
    // The particular error is dropped: callers see E_FAIL whether the lookup failed or no held
    // object came back.
    if (FAILED(getHeldSelectionObject(true, hot.put())))
        return E_FAIL;
    return modelSelectionOf(hot.get(), out);
}

HRESULT createModelHighlightTask(ITask** out, IAppQueues* queues, IRenderScene* scene, ISelectionSet* selection,
                                 std::uint32_t mode)
{
    return createObject<ITask, ModelHighlightTask>(out, queues, scene, selection, mode);
}

HRESULT postModelPartHighlight(IAppQueues* queues, IRenderScene* scene, ISelectionSet* selection, std::uint32_t mode)
{
    Holder<ITask> task;
    // Checked here because posting needs the queues in any mode, whereas the task's init insists
    // on them just for a rebuild.
    if (!queues)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(createModelHighlightTask(task.put(), queues, scene, selection, mode));
    return queues->postMainTask(task.get());
}

HRESULT createPartHighlightTask(ITask** out, IRenderScene* scene, bool show, const GUID& modelId,
                                std::uint32_t partIndex)
{
    return createObject<ITask, PartHighlightTask>(out, scene, show, modelId, partIndex);
}

HRESULT postPartHighlight(IAppQueues* queues, IRenderScene* scene, bool show, const GUID& modelId,
                          std::uint32_t partIndex)
{
    Holder<ITask> task;
    if (!queues)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(createPartHighlightTask(task.put(), scene, show, modelId, partIndex));
    return queues->postMainTask(task.get());
}

} // namespace vm
