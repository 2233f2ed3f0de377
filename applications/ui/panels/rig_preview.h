// The rigging page's preview object: what the preview of detected rigs
// works with, in ten interface slots (the rig list and the rig mapping the
// detection fills, the settings store it reads, the object the right side
// shows, and free slots), and its owner, the page. It answers two
// interfaces: the slots, and the typed sources the rig tree is given.
//
// Holds every filled slot and the owner with one reference until the last
// release. User-interface thread only.
#pragma once

#include "applications/app/context/rig_name_rule.h"
#include "applications/app/jobs/rigs/rig_detection.h"
#include "applications/core/base/object_model.h"

#include <cstdint>

namespace vm {

inline constexpr std::uint32_t kRigPreviewSlotCount = 10;

// The slots the page fills; the others are free for its own objects.
enum RigPreviewSlot : std::uint32_t {
    kRigPreviewRigList = 0,
    kRigPreviewRigMapping = 1,
    kRigPreviewSettingsStore = 2,
    kRigPreviewShownObject = 3,
};

struct IRigPreviewSlots : IUnknown {
    static constexpr IID IID_ = makeGuid("3B7C9E21-5D4A-4F68-8E1B-2A6C0D9F7E53");
    // Slot `index` holds `object` (null empties it). E_INVALIDARG past the
    // last slot.
    virtual HRESULT setSlot(std::uint32_t index, IUnknown* object) = 0;
    // With a reference. E_POINTER for a null out, E_INVALIDARG past the
    // last slot, E_FAIL for an empty slot.
    virtual HRESULT getSlot(std::uint32_t index, IUnknown** out) = 0;
    // The owner given at initialisation, with a reference; E_FAIL without.
    virtual HRESULT getOwner(IUnknown** out) = 0;
};

struct IRigPreviewSources : IUnknown {
    static constexpr IID IID_ = makeGuid("A2E84F16-9C3B-4D7E-B5A0-61F2C8D3E947");
    // The rig list and the rig mapping of their slots, each with a
    // reference, null when the slot is empty or holds something else.
    // E_POINTER for a null out.
    virtual HRESULT getRigSources(IRigList** list, IRigMapping** mapping) = 0;
};

// A preview object with empty slots, initialised with `owner` (may be
// null). E_POINTER for a null out, E_OUTOFMEMORY.
HRESULT createRigPreviewObject(IRigPreviewSlots** out, IUnknown* owner);

} // namespace vm
