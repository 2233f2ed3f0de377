// The window's drop target: files dragged from the desktop onto the window
// are offered to the drop check (applications/app/jobs/imports/file_drop.h)
// and, when it takes them, handed to the drop handler (the frame's import
// of the dropped files). Only local files count; a drag with anything
// else, or one the check refuses, is not accepted. The enable query (the
// frame's conditions, e.g. no job running) may refuse every drag.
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

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> window_;
    DropHandler onDrop_;
    EnableQuery enabled_;
    std::u16string imagePatterns_;
};

} // namespace vm
