/*
 * Holds the children of a scene group in a vector that owns one reference per entry, while the
 * link back to the parent is set through setParent. Adding a child links the parent first and then
 * attaches the child if the group is already in a scene; a group attached later passes the scene
 * on to its children itself. Transform changes, hit tests and resets run through the same vector
 * by recursion, since a child may itself be a group.
 */
#include "applications/render/scene/group_node.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/render/scene/scene_node.h"

#include <vector>

namespace vm {

namespace {

constexpr char16_t kPathSeparator = u'\\';

// Compares a terminated name with a component that need not be terminated, such as the first 3
// characters of `abc\d`. A shorter name ends the loop at its terminator, since no component
// character is null; a longer one fails the last test.
bool nameMatches(const char16_t* name, const char16_t* component, std::size_t length)
{
    // A node without a name matches only an empty component, as an empty
    // name does.
    if (!name)
        return length == 0;
    for (std::size_t i = 0; i < length; ++i)
        if (name[i] != component[i])
            return false;
    return name[length] == 0;
}

class GroupNode final : public SceneNodeObject<GroupNode, ISceneGroup> {
public:
    ~GroupNode() override
    {
        for (ISceneNode* child : children_) {
            // Children outliving the group (held elsewhere) must not point
            // at it any more.
            if (auto* known = dynamic_cast<SceneNodeBase*>(child))
                known->forgetParent(node());
            else
                (void)child->setParent(nullptr);
            child->Release();
        }
    }

    // ISceneGroup.
    std::uint32_t getChildCount() override { return static_cast<std::uint32_t>(children_.size()); }

    HRESULT getChild(std::uint32_t index, ISceneNode** out) override
    {
        if (!out)
            return E_POINTER;
        if (index >= children_.size())
            return E_INVALIDARG;
        *out = children_[index];
        (*out)->AddRef();
        return S_OK;
    }

    HRESULT addChild(ISceneNode* child) override
    {
        if (!child || containsInAncestry(child))
            return E_INVALIDARG;
        // The vector grows before the reference is taken: if push_back runs out of memory, there
        // is nothing to undo.
        HRESULT hr = answerOutOfMemory([&]() -> HRESULT {
            children_.push_back(child);
            return S_OK;
        });
        if (FAILED(hr))
            return hr;
        child->AddRef();
        hr = child->setParent(node());
        if (FAILED(hr)) {
            dropLast(child);
            return hr;
        }
        // In a group outside a scene the child stays unattached here; the group's own attach
        // reaches it later.
        if (isAttached() && scene()) {
            const HRESULT attached = child->attach(scene());
            if (FAILED(attached)) {
                // Undo the parent link too, so the node can be added again.
                (void)child->setParent(nullptr);
                dropLast(child);
                return attached;
            }
            (void)child->updateWorldTransform();
            return attached;
        }
        return S_OK;
    }

    HRESULT removeChildByName(const char16_t* name) override
    {
        if (!name)
            return E_INVALIDARG;
        // Searched from the back, so of several children with the same name the last one goes, one
        // per call, whereas findByPath takes the first.
        for (std::size_t i = children_.size(); i-- > 0;) {
            const char16_t* childName = children_[i]->getName();
            if (childName && std::u16string_view(childName) == std::u16string_view(name))
                return removeAt(i, true);
        }
        // A name that is not found is no failure: S_FALSE passes SUCCEEDED, so a caller who needs
        // to know must compare with S_OK.
        return S_FALSE;
    }

    HRESULT removeChild(ISceneNode* child) override
    {
        if (!child)
            return E_INVALIDARG;
        for (std::size_t i = 0; i < children_.size(); ++i)
            if (children_[i] == child)
                return removeAt(i, true);
        return S_FALSE;
    }

    HRESULT removeAllChildren() override
    {
        // Each child leaves the vector before it is called, and the loop looks at the vector
        // afresh, so nothing here relies on an index staying valid during those calls.
        while (!children_.empty()) {
            ISceneNode* child = children_.back();
            children_.pop_back();
            if (isAttached())
                (void)child->detach();
            (void)child->reset();
            child->Release();
        }
        return S_OK;
    }

    // Takes one component per round and descends into the first child that matches, without going
    // back to a later sibling of the same name. For `a\b` the first round matches `a`, asks it for
    // ISceneGroup and moves on 2 characters to `b`. A match with more path behind it must be a
    // group, otherwise the QueryInterface failure is returned. A trailing backslash leaves an
    // empty last component, which matches a child without a name.
    HRESULT findByPath(const char16_t* path, ISceneNode** out) override
    {
        if (!path)
            return E_INVALIDARG;
        Holder<ISceneGroup> current(kind());
        const char16_t* rest = path;
        for (;;) {
            std::size_t length = 0;
            while (rest[length] && rest[length] != kPathSeparator)
                ++length;
            const bool last = rest[length] == 0;
            Holder<ISceneNode> match;
            const std::uint32_t count = current->getChildCount();
            for (std::uint32_t i = 0; i < count && !match; ++i) {
                Holder<ISceneNode> child;
                const HRESULT hr = current->getChild(i, child.put());
                if (FAILED(hr))
                    return hr;
                if (nameMatches(child->getName(), rest, length))
                    match = std::move(child);
            }
            if (!match)
                return E_FAIL;
            if (last) {
                // Checked once the whole path has resolved, so a null out with a path that does
                // not exist still answers E_FAIL.
                if (!out)
                    return E_POINTER;
                *out = match.detach();
                return S_OK;
            }
            Holder<ISceneGroup> group;
            const HRESULT hr = match->QueryInterface(ISceneGroup::IID_, reinterpret_cast<void**>(group.put()));
            if (FAILED(hr))
                return hr;
            current = std::move(group);
            rest += length + 1;
        }
    }

    // ISceneNode overrides.
    HRESULT notifyChange(std::uint32_t bits) override
    {
        // A group already marked WorldTransformDirty skips the walk, so repeated moves do not run
        // through the subtree each time. The flag is read before baseNotifyChange gets this call's
        // bits. Children receive both bits and, if they are groups, pass them on by the same rule.
        if ((bits & NodeChangeFlags::ChangeTransform) && !(getFlags() & NodeChangeFlags::WorldTransformDirty)) {
            for (std::size_t i = 0; i < children_.size(); ++i)
                (void)children_[i]->notifyChange(NodeChangeFlags::ChangeTransform |
                                                 NodeChangeFlags::WorldTransformDirty);
        }
        return baseNotifyChange(bits);
    }

    HRESULT attach(IRenderScene* scene) override
    {
        const HRESULT hr = baseAttach(scene);
        // Any answer but S_OK ends here, success codes such as S_FALSE included, and the children
        // are not visited.
        if (hr != S_OK)
            return hr;
        for (std::size_t i = 0; i < children_.size(); ++i) {
            HRESULT child = children_[i]->attach(scene);
            if (SUCCEEDED(child))
                child = children_[i]->notifyChange(NodeChangeFlags::ChangeTransform |
                                                   NodeChangeFlags::WorldTransformDirty);
            if (FAILED(child))
                return child;
        }
        return S_OK;
    }

    HRESULT detach() override
    {
        // Children leave first, the reverse of attach, where the group goes before them.
        for (std::size_t i = 0; i < children_.size(); ++i)
            (void)children_[i]->detach();
        return baseDetach();
    }

    HRESULT hitTest(PickRecord* record) override
    {
        if (!record)
            return E_INVALIDARG;
        for (std::size_t i = 0; i < children_.size(); ++i) {
            ISceneNode* child = children_[i];
            // A rejected child is passed over with its whole subtree, because its hitTest is not
            // called.
            if (record->nodeFilter && !record->nodeFilter->accept(child))
                continue;
            const HRESULT hr = child->hitTest(record);
            if (FAILED(hr))
                return hr;
        }
        return S_OK;
    }

    HRESULT reset() override
    {
        for (std::size_t i = 0; i < children_.size(); ++i)
            (void)children_[i]->reset();
        return baseReset();
    }

private:
    // True when `candidate` is this group or one of its ancestors: adding
    // it would make the tree a cycle.
    bool containsInAncestry(ISceneNode* candidate)
    {
        // Starting at the group itself also refuses adding it to itself. With root holding a and a
        // holding b, adding root to b walks b, a, root and finds it.
        Holder<ISceneNode> walk(node());
        while (walk) {
            if (walk.get() == candidate)
                return true;
            Holder<ISceneNode> parent;
            if (FAILED(walk->getParent(parent.put())))
                return false;
            walk = std::move(parent);
        }
        return false;
    }

    void dropLast(ISceneNode* child)
    {
        children_.pop_back();
        child->Release();
    }

    // Fills the gap with the last child instead of shifting the rest: removing index 1 of A, B, C,
    // D leaves A, D, C. The reference is released last, because it may be the one that keeps the
    // child alive through setParent and detach.
    HRESULT removeAt(std::size_t index, bool unlinkParent)
    {
        ISceneNode* child = children_[index];
        children_[index] = children_.back();
        children_.pop_back();
        if (unlinkParent)
            (void)child->setParent(nullptr);
        if (isAttached())
            (void)child->detach();
        child->Release();
        return S_OK;
    }

    // Raw pointers, each carrying the reference addChild took; code that removes an entry must
    // also Release it.
    std::vector<ISceneNode*> children_;
};

} // namespace

HRESULT createSceneNodeObject(ISceneNode** out) { return createObject<ISceneNode, GroupNode>(out); }

HRESULT createGroupNode(ISceneGroup** out, const char16_t* name)
{
    if (!out)
        return E_POINTER;
    Holder<ISceneNode> node;
    VM_RETURN_IF_FAILED(createSceneNodeObject(node.put()));
    VM_RETURN_IF_FAILED(node->setName(name));
    return node->QueryInterface(ISceneGroup::IID_, reinterpret_cast<void**>(out));
}

} // namespace vm
