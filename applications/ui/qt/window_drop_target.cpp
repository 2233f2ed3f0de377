/*
 * Watches a widget's drag events through an event filter and turns an accepted drop into a list of
 * local paths for a handler. The decision made on DragEnter is kept in `accepted_` and reused
 * until DragLeave or Drop. HTML views share one handler held in a file-level variable, which page
 * targets look up at the moment of each query or drop, so they may be created before it is
 * registered.
 */
#include "applications/ui/qt/window_drop_target.h"

#include "applications/app/jobs/imports/file_drop.h"
#include "applications/ui/qt/qt_text.h"

#include <QAbstractScrollArea>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include <utility>

namespace vm {

namespace {

// The main window's drop handler, for the HTML views (see the header).
WindowDropTarget::DropHandler registeredPageDropHandler;

// A scroll area receives its drops on the viewport, so watching the view itself would miss them. A
// null view passes through as null.
QWidget* dropSurface(QWidget* view)
{
    auto* area = qobject_cast<QAbstractScrollArea*>(view);
    return area ? area->viewport() : view;
}

} // namespace

void setPageDropHandler(WindowDropTarget::DropHandler handler) { registeredPageDropHandler = std::move(handler); }

bool pageDropHandlerSet() { return static_cast<bool>(registeredPageDropHandler); }

HRESULT dropOnPage(const std::vector<std::u16string>& paths)
{
    // A copy: the handler may clear the registration (the frame closing).
    const WindowDropTarget::DropHandler handler = registeredPageDropHandler;
    return handler ? handler(paths) : E_UNEXPECTED;
}

PageDropTarget::PageDropTarget(QWidget* view) : target_(dropSurface(view), dropOnPage, pageDropHandlerSet) {}

WindowDropTarget::WindowDropTarget(QWidget* window, DropHandler onDrop, EnableQuery enabled)
    : window_(window), onDrop_(std::move(onDrop)), enabled_(std::move(enabled))
{
    // Without the decoders' list only the other categories are taken.
    if (FAILED(dropImagePatterns(imagePatterns_)))
        imagePatterns_.clear();
    if (window) {
        window->setAcceptDrops(true);
        window->installEventFilter(this);
    }
}

WindowDropTarget::~WindowDropTarget()
{
    // The QPointer is null when the window was destroyed first.
    if (window_)
        window_->removeEventFilter(this);
}

std::vector<std::u16string> WindowDropTarget::localPaths(const QMimeData* data)
{
    std::vector<std::u16string> paths;
    if (!data || !data->hasUrls())
        return paths;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile())
            paths.push_back(toU16String(url.toLocalFile()));
    }
    return paths;
}

std::int32_t WindowDropTarget::dropCategory(const QMimeData* data) const
{
    if (enabled_ && !enabled_())
        return kDropNotImportable;
    const std::vector<std::u16string> paths = localPaths(data);
    // One non-local URL refuses the whole drag: three URLs with two local paths do not match. Null
    // data gives no paths, so `data` is read here only when it exists.
    if (paths.empty() || paths.size() != static_cast<std::size_t>(data->urls().size()))
        return kDropNotImportable;
    return checkDroppedFiles(paths, imagePatterns_);
}

bool WindowDropTarget::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != window_)
        return QObject::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDragMoveEvent*>(event);
        // Only entering runs the check; moves come often and repeat its answer.
        if (event->type() == QEvent::DragEnter)
            accepted_ = dropCategory(drag->mimeData()) != kDropNotImportable;
        if (accepted_) {
            drag->setDropAction(Qt::CopyAction);
            drag->accept();
        } else {
            drag->ignore();
        }
        return true;
    }
    case QEvent::DragLeave:
        accepted_ = false;
        event->accept();
        return true;
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        // The flag is cleared before the handler runs, so events processed during its dialogs find
        // no leftover acceptance.
        const bool taken = std::exchange(accepted_, false) && onDrop_;
        if (!taken) {
            drop->ignore();
            return true;
        }
        // Copy tells the source to keep its files; a move could let it delete them.
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        // The handler may ask questions or open a dialog; the drop has
        // been answered by then.
        (void)onDrop_(localPaths(drop->mimeData()));
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}

} // namespace vm
