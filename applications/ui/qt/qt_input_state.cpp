/*
 * Answers what is held down from two sources: modifiers and cursor are queried live, while the
 * tool keys come from a table that an application-wide event filter keeps up to date. Key events
 * set or clear entries; deactivation and nudge() clear the whole table.
 */
#include "applications/ui/qt/qt_input_state.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>

namespace vm {
namespace {

// The held key a Qt key stands for; false for the keys not watched.
bool heldKeyOf(int key, std::uint32_t* index)
{
    switch (key) {
    // The digits are mapped by offset, so Key_3 becomes Digit1 + 2; this relies on the four
    // HeldKey digits being consecutive and in order.
    case Qt::Key_1:
    case Qt::Key_2:
    case Qt::Key_3:
    case Qt::Key_4:
        *index = static_cast<std::uint32_t>(key - Qt::Key_1) + static_cast<std::uint32_t>(HeldKey::Digit1);
        return true;
    case Qt::Key_Space:
        *index = static_cast<std::uint32_t>(HeldKey::Space);
        return true;
    default:
        return false;
    }
}

} // namespace

QtInputState::QtInputState()
{
    if (QCoreApplication* application = QCoreApplication::instance())
        application->installEventFilter(this);
}

QtInputState::~QtInputState()
{
    // The application may already be gone when this object is destroyed, and then there is nothing
    // to detach from.
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeEventFilter(this);
}

std::uint32_t heldModifierBits()
{
    // This asks the window system for the current state; keyboardModifiers() would give only the
    // state as of the last events Qt processed.
    const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
    std::uint32_t bits = 0;
    if (held & Qt::ShiftModifier)
        bits |= kModifierShift;
    if (held & Qt::ControlModifier)
        bits |= kModifierControl;
    if (held & Qt::AltModifier)
        bits |= kModifierAlt;
    return bits;
}

std::uint32_t QtInputState::modifiers() const { return heldModifierBits(); }

bool QtInputState::isKeyDown(HeldKey key) const
{
    const auto index = static_cast<std::uint32_t>(key);
    // The range test comes first, so an out-of-range key reads as not held.
    return index < kHeldKeyCount && held_[index];
}

CursorPosition QtInputState::cursorPosition() const
{
    const QPoint at = QCursor::pos();
    return CursorPosition{at.x(), at.y()};
}

void QtInputState::nudge() { forgetKeys(); }

void QtInputState::forgetKeys()
{
    for (bool& held : held_)
        held = false;
}

bool QtInputState::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        auto* key = static_cast<QKeyEvent*>(event);
        std::uint32_t index = 0;
        // The application sees a key event once for every object it passes
        // through; auto-repeats change nothing.
        if (!key->isAutoRepeat() && heldKeyOf(key->key(), &index))
            held_[index] = event->type() == QEvent::KeyPress;
        break;
    }
    case QEvent::ApplicationDeactivate:
        forgetKeys();
        break;
    default:
        break;
    }
    // The event is observed and not consumed, so it still reaches its receiver.
    return QObject::eventFilter(watched, event);
}

} // namespace vm
