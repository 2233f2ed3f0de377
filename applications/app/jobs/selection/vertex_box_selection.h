// The box selection tool of the model vertices ("SelectVerticesByBox"):
// the user places the reconstruction box with the reconstruction-box
// handler, the elements of the active model inside the box are shown as
// the model's hot highlight while the box is drawn, and once the box is
// committed the box selection panel opens, whose buttons select or
// deselect the elements inside or outside the box.
//
// The operation is the handler's box listener: the tool becoming active or
// inactive, a drawing beginning (the picker binds to the active model), the
// box changing (a hot pass on the background queue), and the drawing
// committed or cancelled (the hot set goes). It also answers the tool's
// cursor (372 in every mode) and is its own hot pass.
//
// Threads: the tool, the handler and the commands on the user-interface
// thread; the hot pass on the background queue; scene changes reach the
// picker on the main queue. One lock guards the box, dirty and pending.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/render/tools/box_drawing_handler.h"

#include <cstdint>
#include <functional>

namespace vm {

inline constexpr char16_t kVerticesBoxTool[] = u"SelectVerticesByBox";
inline constexpr char16_t kVerticesBoxCommandName[] = u"Select vertices box";
inline constexpr std::uint32_t kVerticesBoxCursor = 372;
inline constexpr std::uint32_t kVerticesBoxCursorPriority = 100;

struct VertexBoxSelectionSetup {
    // Services used: queues (main and background), views (the scene and
    // the tool host), components (the active model), selection (the hot
    // holder).
    AppServices services;
    // The Shift and Control keys held now, as ViewInputModifier bits; null
    // reads none held.
    std::function<std::uint32_t()> heldKeys;
    // Opens the box selection panel once a box was committed; may be empty.
    std::function<HRESULT()> openPanel;
};

// The operation as the box listener; also the tool's operation
// (IToolOperation) and the hot pass (ITask). E_INVALIDARG without queues
// or a scene; E_POINTER for a null out.
HRESULT createVertexBoxOperation(const VertexBoxSelectionSetup& setup, IBoxListener** out);

// Pushes the tool at level 1: the operation answers its cursor, its
// background carries the tool-switch handler and then the
// reconstruction-box handler telling the operation. E_FAIL without a
// widget manager.
HRESULT startVertexBoxTool(const VertexBoxSelectionSetup& setup);

} // namespace vm
