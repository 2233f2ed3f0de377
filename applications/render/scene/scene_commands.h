// The scene's undoable edits: a node's display flags changing, and the
// reconstruction box leaving its group.
#pragma once

#include "applications/core/tasks/undoable_command.h"
#include "applications/render/scene/scene_interfaces.h"

#include <cstdint>

namespace vm {

// "SetObjectFlags": records a change the caller has already made; Execute
// does nothing, Undo and Redo set the node's display flags to the recorded
// words. E_INVALIDARG for a null target.
HRESULT createSetObjectFlagsCommand(ISceneNode* target, std::uint32_t undoFlags, std::uint32_t redoFlags,
                                    IUndoableCommand** out);

// "DeleteObject": removes "reconstructionBox" from under `group` (Undo adds
// it back as the last child of its former parent). E_INVALIDARG without a
// group.
HRESULT createDeleteObjectCommand(IUndoableCommand** out, ISceneGroup* group);

inline constexpr char16_t kReconstructionBoxName[] = u"reconstructionBox";

} // namespace vm
