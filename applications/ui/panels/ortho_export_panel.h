// The settings dialog of the orthophoto and surface-model exports, after
// the save dialog chose a file and a format: the KML/KMZ geo-reference
// check, the panel of the export's settings in a modal panel dialog (rows
// by format: TIFF, the tile pyramids, every other image format), and after
// OK the export set up from those settings and posted to the processing
// queue, or the box that says why it cannot run.
//
// The panel is its own change sink over the per-user store: it writes
// "exportDSM" before it answers its rows, lists the tile formats by their
// extensions, and after a new tile format writes
// "exportOrthoPyramidImageIsJpeg" and announces it by a posted task, so the
// quality row follows outside the change itself.
//
// User-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/base/object_model.h"
#include "applications/core/containers/growable_array.h"
#include "applications/imaging/image/imaging_helper.h"
#include "applications/ui/panels/gpu_selection_panel.h"
#include "applications/ui/panels/open_panel_task.h"
#include "applications/ui/settings/property_grid_panel.h"
#include "applications/ui/settings/settings_row_table.h"

#include <cstdint>
#include <functional>

namespace vm {

// The dialog's texts.
inline constexpr std::uint32_t kOrthoExportTitleId = 10032;
inline constexpr std::uint32_t kOrthoExportHeadingId = 10033;
inline constexpr std::uint32_t kOrthoExportDescriptionId = 10034;
// The caption of the export's boxes.
inline constexpr std::uint32_t kOrthoExportCaptionId = 6209;

// Written by the panel: the surface model is exported, and the chosen
// tile format is JPEG.
inline constexpr char16_t kOrthoExportDsmKey[] = u"exportDSM";
inline constexpr char16_t kOrthoPyramidIsJpegKey[] = u"exportOrthoPyramidImageIsJpeg";

// The export kinds.
inline constexpr std::int32_t kOrthoExportOrthophoto = 0;
inline constexpr std::int32_t kOrthoExportSurfaceModel = 1;

// The tile format list of a panel; the program's encoders by default.
using OrthoEncoderLister = std::function<HRESULT(GrowableArray<ImageEncoderEntry>&)>;

// The export's settings panel.
class OrthoExportPanel final : public ComObject<OrthoExportPanel, IPanelContentSource, IPanelListener> {
public:
    explicit OrthoExportPanel(const AppServices& services) : services_(services) {}

    // The kind and the chosen format as given; the tile formats from
    // `list`. Main thread.
    HRESULT setUp(const ImageEncoderEntry& format, std::int32_t kind, const OrthoEncoderLister& list);

    std::int32_t kind() const { return kind_; }
    const ImageEncoderEntry& format() const { return format_; }
    const GrowableArray<ImageEncoderEntry>& tileFormats() const { return tileFormats_; }

    // --- IPanelContentSource ---
    // The per-user store; E_POINTER for a null out, E_FAIL without one.
    HRESULT getPanelSettings(IPropertySet** out) override;
    HRESULT getPanelSink(IPanelListener** out) override { return copyPanelSink(this, out); }
    // Writes "exportDSM", then the rows of the chosen format.
    const SettingsRowTable* getPanelRowTable() override;

    // --- IPanelListener ---
    // A new tile format: "exportOrthoPyramidImageIsJpeg" follows it and
    // is announced later on the main queue.
    HRESULT onRowChanged(const char16_t* key, std::uint32_t rowId) override;
    // The tile format row's list and its current text.
    HRESULT onPanelEvent(IStackPanel* panel, std::uint32_t code, void* data, bool* redraw) override;
    bool onPanelButton(IStackPanel* panel, std::int32_t button, HRESULT* result) override;

private:
    HRESULT answerRowQuery(RowQuery& query);

    AppServices services_;
    std::int32_t kind_ = kOrthoExportOrthophoto;
    ImageEncoderEntry format_{};
    GrowableArray<ImageEncoderEntry> tileFormats_;
};

// The row tables the panel answers: TIFF, the tile pyramids, and every
// other image format. Constant.
const SettingsRowTable& orthoExportTiffRows();
const SettingsRowTable& orthoExportPyramidRows();
const SettingsRowTable& orthoExportImageRows();

// Stores the kind, copies the format and fills the tile formats (a failed
// list is returned). While "exportOrthoPyramidImageFileFormat" reads -1 the
// last entry whose extension is exactly "png" becomes its value.
HRESULT initOrthoExportPanel(OrthoExportPanel& panel, const ImageEncoderEntry& format, std::int32_t kind,
                             const OrthoEncoderLister& list = {});

// What the dialog runs through.
struct OrthoExportDialogPorts {
    PanelDialogRunner* dialogs = nullptr;
    // Empty: the program's encoders.
    OrthoEncoderLister listEncoders;
};

// The end of a step of the dialog's command: the boxes of a selection that
// is empty or not ready for KML/KMZ, and of any other failure (caption
// "Export Ortho Projection", the failure's text); S_FALSE and E_ABORT are
// silent. S_FALSE after a box, else `result`.
HRESULT tellOrthoExportResult(const AppServices& services, HRESULT result);

// The second half of the command: the geo-reference check for KML/KMZ,
// the dialog, and on OK the export of the selected projections posted to
// the processing queue. S_FALSE when the check or the dialog stops it or
// the user was told why it cannot run (a tile format list or a dialog that
// cannot be made, a set-up that fails); E_UNEXPECTED without dialogs.
HRESULT runOrthoExportDialog(const AppServices& services, const OrthoExportDialogPorts& ports, const char16_t* folder,
                             const char16_t* name, const ImageEncoderEntry& format, std::int32_t kind);

// The enable rule of both commands: the active view shows an ortho
// projection, or the current selection is a non-empty set of documents.
bool orthoExportTargetShown(const AppServices& services, bool activeViewShowsOrtho);

} // namespace vm
