// The image-view tool host: the tools that draw over every shown image view
// (the scene's pivot, the lens grid), in the order they were pushed, beside
// the display flag word of the view registry. Changing a flag and pushing
// or stopping its tool are separate steps, which the display commands take
// one after the other.
//
// User-interface thread only.
#pragma once

#include "applications/app/context/image_view_registry.h"
#include "applications/ui/views2d/image_overlay_drawing.h"
#include "applications/ui/views2d/pivot_image_overlay.h"
#include "applications/ui/views2d/source_view_state.h"

#include <cstdint>
#include <vector>

namespace vm {

class ImageViewToolHost {
public:
    // The flags and the repaints go through `registry` (held); without one
    // the host keeps its own flags and repaints nothing.
    explicit ImageViewToolHost(IImageViewRegistry* registry = nullptr);

    // The registry the host works through (null for none).
    IImageViewRegistry* registry() const { return registry_.get(); }
    std::uint32_t flags() const;
    // Stores the flag word; the views redraw.
    void setFlags(std::uint32_t flags);
    // Adds a tool on top (E_INVALIDARG for none); the views redraw.
    HRESULT push(IImageViewTool* tool);
    // Removes every tool whose identifier is `identifier`; S_FALSE when
    // none has it. The views redraw.
    HRESULT stop(const GUID& identifier);
    // Asks every shown image view to redraw.
    void refresh();
    // The host as the pivot's display flag uses it.
    ImageViewToolStack toolStack();
    std::size_t toolCount() const { return tools_.size(); }
    // The tool at the index, bottom first (borrowed), or null past the end.
    IImageViewTool* toolAt(std::size_t index) const { return index < tools_.size() ? tools_[index].get() : nullptr; }

    // Draws every tool, bottom first, over one view's frame; a tool's
    // failure does not keep the others from drawing.
    void drawTools(const ImageViewDrawState& state, const ImageOverlayDrawing& drawing);
    // Tells every tool of an application event.
    void onAppEvent(std::uint32_t code);

private:
    Holder<IImageViewRegistry> registry_;
    std::vector<Holder<IImageViewTool>> tools_;
    std::uint32_t ownFlags_ = 0;
};

// A view's record as its tools see it: the view matrix, zoom and centre,
// the client rectangle, the photograph's size and the shown input (-1 for
// none, which tools pass over).
ImageViewDrawState toolDrawStateOf(const ItemViewState& state, std::int32_t inputIndex, std::uint32_t imageWidth,
                                   std::uint32_t imageHeight);

} // namespace vm
