#include "applications/ui/qt/window_drop_target.h"

#include "applications/app/jobs/imports/file_drop.h"
#include "applications/ui/qt/qt_text.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include <utility>

namespace vm {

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
        if (dropCategory(drag->mimeData()) != kDropNotImportable) {
            drag->setDropAction(Qt::CopyAction);
            drag->accept();
        } else {
            drag->ignore();
        }
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        if (dropCategory(drop->mimeData()) == kDropNotImportable || !onDrop_) {
            drop->ignore();
            return true;
        }
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        (void)onDrop_(localPaths(drop->mimeData()));
        return true;
    }
    default:
        return QObject::eventFilter(watched, event);
    }
}

} // namespace vm
