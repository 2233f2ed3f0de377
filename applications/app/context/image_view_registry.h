// The registry of the open 2-D views: every image view and the dashboard
// view registers at creation, reports its image and its place on the
// screen, and unregisters at destruction. The registry holds the global
// display options of the overlays that span views, repaints the views when
// something changes, and calls the overlay drawers for a view and for every
// pair of views that touch on the screen (a gap below 5 pixels). It is the
// last receiver of every application event broadcast.
//
// Entries are reused, never removed, so an index stays a view's for as
// long as it is registered. `getImageViewEntry` copies the entry: the next
// registration may move the array, so no caller keeps a pointer into it.
//
// User-interface thread only.
#pragma once

#include "applications/app/context/member_interfaces.h"
#include "applications/core/base/object_model.h"
#include "platform/guid.h"
#include "platform/ui/input_state.h"

#include <cstdint>
#include <vector>

namespace vm {

struct IImageViewStateProvider;

// Where one view's overlays are drawn: its overlay canvas (pixel (x, y) is
// pixels[x + width * y], premultiplied) and its window (no reference).
struct ImageDrawContext {
    std::uint32_t* pixels = nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    IUnknown* window = nullptr;
};

// The display flags of the overlays.
namespace ImageViewDisplay {
inline constexpr std::uint32_t Matches = 0x01;
inline constexpr std::uint32_t SharedPoints = 0x02;
inline constexpr std::uint32_t RayOfSight = 0x04;
inline constexpr std::uint32_t Pivot = 0x08;
inline constexpr std::uint32_t Cameras = 0x10;
} // namespace ImageViewDisplay

// The side of a view on which its neighbour touches it.
namespace ImageViewSide {
inline constexpr std::int32_t Above = 0;
inline constexpr std::int32_t Right = 1;
inline constexpr std::int32_t Below = 2;
inline constexpr std::int32_t Left = 3;
} // namespace ImageViewSide

// The listener events of registration.
inline constexpr std::uint32_t kImageViewRegistered = 0x5600;
inline constexpr std::uint32_t kImageViewUnregistered = 0x5601;
// The sub-kind of the dashboard view's entries.
inline constexpr std::int32_t kDashboardViewSubKind = 10;
// Views whose edges are closer than this touch.
inline constexpr std::int32_t kAdjacentViewGap = 5;

struct ImageViewRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
};

// One registered view. A null window marks a free entry; an image index of
// 0 or more means the view shows an image.
struct ImageViewContext {
    // The view's window (no reference): it answers IViewWindow.
    IUnknown* window = nullptr;
    std::int32_t viewKind = -1;
    std::int32_t imageIndex = -1;
    std::uint64_t imageKey = 0;
    std::int32_t imageValueA = 0;
    std::int32_t imageValueB = 0;
    std::int32_t registrationValue = 0;
    // Screen coordinates once stored (the provider reports client ones).
    ImageViewRect rect;
    std::int32_t subKind = 0;
    // No reference: the view unregisters before it goes.
    IImageViewStateProvider* provider = nullptr;
    std::uint64_t viewValue = 0;
    // The view's affine transform {a, b, c, d, tx, ty}.
    double affine[6] = {1.0, 0.0, 0.0, 1.0, 0.0, 0.0};
    // Image to screen pixels: scale, then translation.
    double scale = 1.0;
    double translateX = 0.0;
    double translateY = 0.0;
    // The similarity composed with the affine transform, and its inverse.
    double matrix[6] = {1.0, 0.0, 0.0, 1.0, 0.0, 0.0};
    double inverse[6] = {1.0, 0.0, 0.0, 1.0, 0.0, 0.0};
};

// What a view registers: it fills a state with what it shows now.
struct IImageViewStateProvider : IUnknown {
    static constexpr IID IID_ = makeGuid("8F0D2B6A-3C41-4E57-A9B8-61D4C0E7F215");
    virtual HRESULT getImageViewState(ImageViewContext* state) = 0;
    // A point of the view's client area in screen coordinates.
    virtual CursorPosition clientToScreen(CursorPosition client) = 0;
    // Lets the dashboard view select the item of `registrationValue`.
    virtual HRESULT selectDashboardItem(std::int32_t registrationValue) = 0;
};

// An overlay's operations, answered under its identity's id (an overlay
// without them answers only the identity and is passed over).
struct IImageViewOverlayDrawer : IImageViewOverlay {
    virtual HRESULT drawImageOverlay(const ImageViewContext& view, ImageDrawContext* paint) = 0;
    virtual HRESULT drawPairOverlay(const ImageViewContext& view, const ImageViewContext& other, std::int32_t side,
                                    ImageDrawContext* paint) = 0;
    virtual HRESULT onEvent(std::uint32_t code, void* data, bool* repaint) = 0;
};

// The two lists of the application context whose overlays draw too.
class ImageViewOverlayLists {
public:
    virtual ~ImageViewOverlayLists() = default;
    // The overlays of list 0 or 1, in order, with a reference each.
    virtual HRESULT getOverlays(int list, std::vector<Holder<IImageViewOverlayDrawer>>* out) = 0;
};

// The composed 2-D matrix of a similarity (scale, translation) applied
// after an affine transform, and an inverse; a singular matrix gives the
// identity as its inverse and false.
void composeSimilarity2D(const double affine[6], double scale, double tx, double ty, double out[6]);
bool invertAffine2D(const double m[6], double out[6]);

struct IImageViewRegistry : IUnknown {
    static constexpr IID IID_ = makeGuid("3D8DED33-1CC2-406C-9390-6984E72C0A2C");
    virtual void invalidateImageViews() = 0;
    virtual void refreshImageViews() = 0;
    virtual void invalidateAdjacentViews(std::int32_t index) = 0;
    // E_INVALIDARG without a window or provider, E_POINTER, E_OUTOFMEMORY.
    virtual HRESULT registerImageView(std::int32_t* index, IUnknown* window, IImageViewStateProvider* provider,
                                      std::int32_t registrationValue) = 0;
    // E_INVALIDARG for an index that is not registered.
    virtual HRESULT unregisterImageView(std::int32_t index) = 0;
    // Held with a reference. E_INVALIDARG for null, E_OUTOFMEMORY.
    virtual HRESULT addRegistryListener(IImageViewOverlayDrawer* listener) = 0;
    // Removes the first listener that answers `key`; false when none does.
    virtual bool removeRegistryListener(const IID& key) = 0;
    // Stores `state` (client coordinates) in screen coordinates.
    virtual HRESULT updateImageView(std::int32_t index, const ImageViewContext& state) = 0;
    virtual HRESULT paintViewOverlays(std::int32_t index, ImageDrawContext* paint) = 0;
    virtual void onRegistryAppEvent(std::uint32_t code, void* data) = 0;
    virtual std::uint32_t getViewDisplayFlags() = 0;
    virtual void setViewDisplayFlags(std::uint32_t flags) = 0;
    // Free entries included.
    virtual std::int32_t getImageViewCount() = 0;
    // A copy of the entry; E_INVALIDARG past the end, E_POINTER.
    virtual HRESULT getImageViewEntry(std::int32_t index, ImageViewContext* out) = 0;
};

// An empty registry with display flags 0. `lists` is borrowed and may be
// null (no list overlays); it must outlive the registry.
HRESULT createImageViewRegistry(IImageViewRegistry** out, ImageViewOverlayLists* lists = nullptr);

} // namespace vm
