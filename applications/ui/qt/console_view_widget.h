// The console's Qt window: paints the frames its ConsoleView lays out
// (black ground, grey lines, the job line under them) with the overlay
// bars over them, and hands the user's scrolling back to the view.
//
// The view's positions are the truth: before each paint the bars take the
// view's ranges and positions, and a position the user moves reaches the
// view, which repaints. Application events reach it through `onAppEvent`.
// Used on the user-interface thread only.
#pragma once

#include "applications/ui/console_view.h"
#include "applications/ui/qt/scrollable_view_widget.h"

#include <QFont>
#include <QJsonObject>

namespace vm {

class ConsoleViewWidget final : public ScrollableViewWidget {
    Q_OBJECT

public:
    // The log and the tracker are borrowed and may be null; they outlive
    // the widget.
    ConsoleViewWidget(ILogFile* log, ProgressTracker* tracker, ITimerHost& timers, QWidget* parent = nullptr);
    ~ConsoleViewWidget() override;

    ConsoleView& console() { return console_; }
    const ConsoleView& console() const { return console_; }
    void onAppEvent(std::uint32_t code, void* data) { console_.onAppEvent(code, data); }

    // What the window shows, for the window's test harness: every log line,
    // the first drawn line, the positions and ranges, whether it follows
    // the last line, and the job ({"kind", "name", "progress",
    // "remaining"}) or null.
    Q_INVOKABLE QJsonObject dumpExtra() const;

protected:
    void paintContent(QPainter& painter) override;
    void onScrollChanged(std::int32_t x, std::int32_t y) override;

private:
    void paintJob(QPainter& painter, const ConsoleFrame& frame) const;

    ConsoleView console_;
    QFont font_;
};

} // namespace vm
