// The 2-D panes the placement tool of the 3-D view borrows while the
// cursor hovers the scene: taking them over (each visible 2-D image pane,
// in layout order, with what it showed saved and its content cleared),
// showing the proposed cameras' images in them centred on the hovered
// point, and giving them back as they were.
//
// The panes are reached through a ViewSlotPanePort, which the window fills;
// a pane is named by its number in the window. An empty member is a
// missing service: the calls that need it fail with E_NOTIMPL.
//
// User-interface thread only.
#pragma once

#include "applications/app/members/image_view_navigator.h"
#include "applications/core/base/object_model.h"
#include "applications/ui/control_point_camera_choice.h"
#include "applications/ui/control_point_navigation.h"

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

namespace vm {

// A taken-over pane: its number (-1 for none), the source object and the
// source index (the editor cursor it followed, -1 for none) it had, whether
// its view's transform was saved into the slot, and whether the tool has
// given it a source of its own since.
struct ViewSlotPane {
    std::int32_t pane = -1;
    Holder<IUnknown> savedSource;
    std::int32_t savedIndex = -1;
    bool transformSaved = false;
    bool sourceGiven = false;
};

// Everything the tool holds per pane, slot i of each array for the same
// pane, the first `count` in use; and the projector of the last choice.
struct ViewSlotSet {
    std::array<ViewFocusSlot, kViewSlotCapacity> slots;
    std::array<ViewSlotPane, kViewSlotCapacity> panes;
    std::array<CameraProposal, kViewSlotCapacity> proposals;
    std::uint32_t count = 0;
    Holder<ICameraModelProjector> projector;
};

struct ViewSlotPanePort {
    // Hands the window's panes to `visit` in layout order, nested splitters
    // included; a visit's E_ABORT ends the walk with E_ABORT.
    std::function<HRESULT(const std::function<HRESULT(std::int32_t pane)>& visit)> visitPanes;
    std::function<bool(std::int32_t pane)> visible;
    std::function<std::uint32_t(std::int32_t pane)> viewType;
    // The pane's client as a 2-D image view (borrowed), null for another
    // client or none.
    std::function<IViewNavigation2D*(std::int32_t pane)> imageView;
    std::function<std::int32_t(std::int32_t pane)> sourceIndex;
    std::function<void(std::int32_t pane, std::int32_t index)> setSourceIndex;
    // The pane's source object (with a reference, null for none), and a
    // new one (null releases it).
    std::function<Holder<IUnknown>(std::int32_t pane)> sourceObject;
    std::function<HRESULT(std::int32_t pane, IUnknown* source)> setSourceObject;
    std::function<void(std::int32_t pane)> clearContent;
    std::function<void(std::int32_t pane)> refresh;
    // Whether the pane keeps the editor cursor it follows.
    std::function<bool(std::int32_t pane)> pinned;
    // The source that shows one input; empty: an image view context over a
    // set of that input.
    std::function<HRESULT(std::int32_t input, IUnknown** out)> createInputViewContext;
};

// Takes over the visible panes of view type 5 whose client is a 2-D image
// view, in layout order, at most kMaxTakenImagePanes: each pane's source
// index is saved and set to -1; a pane that followed no cursor also has its
// source object saved. Every view's transform is saved into its slot. The
// pane's content is cleared and refreshed; `count` becomes the number of
// panes taken. E_UNEXPECTED while panes are held; a failure of the walk
// keeps the panes taken so far.
HRESULT collectImageViews(ViewSlotSet& set, const ViewSlotPanePort& port);

// Gives every pane back: the saved transforms (focusViewSlots with factor
// -1), then a saved source object, or else (the tool's own source released
// first) for a pinned pane its saved index (-1 outside 0 to 3) and for one
// that is not pinned the index 1 when it followed a cursor; each changed
// pane is refreshed. Every slot is emptied, `count` becomes 0 and the
// projector is let go. Answers the first failure, after giving back all.
HRESULT releaseViewSlots(ViewSlotSet& set, const ViewSlotPanePort& port);

// Whether a slot in use shows `input`.
bool isShownInSlots(const ViewSlotSet& set, std::int32_t input);

struct ProposalAssignment {
    // Turn the images as the 3-D view shows the scene.
    bool accommodate = true;
    // The image views take no turn of their own: turning the focus point
    // would place it off the viewport's centre. Kept for views that do.
    bool focusWithRotation = false;
    std::function<bool(std::uint32_t input, std::uint32_t* width, std::uint32_t* height)> imageSize;
};

// Shows the proposals in the panes. The proposals are first reordered so
// that a pane keeps its image while it stays proposed. A slot without a
// proposal is cleared (view and saved transform kept) and its pane reset
// (index -1, source released, content cleared, refreshed), unless it is
// empty already. A slot with one gets its image's turn, the projection as
// its centring focus point (clamped to the image), the zoom of suggestionZoom,
// a source showing the input (unless it shows it already) and is focused
// at factor 1. A failure gives back the slots from the failing one on and
// `count` becomes the number done; the failure is answered.
HRESULT assignProposalsToViews(ViewSlotSet& set, const ViewSlotPanePort& port, const SuggestionViewFrame& view,
                               const double point[3], const ProposalAssignment& options);

} // namespace vm
