// The window's drop target: files dragged from the desktop onto the window
// are offered to the drop check (applications/app/jobs/imports/file_drop.h)
// and, when it takes them, handed to the drop handler (the frame's import
// of the dropped files). Only local files count; a drag with anything
// else, or one the check refuses, is not accepted. The enable query (the
// frame's conditions, e.g. no job running) may refuse every drag.
//
// Whether the files are taken belongs to one drag: the check runs when the
// drag enters, its answer stands while the drag moves and for the drop, and
// it is cleared when the drag leaves and after every drop, so a drop that
// comes without an entered drag is refused.
//
// The program's HTML views take drops too, each through a target of its
// own (`PageDropTarget`), handled like drops on the main window: the frame
// registers its drop handler for them while it lives.
#pragma once

#include "applications/core/base/object_model.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QMimeData;

namespace vm {

class WindowDropTarget final : public QObject {
public:
    using DropHandler = std::function<HRESULT(const std::vector<std::u16string>& paths)>;
    using EnableQuery = std::function<bool()>;

    // Makes `window` accept drops and watches its drag events; a null
    // query always enables.
    WindowDropTarget(QWidget* window, DropHandler onDrop, EnableQuery enabled = {});
    ~WindowDropTarget() override;

    // The local file paths of a drag, in its order.
    static std::vector<std::u16string> localPaths(const QMimeData* data);
    // The drop check's category for a drag, -1 when it is refused (or the
    // target is disabled).
    std::int32_t dropCategory(const QMimeData* data) const;
    // Whether the drag under way was taken when it entered.
    bool accepted() const { return accepted_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> window_;
    DropHandler onDrop_;
    EnableQuery enabled_;
    std::u16string imagePatterns_;
    bool accepted_ = false;
};

// The drop handler of the HTML views: the main window's, which the frame
// sets when it is created and clears (an empty handler) when it goes.
// Without one every view refuses every drag. User-interface thread only.
void setPageDropHandler(WindowDropTarget::DropHandler handler);
// Hands dropped files to the registered handler; E_UNEXPECTED without one.
HRESULT dropOnPage(const std::vector<std::u16string>& paths);
bool pageDropHandlerSet();

// The drop target of one HTML view: a `WindowDropTarget` over the view
// (the viewport of a scrolling view) that hands its drops to the
// registered handler and is enabled only while one is registered.
class PageDropTarget final {
public:
    explicit PageDropTarget(QWidget* view);
    WindowDropTarget& target() { return target_; }

private:
    WindowDropTarget target_;
};

} // namespace vm
