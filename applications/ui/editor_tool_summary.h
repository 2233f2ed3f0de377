// What the four editor-tool slots point at, in one summary that the panels
// and scene builders marking the open images and measurements read again
// whenever the slots change. User-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"

#include <array>
#include <cstdint>

namespace vm {

inline constexpr std::size_t kEditorToolSlotCount = 4;

// Entry i (0 to 3) is slot i's primary id, entry 4 + i its secondary id;
// -1 means none.
using EditorToolSummary = std::array<std::int32_t, 2 * kEditorToolSlotCount>;

// A slot holding an image set of exactly one id gives that id (and no
// secondary id); otherwise one holding a measurement set of exactly one
// key gives the key's image and point. Anything else, an empty slot or a
// null `views`, gives -1 for both.
void getCameraToolInfo(ISceneViews* views, EditorToolSummary& out);

// The same over the slots' objects (borrowed; null for an empty slot).
void summariseEditorTools(const std::array<IUnknown*, kEditorToolSlotCount>& tools, EditorToolSummary& out);

} // namespace vm
