/*
 * Gives model display code a path-based view of a render scene and a queue for work that has to
 * run later. Path calls go straight to the scene and fail when there is none. Posted work collects
 * under a lock until runPostedTasks drains it, and onFirstPosted signals that an empty queue has
 * received something. Mesh builds either add plain group nodes at once or start the part loads,
 * whose scene changes come back through the same queue.
 */
#include "applications/app/context/model_scene_content.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/render/scene/scene_node.h"

namespace vm {

bool RenderSceneModelScene::hasNode(const char16_t* path) { return scene_ && hasSceneNode(scene_, path); }

HRESULT RenderSceneModelScene::addGroupNode(const char16_t* parentPath, const char16_t* name)
{
    return scene_ ? addSceneNode(scene_, parentPath, name, SceneNodeKind::Group, nullptr) : E_FAIL;
}

HRESULT RenderSceneModelScene::removeChild(const char16_t* parentPath, const char16_t* name)
{
    return scene_ ? removeSceneChild(scene_, parentPath, name) : E_FAIL;
}

HRESULT RenderSceneModelScene::removeAllChildren(const char16_t* path)
{
    return scene_ ? removeSceneChildren(scene_, path) : E_FAIL;
}

HRESULT RenderSceneModelScene::setTransform(const char16_t* path, const Matrix4f& matrix)
{
    return scene_ ? setSceneTransform(scene_, path, matrix.m) : E_FAIL;
}

// Returns the names one after another, each ended by a zero, with one more zero after the last:
// children "a" and "b" give a, 0, b, 0, 0. The text lives in names_, so the pointer holds only
// until the next call. Children without a name are left out.
const char16_t* RenderSceneModelScene::childNames(const char16_t* path)
{
    if (!scene_ || !path)
        return nullptr;
    // An unknown node has no children.
    Holder<ISceneNode> node;
    (void)findSceneNode(scene_, path, node.put());
    Holder<ISceneGroup> group = queryNode<ISceneGroup>(node.get());
    const HRESULT hr = answerOutOfMemory([&]() -> HRESULT {
        names_.clear();
        const std::uint32_t count = group ? group->getChildCount() : 0;
        for (std::uint32_t i = 0; i < count; ++i) {
            Holder<ISceneNode> child;
            if (FAILED(group->getChild(i, child.put())) || !child->getName())
                continue;
            names_ += child->getName();
            names_ += u'\0';
        }
        names_ += u'\0';
        return S_OK;
    });
    return SUCCEEDED(hr) ? names_.c_str() : nullptr;
}

// The points are set by path, so the node has to be added first. The unnamed argument is not used.
HRESULT RenderSceneModelScene::addPointNode(const char16_t* parentPath, const char16_t* name, std::uint32_t,
                                            const float* vertices, const std::uint32_t* itemIds, std::uint32_t count)
{
    if (!scene_ || !parentPath || !name)
        return E_FAIL;
    VM_RETURN_IF_FAILED(addSceneNode(scene_, parentPath, name, SceneNodeKind::Points, nullptr));
    return answerOutOfMemory([&]() -> HRESULT {
        const std::u16string path = std::u16string(parentPath) + u'\\' + name;
        return setScenePoints(scene_, path.c_str(), vertices, itemIds, count);
    });
}

// Works on the queue it is given and not on an object, so part loads can go on posting after the
// object that started them is gone.
HRESULT RenderSceneModelScene::postTo(PostedWork* posted, const char* name, std::function<void()> work,
                                      const std::function<void()>& onFirst)
{
    if (!posted)
        return E_OUTOFMEMORY;
    std::unique_lock<std::mutex> hold(posted->lock);
    // Decided under the lock, so of several posts between two drains only the one that found the
    // queue empty gives the signal.
    const bool first = posted->tasks.empty();
    VM_RETURN_IF_FAILED(answerOutOfMemory([&]() -> HRESULT {
        posted->tasks.emplace_back(name, std::move(work));
        return S_OK;
    }));
    // Released before the signal because onFirst may lead to a drain on this same thread, which
    // takes this lock again. The task is already in the queue by then, so that drain finds it.
    hold.unlock();
    if (first && onFirst)
        onFirst();
    return S_OK;
}

HRESULT RenderSceneModelScene::post(const char* name, std::function<void()> work)
{
    return postTo(posted_.get(), name, std::move(work), onFirstPosted);
}

HRESULT RenderSceneModelScene::postDisplayMode(std::uint32_t mode)
{
    // The displayMode member changes when the task runs, not when it is posted; until the drain it
    // still holds the earlier mode.
    return post("display mode", [this, mode] {
        displayMode = mode;
        if (switchRenderMode)
            (void)switchRenderMode(mode);
    });
}

// Puts an empty group node in the part's place, under the same kind of name the loaded nodes use.
// The earlier node is removed first so that a repeated build does not add a second one. Callers
// have already checked the scene.
HRESULT RenderSceneModelScene::addMeshNode(IModelDocument* document, std::uint32_t model, std::uint32_t mode)
{
    GUID id{};
    StringHolder group, name;
    VM_RETURN_IF_FAILED(modelSceneNodeName(*document->getId(&id), true, group));
    VM_RETURN_IF_FAILED(formatString(name, u"p%d_%d", static_cast<int>(model), static_cast<int>(mode)));
    VM_RETURN_IF_FAILED(removeSceneChild(scene_, stringText(group), stringText(name)));
    return addSceneNode(scene_, stringText(group), stringText(name), SceneNodeKind::Group, nullptr);
}

HRESULT RenderSceneModelScene::loadPartNodes(IModelDocument* document, std::uint32_t mode, const Matrix4f* clip,
                                             std::int32_t part)
{
    ModelPartBuildHooks hooks;
    hooks.scene = scene_;
    // The loads outlive this object when it is replaced: they hold the
    // queue, not the object.
    std::shared_ptr<PostedWork> posted = posted_;
    const std::function<void()> onFirst = onFirstPosted;
    hooks.postMain = [posted, onFirst](std::function<void()> work) {
        return postTo(posted.get(), "model part", std::move(work), onFirst);
    };
    hooks.submit = submitProcessing;
    hooks.stopping = shuttingDown;
    hooks.triangleBudget = triangleBudget;
    if (progressSink)
        (void)progressSink(hooks.progress.put());
    // A local copy, like the queue and the signal above, so that the closure does not need this
    // object when the list reaches its last step. That step only queues the refresh, which then
    // runs in a drain.
    const std::function<HRESULT()> highlights = refreshHighlights;
    hooks.postHighlight = [posted, onFirst, highlights] {
        return postTo(
            posted.get(), "highlight",
            [highlights] {
                if (highlights)
                    (void)highlights();
            },
            onFirst);
    };
    hooks.textureImage = textureImage;
    hooks.startAtlas = startAtlas;
    hooks.broadcast = broadcastEvent;
    ModelDisplayError error;
    const HRESULT hr = buildModelPartNodes(hooks, document, mode, clip, part, error);
    // Replaced after every build: a refusal over the budget leaves its message here for
    // showRestrictedRenderingMessage, and any other outcome leaves both strings empty.
    builderTitle = std::move(error.title);
    builderText = std::move(error.text);
    return hr;
}

HRESULT RenderSceneModelScene::buildModelMeshNodes(IModelDocument* document, std::uint32_t mode, const Matrix4f* clip)
{
    if (!scene_ || !document)
        return E_FAIL;
    // A failure stored here is returned before anything is built, whichever of the two ways below
    // is in use.
    VM_RETURN_IF_FAILED(meshBuildResult);
    if (loadsPartGeometry)
        return answerOutOfMemory([&] { return loadPartNodes(document, mode, clip, -1); });
    for (std::uint32_t i = 0; i < document->getModelCount(); ++i)
        if (document->isModelShown(i))
            VM_RETURN_IF_FAILED(addMeshNode(document, i, mode));
    return S_OK;
}

HRESULT RenderSceneModelScene::buildModelPartMeshNode(IModelDocument* document, std::uint32_t model, std::uint32_t mode,
                                                      const Matrix4f* clip)
{
    if (!scene_ || !document)
        return E_FAIL;
    VM_RETURN_IF_FAILED(meshBuildResult);
    if (loadsPartGeometry)
        return answerOutOfMemory([&] { return loadPartNodes(document, mode, clip, static_cast<std::int32_t>(model)); });
    return addMeshNode(document, model, mode);
}

// The ids are copied into the task, while the callback is looked up when the task runs, so the one
// set at that time is used.
HRESULT RenderSceneModelScene::postModelPartTask(bool shown, const GUID& documentId, std::uint32_t model)
{
    return post("model part", [this, shown, documentId, model] {
        if (refreshPartHighlight)
            (void)refreshPartHighlight(shown, documentId, model);
    });
}

HRESULT RenderSceneModelScene::postHighlightTasks()
{
    return post("highlight", [this] {
        if (refreshHighlights)
            (void)refreshHighlights();
    });
}

// The work of this task and of the two after it is empty; draining them only adds their names to
// ranTasks.
HRESULT RenderSceneModelScene::postRemoveReconstructionBox()
{
    return post("remove box", [] {});
}

HRESULT RenderSceneModelScene::postReplaceRegionFromMatrix(const GUID&, const Matrix4f&)
{
    return post("replace region", [] {});
}

HRESULT RenderSceneModelScene::refreshClippingBox(const GUID&)
{
    return post("clipping box", [] {});
}

// The counter rises even when no handler is set. Title and text fall back to the general wording
// separately, and the closing sentence is added to whichever text was chosen.
void RenderSceneModelScene::showRestrictedRenderingMessage()
{
    ++restrictedMessages;
    if (!onRestrictedMessage)
        return;
    std::u16string title, text;
    const HRESULT hr = answerOutOfMemory([&]() -> HRESULT {
        title = builderTitle.empty() ? std::u16string(u"Restricted Rendering Mode") : builderTitle;
        text = builderText.empty()
                   ? std::u16string(u"The renderer cannot handle such a big scene in the solid and sweet mode.")
                   : builderText;
        text += u"<br/><br/>Your model will be displayed as a point cloud.";
        return S_OK;
    });
    if (SUCCEEDED(hr))
        onRestrictedMessage(title.c_str(), text.c_str());
}

void RenderSceneModelScene::runPostedTasks()
{
    std::vector<std::pair<std::string, std::function<void()>>> tasks;
    if (posted_) {
        const std::lock_guard<std::mutex> hold(posted_->lock);
        // Swapping empties the queue in one step, and the tasks then run without the lock. A task
        // may therefore post again; its work signals as a first post and waits for the next drain.
        tasks.swap(posted_->tasks);
    }
    for (auto& task : tasks) {
        task.second();
        (void)answerOutOfMemory([&]() -> HRESULT {
            ranTasks.push_back(task.first);
            return S_OK;
        });
    }
}

} // namespace vm
