// The Qt window of the settings stack: a ScrollableViewWidget that shows a
// PanelStack with one PropertyGridPanelWidget per panel on its viewport,
// each placed where the stack's packing puts it. The wheel scrolls the
// stack (0.3 pixels per wheel unit), and every scroll or size change lays
// it out again; a panel whose grid changed height lays it out through the
// widget's panel stack. Mouse input over a panel's header (the widget's
// own area, outside its grid) goes to the stack, which drives the header
// parts and removes a panel whose close part is clicked; the widget of a
// panel leaving the stack closes its panel and is deleted later.
//
// Panels that are not property-grid panels cannot be shown here: their
// attach fails and the layout keeps its previous places. The stack's hover
// timer runs on the ITimerHost handed in. Used on the user-interface
// thread only.
#pragma once

#include "applications/ui/panels/panel_stack.h"
#include "applications/ui/qt/scrollable_view_widget.h"

#include <QEvent>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vm {

class PropertyGridPanelWidget;

class PanelStackView : public ScrollableViewWidget {
    Q_OBJECT

public:
    explicit PanelStackView(ITimerHost& timers, QWidget* parent = nullptr);
    // Every panel still in the stack is closed and released.
    ~PanelStackView() override;

    PanelStack& stack() { return stack_; }
    const PanelStack& stack() const { return stack_; }
    // The widget showing the panel, or null.
    PropertyGridPanelWidget* widgetOf(IStackPanel* panel) const;
    // The titles of the panels that left the stack, in the order they left
    // (for the window's dump).
    const std::vector<std::u16string>& closedTitles() const { return closedTitles_; }
    // The header line drawn above the panels (at 6, 10 less the vertical
    // scroll, grey); asked at every paint, empty for none.
    void setHeaderSource(std::function<std::u16string()> source) { headerSource_ = std::move(source); }
    std::u16string headerText() const { return headerSource_ ? headerSource_() : std::u16string(); }

Q_SIGNALS:
    // A command button row of a panel without a listener: the main window
    // runs the command.
    void commandPosted(int commandId);

protected:
    void onScrollChanged(std::int32_t x, std::int32_t y) override;
    void paintContent(QPainter& painter) override;
    void ownerMouseEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The stack's host: a member of its own, since the scroll area's host
    // answers to the same names.
    class Host final : public PanelStackHost {
    public:
        explicit Host(PanelStackView& view) : view_(view) {}
        PaintRect clientRect() const override { return view_.stackClientRect(); }
        void invalidate(const PaintRect& area, bool) override { view_.invalidateArea(area); }
        void invalidateAll(bool) override { view_.invalidateEverything(); }
        bool cursorInside() const override { return view_.cursorInside(); }
        HRESULT attachPanel(IStackPanel& panel, const PaintRect& rect, std::uint32_t) override
        {
            return view_.attachPanel(panel, rect);
        }
        void closePanel(IStackPanel& panel) override { view_.closePanel(panel); }
        void placePanel(IStackPanel& panel, const PaintRect& rect) override { view_.placePanel(panel, rect); }
        PaintPoint panelOrigin(IStackPanel& panel) const override { return view_.panelOrigin(panel); }

    private:
        PanelStackView& view_;
    };

    PaintRect stackClientRect() const;
    void invalidateArea(const PaintRect& area);
    void invalidateEverything();
    bool cursorInside() const;
    // A widget for the panel on the viewport (which creates the panel's
    // window); E_NOINTERFACE for a panel that is not a property-grid panel.
    HRESULT attachPanel(IStackPanel& panel, const PaintRect& rect);
    void closePanel(IStackPanel& panel);
    void placePanel(IStackPanel& panel, const PaintRect& rect);
    PaintPoint panelOrigin(IStackPanel& panel) const;

    // A mouse message at `at` in the viewport's coordinates for the stack.
    void mouseToStack(QEvent::Type type, QPoint at, Qt::MouseButtons buttons);

    ITimerHost& timers_;
    Host host_{*this};
    PanelStack stack_;
    std::map<IStackPanel*, PropertyGridPanelWidget*> widgets_;
    std::function<std::u16string()> headerSource_;
    std::vector<std::u16string> closedTitles_;
    bool ending_ = false;
};

} // namespace vm
