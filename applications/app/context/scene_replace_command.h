// "ReplaceObject": a scene node put into a scene group in place of the
// group's child of the same name, undoably. The render scene keeps its
// nodes by path, so the group is named by a reference (scene and path) and
// the new node is a detached node (name, kind, light, view mask and local
// transform) that the command adds.
//
// Threads: the command runs on the main queue, or directly as a step of a
// command that runs there.
#pragma once

#include "applications/app/context/scene_setup.h"
#include "applications/core/tasks/undoable_command.h"

#include <cstdint>

namespace vm {

// A group node of a render scene, named by its path (empty: the root).
struct ISceneGroupReference : IUnknown {
    static constexpr IID IID_ = makeGuid("A6560B7F-591C-4F24-B1F5-32C64A4CA962");
    virtual IRenderScene* scene() = 0;
    virtual const char16_t* path() = 0;
};

// A node not in any scene yet: what adding it needs.
struct IDetachedSceneNode : IUnknown {
    static constexpr IID IID_ = makeGuid("98DF1372-9FD9-4B91-8734-7CF2301DF6C0");
    virtual const char16_t* name() = 0;
    virtual SceneNodeKind kind() = 0;
    // The light's record (meant for light nodes only).
    virtual const LightParameters* light() = 0;
    // 0: as created.
    virtual std::uint32_t viewMask() = 0;
    virtual const float* localTransform() = 0;
};

// E_INVALIDARG for a null scene or path.
HRESULT createSceneGroupReference(IUnknown** out, IRenderScene* scene, const char16_t* path);
// E_INVALIDARG for a null or empty name or one holding a backslash; a null
// transform is the identity.
HRESULT createDetachedSceneNode(IUnknown** out, const char16_t* name, SceneNodeKind kind, const float* transform,
                                const LightParameters* light = nullptr, std::uint32_t viewMask = 0);

// The command over `group` (an `ISceneGroupReference`) and `node` (an
// `IDetachedSceneNode`); E_NOINTERFACE for objects of other kinds.
// Execute, the first time only, takes out the group's child named like the
// node (keeping it, its descendants, transforms and view masks) and adds
// the node; a later Execute does nothing. Undo removes the node and puts
// the old child back; Redo takes the old child out and adds the node (the
// scene refuses two siblings of one name, so the old one goes first). A
// point node's points are not kept: the old child comes back empty.
HRESULT createReplaceObjectCommand(IUndoableCommand** out, IUnknown* group, IUnknown* node);

// The same with the group and node first: E_INVALIDARG for a null group or
// node.
HRESULT createReplaceObjectCommandChecked(IUnknown* group, IUnknown* node, IUndoableCommand** out);

} // namespace vm
