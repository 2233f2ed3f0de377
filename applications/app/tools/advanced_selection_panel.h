// The controller of the "Advanced Selection Tool" panel: buttons that
// select triangles of the active model by their properties (long edges,
// short longest edges, marginal triangles, the largest connected
// component), each merged into the current model selection by the combine
// mode of the keys held at the press. The edge-length rows need the
// model's average edge length; while it is unknown
// "selectTrianglesByEdgeLengthPanelDisabled" is 1 (the panel shows "Please
// wait"), a background task computes it, and the model-changed event it
// broadcasts refreshes the panel. The buttons are disabled while a filter
// or selection job of the kinds below runs.
//
// Qt-free; user-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/tools/tool_panel_hooks.h"
#include "applications/core/base/object_model.h"
#include "applications/core/properties/property_set.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace vm {

inline constexpr std::int32_t kAdvancedSelectionPanelTitle = 4711;

inline constexpr char16_t kEdgeLengthPanelDisabledKey[] = u"selectTrianglesByEdgeLengthPanelDisabled";
inline constexpr char16_t kAverageEdgeLengthKey[] = u"mvsFltAverageEdgeLength";
inline constexpr char16_t kEdgeLengthMultiplierKey[] = u"mvsFltAverageEdgeLengthThr";
inline constexpr char16_t kMarginalTrianglesKey[] = u"mvsFltMarkMarginalTriangles";
inline constexpr char16_t kLargestComponentKey[] = u"selectLargestCc";
inline constexpr char16_t kLargeTrianglesKey[] = u"mvsFltMarkLargeTriangles";
inline constexpr char16_t kSmallTrianglesKey[] = u"mvsFltMarkSmallTriangles";
inline constexpr double kDefaultEdgeLengthMultiplier = 12.0;

inline constexpr std::uint32_t kLargeTrianglesRow = 4130;
inline constexpr std::uint32_t kSmallTrianglesRow = 4131;
inline constexpr std::uint32_t kMarginalTrianglesRow = 4133;
inline constexpr std::uint32_t kLargestComponentRow = 4134;

// The processing stages during which the buttons are disabled.
inline constexpr std::uint32_t kSelectionBlockingStageA = 10;
inline constexpr std::uint32_t kSelectionBlockingStageB = 21024;

// The live controllers; the panel counts as open while one lives.
std::uint32_t advancedSelectionPanelCount();

// The selection jobs as the panel starts them; the program's are the
// processing-queue jobs of app/jobs, a test may record them instead.
struct AdvancedSelectionStarts {
    std::function<HRESULT(double threshold, bool small, std::uint32_t mode)> edgeLength;
    std::function<HRESULT(std::uint32_t mode)> marginal;
    std::function<HRESULT(std::uint32_t mode)> largestComponent;
};
// The jobs of app/jobs over `services`, on the processing queue, for the
// active model as found when they run.
AdvancedSelectionStarts processingSelectionStarts(const AppServices& services);

class AdvancedSelectionPanel {
public:
    struct Setup {
        AppServices services;
        ToolPanelHooks hooks;
        // The modifier keys held now (kSelectionKeyShift,
        // kSelectionKeyControl); unset: none.
        std::function<std::uint32_t()> heldKeys;
        // Unset members: the processing-queue jobs.
        AdvancedSelectionStarts starts;
    };

    // A controller over the per-user store: the panel refreshed, then
    // every button enabled. E_UNEXPECTED without a per-user store; a
    // failing refresh (no active model) fails the creation, so the panel
    // is not opened.
    static HRESULT create(std::unique_ptr<AdvancedSelectionPanel>* out, Setup setup);

    AdvancedSelectionPanel(const AdvancedSelectionPanel&) = delete;
    AdvancedSelectionPanel& operator=(const AdvancedSelectionPanel&) = delete;
    ~AdvancedSelectionPanel();

    // The store with a reference (E_POINTER; E_FAIL without one).
    HRESULT getSettings(IPropertySet** out);
    // The average edge length read at the last refresh (model units).
    double averageEdgeLength() const { return averageEdge_; }

    // A button press: the mode from the keys held now, then the row's
    // selection. A null key or another row does nothing.
    HRESULT onValueChanged(const char16_t* key, std::uint32_t rowId);
    HRESULT onAppEvent(std::uint32_t code, void* data);
    HRESULT refresh();
    // Sets "#State" of every button row and announces the row's key.
    HRESULT setButtonsEnabled(bool enabled);

private:
    explicit AdvancedSelectionPanel(Setup setup);
    HRESULT refreshOrClose();

    Setup setup_;
    Holder<IPropertySet> store_;
    double averageEdge_ = 0.0;
};

} // namespace vm
