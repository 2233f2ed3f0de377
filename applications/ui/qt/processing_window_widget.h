// The desktop's processing window (object name "processingWindow"): a
// frameless tool window owned by the main window that paints the
// processing window's model, fades by its window opacity, and carries the
// four buttons as child widgets ("processingPause", "processingAbort",
// "processingMinimise", "processingClose") over the rectangles the model
// draws them in, so that a click on one reaches the model as a person's
// does. The owner is disabled while the window is up; the window keeps
// itself enabled under it.
//
// User-interface thread only.
#pragma once

#include "applications/ui/notices/processing_window.h"

#include <QFont>
#include <QJsonObject>
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>

namespace vm {

class QtProcessingWindow;

class ProcessingWindowWidget final : public QWidget {
    Q_OBJECT
public:
    ProcessingWindowWidget(QtProcessingWindow& owner, QWidget* parent);

    // state, progress, title, line (the text under the title) and detail
    // (a failure's own text below it).
    Q_INVOKABLE QJsonObject dumpExtra() const;
    // Places and shows the buttons the current page shows.
    void syncButtons();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QtProcessingWindow& owner_;
    std::array<QWidget*, 4> buttons_{};
};

class QtProcessingWindow final : public IProcessingWindowHost {
public:
    struct Setup {
        ITimerHost* timers = nullptr;
        IProcessingStatusSource* status = nullptr;
        // The main window (borrowed).
        QWidget* owner = nullptr;
        // The abort question: answers 6 for Yes; without it the answer is No.
        std::function<std::int32_t(const std::u16string& text, const std::u16string& caption)> ask;
        // The owner's hover refresh; may be empty.
        std::function<void()> nudge;
        // Enables or disables the owner; empty: its own setEnabled.
        std::function<void(bool)> enableOwner;
    };
    explicit QtProcessingWindow(Setup setup);
    ~QtProcessingWindow() override;

    ProcessingWindow& model() { return model_; }
    const ProcessingWindow& model() const { return model_; }
    // The window while it exists, else null.
    ProcessingWindowWidget* widget() const { return widget_.data(); }
    // The next creations fail (the fonts cannot be had).
    void setCreationFails(bool fails) { creationFails_ = fails; }

    OverlayOwnerGeometry ownerGeometry() const override;
    void setOwnerEnabled(bool enabled) override;
    bool createWindow(const PaintRect& rect, const std::u16string& title) override;
    void destroyWindow() override;
    void moveWindow(const PaintRect& rect) override;
    void setWindowText(const std::u16string& title) override;
    void setWindowAlpha(std::uint8_t alpha) override;
    void invalidate(const PaintRect* area) override;
    void useFont(IPaintContext& dc, ProcessingFont font) override;
    void nudgeOwnerInput() override;
    std::int32_t askQuestion(const std::u16string& text, const std::u16string& caption) override;

private:
    Setup setup_;
    std::array<QFont, 5> fonts_;
    bool creationFails_ = false;
    QPointer<ProcessingWindowWidget> widget_;
    ProcessingWindow model_;
};

} // namespace vm
