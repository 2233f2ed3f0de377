// The content that shows one or more opened inputs in a settings stack:
// up to four property panels ("Input", "Editor", "Priors",
// "Registration") over one value source, and a header line above them
// that names the input or counts the inputs. The panels are (re)built
// before the next drawing after the selection changed or the inputs were
// announced; a rebuild refreshes the panels that stay, adds the missing
// ones and removes those no longer wanted. Edits in any panel become one
// command for the whole selection.
//
// A pane's panel view shows it as the image view context's content of a
// single input; the main window's settings stack shows it through
// openInputPanels. User-interface thread only.
#pragma once

#include "applications/app/context/member_interfaces.h"
#include "applications/ui/panels/input_selection_rows.h"
#include "applications/ui/panels/panel_view.h"
#include "applications/ui/panels/selection_tool_base.h"
#include "applications/ui/settings/property_grid_panel.h"

#include <cstdint>
#include <string>

namespace vm {

class PanelStack;

// The application events that make the panels stale: the project's
// inputs were reloaded, and one input was added or changed (by index).
inline constexpr std::uint32_t kInputPanelsEventReload = 0x5012;
inline constexpr std::uint32_t kInputPanelsEventInput = 0x10001;
inline constexpr std::uint32_t kInputPanelsEventInputsChanged = 0x5100;

// The header line's colours and place.
inline constexpr std::uint32_t kInputPanelsHeaderText = 0xA4A4A4;
inline constexpr std::uint32_t kInputPanelsHeaderBackground = 0x202020;
inline constexpr std::int32_t kInputPanelsHeaderLeft = 6;
inline constexpr std::int32_t kInputPanelsHeaderTop = 10;

class InputSelectionPanel final
    : public ComObject<InputSelectionPanel, IListContent, IPanelPageContent, IPanelListener>,
      public SelectionToolBase {
public:
    InputSelectionPanel() : SelectionToolBase(AppServices{}) {}
    // Made empty; initMany or init gives it its inputs.
    HRESULT init() { return S_OK; }
    // E_UNEXPECTED unless the set holds exactly one input.
    HRESULT init(const AppServices& services, ICameraSet* inputs);
    // The same for a set of any size (the main window's stack opens
    // several inputs at once); E_INVALIDARG for none.
    HRESULT initMany(const AppServices& services, ICameraSet* inputs);

    bool built() const { return built_; }
    void invalidate() { built_ = false; }

    // Creates, refreshes or removes the four panels of `stack`.
    HRESULT build(PanelStack& stack);
    // The header line: the input's name in quotes for one input, a count
    // with the first five names otherwise, "Nothing to view" without a
    // selection. A failure when an input cannot be read.
    HRESULT headerText(std::u16string& out) const;
    // Builds first when stale (a failed build clears the stack), then
    // draws the header line in `header` moved down by the top offset less
    // the vertical scroll.
    HRESULT drawHeader(PanelStack& stack, IPaintContext& paint, const PaintRect& header, std::int32_t scrollY);
    // Takes the input set of a view context (its id-set interface); the
    // query's failure leaves everything as it was.
    HRESULT attach(IUnknown* source);
    // A new image view context over the same selection.
    HRESULT createViewContext(IViewContext** out);
    // Whether the event makes the panels stale (they are then rebuilt at
    // the next drawing).
    bool takeEvent(std::uint32_t code, void* data);
    // Page Up/Down and Left/Right step through the inputs: from a view's
    // editor-tool slot (slot >= 0) that slot shows the next input (1 when
    // it stays the same); from the stack the selection moves on and the
    // values are re-read. E_FAIL without exactly one selected input.
    HRESULT stepKey(std::uint32_t key, std::int32_t slot, bool shift, bool* handled);

    // The values are re-read; E_UNEXPECTED while there is no value source.
    HRESULT refresh() override;
    // The header line says it all: 1, and nothing written.
    HRESULT describe(IString** out) override
    {
        if (out)
            *out = nullptr;
        return 1;
    }

    // --- IPanelPageContent (a pane's panel view) ---
    HRESULT fillPanelStack(PanelView& view) override;
    HRESULT paintPanelView(PanelView& view, IPaintContext& paint, const PaintRect& client, std::int32_t scrollX,
                           std::int32_t scrollY, std::int32_t maximumX, std::int32_t maximumY) override;
    HRESULT showObject(IUnknown* object, PanelView& view) override;
    HRESULT getShownObject(IUnknown** out) override;
    HRESULT onAppEvent(PanelView& view, std::uint32_t code, void* data) override;
    HRESULT onKey(std::uint32_t key, std::uint32_t repeat, std::uint32_t keyFlags, std::int32_t cursor,
                  bool* handled) override;

    // --- IPanelListener (the panels' owner) ---
    HRESULT onRowChanged(const char16_t* key, std::uint32_t rowId) override;
    HRESULT onPanelEvent(IStackPanel* panel, std::uint32_t code, void* data, bool* redraw) override;
    bool onPanelButton(IStackPanel* panel, std::int32_t button, HRESULT* result) override;

private:
    friend class ComObject<InputSelectionPanel, IListContent, IPanelPageContent, IPanelListener>;
    ~InputSelectionPanel() override = default;

    // Which of the four panels the selection wants.
    HRESULT wantedPanels(IComponentEntry* component, bool wanted[kInputPanelCount]);

    bool built_ = false;
};

// The header line of a selection of files (names without folders): one
// name in quotes, else the count and at most five quoted names.
std::u16string inputPanelsHeader(const std::vector<std::u16string>& names);

// Draws `text` as the header line in the stack's `header` area scrolled by
// `scrollY`.
void drawInputPanelsHeader(IPaintContext& paint, const PaintRect& header, std::int32_t scrollY,
                           const std::u16string& text);

// After a build of the stack's panels: lays them out, or clears the stack
// when the build failed.
void settleBuiltPanels(PanelStack& stack, HRESULT built);

// A new content over `inputs` (one reference in `out`).
HRESULT createInputSelectionPanel(InputSelectionPanel** out, const AppServices& services, ICameraSet* inputs);

// The image view context's content for one input (its factory).
HRESULT createSingleInputContent(IListContent** out, ICameraSet* images);
// Registers that factory with the view contexts, keeping the others, and
// the services it builds over.
void registerInputSelectionContent(const AppServices& services);
// Takes the factory and the services out again (the main frame's end).
void unregisterInputSelectionContent();

// The stack's top margin while it shows the header line.
inline constexpr std::int32_t kInputPanelsStackTop = 28;

class SettingsStackPanels;

// The header line of the main window's settings stack: the text of the
// opened inputs' content, built first when stale. S_FALSE and no text when
// the stack shows no such content (or none of its panels is left: the
// content goes then and the stack loses its header margin).
HRESULT settingsStackHeader(SettingsStackPanels& stack, std::u16string& out);

// The main window's settings stack shows the panels of these inputs
// (input ids), replacing the inputs it showed; E_UNEXPECTED without the
// main window's stack, E_INVALIDARG for no ids.
HRESULT openInputPanels(const AppServices& services, const std::vector<std::uint32_t>& ids);

} // namespace vm
