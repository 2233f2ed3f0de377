// The content that shows an opened control-point measurement in a settings
// stack: the four property panels of the image it lies in (as the opened
// inputs' content shows them, with the same header line) and a fifth
// panel, "Measurement", with the measurement's position in pixels and, for
// a triangulated point, its projection. The "Measurement" panel is shown
// unless a current component exists that did not register the image; its
// rows and edits are those of the measurement panel (measurement_panel.h).
//
// The measurement view context makes it as its view content (registered by
// the main frame). User-interface thread only.
#pragma once

#include "applications/app/context/member_interfaces.h"
#include "applications/ui/panels/input_selection_panel.h"
#include "applications/ui/panels/panel_view.h"

#include <cstdint>
#include <string>

namespace vm {

class PanelStack;

// The identity the measurement's list content answers beside the list
// content.
struct IMeasurementListContent : IUnknown {
    static constexpr IID IID_ = makeGuid("9D7C8C2D-0549-4FD5-BCEA-EE3C6461CDF3");
};

// The fifth panel: its name, title string id and flags.
inline constexpr char16_t kMeasurementPanelName[] = u"Measurement";
inline constexpr std::uint32_t kMeasurementPanelTitleId = 4746;
inline constexpr std::uint32_t kMeasurementPanelFlags = 0x1;

// The measurement one opened measurement shows: its id, image and point.
struct OpenedMeasurement {
    std::uint32_t measurementId = 0;
    std::uint32_t image = 0;
    std::int32_t point = -1;
};

class MeasurementSelectionPanel final : public ComObject<MeasurementSelectionPanel, IListContent,
                                                         IMeasurementListContent, IPanelPageContent, IPanelListener> {
public:
    // Made empty; the other init gives it its measurement.
    HRESULT init() { return S_OK; }
    // E_UNEXPECTED unless the set holds exactly one measurement.
    HRESULT init(const AppServices& services, IMeasurementSet* measurement);

    bool built() const { return built_; }
    void invalidate() { built_ = false; }
    const OpenedMeasurement& measurement() const { return opened_; }
    // The image's panels (borrowed), and the measurement's values.
    InputSelectionPanel* inputPanels() const { return inputs_.get(); }
    IPropertySet* measurementValues() const { return values_.get(); }

    // The image's four panels, then "Measurement".
    HRESULT build(PanelStack& stack);
    // Re-reads the image's values and the measurement's; E_UNEXPECTED
    // while either value source is missing.
    HRESULT refresh();
    // Builds first when stale, then the image's header line.
    HRESULT drawHeader(PanelStack& stack, IPaintContext& paint, const PaintRect& header, std::int32_t scrollY);
    // A measurement view context of one measurement shows that one; any
    // other source goes to the image's panels.
    HRESULT attach(IUnknown* source);
    // Whether the event makes the panels stale: the image's events, and
    // measurements of the opened point added, removed or moved.
    bool takeEvent(std::uint32_t code, void* data);

    // --- IPanelPageContent ---
    HRESULT fillPanelStack(PanelView& view) override { return build(view.stack()); }
    HRESULT paintPanelView(PanelView& view, IPaintContext& paint, const PaintRect& client, std::int32_t scrollX,
                           std::int32_t scrollY, std::int32_t maximumX, std::int32_t maximumY) override;
    HRESULT showObject(IUnknown* object, PanelView&) override { return attach(object); }
    // The measurement's view context.
    HRESULT getShownObject(IUnknown** out) override;
    HRESULT onAppEvent(PanelView& view, std::uint32_t code, void* data) override;
    HRESULT onKey(std::uint32_t key, std::uint32_t repeat, std::uint32_t keyFlags, std::int32_t cursor,
                  bool* handled) override;

    // --- IPanelListener: the "Measurement" panel's owner ---
    HRESULT onRowChanged(const char16_t* key, std::uint32_t rowId) override;
    HRESULT onPanelEvent(IStackPanel* panel, std::uint32_t code, void* data, bool* redraw) override;
    bool onPanelButton(IStackPanel* panel, std::int32_t button, HRESULT* result) override;

private:
    friend class ComObject<MeasurementSelectionPanel, IListContent, IMeasurementListContent, IPanelPageContent,
                           IPanelListener>;
    ~MeasurementSelectionPanel() override = default;

    HRESULT take(IMeasurementSet* measurement);
    HRESULT refreshMeasurement(IComponentEntry* entry);
    bool measurementWanted(IComponentEntry* entry) const;

    AppServices services_;
    Holder<IMeasurementSet> set_;
    OpenedMeasurement opened_;
    Holder<InputSelectionPanel> inputs_;
    Holder<IPropertySet> values_;
    bool built_ = false;
};

// A new content over one measurement (one reference in `out`).
HRESULT createMeasurementSelectionPanel(MeasurementSelectionPanel** out, const AppServices& services,
                                        IMeasurementSet* measurement);

// The measurement view context's content (its factory).
HRESULT createMeasurementListContent(IListContent** out, IMeasurementSet* measurements);
// Registers that factory with the view contexts, keeping the others, and
// the services it builds over; the unregistering takes both out again.
void registerMeasurementSelectionContent(const AppServices& services);
void unregisterMeasurementSelectionContent();

} // namespace vm
