// The generic settings panel: a title bar with small buttons over a
// property grid that shows a constant row table against a settings store.
// It builds one grid row per table row (groups, conditions, choices,
// dynamic tables), shows the store's value or the row's default, writes
// every edit back into the store and announces it (0x5500), and follows
// other changes of its keys. Its buttons collapse, close, pin, maximise,
// show advanced rows, save, load and reset the panel's settings.
//
// Hosts (the panel stack, a dialog) talk to the panel through IStackPanel;
// the panel reports to its owner through IPanelListener. The grid is
// window-free: the widget that shows it implements PanelWindow, which the
// panel shows, hides and places as its own window.
//
// Reference counted; everything runs on the main (user-interface) thread.
// Work that must run later (a rebuild after a condition changed, a reset)
// is posted to the main queue.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/settings/panel_key_sets.h"
#include "applications/app/settings/panel_states.h"
#include "applications/core/base/object_model.h"
#include "applications/ui/settings/panel_header.h"
#include "applications/ui/settings/panel_row_values.h"
#include "applications/ui/settings/property_grid.h"
#include "applications/ui/settings/settings_row_table.h"
#include "applications/ui/tree/paint_context.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vm {

struct IStackPanel;

// Codes the panel notifies its window's host of, with the panel as data.
inline constexpr std::uint32_t kPanelNotifyCreated = 0x6001;
inline constexpr std::uint32_t kPanelNotifyClosed = 0x6002;
// A name given as plain text has no string id.
inline constexpr std::uint32_t kPanelNoNameId = 0xFFFFFFFFu;

// Actions of IStackPanel::buttonAction.
enum PanelButtonAction : std::int32_t {
    kPanelActionPress = 0,
    kPanelActionPressHot = 1,
    kPanelActionClick = 2,
    kPanelActionHover = 3,
    kPanelActionClear = 4,
};

// The owner of a panel.
struct IPanelListener : IUnknown {
    static constexpr IID IID_ = makeGuid("B5301055-7680-4268-B52D-20B389B97BAF");
    // A row changed (key and row id); no key and row id 0 asks the owner
    // to close the panel.
    virtual HRESULT onRowChanged(const char16_t* key, std::uint32_t rowId) = 0;
    // Every application event the panel hears, after its own reaction, and
    // its row queries (0x6000, data RowQuery). `redraw` may be set.
    virtual HRESULT onPanelEvent(IStackPanel* panel, std::uint32_t code, void* data, bool* redraw) = 0;
    // A header button was clicked; `result` becomes the click's result.
    // True asks the panel to leave its pin default alone (the owner
    // handles pinning itself).
    virtual bool onPanelButton(IStackPanel* panel, std::int32_t button, HRESULT* result) = 0;
};

// An optional interface of a panel's listener: it may refuse a text typed
// into one of the panel's text rows before the row takes it.
struct IPanelTextRowCheck : IUnknown {
    static constexpr IID IID_ = makeGuid("A435FF74-BCCD-4A9D-8E62-497D5A15999C");
    // S_OK takes the text; S_FALSE refuses it, `refusal` the hint the row
    // shows.
    virtual HRESULT checkRowText(const char16_t* key, std::uint32_t rowId, const char16_t* text,
                                 std::u16string* refusal) = 0;
};

// An optional interface of a panel's listener: rows of its own, made by
// hand, that follow the table's rows each time the rows are built. Such
// rows have no table record, so their edits are never written to a store.
struct IPanelOwnRows : IUnknown {
    static constexpr IID IID_ = makeGuid("E4C1B7A2-6D35-4F98-8B2E-9A0F3C5D7E16");
    // A failure fails the build.
    virtual HRESULT appendPanelRows(PropertyGrid& grid) = 0;
};

// What the panel drives of the widget that shows its grid, and of the
// window around it. Coordinates are the host window's unless named.
class PanelWindow {
public:
    virtual void show() = 0;
    virtual void hide() = 0;
    // The grid's rectangle (the panel's minus its header and frame).
    virtual void place(const PaintRect& gridRect) = 0;
    // Tells the host of kPanelNotifyCreated / kPanelNotifyClosed.
    virtual void notify(std::uint32_t code, IStackPanel* panel) { (void)code, (void)panel; }
    // A command button row pressed on a panel without a listener: the
    // main window runs the command.
    virtual void postCommand(std::int32_t commandId) { (void)commandId; }
    // The cursor, and where the host window's origin lies, in the main
    // window's client coordinates (for tooltips).
    virtual PaintPoint cursorInMainWindow() { return {}; }
    virtual PaintPoint hostOriginInMainWindow() { return {}; }

protected:
    ~PanelWindow() = default;
};

// A settings panel as its hosts see it.
struct IStackPanel : IUnknown {
    static constexpr IID IID_ = makeGuid("5B57B7C1-0326-44CD-8FE0-284362C7757B");

    // The title; its string id (kPanelNoNameId for plain text); the type
    // GUID a host finds an open panel by.
    virtual const char16_t* getNameText() = 0;
    virtual std::uint32_t getNameId() = 0;
    virtual GUID getTypeId() = 0;
    // The state's upper 8 bits or-ed with the style.
    virtual std::uint32_t getFlags() = 0;

    // Makes the grid the panel's window shown by `window` (borrowed until
    // close; may be null), builds the rows, shows or hides the grid by the
    // collapsed bit and notifies kPanelNotifyCreated. A bottom at or above
    // the top becomes top + 15.
    virtual HRESULT create(PanelWindow* window, const PaintRect& rect, std::uint32_t controlId,
                           std::uint32_t windowStyle) = 0;
    // Saves the state word, drops the window and notifies kPanelNotifyClosed
    // to the window's host and then to the owner (as a panel event with the
    // panel as data).
    virtual HRESULT close() = 0;
    // False collapses the panel and hides the grid; true expands it and
    // places the grid.
    virtual HRESULT show(bool visible) = 0;

    virtual bool hasWindow() = 0;
    // The first button 0..7 whose rectangle holds the point, else -1.
    virtual std::int32_t hitTestButton(std::int32_t x, std::int32_t y) = 0;
    virtual bool isButtonPressed(std::int32_t button) = 0;
    // False when the button is absent.
    virtual bool getButtonRect(std::int32_t button, PaintRect* out) = 0;
    // PanelButtonAction on a button; `argument` for the size button: set
    // when the host honours maximised-by-default. S_FALSE (nothing done)
    // for a button the panel does not show now.
    virtual HRESULT buttonAction(std::int32_t action, std::int32_t button, std::int32_t argument) = 0;

    // E_UNEXPECTED without a window.
    virtual HRESULT setRect(const PaintRect& rect) = 0;
    // E_FAIL without a window.
    virtual HRESULT getRect(PaintRect* out) = 0;
    // Width, and 15 when collapsed, else 15 + the grid's height + 1 (16
    // without a window).
    virtual HRESULT getSize(PaintSize* out) = 0;
    // Draws the header; the title's width is measured then.
    virtual HRESULT draw(IPaintContext& paint, bool maximisedByDefaultAllowed) = 0;

    // An application event the host passes on (0x5500, 0x520A, 0x50004
    // and any other, which goes to the listener).
    virtual HRESULT onAppEvent(std::uint32_t code, void* data, bool* redraw) = 0;
    // Asks the listener to close the panel.
    virtual HRESULT requestClose() = 0;
    // Nothing in this panel.
    virtual HRESULT idle() = 0;
    // Reads the rows of `key` again (null: every row).
    virtual HRESULT refreshKey(const char16_t* key) = 0;

    // Borrowed.
    virtual IPropertySet* getStore() = 0;
    virtual IPanelListener* getListener() = 0;
    virtual const SettingsRowTable* getRowTable() = 0;

    // Style in the low 24 bits, state bits in the top 8.
    virtual void setFlags(std::uint32_t flags) = 0;
    // Forgets the name id.
    virtual HRESULT setNameText(const char16_t* text) = 0;
    // E_INVALIDARG for a null table or store.
    virtual HRESULT init(const char16_t* name, std::uint32_t nameId, std::uint32_t flags, const SettingsRowTable* table,
                         IPropertySet* store, IPanelListener* listener, const GUID& typeId) = 0;
    // Tells the window's host of `code` (with the panel as data).
    virtual HRESULT notify(std::uint32_t code, void* data, std::uintptr_t extra) = 0;
};

// The panel's class identity: asking a panel for it hands out the
// PropertyGridPanel itself (one reference).
inline constexpr IID kPropertyGridPanelClassId = makeGuid("DC38ACD8-C7B4-4FB8-A733-F1E7F582149A");

class PropertyGridPanel final : public ComObject<PropertyGridPanel, IStackPanel>,
                                public PropertyGridBinder,
                                public PanelRows,
                                public PanelRowListener,
                                public PanelStateOwner,
                                public RowQueryTarget {
public:
    PropertyGridPanel();
    HRESULT init(const AppServices& services);

    HRESULT QueryInterface(const IID& iid, void** out) override;

    // --- IStackPanel ---
    const char16_t* getNameText() override { return name_.c_str(); }
    std::uint32_t getNameId() override { return nameId_; }
    GUID getTypeId() override { return typeId_; }
    std::uint32_t getFlags() override { return (state_ & kPanelStatePersistentMask) | style_; }
    HRESULT create(PanelWindow* window, const PaintRect& rect, std::uint32_t controlId,
                   std::uint32_t windowStyle) override;
    HRESULT close() override;
    HRESULT show(bool visible) override;
    bool hasWindow() override { return hasWindow_; }
    std::int32_t hitTestButton(std::int32_t x, std::int32_t y) override;
    bool isButtonPressed(std::int32_t button) override;
    bool getButtonRect(std::int32_t button, PaintRect* out) override;
    HRESULT buttonAction(std::int32_t action, std::int32_t button, std::int32_t argument) override;
    HRESULT setRect(const PaintRect& rect) override;
    HRESULT getRect(PaintRect* out) override;
    HRESULT getSize(PaintSize* out) override;
    HRESULT draw(IPaintContext& paint, bool maximisedByDefaultAllowed) override;
    HRESULT onAppEvent(std::uint32_t code, void* data, bool* redraw) override;
    HRESULT requestClose() override;
    HRESULT idle() override { return S_OK; }
    HRESULT refreshKey(const char16_t* key) override;
    IPropertySet* getStore() override { return store_.get(); }
    IPanelListener* getListener() override { return listener_.get(); }
    const SettingsRowTable* getRowTable() override { return table_; }
    void setFlags(std::uint32_t flags) override;
    HRESULT setNameText(const char16_t* text) override;
    HRESULT init(const char16_t* name, std::uint32_t nameId, std::uint32_t flags, const SettingsRowTable* table,
                 IPropertySet* store, IPanelListener* listener, const GUID& typeId) override;
    HRESULT notify(std::uint32_t code, void* data, std::uintptr_t extra) override;

    // --- The grid and its rows ---
    PropertyGrid& grid() { return grid_; }
    // Builds every row again (keeping the selection).
    HRESULT rebuildRows();
    std::uint32_t style() const { return style_; }
    const AppServices& services() const { return services_; }
    // The picker coordinate-system rows run (borrowed; may be null).
    void setCoordinateSystemPicker(CoordinateSystemPicker* picker) { picker_ = picker; }
    // Whether a rebuild is posted and has not run yet.
    bool rebuildPending() const { return rebuildPending_; }
    // How many times the rows were built.
    std::uint32_t buildCount() const { return buildCount_; }
    // The result of the last write-back (S_OK before any).
    HRESULT lastWriteResult() const { return lastWrite_; }

    // --- PropertyGridBinder ---
    void onPropertyChanged(PropertyRow& row) override;
    HRESULT onListRequest(PropertyRow& row, std::uint32_t kind, IComboFiller* filler) override;
    IPropertySet* store() override { return store_.get(); }

    // --- PanelRows, over the row table ---
    GUID tableIdentity() override;
    HRESULT rowsUnder(const PanelRow* parent, std::vector<PanelRow>& out) override;

    // --- PanelRowListener: a loaded key ---
    void onRowChanged(const char16_t* key, std::uint32_t rowId) override;

    // --- PanelStateOwner ---
    GUID rowTableGuid() const override { return table_ ? table_->identity : GUID{}; }
    std::uint32_t stateWord() const override { return state_; }
    void setStateWord(std::uint32_t state) override { state_ = state; }

    // --- RowQueryTarget: the listener, else every application listener ---
    HRESULT queryRow(RowQuery& query) override;

private:
    friend class ComObject<PropertyGridPanel, IStackPanel>;
    ~PropertyGridPanel() override;

    struct ConditionEntry {
        const SettingsRow* row = nullptr;
        bool visible = false;
    };

    RowValueSource valueSource() const;
    PanelHeaderGeometry header() const;
    HRESULT buildRows();
    HRESULT buildRow(const SettingsRow& row, PropertyRow* parent, int depth);
    HRESULT buildChildren(const SettingsRow& row, PropertyRow* parent, int depth);
    HRESULT buildTypedRow(const SettingsRow& row, const RowValue& value, PropertyRow* parent);
    HRESULT addGridRow(std::unique_ptr<PropertyRow> row, PropertyRow* parent);
    HRESULT childTable(const SettingsRow& row, const SettingsRowTable** out);
    void refreshRow(PropertyRow& row);
    bool conditionVisible(const ConditionEntry& entry);
    HRESULT postRebuild();
    HRESULT runPostedRebuild(std::uint32_t argument, IProgressReportCallback* sink);
    HRESULT clickButton(std::int32_t button, std::int32_t argument);
    HRESULT resetSettings();
    void showButtonTooltip(std::int32_t button);
    void placeGrid();

    AppServices services_;
    PropertyGrid grid_;
    PanelWindow* window_ = nullptr;
    CoordinateSystemPicker* picker_ = nullptr;
    bool hasWindow_ = false;
    PaintRect rect_;
    std::u16string name_;
    std::uint32_t nameId_ = kPanelNoNameId;
    GUID typeId_{};
    std::int32_t titleWidth_ = kPanelUnmeasuredTitleWidth;
    const SettingsRowTable* table_ = nullptr;
    Holder<IPropertySet> store_;
    Holder<IPanelListener> listener_;
    std::uint32_t style_ = 0;
    std::uint32_t state_ = 0;
    std::vector<ConditionEntry> conditions_;
    bool rebuildPending_ = false;
    std::uint32_t buildCount_ = 0;
    HRESULT lastWrite_ = S_OK;
};

// An empty panel with its grid, over the application's services.
// E_OUTOFMEMORY; E_POINTER for a null out.
HRESULT createPropertyGridItem(IStackPanel** out, const AppServices& services);

// A panel initialised from the arguments (the flags: style in the low 24
// bits, initial state bits in the top 8) whose remembered state word, when
// there is one, replaces its state. E_POINTER for a null out; init's
// failure.
HRESULT createSettingsPanelItem(IStackPanel** out, const AppServices& services, const char16_t* name,
                                std::uint32_t nameId, std::uint32_t flags, const SettingsRowTable* table,
                                IPropertySet* store, IPanelListener* listener, const GUID& typeId);

// The PropertyGridPanel behind a panel interface (borrowed), or null.
PropertyGridPanel* propertyGridPanelOf(IStackPanel* panel);

} // namespace vm
