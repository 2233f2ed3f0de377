// The runner's synthesised pointer: Qt's button and modifiers of a button
// word, the deepest widget under a target's point, and one mouse event sent
// there with the script's cursor following it.
#pragma once

#include "tools/vmwin/step_words.h"

#include <QEvent>
#include <QPoint>

class QWidget;

namespace vm::vmwin {

Qt::MouseButton qtButton(MouseButtonWord button);
Qt::KeyboardModifiers qtModifiers(bool shift, bool ctrl, bool alt);

struct Hit {
    QWidget* widget = nullptr;
    QPoint local;
};
// The deepest visible child of `target` at `point`, or the target itself.
Hit hitAt(QWidget* target, QPoint point);

void sendMouse(QWidget* widget, QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons held,
               Qt::KeyboardModifiers modifiers);

} // namespace vm::vmwin
