// The wizard: a modal dialog showing one page at a time under a heading,
// with "< Back", "Next >" and "Finish". Each page gives its texts and its
// window (a hosted dialog made a child named "WizardPage", control id 1059,
// over the page area) and may refuse Next or Back; Finish ends the dialog
// with 1054. The controls come from the template converted once with the
// dialog's font; the buttons line up from the right, the page area follows
// the size, and the dialog is never smaller than 400 × 400. While open it
// passes application events to the current page.
//
// The harness finds its controls by object name: "heading", "back",
// "next", "finish" (their control ids in the property "controlId") and the
// page window "WizardPage".
//
// Open it with open() (tests never exec()): a window-modal dialog keeps
// the input from its owner while it is shown. User-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/tasks/app_event_listener.h"
#include "applications/ui/panels/wizard_pages.h"
#include "applications/ui/qt/modal_dialog.h"

#include <QString>

#include <cstdint>

class QLabel;
class QPushButton;

namespace vm {

class WizardDialog final : public VeldmarkModalDialog {
    Q_OBJECT

public:
    explicit WizardDialog(AppServices services, QWidget* parent = nullptr, ITimerHost* timers = nullptr);
    ~WizardDialog() override;

    // Appends a page (one reference held). E_POINTER for null.
    HRESULT addWizardPage(IWizardPage* page);
    // The size the dialog takes when shown (400 × 300, then at least
    // 400 × 400).
    void setInitialSize(std::int32_t width, std::int32_t height);

    // The buttons: Next, then Back, each when the page takes it; Finish
    // runs the page's onFinish and ends the dialog with 1054. The page
    // change's result (E_FAIL when the new page's window could not be
    // made), S_FALSE when nothing changed.
    HRESULT pressNext();
    HRESULT pressBack();
    void pressFinish();

    const WizardPageFlow& flow() const { return flow_; }
    std::uint32_t pageIndex() const { return flow_.index(); }
    QString caption() const { return windowTitle(); }
    QString headingText() const;
    QLabel* heading() const { return heading_; }
    QPushButton* backButton() const { return back_; }
    QPushButton* nextButton() const { return next_; }
    QPushButton* finishButton() const { return finish_; }
    // The page area's rectangle in the client.
    QRect pageArea() const { return pageArea_; }
    // The current page's window object, or null.
    HostedDialog* pageWindow() const { return pageWindow_; }
    // The result of the last page shown.
    HRESULT lastShowResult() const { return lastShow_; }

    void setVisible(bool visible) override;
    void done(int result) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    class Events final : public CountOnlyObject<Events, IAppEventListener> {
    public:
        explicit Events(WizardDialog& dialog) : dialog_(dialog) {}
        HRESULT onAppEvent(std::uint32_t code, void* data) override;

    private:
        WizardDialog& dialog_;
    };

    QPushButton* makeButton(const QString& text, const char* name, std::int32_t id, const DialogUnitRect& rect);
    HRESULT showPage();
    void destroyPageWindow();
    void relayout();
    void finishDialog();

    AppServices services_;
    Events events_{*this};
    WizardPageFlow flow_;
    WizardButtonTexts texts_;
    WizardButtons shown_;
    // The controls as the template placed them, for the layout.
    WizardLayout templateLayout_;
    QLabel* heading_ = nullptr;
    QPushButton* back_ = nullptr;
    QPushButton* next_ = nullptr;
    QPushButton* finish_ = nullptr;
    QRect pageArea_;
    HostedDialog* pageWindow_ = nullptr;
    std::int32_t initialWidth_ = kWizardInitialWidth;
    std::int32_t initialHeight_ = kWizardInitialHeight;
    HRESULT lastShow_ = S_FALSE;
    bool initialiseRan_ = false;
    bool listening_ = false;
    bool finished_ = false;
};

} // namespace vm
