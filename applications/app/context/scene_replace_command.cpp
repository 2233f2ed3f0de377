#include "applications/app/context/scene_replace_command.h"

#include "applications/core/base/out_of_memory.h"
#include "applications/core/base/string_object.h"
#include "applications/core/selection/command_tasks.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace vm {

namespace {

constexpr float kIdentity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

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

class DetachedSceneNode final : public ComObject<DetachedSceneNode, IDetachedSceneNode> {
public:
    HRESULT init(const char16_t* name, SceneNodeKind kind, const float* transform, const LightParameters* light,
                 std::uint32_t viewMask)
    {
        if (!name || !*name || std::u16string_view(name).find(u'\\') != std::u16string_view::npos)
            return E_INVALIDARG;
        kind_ = kind;
        viewMask_ = viewMask;
        if (light)
            light_ = *light;
        std::memcpy(transform_, transform ? transform : kIdentity, sizeof transform_);
        return answerOutOfMemory([&] {
            name_ = name;
            return S_OK;
        });
    }
    const char16_t* name() override { return name_.c_str(); }
    SceneNodeKind kind() override { return kind_; }
    const LightParameters* light() override { return &light_; }
    std::uint32_t viewMask() override { return viewMask_; }
    const float* localTransform() override { return transform_; }

private:
    std::u16string name_;
    SceneNodeKind kind_ = SceneNodeKind::Group;
    LightParameters light_{};
    std::uint32_t viewMask_ = 0;
    float transform_[16] = {};
};

// One node of a subtree taken out of the scene, as far as the scene lets
// it be read back.
struct KeptNode {
    std::u16string parent;
    std::u16string name;
    SceneNodeKind kind;
    LightParameters light;
    std::uint32_t viewMask;
    float transform[16];
};

std::u16string joinPath(const std::u16string& parent, const std::u16string& name)
{
    return parent.empty() ? name : parent + u'\\' + name;
}

class ReplaceObjectCommand final : public UndoableCommandObject<ReplaceObjectCommand> {
public:
    HRESULT init(IUnknown* group, IUnknown* node)
    {
        if (!group || !node)
            return E_INVALIDARG;
        VM_RETURN_IF_FAILED(
            group->QueryInterface(iidOf<ISceneGroupReference>(), reinterpret_cast<void**>(group_.put())));
        VM_RETURN_IF_FAILED(node->QueryInterface(iidOf<IDetachedSceneNode>(), reinterpret_cast<void**>(node_.put())));
        if (!group_ || !node_ || !group_->scene())
            return E_NOINTERFACE;
        return answerOutOfMemory([&] {
            groupPath_ = group_->path();
            childPath_ = joinPath(groupPath_, node_->name());
            return S_OK;
        });
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        if (executed_)
            return S_OK;
        executed_ = true;
        IRenderScene* scene = group_->scene();
        if (scene->hasNode(childPath_.c_str())) {
            VM_RETURN_IF_FAILED(keepOld(scene));
            VM_RETURN_IF_FAILED(scene->removeChild(groupPath_.c_str(), node_->name()));
        }
        return addNew(scene);
    }
    HRESULT Undo() override
    {
        IRenderScene* scene = group_->scene();
        VM_RETURN_IF_FAILED(scene->removeChild(groupPath_.c_str(), node_->name()));
        return restoreOld(scene);
    }
    HRESULT Redo() override
    {
        IRenderScene* scene = group_->scene();
        // Same end state as adding first and removing the old one after:
        // the scene holds no two siblings of one name.
        if (!old_.empty())
            VM_RETURN_IF_FAILED(scene->removeChild(groupPath_.c_str(), node_->name()));
        return addNew(scene);
    }
    HRESULT GetName(IString** out) override { return createStaticString(out, u"ReplaceObject"); }

private:
    friend class ComObject<ReplaceObjectCommand, IUndoableCommand>;
    ~ReplaceObjectCommand() override = default;

    HRESULT addNew(IRenderScene* scene)
    {
        VM_RETURN_IF_FAILED(scene->addNode(groupPath_.c_str(), node_->name(), node_->kind(), node_->light()));
        VM_RETURN_IF_FAILED(scene->setLocalTransform(childPath_.c_str(), node_->localTransform()));
        if (node_->viewMask() != 0)
            VM_RETURN_IF_FAILED(scene->setViewMask(childPath_.c_str(), node_->viewMask()));
        return S_OK;
    }

    // The child and its descendants in scene order, parents before their
    // children.
    HRESULT keepOld(IRenderScene* scene)
    {
        const std::u16string below = childPath_ + u'\\';
        const std::uint32_t count = scene->getNodeCount();
        for (std::uint32_t i = 0; i < count; ++i) {
            SceneNodeRecord record;
            VM_RETURN_IF_FAILED(scene->getNode(i, &record));
            if (record.path != childPath_ && record.path.compare(0, below.size(), below) != 0)
                continue;
            KeptNode kept{};
            VM_RETURN_IF_FAILED(scene->getLocalTransform(record.path.c_str(), kept.transform));
            VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
                const std::size_t cut = record.path.rfind(u'\\');
                kept.parent = cut == std::u16string::npos ? std::u16string() : record.path.substr(0, cut);
                kept.name = cut == std::u16string::npos ? record.path : record.path.substr(cut + 1);
                kept.kind = record.kind;
                kept.light = record.light;
                kept.viewMask = record.viewMask;
                old_.push_back(std::move(kept));
                return S_OK;
            }));
        }
        return S_OK;
    }

    HRESULT restoreOld(IRenderScene* scene)
    {
        for (const KeptNode& kept : old_) {
            VM_RETURN_IF_FAILED(scene->addNode(kept.parent.c_str(), kept.name.c_str(), kept.kind, &kept.light));
            std::u16string path;
            VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
                path = joinPath(kept.parent, kept.name);
                return S_OK;
            }));
            VM_RETURN_IF_FAILED(scene->setLocalTransform(path.c_str(), kept.transform));
            if (kept.viewMask != 0)
                VM_RETURN_IF_FAILED(scene->setViewMask(path.c_str(), kept.viewMask));
        }
        return S_OK;
    }

    Holder<ISceneGroupReference> group_;
    Holder<IDetachedSceneNode> node_;
    std::u16string groupPath_;
    std::u16string childPath_;
    std::vector<KeptNode> old_;
    bool executed_ = false;
};

} // namespace

HRESULT createSceneGroupReference(IUnknown** out, IRenderScene* scene, const char16_t* path)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<ISceneGroupReference> made;
    VM_RETURN_IF_FAILED((createObject<ISceneGroupReference, SceneGroupReference>(made.put(), scene, path)));
    *out = made.detach();
    return S_OK;
}

HRESULT createDetachedSceneNode(IUnknown** out, const char16_t* name, SceneNodeKind kind, const float* transform,
                                const LightParameters* light, std::uint32_t viewMask)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IDetachedSceneNode> made;
    VM_RETURN_IF_FAILED(
        (createObject<IDetachedSceneNode, DetachedSceneNode>(made.put(), name, kind, transform, light, viewMask)));
    *out = made.detach();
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
    if (!group || !node)
        return E_INVALIDARG;
    return createReplaceObjectCommand(out, group, node);
}

} // namespace vm
