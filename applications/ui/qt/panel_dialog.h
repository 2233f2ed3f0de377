// The panel dialog: the modal dialog that asks for an operation's settings
// before it runs. A caption, a heading, one settings panel in the stack
// area and OK (template 403) or OK and Cancel (template 328). The controls
// come from the template converted once with the dialog's font; the first
// opening fits the panel's measured height, later ones take the rectangle
// remembered under "D-" + the panel name, which is written again whenever
// the dialog ends, whatever the answer. While open it passes application
// events to its panel.
//
// The harness finds its controls by object name: "heading", "ok", "cancel",
// "SettingsStack" (control id 1022 in the property "controlId"), and the
// panel's PropertyGridPanelWidget inside the stack.
//
// Open it with open() (tests never exec()). User-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/tasks/app_event_listener.h"
#include "applications/ui/panels/open_panel_task.h"
#include "applications/ui/panels/panel_dialog_layout.h"
#include "applications/ui/qt/modal_dialog.h"
#include "applications/ui/settings/property_grid_panel.h"

#include <QRect>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QFont;
class QLabel;
class QPushButton;

namespace vm {

class PanelStackView;
class PropertyGridPanelWidget;

// The dialog font's metrics for dialog units.
DialogFontMetrics dialogFontMetrics(const QFont& font);
inline QRect toQRect(const PaintRect& rect) { return {rect.left, rect.top, rect.width(), rect.height()}; }

class PanelDialog final : public VeldmarkModalDialog {
    Q_OBJECT

public:
    // An unknown template id gives the OK and Cancel template.
    PanelDialog(std::int32_t templateId, AppServices services, QWidget* parent = nullptr, ITimerHost* timers = nullptr);
    ~PanelDialog() override;

    // The caption and heading from string ids (empty for an id without a
    // text), or as texts.
    void setPanelDialogTitle(std::uint32_t stringId);
    void setPanelDialogHeading(std::uint32_t stringId);
    void setPanelDialogTitleText(const QString& text);
    void setPanelDialogHeadingText(const QString& text);
    // The panel: its name from the string id (also the remembered
    // rectangle's key), its rows, store and listener (may be null), and
    // the caller's flags (0x1008000 is added). E_INVALIDARG for a null
    // table or store.
    HRESULT setPanelDialogContent(std::uint32_t nameId, const SettingsRowTable* table, IPropertySet* store,
                                  IPanelListener* listener, std::uint32_t flags);
    // The same with the name as text.
    HRESULT setPanelDialogContentText(const QString& name, const SettingsRowTable* table, IPropertySet* store,
                                      IPanelListener* listener, std::uint32_t flags);
    // The panel from a content object (borrowed for the call): its change
    // sink, its store and its row table. The sink's or the store's failure
    // is returned; E_POINTER for a null source.
    HRESULT setPanelDialogContent(std::uint32_t nameId, IPanelContentSource* source, std::uint32_t flags);
    HRESULT setPanelDialogContentText(const QString& name, IPanelContentSource* source, std::uint32_t flags);
    void setResizable(bool horizontally, bool vertically);
    // 0 means automatic.
    void setInitialSize(std::int32_t width, std::int32_t height);
    // The monitors placement checks against (screen coordinates); without
    // them, the application's screens.
    void setMonitors(std::vector<ScreenRect> monitors) { monitors_ = std::move(monitors); }

    std::int32_t templateId() const { return template_->id; }
    QString caption() const { return title_; }
    QString headingText() const { return heading_; }
    QString panelName() const { return panelName_; }
    QLabel* heading() const { return headingLabel_; }
    QPushButton* okButton() const { return ok_; }
    // Null on the OK template.
    QPushButton* cancelButton() const { return cancel_; }
    // The stack area (control 1022), and the stack that shows the panel.
    QWidget* stack() const;
    PanelStackView* stackView() const { return stack_; }
    // Null until the panel was made.
    PropertyGridPanelWidget* panelWidget() const { return panelWidget_; }
    IStackPanel* panel() const { return panel_.get(); }
    // Whether the initialisation made the panel (false before it ran).
    bool initialised() const { return initialised_; }

    void setVisible(bool visible) override;
    void done(int result) override;
    // Cancel, Escape and the close box end the dialog with the Cancel
    // button's id (2), OK with its own (1), as the dialog's callers and
    // scripts read the result.
    void reject() override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    class Events final : public CountOnlyObject<Events, IAppEventListener> {
    public:
        explicit Events(PanelDialog& dialog) : dialog_(dialog) {}
        HRESULT onAppEvent(std::uint32_t code, void* data) override;

    private:
        PanelDialog& dialog_;
    };

    bool initialise();
    void placeWindow();
    void placePanel();
    void relayout();
    void finishDialog();
    std::vector<ScreenRect> monitors() const;
    std::int32_t measuredPanelHeight() const;

    const PanelDialogTemplate* template_ = nullptr;
    AppServices services_;
    Events events_{*this};
    QString title_;
    QString heading_;
    QString panelName_;
    std::uint32_t panelNameId_ = kPanelNoNameId;
    const SettingsRowTable* table_ = nullptr;
    Holder<IPropertySet> store_;
    Holder<IPanelListener> listener_;
    std::uint32_t panelFlags_ = 0;
    bool resizableHorizontally_ = true;
    bool resizableVertically_ = true;
    std::int32_t initialWidth_ = 0;
    std::int32_t initialHeight_ = 0;
    std::vector<ScreenRect> monitors_;

    // The controls as the template placed them, for the resize layout.
    PanelDialogLayout templateLayout_;
    QLabel* headingLabel_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
    // The stack holds the one panel; its hover timer runs on the timers
    // handed in, else on a window timer host of the dialog's own.
    std::unique_ptr<ITimerHost> ownTimers_;
    PanelStackView* stack_ = nullptr;
    PropertyGridPanelWidget* panelWidget_ = nullptr;
    Holder<IStackPanel> panel_;
    bool initialiseRan_ = false;
    bool initialised_ = false;
    bool listening_ = false;
    bool finished_ = false;
    bool layingOut_ = false;
};

} // namespace vm
