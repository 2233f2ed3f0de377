// The runner's `drop` step: files dragged from the desktop onto a widget,
// as the desktop's drag delivers them: an entry with the paths as local-file
// URLs and the copy action offered, one move at the widget's centre, then
// the drop when the entry and the move were taken, else the drag leaves.
#include "tools/vmwin/runner.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace vm::vmwin {

namespace {

// What a cursor over the widget is over: a scrolling view's viewport.
QWidget* dragSurface(QWidget* widget)
{
    auto* area = qobject_cast<QAbstractScrollArea*>(widget);
    return area && area->viewport() ? area->viewport() : widget;
}

void printLine(const char* line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

} // namespace

bool Runner::drop(const std::vector<std::string>& args, std::string& reason)
{
    TargetWord word;
    if (args.size() < 2 || !parseTarget(args[0], word)) {
        reason = "usage: drop TARGET PATH...";
        return false;
    }
    QWidget* target = resolve(word, reason);
    if (!target || !reachable(target, reason))
        return false;
    QWidget* surface = dragSurface(target);
    QList<QUrl> urls;
    for (std::size_t i = 1; i < args.size(); ++i)
        urls.push_back(QUrl::fromLocalFile(QFileInfo(utf8(args[i])).absoluteFilePath()));
    QMimeData data;
    data.setUrls(urls);
    const QPoint centre = surface->rect().center();

    // Qt hands the entry to the nearest widget up the parents that takes
    // drops, and the move and the drop to the one that took the entry.
    QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(surface, &enter);
    bool taken = enter.isAccepted() && enter.dropAction() == Qt::CopyAction;
    if (taken) {
        QDragMoveEvent move(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(surface, &move);
        taken = move.isAccepted() && move.dropAction() == Qt::CopyAction;
    }
    if (!taken) {
        QDragLeaveEvent leave;
        QApplication::sendEvent(surface, &leave);
        printLine("drop refused");
        return true;
    }
    // Printed first: the drop may open a dialog whose loop runs the next
    // steps before it returns.
    printLine("drop accepted");
    QDropEvent dropEvent(QPointF(centre), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(surface, &dropEvent);
    return true;
}

} // namespace vm::vmwin
