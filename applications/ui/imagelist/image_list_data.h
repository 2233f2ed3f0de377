// What the image list's window reads from the project and asks of the
// selection, as seams the frame fills from the application context: the
// inputs with their paths and thumbnails, the current selection, the cursor
// views, and the information panel's facts. Tests fill them by hand.
#pragma once

#include "applications/ui/image_info_panel_facts.h"
#include "applications/ui/imagelist/image_list_layout.h"
#include "platform/hresult.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vm {

struct IPropertySet;

// A loaded thumbnail: 32-bit BGRA rows, top-down, borrowed for the paint.
struct ImageListThumbnail {
    std::int32_t width = 0;
    std::int32_t height = 0;
    const std::uint32_t* pixels = nullptr;
};

class IImageListData {
public:
    virtual ~IImageListData() = default;
    virtual std::int32_t inputCount() = 0;
    // The input's path; empty when the input cannot be found.
    virtual std::u16string inputPath(std::int32_t image) = 0;
    // The loaded thumbnail; false when it is not loaded, after asking for
    // it with the image index as the request's cookie.
    virtual bool thumbnail(std::int32_t image, ImageListThumbnail* out) = 0;
    virtual std::vector<std::int32_t> selectedImages() = 0;
    virtual void setSelectedImages(const std::vector<std::int32_t>& images) = 0;
    // The images cursor view `slot` (0 to 3) shows.
    virtual std::vector<std::int32_t> cursorImages(std::uint32_t slot) = 0;
    virtual bool hasComponent() = 0;
    // Puts a clicked image into cursor view `slot`; with `toggle` a slot
    // that shows exactly this image is emptied instead.
    virtual void showInCursor(std::int32_t image, std::uint32_t slot, bool toggle)
    {
        (void)image;
        (void)slot;
        (void)toggle;
    }
    // Highlights `image` in every view (the application's hot items); the
    // change comes back as the highlight event once it is made.
    virtual void highlightImage(std::int32_t image) { (void)image; }
    // Clears the application's highlight, as highlightImage posted.
    virtual void clearHighlight() {}
    // The application's settings store (borrowed; null: none), whose
    // colour-normalisation keys change the thumbnails.
    virtual IPropertySet* applicationSettings() { return nullptr; }
    // The input's flags (bits 0 and 1 show icons on its tile); 0 when the
    // input cannot be found.
    virtual std::uint32_t inputFlags(std::int32_t image)
    {
        (void)image;
        return 0;
    }
    // Begins dragging out of the list's window `source`: the whole current
    // selection when `wholeSelection`, else a selection of `images` alone.
    virtual HRESULT beginDrag(void* source, const std::vector<std::int32_t>& images, bool wholeSelection)
    {
        (void)source;
        (void)images;
        (void)wholeSelection;
        return E_NOTIMPL;
    }
    // The visible range of the paint that just laid the grid out.
    virtual void visibleRange(const std::vector<std::int32_t>& order, std::int32_t first, std::int32_t end)
    {
        (void)order;
        (void)first;
        (void)end;
    }
};

// The facts of the information panel's image; the window lays the panel
// out and paints it.
class IImageListPanel {
public:
    virtual ~IImageListPanel() = default;
    // The facts of `image` (see readPanelFacts); false when it has no
    // panel.
    virtual bool readFacts(std::int32_t image, PanelFacts& out) = 0;
};

} // namespace vm
