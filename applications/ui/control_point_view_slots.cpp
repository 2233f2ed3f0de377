/*
 * Borrows 2-D panes in three stages that share one ViewSlotSet: collectImageViews fills slots and
 * saves what the panes had, assignProposalsToViews may then run repeatedly to change what they
 * show, and releaseViewSlots restores them. Index i names the same pane in the slot, pane and
 * proposal arrays, so entries must be changed together. The same give-back routine serves the full
 * release and the partial one after a failed assignment.
 */
#include "applications/ui/control_point_view_slots.h"

#include "applications/app/jobs/common/view_contexts.h"
#include "applications/ui/pane_layouts.h"

#include <algorithm>
#include <utility>

namespace vm {

namespace {

bool canTakePanes(const ViewSlotPanePort& port)
{
    return port.visitPanes && port.visible && port.viewType && port.imageView && port.sourceIndex &&
           port.setSourceIndex && port.sourceObject && port.clearContent && port.refresh;
}

bool canGiveBack(const ViewSlotPanePort& port)
{
    return port.setSourceIndex && port.setSourceObject && port.sourceIndex && port.refresh && port.pinned;
}

// Saves one pane's state into the next free slot and then blanks the pane. The count goes up only
// at the end, so a pane that is skipped uses no slot.
HRESULT takePane(ViewSlotSet& set, const ViewSlotPanePort& port, std::int32_t pane)
{
    // E_ABORT only ends the walk early; collectImageViews turns it into success.
    if (set.count >= kMaxTakenImagePanes)
        return E_ABORT;
    if (!port.visible(pane) || port.viewType(pane) != kViewType2d)
        return S_OK;
    IViewNavigation2D* view = port.imageView(pane);
    if (!view)
        return S_OK;
    ViewFocusSlot& slot = set.slots[set.count];
    ViewSlotPane& record = set.panes[set.count];
    slot = ViewFocusSlot{};
    record = ViewSlotPane{};
    slot.view = Holder<IViewNavigation2D>(view);
    record.pane = pane;
    // The index must be read before it is overwritten with -1, since giveBack decides from it how
    // the pane is restored.
    record.savedIndex = port.sourceIndex(pane);
    port.setSourceIndex(pane, -1);
    if (record.savedIndex == -1)
        record.savedSource = port.sourceObject(pane);
    // The transform is read before the content is cleared. If the read fails, giveBack leaves this
    // view's transform alone.
    record.transformSaved = SUCCEEDED(view->getViewState(&slot.saved));
    port.clearContent(pane);
    port.refresh(pane);
    ++set.count;
    return S_OK;
}

// Gives back the panes of slots [first, count) and empties those slots.
HRESULT giveBack(ViewSlotSet& set, const ViewSlotPanePort& port, std::uint32_t first)
{
    const std::uint32_t count = std::min<std::uint32_t>(set.count, kViewSlotCapacity);
    HRESULT result = S_OK;
    // Remembers the first failure only, so the loops can carry on with the remaining panes.
    auto keep = [&](HRESULT hr) {
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
    };
    // One slot at a time, so that a view that fails keeps no other from
    // getting its transform back.
    for (std::uint32_t i = first; i < count; ++i) {
        if (set.panes[i].transformSaved)
            keep(focusViewSlots(&set.slots[i], 1, -1.0, false));
    }
    for (std::uint32_t i = first; i < count; ++i) {
        ViewSlotPane& record = set.panes[i];
        const std::int32_t pane = record.pane;
        if (pane < 0)
            continue;
        // A port lacking a needed service is reported, but the slots are still emptied below.
        if (!canGiveBack(port)) {
            keep(E_NOTIMPL);
            continue;
        }
        // A source was saved only for a pane whose index was -1, and the index is still -1 here,
        // so putting the source back is enough.
        if (record.savedSource) {
            keep(port.setSourceObject(pane, record.savedSource.get()));
            port.refresh(pane);
            continue;
        }
        if (record.sourceGiven) {
            keep(port.setSourceObject(pane, nullptr));
            port.refresh(pane);
        }
        // With a saved index of 2, a pinned pane gets 2 back and an unpinned one gets 1. A pinned
        // pane with a saved 7 gets -1, and an unpinned pane that had -1 keeps it.
        if (port.pinned(pane)) {
            const std::int32_t saved = record.savedIndex;
            port.setSourceIndex(pane, saved >= 0 && saved <= 3 ? saved : -1);
            port.refresh(pane);
        } else if (record.savedIndex != -1) {
            port.setSourceIndex(pane, 1);
            port.refresh(pane);
        }
    }
    // Runs to the full capacity, not just to count, so that no stale proposal stays behind the
    // slots still in use.
    for (std::uint32_t i = first; i < kViewSlotCapacity; ++i) {
        set.slots[i] = ViewFocusSlot{};
        set.panes[i] = ViewSlotPane{};
        set.proposals[i] = CameraProposal{};
    }
    set.count = std::min(first, count);
    return result;
}

// A service supplied by the port receives the input unchecked; the built-in fallback refuses
// negative inputs before converting them to unsigned.
HRESULT createContext(const ViewSlotPanePort& port, std::int32_t input, Holder<IUnknown>* out)
{
    if (port.createInputViewContext)
        return port.createInputViewContext(input, out->put());
    if (input < 0)
        return E_INVALIDARG;
    Holder<IViewContext> context;
    VM_RETURN_IF_FAILED(createImageViewContext(context.put(), static_cast<std::uint32_t>(input)));
    *out = Holder<IUnknown>(static_cast<IUnknown*>(context.get()));
    return S_OK;
}

// A slot without a proposal: nothing shown, the view and its saved
// transform kept for the give-back.
HRESULT clearSlot(ViewSlotSet& set, const ViewSlotPanePort& port, std::uint32_t i)
{
    ViewFocusSlot& slot = set.slots[i];
    ViewSlotPane& record = set.panes[i];
    // Must be worked out before the slot is reset, because the reset discards the input it is
    // judged by.
    const bool empty = slot.inputIndex < 0 && !record.sourceGiven;
    Holder<IViewNavigation2D> view = std::move(slot.view);
    const NavigatorViewState saved = slot.saved;
    slot = ViewFocusSlot{};
    slot.view = std::move(view);
    slot.saved = saved;
    if (empty)
        return S_OK;
    if (!port.setSourceIndex || !port.setSourceObject || !port.clearContent || !port.refresh)
        return E_NOTIMPL;
    port.setSourceIndex(record.pane, -1);
    const HRESULT hr = port.setSourceObject(record.pane, nullptr);
    // Cleared even when releasing the source failed, so giveBack will not try that release again.
    record.sourceGiven = false;
    port.clearContent(record.pane);
    port.refresh(record.pane);
    return hr;
}

// Fills the slot for one proposal, gives the pane a new source if it needs one, and focuses the
// view last, once rotation, limits, focus and zoom are all set.
HRESULT showProposal(ViewSlotSet& set, const ViewSlotPanePort& port, const SuggestionViewFrame& view,
                     const double point[3], const ProposalAssignment& options, std::uint32_t i)
{
    const CameraProposal& proposal = set.proposals[i];
    ViewFocusSlot& slot = set.slots[i];
    ViewSlotPane& record = set.panes[i];
    if (!slot.view)
        return E_UNEXPECTED;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // A zero width or height counts as a failure, since the limits and the zoom are computed from
    // the size.
    if (!options.imageSize || !options.imageSize(static_cast<std::uint32_t>(proposal.inputIndex), &width, &height) ||
        !width || !height)
        return E_FAIL;
    // Compared before slot.inputIndex is overwritten below; afterwards the two would match every
    // time and the source would never be replaced.
    const bool showsIt = slot.inputIndex == proposal.inputIndex && record.sourceGiven;
    computeImageRotation(view, proposal.camera, options.accommodate, slot.rotation, slot.rotationOffset);
    slot.hasRotation = true;
    slot.inputIndex = proposal.inputIndex;
    halfExtents(static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), &slot.maxX, &slot.maxY);
    // Image coordinates have their origin at the image centre, so the lower limits mirror the
    // upper ones. They have to be in place before clampToSlot uses the slot.
    slot.minX = -slot.maxX;
    slot.minY = -slot.maxY;
    slot.focusX = proposal.x;
    slot.focusY = proposal.y;
    clampToSlot(slot, &slot.focusX, &slot.focusY);
    slot.centre = true;
    slot.zoom = static_cast<float>(suggestionZoom(proposal, view, point, width, height));
    if (!showsIt) {
        if (!port.setSourceObject || !port.refresh)
            return E_NOTIMPL;
        Holder<IUnknown> context;
        VM_RETURN_IF_FAILED(createContext(port, proposal.inputIndex, &context));
        VM_RETURN_IF_FAILED(port.setSourceObject(record.pane, context.get()));
        // Set only after the pane has accepted the source, so that giveBack knows there is one to
        // release.
        record.sourceGiven = true;
        port.refresh(record.pane);
    }
    return focusViewSlots(&slot, 1, 1.0, options.focusWithRotation);
}

} // namespace

HRESULT collectImageViews(ViewSlotSet& set, const ViewSlotPanePort& port)
{
    if (set.count != 0)
        return E_UNEXPECTED;
    if (!canTakePanes(port))
        return E_NOTIMPL;
    const HRESULT walked = port.visitPanes([&](std::int32_t pane) { return takePane(set, port, pane); });
    // On a real failure the panes taken so far stay counted, and releaseViewSlots can still return
    // them.
    return walked == E_ABORT || SUCCEEDED(walked) ? S_OK : walked;
}

HRESULT releaseViewSlots(ViewSlotSet& set, const ViewSlotPanePort& port)
{
    const HRESULT result = giveBack(set, port, 0);
    set.projector.reset();
    return result;
}

bool isShownInSlots(const ViewSlotSet& set, std::int32_t input)
{
    // Slots showing nothing hold a negative input, which a negative query could otherwise match.
    if (input < 0)
        return false;
    for (std::uint32_t i = 0; i < set.count && i < kViewSlotCapacity; ++i) {
        if (set.slots[i].inputIndex == input)
            return true;
    }
    return false;
}

HRESULT assignProposalsToViews(ViewSlotSet& set, const ViewSlotPanePort& port, const SuggestionViewFrame& view,
                               const double point[3], const ProposalAssignment& options)
{
    if (!point)
        return E_POINTER;
    const std::uint32_t count = std::min<std::uint32_t>(set.count, kViewSlotCapacity);
    std::vector<std::int32_t> shown(count);
    for (std::uint32_t i = 0; i < count; ++i)
        shown[i] = set.slots[i].inputIndex;
    // Reorders the proposals in place against what each slot shows now, so from here on proposal i
    // belongs to slot i.
    reorderProposalsForShownImages(shown, set.proposals.data(), count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const HRESULT hr = set.proposals[i].inputIndex < 0 ? clearSlot(set, port, i)
                                                           : showProposal(set, port, view, point, options, i);
        // With four slots and a failure at i = 2, slots 2 and 3 are given back and count becomes
        // 2, while slots 0 and 1 keep their new images. The give-back's own result is dropped in
        // favour of the original failure.
        if (FAILED(hr)) {
            (void)giveBack(set, port, i);
            return hr;
        }
    }
    return S_OK;
}

} // namespace vm
