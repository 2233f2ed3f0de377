/*
 * Finds a window's origin on the screen and hides, shows or warps the application's cursor. Each
 * hide pushes one blank cursor on Qt's override stack and hidden_ counts them, so a show pops no
 * override that other code pushed first.
 */
#include "applications/ui/qt/qt_view_pointer.h"

#include "applications/render/scene/view_input.h"
#include "applications/render/tools/view_host.h"
#include "platform/ui/input_state.h"

#include <QCursor>
#include <QGuiApplication>

namespace vm {

QtViewPointer::~QtViewPointer()
{
    while (hidden_ > 0)
        showCursor();
}

CursorPosition QtViewPointer::windowOrigin(IUnknown* host)
{
    IViewHostWindow* hostWindow = borrowInterface<IViewHostWindow>(host);
    IViewWindow* window = hostWindow ? borrowInterface<IViewWindow>(hostWindow->getWindow()) : nullptr;
    std::int32_t x = 0, y = 0;
    if (!window || !input_ || FAILED(window->getCursorPosition(&x, &y)))
        return {};
    const CursorPosition screen = input_->cursorPosition();
    // A cursor at (500, 300) on the screen and (20, 10) in the window puts the origin at (480,
    // 290).
    return {screen.x - x, screen.y - y};
}

void QtViewPointer::hideCursor()
{
    if (!QGuiApplication::instance())
        return;
    QGuiApplication::setOverrideCursor(QCursor(Qt::BlankCursor));
    ++hidden_;
}

void QtViewPointer::showCursor()
{
    if (hidden_ <= 0 || !QGuiApplication::instance())
        return;
    QGuiApplication::restoreOverrideCursor();
    --hidden_;
}

void QtViewPointer::moveCursorTo(CursorPosition screen) { QCursor::setPos(screen.x, screen.y); }

} // namespace vm
