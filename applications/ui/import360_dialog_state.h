// The 360-degree import dialog without Qt: its texts, the nine projection
// choices, the stored choice read back within range, where the preview
// goes below its label, and the dialog's life from opening to closing (the
// choice list filled only when the preview file exists, the choice stored
// when the dialog goes, whatever button closed it). The Qt form is
// applications/ui/qt/import360_dialog.h.
//
// User-interface thread only.
#pragma once

#include "applications/ui/panorama_preview.h"
#include "platform/hresult.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vm {

struct IPropertySet;

inline constexpr std::uint32_t kImport360TitleId = 10066;
inline constexpr char16_t kImport360ProjectionKey[] = u"i360Prj";
// The projections the panorama cutter knows, 0 to 8.
inline constexpr std::int32_t kImport360ProjectionCount = 9;
// The preview sits this far below its label and is this high.
inline constexpr std::int32_t kImport360PreviewGap = 5;
inline constexpr std::int32_t kImport360PreviewHeight = 256;

// A stored projection as the cutter can take it: a negative value is the
// first projection, one past the last the last.
std::int32_t clampedPanoramaProjection(std::int32_t stored);
// The stored choice ("i360Prj", default 0), within range; 0 without a
// store.
std::int32_t readPanoramaProjection(IPropertySet* settings);

// The dialog's texts in the user's language.
struct Import360DialogTexts {
    std::u16string title;
    std::u16string prompt;
    std::u16string projectionLabel;
    std::u16string previewLabel;
    std::u16string importButton;
    std::u16string cancelButton;
    // The nine projection names, by projection.
    std::vector<std::u16string> projections;
};
Import360DialogTexts import360DialogTexts();

// Where the preview goes in a client `clientWidth` wide, below the
// "Preview" label at `label`: at the label's left, kImport360PreviewGap
// below its bottom edge, kImport360PreviewHeight high, its right margin
// as wide as its left one (no width when the client is too narrow).
PreviewRect import360PreviewPlacement(const PreviewRect& label, std::int32_t clientWidth);

class Import360DialogState {
public:
    // Reads the stored choice; `settings` may be null and is kept (one
    // reference) until the dialog closes.
    Import360DialogState(IPropertySet* settings, std::u16string previewPath);
    ~Import360DialogState();
    Import360DialogState(const Import360DialogState&) = delete;
    Import360DialogState& operator=(const Import360DialogState&) = delete;

    // Fills the choice list when the preview file exists (it stays empty
    // otherwise); true when it was filled. `texts` are the list's names.
    bool open(const std::vector<std::u16string>& texts, bool previewExists);
    // Whether the preview file exists, as open() wants to be told.
    bool previewFileExists() const;

    const std::u16string& previewPath() const { return previewPath_; }
    const std::vector<std::u16string>& entries() const { return entries_; }
    std::int32_t projection() const { return projection_; }
    // The list row of the current projection; -1 while the list is empty.
    std::int32_t currentRow() const;

    // A choice of list row `row`: the current projection; false (and no
    // change) for a row the list does not have.
    bool choose(std::int32_t row);

    // The dialog goes: the current projection is stored, once.
    void close();
    bool closed() const { return closed_; }

private:
    IPropertySet* settings_ = nullptr;
    std::u16string previewPath_;
    std::vector<std::u16string> entries_;
    std::int32_t projection_ = 0;
    bool closed_ = false;
};

} // namespace vm
