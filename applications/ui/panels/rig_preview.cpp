/*
 * Keeps a fixed set of untyped object references plus an owner, and hands them out again with a
 * reference added for the caller. The typed view works on the same slots and queries them at each
 * call, so a replaced object is seen the next time the sources are asked for.
 */
#include "applications/ui/panels/rig_preview.h"

namespace vm {

namespace {

template <class I>
Holder<I> slotAs(const Holder<IUnknown>& slot)
{
    Holder<I> out;
    // A failed query gives an empty holder, the same result as an empty slot, so callers cannot
    // tell the two apart.
    if (slot && FAILED(slot->QueryInterface(I::IID_, reinterpret_cast<void**>(out.put()))))
        return {};
    return out;
}

class RigPreviewObject final : public ComObject<RigPreviewObject, IRigPreviewSlots, IRigPreviewSources> {
public:
    HRESULT init(IUnknown* owner)
    {
        owner_ = Holder<IUnknown>(owner);
        return S_OK;
    }

    HRESULT setSlot(std::uint32_t index, IUnknown* object) override
    {
        if (index >= kRigPreviewSlotCount)
            return E_INVALIDARG;
        // The slot takes any object without checking its type; a wrong one shows up only as a null
        // source in getRigSources.
        slots_[index] = Holder<IUnknown>(object);
        return S_OK;
    }

    HRESULT getSlot(std::uint32_t index, IUnknown** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (index >= kRigPreviewSlotCount)
            return E_INVALIDARG;
        if (!slots_[index])
            return E_FAIL;
        *out = Holder<IUnknown>(slots_[index].get()).detach();
        return S_OK;
    }

    HRESULT getOwner(IUnknown** out) override
    {
        if (!out)
            return E_POINTER;
        *out = owner_ ? Holder<IUnknown>(owner_.get()).detach() : nullptr;
        return owner_ ? S_OK : E_FAIL;
    }

    HRESULT getRigSources(IRigList** list, IRigMapping** mapping) override
    {
        // Both pointers are checked before either is written, so a refused call leaves the outputs
        // untouched.
        if (!list || !mapping)
            return E_POINTER;
        *list = slotAs<IRigList>(slots_[kRigPreviewRigList]).detach();
        *mapping = slotAs<IRigMapping>(slots_[kRigPreviewRigMapping]).detach();
        // Success does not mean that anything was found: either output may be null and has to be
        // tested.
        return S_OK;
    }

private:
    friend class ComObject<RigPreviewObject, IRigPreviewSlots, IRigPreviewSources>;
    ~RigPreviewObject() override = default;

    Holder<IUnknown> slots_[kRigPreviewSlotCount];
    Holder<IUnknown> owner_;
};

} // namespace

HRESULT createRigPreviewObject(IRigPreviewSlots** out, IUnknown* owner)
{
    return createObject<IRigPreviewSlots, RigPreviewObject>(out, owner);
}

} // namespace vm
