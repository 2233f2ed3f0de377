/*
 * Builds the two undoable scene edits and keeps their classes private behind factories that hand
 * out only IUndoableCommand. Each factory refuses a null argument, then createObject makes the
 * command from the remaining ones. One command replays recorded flag words on its node; the other
 * looks its node up when invoked and keeps what it removed, so Undo and Redo work on that same
 * node.
 */
#include "applications/render/scene/scene_commands.h"

#include "applications/core/base/string_object.h"

namespace vm {

namespace {

HRESULT nameOf(const char16_t* text, IString** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createStaticString(out, text);
}

class SetObjectFlagsCommand final : public UndoableCommandObject<SetObjectFlagsCommand> {
public:
    HRESULT init(ISceneNode* target, std::uint32_t undoFlags, std::uint32_t redoFlags)
    {
        if (!target)
            return E_INVALIDARG;
        // The command owns a reference, so the node stays valid for Undo and Redo even after it
        // has left the tree.
        target_.retain(target);
        undoFlags_ = undoFlags;
        redoFlags_ = redoFlags;
        return S_OK;
    }
    // The caller applied the new flags before it made the command.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return S_OK; }
    HRESULT Undo() override { return target_->setDisplayFlags(undoFlags_); }
    HRESULT Redo() override { return target_->setDisplayFlags(redoFlags_); }
    HRESULT GetName(IString** out) override { return nameOf(u"SetObjectFlags", out); }

private:
    Holder<ISceneNode> target_;
    std::uint32_t undoFlags_ = 0;
    std::uint32_t redoFlags_ = 0;
};

class DeleteObjectCommand final : public UndoableCommandObject<DeleteObjectCommand> {
public:
    HRESULT init(ISceneGroup* group)
    {
        if (!group)
            return E_INVALIDARG;
        group_.retain(group);
        return setString(name_, kReconstructionBoxName);
    }
    // The node is looked up by name here and not in init, so a missing node fails Invoke rather
    // than the creation of the command.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        const char16_t* name = nullptr;
        std::uint64_t length = 0;
        VM_RETURN_IF_FAILED(name_->GetBuffer(&name, &length));
        Holder<ISceneNode> node;
        VM_RETURN_IF_FAILED(group_->findByPath(name, node.put()));
        Holder<ISceneNode> parentNode;
        VM_RETURN_IF_FAILED(node->getParent(parentNode.put()));
        if (!parentNode)
            return S_OK; // nothing to remove, nothing to undo
        Holder<ISceneGroup> parent;
        VM_RETURN_IF_FAILED(parentNode.queryTo(parent));
        VM_RETURN_IF_FAILED(parent->removeChild(node.get()));
        // Stored only once removeChild has succeeded: if a first run returns earlier, both stay
        // null, and Undo and Redo answer S_OK without touching the tree.
        node_ = std::move(node);
        parent_ = std::move(parent);
        return S_OK;
    }
    HRESULT Undo() override { return node_ ? parent_->addChild(node_.get()) : S_OK; }
    HRESULT Redo() override { return node_ ? parent_->removeChild(node_.get()) : S_OK; }
    HRESULT GetName(IString** out) override { return nameOf(u"DeleteObject", out); }

private:
    Holder<ISceneGroup> group_;
    StringHolder name_;
    // Set together with parent_, so testing this one is enough; the reference keeps the removed
    // node alive until Undo adds it back.
    Holder<ISceneNode> node_;
    Holder<ISceneGroup> parent_;
};

} // namespace

HRESULT createSetObjectFlagsCommand(ISceneNode* target, std::uint32_t undoFlags, std::uint32_t redoFlags,
                                    IUndoableCommand** out)
{
    if (!target)
        return E_INVALIDARG;
    return createObject<IUndoableCommand, SetObjectFlagsCommand>(out, target, undoFlags, redoFlags);
}

HRESULT createDeleteObjectCommand(IUndoableCommand** out, ISceneGroup* group)
{
    if (!group)
        return E_INVALIDARG;
    return createObject<IUndoableCommand, DeleteObjectCommand>(out, group);
}

} // namespace vm
