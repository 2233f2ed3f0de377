// The "Ortho Projection Tool" panel: opened by the ortho direction tool in
// the settings stack while the user points the direction widget at a side
// of the reconstruction box. It edits the box (the region rows inside an
// "Info" group), the projection type, the raster size as width and height
// or as the size of one pixel, the colour source and the back-face colour;
// it estimates a pixel size, renders the projection at once ("Render") or
// records it unprocessed ("Add to batch").
//
// Everything it shows lives in the widget's settings store. The panel keeps
// the box, the direction widget and the settings consistent: the raster
// rows follow each other in single precision (width 1000 on a box 50 wide
// and 30 high gives pixel size 0.05 and height 600), the box-size rows in
// double; a top or map projection moves a direction that does not look
// along the box's vertical axis to 21, a side projection moves one that
// does to 22. Every box move and direction change the panel submits itself
// counts once against the box notification it causes.
//
// User-interface thread only.
#pragma once

#include "applications/document/modelstore/reconstruction_container.h"
#include "applications/document/ortho/ortho_parameters.h"
#include "applications/document/ortho/reconstruction_region.h"
#include "applications/ui/panels/ortho_direction.h"
#include "applications/ui/panels/region_coordinate_panel.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace vm {

struct IModelDocument;
struct IOrthoDocument;

inline constexpr GUID kOrthoToolRowTableId = makeGuid("5E1D6301-318C-4865-9312-E6542A5E3AD0");
// The panel's title string ("Ortho Projection Tool"), which is also its
// type in the settings stack: the stack titles a panel by its type.
inline constexpr std::uint32_t kOrthoToolPanelTitleText = 4730;
inline constexpr std::int32_t kOrthoToolPanelType = 4730;
inline constexpr char16_t kOrthoToolPanelCaption[] = u"Ortho Projection Tool";
inline constexpr std::uint32_t kOrthoToolPanelFlags = 83;

// Row ids.
inline constexpr std::uint32_t kOrthoRenderRow = 0x3060;
inline constexpr std::uint32_t kOrthoPixelSizeRow = 0x3061;
inline constexpr std::uint32_t kOrthoColorTypeRow = 0x3063;
inline constexpr std::uint32_t kOrthoWidthRow = 0x3064;
inline constexpr std::uint32_t kOrthoHeightRow = 0x3065;
inline constexpr std::uint32_t kOrthoEstimateRow = 0x3066;
inline constexpr std::uint32_t kOrthoInfoGroupRow = 0x3069;
inline constexpr std::uint32_t kOrthoAddToBatchRow = 0x306A;
inline constexpr std::uint32_t kOrthoBackFaceTypeRow = 0x306B;
inline constexpr std::uint32_t kOrthoBackFaceColorRow = 0x306C;
inline constexpr std::uint32_t kOrthoBackFaceTransparencyRow = 0x306D;
inline constexpr std::uint32_t kOrthoTypeRow = 0x306E;

inline constexpr char16_t kOrthoShowColorTypeKey[] = u"MvsExportOrthoPhotoDisplayColoringTexturingCombo";
// The smallest pixel size the pixel-size row takes; a smaller typed value
// (0 among them) is refused.
inline constexpr double kOrthoMinimumPixelSize = 1e-6;
// A projection needs more than this many pixels in width and height.
inline constexpr std::uint32_t kOrthoMinimumRaster = 16;
// The message of a raster that is too small (string 7133), and the error
// of a widget without box (string 7132).
inline constexpr std::uint32_t kOrthoRasterTooSmallText = 7133;
inline constexpr std::uint32_t kOrthoNoRegionText = 7132;
inline constexpr char16_t kOrthoRasterTooSmallMessage[] =
    u"An orthographic projection needs more than 16 pixels in width and height.";
inline constexpr char16_t kOrthoPixelSizeRefusal[] = u"The pixel size must be greater than 0.";

// Events the ortho tool panel answers beyond the region panel's.
inline constexpr std::uint32_t kOrthoTakeOverEvent = 0x50A1;
inline constexpr std::uint32_t kOrthoLanguageChangedEvent = 0x6000;

// The ortho tool rows (constant, never freed).
const SettingsRowTable* orthoToolRowTable();

// "Ortho projection %d" with the ortho documents made or loaded since the
// project was created, plus one.
std::u16string nextOrthoProjectionName();

class OrthoToolPanel final : public RegionCoordinatePanel {
public:
    // Keeps the store and the widget, initialises the region part over the
    // widget's box, takes the selected model, its reconstruction and its
    // component, and then takes over the pending document or sizes the
    // raster from "MvsExportOrtoPhotoWidth".
    HRESULT initOrthoToolPanel(IOrthoDirectionWidget* widget, IPropertySet* store, IUnknown* pendingDocument);

    // The projection of the panel's settings posted: rendered now, or
    // recorded unprocessed for the batch (`unprocessed`).
    HRESULT createOrthoProjectionFromPanel(bool unprocessed);
    HRESULT syncDirectionWithProjectionType();
    // The document's region put on the box, its direction chosen and its
    // parameters written into the settings.
    HRESULT takeOverOrthoProjection(IUnknown* document);
    // "MvsExportOrthoPhotoDisplayColoringTexturingCombo" = 1 when the
    // model's reconstruction has parts and all are textured.
    HRESULT updateColorTypeComboVisibility();

    HRESULT onOrthoToolValueChanged(const char16_t* key, std::uint32_t rowId);
    HRESULT onOrthoToolAppEvent(std::uint32_t code, void* data);
    HRESULT onOrthoToolBoxNotify(std::uint32_t flags);

    HRESULT onRowChanged(const char16_t* key, std::uint32_t rowId) override;
    HRESULT onPanelEvent(IStackPanel* panel, std::uint32_t code, void* data, bool* redraw) override;
    // The close button (1) removes the 3-D widgets; never handled.
    bool onPanelButton(IStackPanel* panel, std::int32_t button, HRESULT* result) override;
    // The pixel-size row refuses a number below its range.
    HRESULT checkRowText(const char16_t* key, std::uint32_t rowId, const char16_t* text,
                         std::u16string* refusal) override;
    HRESULT onNodeChanged(ISceneNode* node, std::int32_t cookie, std::uint32_t bits) override;

    // Where a projection made by the panel goes; empty: the ortho projection
    // job posted to the processing queue.
    using OrthoJobSink = std::function<HRESULT(IOrthoParameters* parameters, IReconstructionRegion* region)>;
    void setOrthoJobSink(OrthoJobSink sink) { jobSink_ = std::move(sink); }

    IOrthoDirectionWidget* widget() const { return widget_.get(); }
    IModelDocument* selectedModel() const { return model_.get(); }

protected:
    ~OrthoToolPanel() override = default;
    const SettingsRowTable* panelRows() override { return orthoToolRowTable(); }
    std::int32_t panelType() override { return kOrthoToolPanelType; }

private:
    // The extents along the current direction's image axes.
    void currentExtents(float& extH, float& extV);
    std::uint32_t currentDirection();
    HRESULT writeRasterFromWidth();
    HRESULT writeRasterFromHeight();
    HRESULT writeRasterFromPixelSize();
    HRESULT writeRasterFromBoxSizes();
    HRESULT postEstimate();
    HRESULT submitSelection(std::uint32_t direction, std::uint32_t mode);
    HRESULT moveBoxToRegion(IReconstructionRegion* region, Matrix4f& matrix);
    HRESULT applyOrthoParametersToPanel(IReconstructionRegion* region, IOrthoParameters* parameters,
                                        const Matrix4f& matrix);
    HRESULT refuseSmallRaster();

    Holder<IModelDocument> model_;
    Holder<IReconstruction> reconstruction_;
    Holder<IComponent> modelComponent_;
    Holder<IOrthoDirectionWidget> widget_;
    OrthoJobSink jobSink_;
};

// A panel for `widget` over `store` with the pending ortho document (null
// for a new projection), registered with the widget's box node.
// E_INVALIDARG for a null widget or store; E_POINTER for a null out.
HRESULT createOrthoToolPanel(OrthoToolPanel** out, const AppServices& services, IOrthoDirectionWidget* widget,
                             IPropertySet* store, IUnknown* pendingDocument, std::function<HRESULT()> closePanel = {});

// The widget's hooks: open makes the panel and posts its opening in the
// settings stack (type and title 4730, identity zero, flags 83); close
// posts the closing of the panel of type 4730.
OrthoToolPanelHooks openOrthoToolPanelHooks(const AppServices& services);

} // namespace vm
