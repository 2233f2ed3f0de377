// Drags of a selection out of a panel, a list or a tree onto a pane: the
// drag object that carries the selection and its view context, the icon
// chosen by what is selected, and the starts of image and control-point
// drags. What the drag needs of the application (the view context of a
// selection, an input's tile, the main window's drag) goes through
// `SelectionDragHost`.
//
// User-interface thread only.
#pragma once

#include "applications/app/context/member_interfaces.h"
#include "applications/ui/interface_resources.h"
#include "platform/ui/selection_drag.h"

#include <cstdint>

namespace vm {

// Bitmap resource ids of the drag icons.
inline constexpr std::uint32_t kDragIconDefault = kBitmapDragDefault; // also several points or measurements
inline constexpr std::uint32_t kDragIconImages = kBitmapDragImages; // also several ortho projections
inline constexpr std::uint32_t kDragIconOrtho = kBitmapDragOrtho;
inline constexpr std::uint32_t kDragIconImage = kBitmapDragImage;
inline constexpr std::uint32_t kDragIconControlPoint = kBitmapDragControlPoint;
inline constexpr std::uint32_t kDragIconMeasurement = kBitmapDragMeasurement;

// The factory's answer: nothing beyond the common three; the carried
// members come through IDragObject.
struct IDragObjectHandle : IUnknown {
    static constexpr IID IID_ = makeGuid("C222C9C2-B91F-4278-8CA1-D3369ECE45B8");
};

class SelectionDragHost {
public:
    // The application context's view context of `selection`.
    virtual HRESULT viewContextOf(IObjectSelection* selection, IViewContext** out) = 0;
    // Loads the tile of input `image` for the drag image (null when it is
    // not in memory yet).
    virtual HRESULT loadInputTile(std::uint32_t image, IUnknown** tile) = 0;
    // The main window's drag of `dragObject` from `sourceWindow`.
    virtual HRESULT beginDrag(void* sourceWindow, IUnknown* dragObject, IUnknown* tile, std::uint32_t iconId) = 0;

protected:
    ~SelectionDragHost() = default;
};

// Keeps `selection` and `viewContext`; without a view context, the host's
// one for the selection. E_INVALIDARG for a null selection.
HRESULT createDragObject(IDragObjectHandle** out, IObjectSelection* selection, IViewContext* viewContext,
                         SelectionDragHost& host);
// The icon of a one-member selection, by its first id-set kind in the
// order images, control points, image measurements, ortho projections:
// one or several; `icon` is left alone for any other kind. One image or
// one measurement also loads the image's tile, whose result is returned.
HRESULT chooseDragIcon(IObjectSelection* selection, SelectionDragHost& host, IUnknown** tile, std::uint32_t* icon);
HRESULT beginSelectionDrag(SelectionDragHost& host, void* sourceWindow, IObjectSelection* selection,
                           IViewContext* viewContext);
HRESULT beginImageDrag(SelectionDragHost& host, void* sourceWindow, std::uint32_t image);
HRESULT beginControlPointDrag(SelectionDragHost& host, void* sourceWindow, std::uint32_t controlPoint);

// The view context of a selection's first image or measurement set (S_OK
// with none for any other selection).
HRESULT viewContextOfSelection(IObjectSelection* selection, IViewContext** out);

// The tree control's drag seam over the host: a selection is dragged as it
// is, any other object (an id set) as a selection of that one member.
class HostSelectionDrags final : public ISelectionDragSource {
public:
    HostSelectionDrags(SelectionDragHost& host, void* sourceWindow) : host_(host), window_(sourceWindow) {}
    HRESULT beginSelectionDrag(IUnknown* set) override;

private:
    SelectionDragHost& host_;
    void* window_;
};

} // namespace vm
