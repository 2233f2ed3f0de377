// The owner-drawn image button: three states (normal, hot, pressed) of one
// strip image drawn with their alpha, an action run when the button is
// released after a press on it. It serves as the close button in the top
// right corner of the HTML dialogs that ask for one.
//
// User-interface thread only.
#pragma once

#include "applications/core/base/object_model.h"
#include "applications/ui/qt/html_dialog.h"

#include <QAbstractButton>
#include <QDialog>
#include <QPixmap>

#include <cstdint>

namespace vm {

// What an image button runs when clicked.
struct IImageButtonAction : IUnknown {
    static constexpr IID IID_ = makeGuid("AEE0A78E-14DA-46DF-9FA8-DF686A866CA9");
    virtual HRESULT invoke() = 0;
};

// The close strip: three 25 x 25 images side by side (normal, hot,
// pressed) with alpha.
inline constexpr std::uint32_t kCloseButtonBitmap = 392;
inline constexpr std::int32_t kImageButtonHeight = 25;
inline constexpr std::int32_t kCloseButtonControlId = 4112;
inline constexpr std::int32_t kCloseButtonRightGap = 30;
inline constexpr std::int32_t kCloseButtonTop = 10;

// The strip of bitmap 392, drawn in code: a light cross on a clear, a hot
// and a pressed disc.
QPixmap closeButtonStrip();

// An action whose invoke ends `dialog` (borrowed, guarded: nothing once it
// has gone) with the cancel result. E_POINTER for a null out,
// E_INVALIDARG without a dialog, E_OUTOFMEMORY.
HRESULT createCancelAction(QDialog* dialog, IImageButtonAction** out);

class ImageButton final : public QAbstractButton {
    Q_OBJECT

public:
    explicit ImageButton(QWidget* parent = nullptr);
    ~ImageButton() override;

    // State images `width` wide, 25 high from the close strip; the action
    // is held (replacing the previous one). E_INVALIDARG without an action,
    // E_FAIL without the strip.
    HRESULT setupImageButton(std::int32_t width, IImageButtonAction* action);
    // The same with another strip (three images side by side).
    HRESULT setupImageButton(std::int32_t width, IImageButtonAction* action, const QPixmap& strip);

    bool hot() const { return hot_; }
    bool pressed() const { return pressed_; }
    bool tracking() const { return tracking_; }
    // 2 pressed, 1 hot, 0 normal.
    std::int32_t stateIndex() const { return pressed_ ? 2 : hot_ ? 1 : 0; }
    QSize sizeHint() const override { return {width_, height_}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    Holder<IImageButtonAction> action_;
    std::int32_t width_ = 0;
    std::int32_t height_ = kImageButtonHeight;
    QPixmap strip_;
    bool hot_ = false;
    bool pressed_ = false;
    bool tracking_ = false;
};

// The HTML dialog with the close button (control id 4112, objectName
// "closeButton") at (client width - button width - 30, 10); a click ends
// the dialog with cancel (2). For the dialogs that ask for it (the model
// uploads').
class CloseButtonDHTMLDialog : public TBEventPassingDHTMLDialog {
    Q_OBJECT

public:
    explicit CloseButtonDHTMLDialog(PageEventListener* listener, QWidget* parent = nullptr);

    ImageButton* closeButton() const { return closeButton_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeCloseButton();

    ImageButton* closeButton_ = nullptr;
};

} // namespace vm
