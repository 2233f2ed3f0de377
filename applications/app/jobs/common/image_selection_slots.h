// The five stored image selections: the ribbon's store commands keep the
// image set of the current selection in a slot, the recall commands put
// it back in place of the image set the selection holds (its other
// members stay). User-interface thread only.
#pragma once

#include "applications/core/selection/id_set.h"
#include "applications/core/tasks/application_context_interface.h"

#include <array>
#include <cstdint>
#include <functional>

namespace vm {

struct IViewContext;

inline constexpr std::uint32_t kImageSelectionSlotCount = 5;
// Store into slot 0..4, and recall slot 0..4.
inline constexpr std::uint32_t kCommandStoreImageSelectionFirst = 33132;
inline constexpr std::uint32_t kCommandStoreImageSelectionLast = 33136;
inline constexpr std::uint32_t kCommandRecallImageSelectionFirst = 33137;
inline constexpr std::uint32_t kCommandRecallImageSelectionLast = 33141;

class ImageSelectionSlots {
public:
    // Null for an empty slot or an index past the slots (borrowed).
    ICameraSet* slot(std::uint32_t index) const { return index < slots_.size() ? slots_[index].get() : nullptr; }
    void setSlot(std::uint32_t index, ICameraSet* set)
    {
        if (index < slots_.size())
            slots_[index] = Holder<ICameraSet>(set);
    }

private:
    std::array<Holder<ICameraSet>, kImageSelectionSlotCount> slots_;
};

// Submits a new selection of the members (in order); the default posts a
// SetSelection command to the main queue.
using SelectionPoster = std::function<HRESULT(std::uint32_t count, IUnknown* const* members)>;

// E_INVALIDARG past slot 4; S_FALSE without a current selection; the
// current selection's image set replaces the slot's content, or the
// failure of asking for it is returned.
HRESULT storeImageSelection(ImageSelectionSlots& slots, ISelectionProvider* selection, std::uint32_t index);
// E_INVALIDARG past slot 4; posts the current selection's members that
// are not image sets, followed by the slot's set when it holds one (an
// empty selection when nothing is left).
HRESULT recallImageSelection(ImageSelectionSlots& slots, ISelectionProvider* selection, std::uint32_t index,
                             const SelectionPoster& post = nullptr);

// The handlers of the store and recall commands (E_INVALIDARG for another
// id) and their update rule: enabled for each of the ten ids.
HRESULT onImageSelectionCommand(ImageSelectionSlots& slots, ISelectionProvider* selection, std::uint32_t commandId,
                                const SelectionPoster& post = nullptr);
bool isImageSelectionCommandEnabled(std::uint32_t commandId);

// The image set the user is working on, with a reference: the current
// selection's image set, or a new set of the images of its measurements;
// failing that, the same asked of the selection `activeView` (the view
// context of the main frame's active pane, may be null) creates. E_POINTER
// for a null out, E_FAIL when neither gives a set.
HRESULT getSelectionOwner(ISelectionProvider* selection, IViewContext* activeView, ICameraSet** out);

} // namespace vm
