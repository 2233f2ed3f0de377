// The "Ortho Sampling Tool" panel: its rows (the distance between samples,
// the number of points, the raw size and the sampled projection's
// coordinate system) and its controller, which keeps the panel, the
// settings and the sampling tool consistent when one of the three numbers
// is edited, and the ortho views' "Sample" command that starts the tool
// with its panel or stops both.
//
// User-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/ortho/ortho_sampling_grid.h"
#include "applications/ui/settings/property_grid_panel.h"
#include "applications/ui/settings/settings_row_table.h"
#include "applications/ui/views2d/ortho_sampling_tool.h"

#include <cstdint>
#include <functional>

namespace vm {

inline constexpr std::int32_t kOrthoSamplingPanelType = 4720;
inline constexpr std::uint32_t kOrthoSamplingPanelFlags = 211;
inline constexpr GUID kOrthoSamplingRowsIdentity = makeGuid("C0D68F89-4A57-4449-8DD9-8F2C2D4C3409");

// The row codes.
inline constexpr std::uint32_t kOrthoSamplingDistanceRow = 4100;
inline constexpr std::uint32_t kOrthoSamplingCoordinateSystemRow = 4101;
inline constexpr std::uint32_t kOrthoSamplingPointsCountRow = 4102;
inline constexpr std::uint32_t kOrthoSamplingRawSizeRow = 4103;

// The hints of a refused number.
inline constexpr char16_t kOrthoSamplingDistanceRefusal[] = u"The distance between samples must be at least 0.0001.";
inline constexpr char16_t kOrthoSamplingCountRefusal[] = u"The value must be at least 1.";

const SettingsRowTable& samplingPanelRows();

// The panel's owner. Each edit takes the current view's frame from the
// tool into the controller's grid, converts the edited number into the
// other two, writes all three back (the edited key without announcing
// it, since the panel announces its own edit; the others announced), so
// that a number the grid refuses is replaced by the one it holds, and hands
// them to the tool. The last controller to go stops the tool. A typed
// number below its row's lower limit (a distance of 0, no points) is
// refused before it is stored.
class OrthoSamplingController final : public ComObject<OrthoSamplingController, IPanelListener, IPanelTextRowCheck> {
public:
    HRESULT init(const AppServices& services, OrthoSamplingTool* tool, IPropertySet* store,
                 std::function<void()> stopTool);

    HRESULT onRowChanged(const char16_t* key, std::uint32_t rowId) override;
    HRESULT onPanelEvent(IStackPanel*, std::uint32_t, void*, bool* redraw) override;
    bool onPanelButton(IStackPanel*, std::int32_t, HRESULT*) override { return false; }
    HRESULT checkRowText(const char16_t* key, std::uint32_t rowId, const char16_t* text,
                         std::u16string* refusal) override;

    OrthoSamplingController();

private:
    friend class ComObject<OrthoSamplingController, IPanelListener, IPanelTextRowCheck>;
    ~OrthoSamplingController() override;

    AppServices services_;
    Holder<OrthoSamplingTool> tool_;
    Holder<IPropertySet> store_;
    Holder<ISamplingGrid> grid_;
    std::function<void()> stopTool_;
};

// E_POINTER, E_OUTOFMEMORY; E_INVALIDARG for a null store.
HRESULT createOrthoSamplingController(OrthoSamplingController** out, const AppServices& services,
                                      OrthoSamplingTool* tool, IPropertySet* store, std::function<void()> stopTool);

// The live controllers (the panel is open while one lives).
std::uint32_t orthoSamplingControllerCount();

// What the "Sample" command does in the window.
struct OrthoSamplingCommandHost {
    AppServices services;
    // Makes a tool for the focused view's projection.
    std::function<HRESULT(OrthoSamplingTool** out)> createTool;
    // Hands the tool to the views' tool host (on the main queue).
    std::function<HRESULT(OrthoSamplingTool* tool)> startTool;
    // Posts the stop of the tool by its identifier.
    std::function<void()> stopTool;
    // Asks the status window to refresh.
    std::function<void()> refreshStatus;
};

// With a live tool: posts its stop; otherwise makes and starts one. Then
// closes the open panel, or opens panel 4720 (zero key, flags 211, the
// rows, the per-user store, a new controller over the new tool).
HRESULT toggleOrthoSamplingTool(const OrthoSamplingCommandHost& host);

} // namespace vm
