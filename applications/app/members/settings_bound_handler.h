// The point-editing zoom handler of the view tool stack. It is bound to the
// per-user settings store: the zoom of a point drag starts from
// "PointEditZoom". It keeps one record per image view it is attached to
// (the view first) and two buffers of control-point ids (the points it
// targets and the points whose edit is pending).
//
// Its selection-filter interface lets the selection pass unchanged
// (E_NOTIMPL: the filter does not apply) until point editing filters it.
#pragma once

#include "applications/app/context/member_interfaces.h"
#include "applications/core/containers/growable_array.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/selection/selection_holder.h"

#include <cstdint>

namespace vm {

inline constexpr float kDefaultPointEditZoom = 2.0f;

class SettingsBoundHandler final : public ComObject<SettingsBoundHandler, ISettingsBoundHandler, IImageViewOverlay,
                                                    IInputHandler, ICursorProvider, ISelectionFilter> {
public:
    SettingsBoundHandler() = default;
    ~SettingsBoundHandler() override;

    // Reads the zoom from the store; a missing store, or a stored value that
    // is not a positive finite number, leaves the default.
    HRESULT init(IPropertySet* store);

    HRESULT Apply(IUnknown* candidate, IUnknown** replacement) override;

    float zoom() const { return zoom_; }
    // Keeps the view with a reference. E_INVALIDARG for null, E_OUTOFMEMORY.
    HRESULT attachView(IUnknown* view, std::uint32_t viewIndex);
    std::uint64_t viewCount() const { return views_.size(); }
    HRESULT addTargetPoint(std::uint32_t id) { return targetPoints_.push(id); }
    HRESULT addPendingPoint(std::uint32_t id) { return pendingPoints_.push(id); }
    std::int32_t references() const { return referenceCount(); }

private:
    struct ViewRecord {
        IUnknown* view;
        std::uint32_t viewIndex;
    };

    GrowableArray<ViewRecord> views_;
    GrowableArray<std::uint32_t> targetPoints_;
    GrowableArray<std::uint32_t> pendingPoints_;
    float zoom_ = kDefaultPointEditZoom;
};

// Creates the handler over the store in `*storeSlot` and hands it out with
// one reference. E_POINTER for a null out pointer; a failure of creation is
// returned with nothing handed out. Whatever the result, the caller's
// reference on the store is released and the slot cleared.
HRESULT createSettingsBoundHandler(IInputHandler** out, IPropertySet** storeSlot);

} // namespace vm
