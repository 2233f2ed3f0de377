// The runner's steps over the program's HTML pages: `link` and
// `hover-link` find the anchor of a text in the topmost page and click it,
// or move the pointer onto it, as a person's mouse would.
#include "tools/vmwin/runner.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QWidget>

#include <algorithm>

namespace vm::vmwin {

namespace {

// The topmost shown page: the first visible browser of the windows from
// the topmost down.
QTextBrowser* topmostPage(std::vector<QWidget*> windows)
{
    std::reverse(windows.begin(), windows.end());
    for (QWidget* window : windows) {
        if (!window->isVisible())
            continue;
        if (auto* own = qobject_cast<QTextBrowser*>(window); own && own->isVisible())
            return own;
        for (QTextBrowser* browser : window->findChildren<QTextBrowser*>())
            if (browser->isVisible())
                return browser;
    }
    return nullptr;
}

// The middle of the anchor whose text (its fragments of one address run
// together, blanks at the ends ignored) is `text`; -1 when there is none.
int anchorPosition(const QTextDocument& document, const QString& text)
{
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        QString href;
        QString shown;
        int start = -1;
        int end = -1;
        const auto matches = [&] { return !href.isEmpty() && shown.trimmed() == text; };
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const QTextCharFormat format = fragment.charFormat();
            // A named anchor's first character carries the anchor flag, the
            // rest of its text only the address.
            const QString address = format.anchorHref();
            if (address != href || address.isEmpty()) {
                if (matches())
                    return (start + end) / 2;
                href = address;
                shown.clear();
                start = fragment.position();
            }
            shown += fragment.text();
            end = fragment.position() + fragment.length();
        }
        if (matches())
            return (start + end) / 2;
    }
    return -1;
}

void sendMouse(QWidget* target, QEvent::Type type, const QPoint& at, Qt::MouseButton button, Qt::MouseButtons held)
{
    QMouseEvent event(type, QPointF(at), QPointF(target->mapToGlobal(at)), button, held, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// The anchor's point in the browser's viewport, scrolled into view.
bool anchorPoint(QTextBrowser* browser, const std::string& text, QPoint& out, std::string& reason)
{
    const int position = browser ? anchorPosition(*browser->document(), utf8(text)) : -1;
    if (position < 0) {
        reason = "no link \"" + text + "\"";
        return false;
    }
    QTextCursor cursor(browser->document());
    cursor.setPosition(position);
    browser->setTextCursor(cursor);
    browser->ensureCursorVisible();
    out = browser->cursorRect(cursor).center();
    return true;
}

} // namespace

bool Runner::link(const std::vector<std::string>& args, std::string& reason)
{
    QTextBrowser* browser = topmostPage(visibleWindows());
    QPoint at;
    if (!anchorPoint(browser, args[0], at, reason))
        return false;
    // The click may end the page and its browser with it.
    QPointer<QWidget> viewport = browser->viewport();
    sendMouse(viewport, QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
    if (viewport)
        sendMouse(viewport, QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    if (viewport)
        sendMouse(viewport, QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    return true;
}

bool Runner::hoverLink(const std::vector<std::string>& args, std::string& reason)
{
    QTextBrowser* browser = topmostPage(visibleWindows());
    QPoint at;
    if (!anchorPoint(browser, args[0], at, reason))
        return false;
    sendMouse(browser->viewport(), QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
    return true;
}

} // namespace vm::vmwin
