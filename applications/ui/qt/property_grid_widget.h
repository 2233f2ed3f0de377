// The Qt window of one settings panel: the panel paints its header (title,
// frame, buttons) on this widget through a QPainter paint context, and its
// grid is a QTreeView over the panel's rows laid over the grid area (from
// left + 14, top + 15 to right - 1, bottom - 1). The widget is the panel's
// window: the panel shows, hides and places the grid through it. Mouse
// moves, presses and releases over the header go to the panel's buttons;
// mouse moves over the grid to the grid's hints; Ctrl+C and Ctrl+Insert
// copy the current row's text (never a password's).
//
// The widget's client area is the panel's rectangle. It holds the panel
// with one reference and closes it (saving its state) when closed or
// destroyed. It stands as the grid's panel stack, so it sees every change
// of the grid's rows and height; a stack around it is told in turn. Used on
// the user-interface thread only.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/ui/settings/property_grid_panel.h"

#include <QTreeView>
#include <QWidget>

#include <memory>
#include <utility>
#include <vector>

namespace vm {

class ITimerHost;
class PropertyRowDelegate;
class PropertyRowModel;
class QtCoordinateSystemPicker;

// The grid's view: rows of one height, no header, no wheel scrolling (the
// panel stack scrolls), Ctrl+C / Ctrl+Insert copy.
class PropertyGridView final : public QTreeView {
    Q_OBJECT

public:
    explicit PropertyGridView(QWidget* parent = nullptr);

    // Copies the current row's copyText to the clipboard; a row without
    // one (a password) leaves the clipboard alone. True when copied.
    bool copyCurrentRow();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
};

class PropertyGridPanelWidget final : public QWidget {
    Q_OBJECT

public:
    // Gives the panel its window: the panel's `create` over this widget's
    // client rectangle, which builds the rows and shows or hides the grid.
    // `create`'s result is kept in createResult().
    explicit PropertyGridPanelWidget(PropertyGridPanel& panel, QWidget* parent = nullptr);
    ~PropertyGridPanelWidget() override;

    PropertyGridPanel& panel() const { return panel_; }
    PropertyGrid& grid() const { return grid_; }
    HRESULT createResult() const { return created_; }
    PropertyGridView* view() const { return view_; }
    PropertyRowModel* model() const { return model_; }
    PropertyRowDelegate* delegate() const { return delegate_; }

    // The panel's preferred size (getSize) at the widget's width.
    QSize sizeHint() const override;
    // Closes the panel once (its state is saved, its window dropped); the
    // destructor does it when nobody did.
    void closePanel();
    // Whether the host honours the panel's maximised-by-default bit (drawn
    // and handed to the size button); off by default.
    void setMaximisedByDefaultAllowed(bool allowed) { maximisedByDefaultAllowed_ = allowed; }
    // The hint timer of the grid (borrowed; null stops hints' timer).
    void setTimerHost(ITimerHost* timers);
    // A panel stack around the widget, told after the grid's height changed
    // (borrowed; null for none).
    void setPanelStack(PanelStackLayout* stack) { outerStack_ = stack; }

    // Follows the grid's rows when they were rebuilt: the view forgets its
    // indexes and takes the groups' expanded states again. Cheap when
    // nothing changed.
    void syncRows();
    // A row's texts changed.
    void rowChanged(PropertyRow* row);

Q_SIGNALS:
    // The panel told its host of kPanelNotifyCreated / kPanelNotifyClosed.
    void panelNotified(unsigned code);
    // A command button row without a listener: the main window runs it.
    void commandPosted(int commandId);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The panel's window and the grid's stack: a member of its own, since
    // the seam's show and hide are not the widget's.
    class Seam final : public PanelWindow, public PanelStackLayout {
    public:
        explicit Seam(PropertyGridPanelWidget& widget) : widget_(widget) {}
        void show() override { widget_.showGrid(true); }
        void hide() override { widget_.showGrid(false); }
        void place(const PaintRect& gridRect) override { widget_.placeGrid(gridRect); }
        void notify(std::uint32_t code, IStackPanel*) override { Q_EMIT widget_.panelNotified(code); }
        void postCommand(std::int32_t commandId) override { Q_EMIT widget_.commandPosted(commandId); }
        PaintPoint cursorInMainWindow() override;
        PaintPoint hostOriginInMainWindow() override;
        bool isLayoutInProgress() const override;
        void layoutPanelStack() override;

    private:
        PropertyGridPanelWidget& widget_;
    };

    void showGrid(bool visible);
    void placeGrid(const PaintRect& gridRect);
    // The view's expanded rows and the button rows' editors, after a reset.
    void followExpansion();
    // The grid's background and text colours on the view.
    void applyColours();
    void markButton(std::int32_t action, std::int32_t button);
    void clearHotButton();

    Seam seam_{*this};
    PropertyGridPanel& panel_;
    // The reference that keeps `panel_` alive.
    Holder<IStackPanel> hold_;
    PropertyGrid& grid_;
    PropertyGridView* view_ = nullptr;
    PropertyRowModel* model_ = nullptr;
    PropertyRowDelegate* delegate_ = nullptr;
    // The picker the coordinate-system rows run over the panel's services.
    std::unique_ptr<QtCoordinateSystemPicker> coordinatePicker_;
    PanelStackLayout* outerStack_ = nullptr;
    // The grid's rows version the model was last reset on.
    std::uint64_t rowsVersion_ = ~std::uint64_t{0};
    // The grid's expansion version the view last followed.
    std::uint64_t expansionVersion_ = 0;
    QPoint lastCursor_;
    HRESULT created_ = E_FAIL;
    std::int32_t hotButton_ = -1;
    std::int32_t pressedButton_ = -1;
    bool maximisedByDefaultAllowed_ = false;
    bool open_ = false;
    bool syncing_ = false;
};

} // namespace vm
