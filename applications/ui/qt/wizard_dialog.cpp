/*
 * Runs a sequence of pages inside one dialog: the page flow decides which page is current and
 * which buttons it offers, and `showPage` rebuilds the dialog around it. The first page is made on
 * the first show, so it has to be added before that. Each later change destroys the old page
 * window before the next is created. `done` and the destructor both go through `finishDialog`,
 * which undoes the event registration and the page window once.
 */
#include "applications/ui/qt/wizard_dialog.h"

#include "applications/ui/qt/panel_dialog.h"
#include "applications/ui/qt/qt_text.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>

namespace vm {

namespace {

// QRect::right() is the last column inside, so the exclusive edge is computed: x 10 and width 50
// give 60, not 59.
PaintRect toPaintRect(const QRect& rect)
{
    return {rect.x(), rect.y(), rect.x() + rect.width(), rect.y() + rect.height()};
}

ScreenRect toClientRect(const QRect& rect)
{
    return {rect.x(), rect.y(), rect.x() + rect.width(), rect.y() + rect.height()};
}

} // namespace

WizardDialog::WizardDialog(AppServices services, QWidget* parent, ITimerHost* timers)
    : VeldmarkModalDialog(parent, timers), services_(std::move(services)), texts_(loadWizardButtonTexts())
{
    const DialogFontMetrics font = dialogFontMetrics(this->font());
    resize(dialogUnitsToPixelsX(kWizardTemplate.width, font), dialogUnitsToPixelsY(kWizardTemplate.height, font));

    next_ = makeButton(toQString(texts_.next), "next", kWizardNextId, kWizardTemplate.next);
    next_->setDefault(true);
    finish_ = makeButton(toQString(texts_.finish), "finish", kWizardFinishId, kWizardTemplate.finish);
    back_ = makeButton(toQString(texts_.back), "back", kWizardBackId, kWizardTemplate.back);
    connect(next_, &QPushButton::clicked, this, [this] { (void)pressNext(); });
    connect(back_, &QPushButton::clicked, this, [this] { (void)pressBack(); });
    connect(finish_, &QPushButton::clicked, this, [this] { pressFinish(); });

    heading_ = new QLabel(this);
    heading_->setObjectName(QStringLiteral("heading"));
    heading_->setProperty("controlId", kWizardHeadingId);
    heading_->setWordWrap(true);
    heading_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    heading_->setGeometry(toQRect(dialogUnitsToPixels(kWizardTemplate.heading, font)));

    // Taken before any relayout moves the controls; each relayout starts from these positions, so
    // repeated resizing adds up no drift.
    templateLayout_ = {toPaintRect(back_->geometry()), toPaintRect(next_->geometry()), toPaintRect(finish_->geometry()),
                       toPaintRect(heading_->geometry()), dialogUnitsToPixels(kWizardTemplate.page, font)};
    pageArea_ = toQRect(templateLayout_.page);
    setMinimumSize(kWizardMinWidth, kWizardMinHeight);
}

// Covers a dialog destroyed without `done`: the registered listener is a member and would be left
// dangling.
WizardDialog::~WizardDialog() { finishDialog(); }

QPushButton* WizardDialog::makeButton(const QString& text, const char* name, std::int32_t id,
                                      const DialogUnitRect& rect)
{
    auto* button = new QPushButton(text, this);
    button->setObjectName(QString::fromLatin1(name));
    button->setProperty("controlId", id);
    // Qt makes buttons in a dialog auto-default; left on, a focused Back or Finish would take
    // Enter from Next.
    button->setAutoDefault(false);
    button->setGeometry(toQRect(dialogUnitsToPixels(rect, dialogFontMetrics(font()))));
    return button;
}

HRESULT WizardDialog::addWizardPage(IWizardPage* page) { return flow_.addPage(page); }

void WizardDialog::setInitialSize(std::int32_t width, std::int32_t height)
{
    initialWidth_ = width;
    initialHeight_ = height;
}

QString WizardDialog::headingText() const { return heading_->text(); }

void WizardDialog::setVisible(bool visible)
{
    // Runs once; hiding and showing again keeps the current page.
    if (visible && !initialiseRan_) {
        initialiseRan_ = true;
        if (services_.events && SUCCEEDED(services_.events->addAppEventListener(&events_)))
            listening_ = true;
        lastShow_ = showPage();
        // Shown at its initial size where it stands.
        resize(initialWidth_, initialHeight_);
    }
    VeldmarkModalDialog::setVisible(visible);
}

HRESULT WizardDialog::pressNext()
{
    // A refusal leaves the page window and `lastShow_` as they were.
    if (!flow_.next())
        return S_FALSE;
    lastShow_ = showPage();
    return lastShow_;
}

HRESULT WizardDialog::pressBack()
{
    if (!flow_.back())
        return S_FALSE;
    lastShow_ = showPage();
    return lastShow_;
}

// The flow's finish step runs before `done` destroys the page window. Its result does not hold the
// dialog open.
void WizardDialog::pressFinish()
{
    (void)flow_.finish();
    done(kWizardFinishId);
}

HRESULT WizardDialog::showPage()
{
    destroyPageWindow();
    IWizardPage* page = flow_.current();
    // Set before relayout, which places the buttons by it; relayout in turn sets the page area
    // that createChild uses below.
    shown_ = flow_.buttons();
    back_->setVisible(shown_.back);
    next_->setVisible(shown_.next);
    finish_->setVisible(shown_.finish);
    if (shown_.finish)
        finish_->setText(toQString(texts_.shownFinish));
    relayout();

    const WizardPageTexts texts = wizardPageTexts(page);
    heading_->setText(toQString(texts.heading));
    // A page without a title keeps the previous caption.
    if (!texts.title.empty())
        setWindowTitle(toQString(texts.title));

    // On failure `pageWindow_` stays null, while the buttons and texts are already the new page's.
    HostedDialog* window = page ? page->getPageWindow() : nullptr;
    if (!window ||
        !window->createChild(static_cast<QWidget*>(this), toClientRect(pageArea_), kWizardPageName, kWizardPageId))
        return E_FAIL;
    window->initialiseDialog();
    pageWindow_ = window;
    return S_OK;
}

void WizardDialog::destroyPageWindow()
{
    // The window may already be gone. The HostedDialog object comes from the page and is not
    // deleted here.
    if (pageWindow_ && pageWindow_->hasWindow())
        pageWindow_->hideAndDestroy();
    pageWindow_ = nullptr;
}

void WizardDialog::relayout()
{
    const WizardLayout layout = layoutWizard(templateLayout_, shown_, width(), height());
    back_->move(layout.back.left, layout.back.top);
    next_->move(layout.next.left, layout.next.top);
    finish_->move(layout.finish.left, layout.finish.top);
    heading_->setGeometry(toQRect(layout.heading));
    pageArea_ = toQRect(layout.page);
    if (auto* page = findChild<QWidget*>(QString::fromUtf16(kWizardPageName), Qt::FindDirectChildrenOnly))
        page->setGeometry(pageArea_);
    update();
}

void WizardDialog::resizeEvent(QResizeEvent* event)
{
    VeldmarkModalDialog::resizeEvent(event);
    relayout();
}

void WizardDialog::paintEvent(QPaintEvent* event)
{
    VeldmarkModalDialog::paintEvent(event);
    // The bands above and below the page area.
    const QColor band((kWizardBandColour >> 0) & 0xFF, (kWizardBandColour >> 8) & 0xFF,
                      (kWizardBandColour >> 16) & 0xFF);
    QPainter painter(this);
    painter.fillRect(QRect(0, 0, width(), pageArea_.top()), band);
    // bottom() is the last row inside: with top 60 and height 280 it is 339, so in a 400-pixel
    // client the lower band starts at 340 and is 60 high.
    painter.fillRect(QRect(0, pageArea_.bottom() + 1, width(), height() - pageArea_.bottom() - 1), band);
}

void WizardDialog::done(int result)
{
    finishDialog();
    VeldmarkModalDialog::done(result);
}

void WizardDialog::finishDialog()
{
    // A dialog never shown has nothing to undo. The listener goes first, so no event is forwarded
    // to a page whose window is being destroyed.
    if (finished_ || !initialiseRan_)
        return;
    finished_ = true;
    if (listening_ && services_.events)
        (void)services_.events->removeAppEventListener(&events_);
    listening_ = false;
    destroyPageWindow();
}

HRESULT WizardDialog::Events::onAppEvent(std::uint32_t code, void* data)
{
    return dialog_.flow_.forwardEvent(code, data);
}

} // namespace vm
