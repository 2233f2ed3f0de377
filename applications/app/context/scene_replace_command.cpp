/*
 * Swaps a child of a scene group for another node of the same name, and back again. The command
 * gets a reference naming the group by scene and path, and a ready node whose name it reads once.
 * Execute takes the old child out and adds the node; Undo and Redo repeat that exchange in either
 * direction. Between the steps the command holds both nodes, so the one outside the scene
 * survives, and its destructor empties a node that is in no tree.
 */
#include "applications/app/context/scene_replace_command.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/base/string_object.h"
#include "applications/core/selection/command_tasks.h"
#include "applications/render/scene/scene_node.h"

#include <string>

namespace vm {

namespace {

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// Holds the scene and its own copy of the path, so the pointers it hands out stay valid while the
// reference object lives.
class SceneGroupReference final : public ComObject<SceneGroupReference, ISceneGroupReference> {
public:
    HRESULT init(IRenderScene* scene, const char16_t* path)
    {
        if (!scene || !path)
            return E_INVALIDARG;
        scene_.retain(scene);
        return answerOutOfMemory([&] {
            path_ = path;
            return S_OK;
        });
    }
    IRenderScene* scene() override { return scene_.get(); }
    const char16_t* path() override { return path_.c_str(); }

private:
    Holder<IRenderScene> scene_;
    std::u16string path_;
};

// A node out of every tree drops what its subtree holds of it, so that the
// last release frees the subtree.
void releaseIfLoose(Holder<ISceneNode>& node)
{
    if (!node)
        return;
    Holder<ISceneNode> parent;
    // A node with a parent, or one still attached, is in use elsewhere and must keep its content;
    // only the command's reference to it is dropped.
    if (SUCCEEDED(node->getParent(parent.put())) && !parent && !node->isAttached())
        (void)node->reset();
    node.reset();
}

class ReplaceObjectCommand final : public UndoableCommandObject<ReplaceObjectCommand> {
public:
    HRESULT init(IUnknown* group, IUnknown* node)
    {
        if (!group || !node)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(
            group->QueryInterface(iidOf<ISceneGroupReference>(), reinterpret_cast<void**>(group_.put())));
        VM_RETURN_IF_FAILED(node->QueryInterface(ISceneNode::IID_, reinterpret_cast<void**>(node_.put())));
        if (!group_ || !node_ || !group_->scene())
            return E_NOINTERFACE;
        // The name is copied here and used for each later search, so old and new node are matched
        // by the name the node had at creation.
        const char16_t* name = node_->getName();
        if (!name)
            return E_INVALIDARG;
        return answerOutOfMemory([&] {
            name_ = name;
            return S_OK;
        });
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        if (executed_)
            return S_OK;
        // Set before the work, so a run that fails half way is not repeated by a second call. If
        // the add fails after the old child was taken out, old_ still holds that child and Undo
        // can put it back.
        executed_ = true;
        VM_RETURN_IF_FAILED(takeOut(&old_));
        return addSceneChild(group_->scene(), group_->path(), node_.get());
    }
    HRESULT Undo() override
    {
        // Finds nothing when the node never got into the group, which counts as success. Without
        // an old child, Undo ends after this step.
        VM_RETURN_IF_FAILED(takeOut(nullptr));
        return old_ ? addSceneChild(group_->scene(), group_->path(), old_.get()) : S_OK;
    }
    HRESULT Redo() override
    {
        // With no old child, Undo put nothing back, so there is nothing to take out before the
        // add.
        if (old_)
            VM_RETURN_IF_FAILED(takeOut(nullptr));
        return addSceneChild(group_->scene(), group_->path(), node_.get());
    }
    HRESULT GetName(IString** out) override { return createStaticString(out, u"ReplaceObject"); }

private:
    friend class ComObject<ReplaceObjectCommand, IUndoableCommand>;
    ~ReplaceObjectCommand() override
    {
        releaseIfLoose(old_);
        releaseIfLoose(node_);
    }

    // Takes the group's child of the node's name out of the scene (kept
    // whole, with its subtree) and hands it to `kept` when asked.
    HRESULT takeOut(Holder<ISceneNode>* kept)
    {
        // Looked up by path on each call, so no pointer to the group node is kept between Execute,
        // Undo and Redo.
        Holder<ISceneNode> groupNode;
        VM_RETURN_IF_FAILED(findSceneNode(group_->scene(), group_->path(), groupNode.put()));
        Holder<ISceneGroup> group = queryNode<ISceneGroup>(groupNode.get());
        if (!group)
            return E_NOINTERFACE;
        // The count is read once; that holds because the loop ends right after the one removal
        // that would change it.
        const std::uint32_t count = group->getChildCount();
        for (std::uint32_t i = 0; i < count; ++i) {
            Holder<ISceneNode> child;
            VM_RETURN_IF_FAILED(group->getChild(i, child.put()));
            const char16_t* name = child->getName();
            if (!name || name_ != name)
                continue;
            // The local holder keeps the child alive across its removal. With a null `kept` that
            // reference ends here, and the node lives on through old_ or node_.
            VM_RETURN_IF_FAILED(group->removeChild(child.get()));
            if (kept)
                *kept = std::move(child);
            break;
        }
        return S_OK;
    }

    Holder<ISceneGroupReference> group_;
    Holder<ISceneNode> node_;
    Holder<ISceneNode> old_;
    std::u16string name_;
    bool executed_ = false;
};

bool usableNodeName(const char16_t* name)
{
    // The null test must come first, since a string view cannot be built from a null pointer.
    return name && *name && std::u16string_view(name).find(u'\\') == std::u16string_view::npos;
}

} // namespace

HRESULT createSceneGroupReference(IUnknown** out, IRenderScene* scene, const char16_t* path)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<ISceneGroupReference> made;
    // The extra parentheses keep the comma between the template arguments from splitting the
    // macro's argument.
    VM_RETURN_IF_FAILED((createObject<ISceneGroupReference, SceneGroupReference>(made.put(), scene, path)));
    *out = made.detach();
    return S_OK;
}

HRESULT createDetachedSceneNode(IUnknown** out, const char16_t* name, SceneNodeKind kind, const float* transform,
                                const LightRecord* light, std::uint32_t viewMask)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!usableNodeName(name))
        return E_INVALIDARG;
    Holder<ISceneNode> node;
    VM_RETURN_IF_FAILED(createKindNode(kind, name, light, node.put()));
    VM_RETURN_IF_FAILED(node->setLocalTransform(transform ? transform : kIdentity));
    // Zero means "not given", so a node hidden from all views cannot be asked for here.
    if (viewMask != 0)
        node->setViewMask(viewMask);
    *out = node.detach();
    return S_OK;
}

HRESULT createReplaceObjectCommand(IUndoableCommand** out, IUnknown* group, IUnknown* node)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IUndoableCommand, ReplaceObjectCommand>(out, group, node);
}

HRESULT createReplaceObjectCommandChecked(IUnknown* group, IUnknown* node, IUndoableCommand** out)
{
    // Tested before `out` is touched, so a null group or node leaves the caller's pointer as it
    // was.
    if (!group || !node)
        return E_INVALIDARG;
    return createReplaceObjectCommand(out, group, node);
}

} // namespace vm
