// "ReplaceObject": a scene node put into a scene group in place of the
// group's child of the same name, undoably. The group is named by a
// reference (scene and path, looked up when the command runs) and the new
// node is a scene node not yet in any scene.
//
// Threads: the command runs on the main queue, or directly as a step of a
// command that runs there.
#pragma once

#include "applications/app/context/scene_paths.h"
#include "applications/core/tasks/undoable_command.h"

#include <cstdint>

namespace vm {

// A group node of a render scene, named by its path (empty: the root).
struct ISceneGroupReference : IUnknown {
    static constexpr IID IID_ = makeGuid("A6560B7F-591C-4F24-B1F5-32C64A4CA962");
    virtual IRenderScene* scene() = 0;
    virtual const char16_t* path() = 0;
};

// E_INVALIDARG for a null scene or path.
HRESULT createSceneGroupReference(IUnknown** out, IRenderScene* scene, const char16_t* path);
// A scene node of `kind` in no scene yet (its ISceneNode as IUnknown).
// E_INVALIDARG for a null or empty name or one holding a backslash; a null
// transform is the identity, a view mask of 0 keeps the created one.
HRESULT createDetachedSceneNode(IUnknown** out, const char16_t* name, SceneNodeKind kind, const float* transform,
                                const LightRecord* light = nullptr, std::uint32_t viewMask = 0);

// The command over `group` (an `ISceneGroupReference`) and `node` (a
// scene node in no group); E_NOINTERFACE for objects of other kinds.
// Execute, the first time only, takes out the group's child named like the
// node (keeping that node with everything it holds) and adds the node; a
// later Execute does nothing. Undo takes out the group's child of that
// name and puts the old child back; Redo takes the old child out and adds
// the node (siblings' names are unique, so the old one goes first).
HRESULT createReplaceObjectCommand(IUndoableCommand** out, IUnknown* group, IUnknown* node);

// The same with the group and node first: E_INVALIDARG for a null group or
// node.
HRESULT createReplaceObjectCommandChecked(IUnknown* group, IUnknown* node, IUndoableCommand** out);

} // namespace vm
