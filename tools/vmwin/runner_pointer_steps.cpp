// The runner's pointer gestures: the synthesised mouse events, the drag and
// path steps (a press, moves, a release, all sent to the pressed widget as
// Qt's implicit grab does), and the wait for a 3-D view's gesture: the view
// input router decides a click only when no second press follows within its
// click time, so a click step waits, in real time, until the router has
// delivered it and the work it started has settled.
#include "tools/vmwin/runner.h"

#include "tools/vmwin/runner_mouse.h"
#include "tools/vmwin/script_input_state.h"

#include "applications/app/context/application_context.h"
#include "applications/app/services/scene_navigation_factory.h"
#include "applications/frame/desktop_shell.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMouseEvent>
#include <QPointer>
#include <QThread>
#include <QWidget>

#include <cstdint>

namespace vm::vmwin {

namespace {

// Far above the router's click time; a router still undecided then fails
// the step.
constexpr std::int64_t kGestureLimitMilliseconds = 5000;

std::uint32_t modifierBits(const ButtonWord& button)
{
    return (button.shift ? kModifierShift : 0u) | (button.ctrl ? kModifierControl : 0u) |
           (button.alt ? kModifierAlt : 0u) | scriptInputState().scriptHeld();
}

} // namespace

Qt::MouseButton qtButton(MouseButtonWord button)
{
    switch (button) {
    case MouseButtonWord::Left:
        return Qt::LeftButton;
    case MouseButtonWord::Right:
        return Qt::RightButton;
    case MouseButtonWord::Middle:
        return Qt::MiddleButton;
    default:
        return Qt::NoButton;
    }
}

Qt::KeyboardModifiers qtModifiers(bool shift, bool ctrl, bool alt)
{
    // What a `hold` step left held goes with every event a step makes.
    const std::uint32_t held = scriptInputState().scriptHeld();
    shift = shift || (held & kModifierShift);
    ctrl = ctrl || (held & kModifierControl);
    alt = alt || (held & kModifierAlt);
    Qt::KeyboardModifiers modifiers;
    if (shift)
        modifiers |= Qt::ShiftModifier;
    if (ctrl)
        modifiers |= Qt::ControlModifier;
    if (alt)
        modifiers |= Qt::AltModifier;
    return modifiers;
}

Hit hitAt(QWidget* target, QPoint point)
{
    QWidget* child = target->childAt(point);
    if (!child)
        return {target, point};
    return {child, child->mapFrom(target, point)};
}

void sendMouse(QWidget* widget, QEvent::Type type, QPoint local, Qt::MouseButton button, Qt::MouseButtons held,
               Qt::KeyboardModifiers modifiers)
{
    const QPointF global = widget->mapToGlobal(QPointF(local));
    const QPointF scene = widget->window()->mapFromGlobal(global);
    // The cursor follows the script's pointer.
    scriptInputState().moveCursor({static_cast<std::int32_t>(global.x()), static_cast<std::int32_t>(global.y())});
    QMouseEvent event(type, QPointF(local), scene, global, button, held, modifiers);
    QApplication::sendEvent(widget, &event);
}

bool Runner::pointerPath(const TargetWord& targetWord, const ButtonWord& button, const std::vector<QPoint>& points,
                         std::string& reason)
{
    QWidget* target = resolve(targetWord, reason);
    if (!target || !reachable(target, reason))
        return false;
    const Hit hit = hitAt(target, points.front());
    // The pressed widget takes every event until the release.
    QPointer<QWidget> widget = hit.widget;
    const QPoint offset = hit.local - points.front();
    const Qt::MouseButton qt = qtButton(button.button);
    const Qt::KeyboardModifiers modifiers = qtModifiers(button.shift, button.ctrl, button.alt);
    // The gesture's keys read as held until the step has settled: tools
    // that ask the window which keys are down at the release see them.
    scriptInputState().holdForStep(modifierBits(button));
    sendMouse(widget, QEvent::MouseButtonPress, hit.local, qt, qt, modifiers);
    (void)settle();
    for (std::size_t i = 1; i < points.size() && widget; ++i) {
        sendMouse(widget, QEvent::MouseMove, points[i] + offset, Qt::NoButton, qt, modifiers);
        (void)settle();
    }
    if (widget)
        sendMouse(widget, QEvent::MouseButtonRelease, points.back() + offset, qt, Qt::NoButton, modifiers);
    return true;
}

bool Runner::drag(const std::vector<std::string>& args, std::string& reason)
{
    PointerWords words;
    if (!parsePointer(args, gallery(), words, reason))
        return false;
    std::int64_t x1 = 0;
    std::int64_t y1 = 0;
    (void)parseInteger(words.rest[0], -1000000, 1000000, x1);
    (void)parseInteger(words.rest[1], -1000000, 1000000, y1);
    std::size_t at = 2;
    ButtonWord button;
    if (at < words.rest.size() && parseButton(words.rest[at], button))
        ++at;
    std::int64_t moves = 1;
    if (at < words.rest.size())
        (void)parseInteger(words.rest[at], 1, 10000, moves);
    const QPoint from(words.x, words.y);
    const QPoint to(static_cast<int>(x1), static_cast<int>(y1));
    std::vector<QPoint> points{from};
    for (std::int64_t i = 1; i <= moves; ++i)
        points.push_back(from + (to - from) * static_cast<double>(i) / static_cast<double>(moves));
    return pointerPath(words.target, button, points, reason);
}

bool Runner::path(const std::vector<std::string>& args, std::string& reason)
{
    PathWords words;
    if (!parsePath(args, gallery(), words)) {
        reason = "bad path";
        return false;
    }
    std::vector<QPoint> points;
    points.reserve(words.points.size());
    for (const PathPoint& p : words.points)
        points.emplace_back(p.x, p.y);
    return pointerPath(words.target, words.button, points, reason);
}

bool Runner::settleGesture(std::int32_t host)
{
    ApplicationContext* context = setup_.shell->context();
    IViewInputRouter* router = context ? navigationRouter(context->navigationHost(host)) : nullptr;
    if (!router)
        return true;
    QElapsedTimer clock;
    clock.start();
    while (router->onTick() == S_FALSE) {
        if (clock.elapsed() > kGestureLimitMilliseconds)
            return false;
        QThread::msleep(5);
        QCoreApplication::processEvents();
    }
    return settle();
}

} // namespace vm::vmwin
