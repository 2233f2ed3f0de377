/*
 * Turns the store and recall command ids into slot numbers and moves image sets between the
 * current selection and the slots. Storing reads the selection and changes only the slot;
 * recalling reads the slot and builds a new member list, which it hands to the poster instead of
 * editing the selection in place. The slots belong to the caller and are the only state kept
 * between commands. getSelectionOwner shares the reading of the current selection but leaves the
 * slots alone.
 */
#include "applications/app/jobs/common/image_selection_slots.h"

#include "applications/app/context/member_interfaces.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/selection/object_selection.h"
#include "applications/core/selection/selection_holder.h"
#include "applications/core/selection/set_selection_command.h"

#include <vector>

namespace vm {

namespace {

// S_FALSE with a null `out` means there is no selection holder. As that is a success code, callers
// must test the pointer as well as the result.
HRESULT currentSelection(ISelectionProvider* selection, IUnknown** out)
{
    *out = nullptr;
    Holder<ISelectionHolder> holder;
    if (!selection || FAILED(selection->GetSelectionHolder(holder.put())) || !holder)
        return S_FALSE;
    return holder->Get(out);
}

// The members of `held` that are not image sets: each member of a
// selection, or `held` itself when it is another object.
HRESULT membersOtherThanImages(IUnknown* held, std::vector<Holder<IUnknown>>& out)
{
    if (!held)
        return S_OK;
    Holder<IObjectSelection> list;
    if (FAILED(held->QueryInterface(IObjectSelection::IID_, reinterpret_cast<void**>(list.put())))) {
        // A lone image set adds nothing to the list, because the recalled set is to take its
        // place.
        if (!borrowInterface<ICameraSet>(held))
            return answerOutOfMemory([&] {
                out.emplace_back(held);
                return S_OK;
            });
        return S_OK;
    }
    const std::uint64_t count = list->Count();
    for (std::uint64_t i = 0; i < count; ++i) {
        Holder<IUnknown> member;
        // A member that cannot be fetched is left out like an image set; it does not stop the
        // recall.
        if (FAILED(list->Item(i, member.put())) || !member || borrowInterface<ICameraSet>(member.get()))
            continue;
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            out.push_back(std::move(member));
            return S_OK;
        }));
    }
    return S_OK;
}

// The image set `held` answers, or one of the images its measurements are on.
HRESULT imagesOf(IUnknown* held, ICameraSet** out)
{
    if (!held)
        return E_FAIL;
    // A set the object answers itself is preferred; measurements are consulted only when it has
    // none.
    if (SUCCEEDED(queryHeldObject(held, ICameraSet::IID_, reinterpret_cast<void**>(out))))
        return S_OK;
    Holder<IMeasurementSet> measurements;
    VM_RETURN_IF_FAILED(queryHeldObject(held, IMeasurementSet::IID_, reinterpret_cast<void**>(measurements.put())));
    Holder<ICameraSet> images;
    VM_RETURN_IF_FAILED(createCameraSet(images.put()));
    MeasurementSetIterator it;
    for (measurements->begin(it); it.node; it.table->next(it)) {
        const std::uint32_t imageId = it.node->value.first;
        // Several measurements can lie on one image: entries whose first values are 4, 4 and 7
        // give the images 4 and 7. An empty measurement set gives an empty image set and S_OK.
        if (!images->containsId(imageId))
            VM_RETURN_IF_FAILED(images->add(imageId));
    }
    *out = images.detach();
    return S_OK;
}

} // namespace

HRESULT getSelectionOwner(ISelectionProvider* selection, IViewContext* activeView, ICameraSet** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // The result can be ignored: without a selection `held` stays null, imagesOf then fails, and
    // the active view is tried.
    Holder<IUnknown> held;
    (void)currentSelection(selection, held.put());
    if (SUCCEEDED(imagesOf(held.get(), out)))
        return S_OK;
    Holder<IObjectSelection> viewSelection;
    if (!activeView || FAILED(activeView->createSelection(viewSelection.put())) || !viewSelection)
        return E_FAIL;
    return SUCCEEDED(imagesOf(viewSelection.get(), out)) ? S_OK : E_FAIL;
}

HRESULT storeImageSelection(ImageSelectionSlots& slots, ISelectionProvider* selection, std::uint32_t index)
{
    if (index >= kImageSelectionSlotCount)
        return E_INVALIDARG;
    Holder<IUnknown> held;
    if (FAILED(currentSelection(selection, held.put())) || !held)
        return S_FALSE;
    Holder<ICameraSet> images;
    // Measurements are not turned into images here, unlike in getSelectionOwner. The slot is
    // written only after this succeeds, so a failure keeps its former content.
    VM_RETURN_IF_FAILED(queryHeldObject(held.get(), ICameraSet::IID_, reinterpret_cast<void**>(images.put())));
    slots.setSlot(index, images.get());
    return S_OK;
}

// With an image set A and another object P selected, and B in the slot, the posted members are P,
// B. With an empty slot only P is posted, so A is dropped and nothing replaces it.
HRESULT recallImageSelection(ImageSelectionSlots& slots, ISelectionProvider* selection, std::uint32_t index,
                             const SelectionPoster& post)
{
    if (index >= kImageSelectionSlotCount)
        return E_INVALIDARG;
    Holder<IUnknown> held;
    (void)currentSelection(selection, held.put());
    std::vector<Holder<IUnknown>> members;
    VM_RETURN_IF_FAILED(membersOtherThanImages(held.get(), members));
    if (ICameraSet* stored = slots.slot(index))
        VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
            members.emplace_back(stored);
            return S_OK;
        }));
    // These pointers are borrowed from `members`, which must stay alive and unchanged until the
    // post returns.
    std::vector<IUnknown*> pointers;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        for (const Holder<IUnknown>& member : members)
            pointers.push_back(member.get());
        return S_OK;
    }));
    const auto count = static_cast<std::uint32_t>(pointers.size());
    return post ? post(count, pointers.data()) : postSetSelection(count, pointers.data());
}

HRESULT onImageSelectionCommand(ImageSelectionSlots& slots, ISelectionProvider* selection, std::uint32_t commandId,
                                const SelectionPoster& post)
{
    // The slot is the distance from the first id of the range: 33134 stores into slot 2, and 33139
    // recalls slot 2.
    if (commandId >= kCommandStoreImageSelectionFirst && commandId <= kCommandStoreImageSelectionLast)
        return storeImageSelection(slots, selection, commandId - kCommandStoreImageSelectionFirst);
    if (commandId >= kCommandRecallImageSelectionFirst && commandId <= kCommandRecallImageSelectionLast)
        return recallImageSelection(slots, selection, commandId - kCommandRecallImageSelectionFirst, post);
    return E_INVALIDARG;
}

bool isImageSelectionCommandEnabled(std::uint32_t commandId)
{
    // One range test is enough because the recall ids start right after the store ids, 33136 then
    // 33137. A gap between them would enable ids that onImageSelectionCommand rejects. Whether a
    // slot is filled plays no part.
    return commandId >= kCommandStoreImageSelectionFirst && commandId <= kCommandRecallImageSelectionLast;
}

} // namespace vm
