// What the 2-D view widgets (photographs and maps) hand their view of Qt's
// input: a pressed key to the view's own key handling, released keys,
// buttons, moves and the wheel to the 2-D input router of its client
// window.
#pragma once

#include "applications/ui/client_window.h"
#include "applications/ui/input_image_page.h"
#include "applications/ui/qt/qt_virtual_keys.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <cstdint>

namespace vm {

// True when the view took the key (`View` answers onKeyDown(key, repeat,
// flags) with the Shift and Control bits of the page keys).
template <class View>
bool sendViewKeyPress(View& view, const QKeyEvent* event)
{
    const std::uint32_t key = virtualKeyOf(event->key(), event->modifiers());
    const std::uint32_t repeat = static_cast<std::uint32_t>(event->count() > 0 ? event->count() : 1);
    std::uint32_t flags = 0;
    if (event->modifiers() & Qt::ShiftModifier)
        flags |= ImagePageKey::Shift;
    if (event->modifiers() & Qt::ControlModifier)
        flags |= ImagePageKey::Control;
    return key != 0 && view.onKeyDown(key, repeat, flags);
}

inline void sendViewKeyRelease(ClientWindow& view, const QKeyEvent* event)
{
    const std::uint32_t key = virtualKeyOf(event->key(), event->modifiers());
    if (key != 0)
        view.routeKeyUp(key);
}

// A press, release, double click or move, with the buttons and keys held.
inline void sendViewPointer(ClientWindow& view, const QMouseEvent* event)
{
    const QPoint at = event->position().toPoint();
    view.routeMouse(viewInputModifiers(event->buttons(), event->modifiers()), at.x(), at.y());
}

inline void sendViewWheel(ClientWindow& view, const QWheelEvent* event)
{
    const QPoint at = event->position().toPoint();
    view.routeWheel(viewInputModifiers(event->buttons(), event->modifiers()), at.x(), at.y(), event->angleDelta().y());
}

} // namespace vm
