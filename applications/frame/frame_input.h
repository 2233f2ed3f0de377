// The main frame's input rules: keys typed into an editor stay with the
// editor, the wheel goes to the window that holds the mouse or lies under
// the cursor, the frame stays blocked while a window of the work covers it,
// and objects are dragged from one view to another with an image that
// follows the cursor. The frame builds these objects and forwards its
// events to them; each works on any widget, so tests drive them without the
// frame.
//
// Threads: the user-interface thread only.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/ui/client_window.h"

#include <QImage>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QWidget>

#include <functional>

class QApplication;
class QWheelEvent;

namespace vm {

// Keys typed into a line edit, a spin box or a text edit go to that editor
// and no shortcut takes them, unless Ctrl or Alt is held: then the
// shortcuts are asked first, and the editor gets the key only when none
// takes it (Ctrl+A selects the project's objects, not the field's text).
class EditorKeyFilter final : public QObject {
    Q_OBJECT
public:
    explicit EditorKeyFilter(QObject* parent = nullptr) : QObject(parent) {}

    // Installs a filter owned by the application on every event of it.
    static EditorKeyFilter* install(QApplication& application);
    // Whether `focus` is an editor whose keys the rule keeps from the
    // shortcuts.
    static bool isEditor(const QWidget* focus);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Marks the object that widget `widget` is in the views' drag chain, or
// clears the mark with null. The target must outlive the mark.
void setWidgetDragTarget(QWidget* widget, DragTarget* target);
// The drag target of `widget` or of its nearest marked ancestor, or null.
DragTarget* widgetDragTarget(const QWidget* widget);

// Sends the wheel to the widget that holds the mouse, else to the widget
// under the cursor, and answers whether it took it. False (the frame's own
// handling runs) without a target, when the target is the frame itself or
// lies inside the ribbon (objectName "Ribbon"), when the target refuses it,
// and for a wheel that comes back to the frame while it is being routed.
bool routeFrameWheel(QWidget* frame, QWheelEvent* event);

// Keeps the frame disabled while the processing window or the message
// overlay covers it, and fades the dark overlay as the frame is blocked
// and unblocked by a modal window. Installed as an event filter on the
// frame.
class FrameBlockRule final : public QObject {
    Q_OBJECT
public:
    static constexpr int kBlockedOpacity = 120;
    static constexpr int kUnblockedOpacity = 0;

    // `mustStayBlocked`: whether a window of the work still covers the
    // frame; `fade`: fades the dark overlay to an opacity. Either may be
    // empty.
    FrameBlockRule(QWidget* frame, std::function<bool()> mustStayBlocked, std::function<void(int opacity)> fade);
    ~FrameBlockRule() override;

    // Re-asks the question once the covering window has gone: a frame the
    // rule kept disabled is enabled again and the overlay fades out.
    void coveringWindowClosed();
    bool holdsFrameDisabled() const { return heldDisabled_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void holdDisabled();
    void fadeTo(int opacity) const;

    QPointer<QWidget> frame_;
    std::function<bool()> mustStayBlocked_;
    std::function<void(int)> fade_;
    bool heldDisabled_ = false;
};

// One drag of an object between views. While it runs the frame holds the
// mouse, the drag image follows the cursor, and the window under the
// cursor, or the first of its parents that accepts the object, is the
// drop target; the source itself is never asked. The session holds one
// reference to the object from the start to the end of the drag.
class ViewDragSession final {
public:
    // The edge of the cells of an image strip, and the colour that is
    // transparent in them.
    static constexpr int kStripCell = 48;
    static constexpr QRgb kMaskColour = 0xFFFB00FF;

    explicit ViewDragSession(QWidget* frame);
    ~ViewDragSession();
    ViewDragSession(const ViewDragSession&) = delete;
    ViewDragSession& operator=(const ViewDragSession&) = delete;

    // Starts a drag of `object` from `source` (or, when null, the drag
    // target of `sourceWindow`), ending one in progress first. The image
    // is `bitmap` when given, else the first 48 x 48 cell of
    // `resourceStrip`; its centre sits on the cursor. E_UNEXPECTED without
    // a frame, E_POINTER without an object, E_FAIL when neither image can
    // be made; no drag starts then.
    HRESULT beginViewDrag(QWidget* sourceWindow, DragTarget* source, IUnknown* object, const QImage* bitmap,
                          const QImage* resourceStrip);
    // The frame's mouse moves and left-button releases, at global points.
    // A move tells the old target that the drag left it and the new one
    // that it entered; a release drops the object on the target under the
    // point and ends the drag.
    void mouseMoved(QPoint global);
    void mouseReleased(QPoint global);
    // The frame lost the mouse: the drag ends without a drop.
    void ungrabbed();
    // Tells the current target that the drag left it, releases the object,
    // hides the image and lets the mouse go. Nothing without a drag.
    void endViewDrag();
    // A target that goes away during a drag is forgotten and asked no more.
    void targetGone(const DragTarget* target);

    bool dragging() const { return object_.get() != nullptr; }
    DragTarget* currentTarget() const { return current_; }
    // The dragged object, null without a drag.
    IUnknown* draggedObject() const { return object_.get(); }
    // The target's answer to the drop that ended the last drag; -1 when it
    // ended without a drop.
    std::int32_t lastDropAnswer() const { return lastDrop_; }
    // The drag image window (objectName "DragImage"), null before the
    // first drag, and the image it shows.
    QWidget* imageWindow() const { return imageWindow_; }
    const QImage& image() const { return image_; }

private:
    std::int32_t ask(DragTarget* target, std::uint32_t code) const;
    DragTarget* targetAt(QPoint global);
    void showImageAt(QPoint global);

    QPointer<QWidget> frame_;
    QPointer<QWidget> sourceWindow_;
    DragTarget* source_ = nullptr;
    DragTarget* current_ = nullptr;
    Holder<IUnknown> object_;
    QImage image_;
    QPoint hotSpot_;
    QPointer<QWidget> imageWindow_;
    std::int32_t lastDrop_ = -1;
};

// The drag image of a drag: `bitmap` as it is, or the first cell of
// `resourceStrip` with the mask colour made transparent; a null image when
// neither is given or can be cut.
QImage makeDragImage(const QImage* bitmap, const QImage* resourceStrip);

} // namespace vm
