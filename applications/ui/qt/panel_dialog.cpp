/*
 * Builds a modal dialog around one settings panel and keeps its geometry between runs. The content
 * setters only store the name, rows, store and listener; the first setVisible(true) turns them
 * into a panel in the stack view, places the window and starts listening for application events. A
 * resize runs relayout(), which moves the buttons and the stack area and lays the stack out again.
 * done() and the destructor both go through finishDialog(), which undoes the listening, clears the
 * stack and stores the window's rectangle.
 */
#include "applications/ui/qt/panel_dialog.h"

#include "applications/ui/qt/panel_stack_view.h"
#include "applications/ui/qt/qt_timer_host.h"

#include "applications/core/localisation/localized_string.h"
#include "applications/ui/qt/property_grid_widget.h"
#include "applications/ui/qt/qt_text.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

#include <iterator>

namespace vm {

namespace {

QString localisedText(std::uint32_t id)
{
    char16_t buffer[1024];
    return toQString(loadLocalizedStringBuffer(id, buffer, std::size(buffer), nullptr));
}

ScreenRect toScreenRect(const QRect& rect)
{
    // Right and bottom lie one past the last pixel, unlike QRect's own: a rectangle at x 100, 400
    // wide, gives 500 here, where QRect::right() gives 499.
    return {rect.left(), rect.top(), rect.left() + rect.width(), rect.top() + rect.height()};
}

// The static texts' grey (0x535353) on the white dialog.
void applyDialogColours(QWidget& dialog, QLabel& heading)
{
    QPalette palette = dialog.palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    dialog.setPalette(palette);
    dialog.setAutoFillBackground(true);
    QPalette text = heading.palette();
    text.setColor(QPalette::WindowText, QColor(0x53, 0x53, 0x53));
    heading.setPalette(text);
}

} // namespace

DialogFontMetrics dialogFontMetrics(const QFont& font)
{
    const QFontMetrics metrics(font);
    return {metrics.averageCharWidth(), metrics.height()};
}

PanelDialog::PanelDialog(std::int32_t templateId, AppServices services, QWidget* parent, ITimerHost* timers)
    : VeldmarkModalDialog(parent, timers), services_(std::move(services))
{
    template_ = findPanelDialogTemplate(templateId);
    if (!template_)
        template_ = findPanelDialogTemplate(kPanelDialogTemplateOkCancel);
    const DialogFontMetrics font = dialogFontMetrics(this->font());
    // A hidden widget's resize event is held back until it is shown, so relayout() does not run
    // here, before the controls it uses exist.
    resize(dialogUnitsToPixelsX(template_->width, font), dialogUnitsToPixelsY(template_->height, font));

    headingLabel_ = new QLabel(this);
    headingLabel_->setObjectName(QStringLiteral("heading"));
    headingLabel_->setProperty("controlId", kPanelDialogHeadingId);
    headingLabel_->setWordWrap(true);
    headingLabel_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    headingLabel_->setGeometry(toQRect(dialogUnitsToPixels(template_->heading, font)));

    ok_ = new QPushButton(QStringLiteral("OK"), this);
    ok_->setObjectName(QStringLiteral("ok"));
    ok_->setProperty("controlId", kPanelDialogOkId);
    ok_->setDefault(true);
    templateLayout_.ok = dialogUnitsToPixels(template_->ok, font);
    ok_->setGeometry(toQRect(templateLayout_.ok));
    connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    if (template_->hasCancel) {
        cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
        cancel_->setObjectName(QStringLiteral("cancel"));
        cancel_->setProperty("controlId", kPanelDialogCancelId);
        templateLayout_.cancel = dialogUnitsToPixels(template_->cancel, font);
        cancel_->setGeometry(toQRect(templateLayout_.cancel));
        connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    }

    // The stack takes the placeholder's rectangle.
    templateLayout_.stack = dialogUnitsToPixels(template_->panelArea, font);
    ITimerHost* stackTimers = timers;
    if (!stackTimers) {
        ownTimers_ = std::make_unique<QtTimerHost>();
        stackTimers = ownTimers_.get();
    }
    stack_ = new PanelStackView(*stackTimers, this);
    stack_->setObjectName(QStringLiteral("SettingsStack"));
    stack_->setProperty("controlId", kPanelDialogStackId);
    stack_->setGeometry(toQRect(templateLayout_.stack));
    // Stays hidden until initialise() has succeeded; after a failure the dialog shows just its
    // heading and buttons.
    stack_->hide();
    applyDialogColours(*this, *headingLabel_);
}

// Covers a dialog deleted without done(); after done() the call does nothing.
PanelDialog::~PanelDialog() { finishDialog(); }

QWidget* PanelDialog::stack() const { return stack_; }

void PanelDialog::setPanelDialogTitle(std::uint32_t stringId) { setPanelDialogTitleText(localisedText(stringId)); }

void PanelDialog::setPanelDialogHeading(std::uint32_t stringId) { setPanelDialogHeadingText(localisedText(stringId)); }

// Only stored here: initialise() makes it the window's caption, so it has to be set before the
// first showing. The heading, in contrast, reaches its label at once.
void PanelDialog::setPanelDialogTitleText(const QString& text) { title_ = text; }

void PanelDialog::setPanelDialogHeadingText(const QString& text)
{
    heading_ = text;
    headingLabel_->setText(text);
}

HRESULT PanelDialog::setPanelDialogContent(std::uint32_t nameId, const SettingsRowTable* table, IPropertySet* store,
                                           IPanelListener* listener, std::uint32_t flags)
{
    const HRESULT hr = setPanelDialogContentText(localisedText(nameId), table, store, listener, flags);
    // The text form resets the id to kPanelNoNameId, so the real one can be set only after it. On
    // failure the earlier content stays as it was.
    if (SUCCEEDED(hr))
        panelNameId_ = nameId;
    return hr;
}

HRESULT PanelDialog::setPanelDialogContentText(const QString& name, const SettingsRowTable* table, IPropertySet* store,
                                               IPanelListener* listener, std::uint32_t flags)
{
    if (!table || !store)
        return E_INVALIDARG;
    panelName_ = name;
    panelNameId_ = kPanelNoNameId;
    // Kept as a plain pointer, while the store and listener are retained: the table must still
    // exist when the first showing builds the panel.
    table_ = table;
    store_.retain(store);
    listener_.retain(listener);
    panelFlags_ = flags;
    return S_OK;
}

HRESULT PanelDialog::setPanelDialogContent(std::uint32_t nameId, IPanelContentSource* source, std::uint32_t flags)
{
    const HRESULT hr = setPanelDialogContentText(localisedText(nameId), source, flags);
    if (SUCCEEDED(hr))
        panelNameId_ = nameId;
    return hr;
}

HRESULT PanelDialog::setPanelDialogContentText(const QString& name, IPanelContentSource* source, std::uint32_t flags)
{
    if (!source)
        return E_POINTER;
    // These holders let go on return, after the call below has retained the store and listener for
    // the dialog. A source that reports success but gives a null store or table ends in that
    // call's E_INVALIDARG.
    Holder<IPanelListener> sink;
    HRESULT hr = source->getPanelSink(sink.put());
    if (FAILED(hr))
        return hr;
    Holder<IPropertySet> store;
    hr = source->getPanelSettings(store.put());
    if (FAILED(hr))
        return hr;
    return setPanelDialogContentText(name, source->getPanelRowTable(), store.get(), sink.get(), flags);
}

void PanelDialog::setResizable(bool horizontally, bool vertically)
{
    resizableHorizontally_ = horizontally;
    resizableVertically_ = vertically;
}

void PanelDialog::setInitialSize(std::int32_t width, std::int32_t height)
{
    initialWidth_ = width;
    initialHeight_ = height;
}

void PanelDialog::setVisible(bool visible)
{
    // The first showing initialises: the window is placed before it
    // appears.
    if (visible && !initialiseRan_) {
        // Set before the work, so that a nested showing does not start it again, and never
        // cleared. The dialog appears even if initialise() fails; initialised() tells the
        // difference.
        initialiseRan_ = true;
        finished_ = false;
        initialised_ = initialise();
    }
    VeldmarkModalDialog::setVisible(visible);
}

bool PanelDialog::initialise()
{
    setWindowTitle(title_);
    if (!table_ || !store_)
        return false;
    const std::u16string name = toU16String(panelName_);
    if (FAILED(createSettingsPanelItem(panel_.put(), services_, name.c_str(), panelNameId_,
                                       panelFlags_ | kPanelDialogPanelFlags, table_, store_.get(), listener_.get(),
                                       GUID{})))
        return false;
    // Only a property grid panel is taken, since the stack view's attachPanel() refuses other
    // kinds.
    if (!propertyGridPanelOf(panel_.get()) || FAILED(stack_->stack().addPanel(panel_.get(), true)))
        return false;
    stack_->stack().layoutPanelStack();
    panelWidget_ = stack_->widgetOf(panel_.get());
    if (!panelWidget_)
        return false;
    // Comes after the panel is made, because measuredPanelHeight() answers 0 without one.
    placeWindow();
    stack_->show();
    // Comes last, so that the failures above return with nothing registered. `listening_` records
    // success, and finishDialog() removes the listener only when it is set.
    if (services_.events && SUCCEEDED(services_.events->addAppEventListener(&events_)))
        listening_ = true;
    return true;
}

std::vector<ScreenRect> PanelDialog::monitors() const
{
    if (!monitors_.empty())
        return monitors_;
    std::vector<ScreenRect> screens;
    for (const QScreen* screen : QGuiApplication::screens())
        screens.push_back(toScreenRect(screen->geometry()));
    return screens;
}

std::int32_t PanelDialog::measuredPanelHeight() const
{
    PaintSize size;
    if (!panel_ || FAILED(panel_->getSize(&size)))
        return 0;
    return size.height;
}

void PanelDialog::placeWindow()
{
    // The native window tells its frame's margins: the remembered
    // rectangle is the frame's.
    (void)winId();
    const QRect frame = frameGeometry();
    PanelDialogPlacementInput input;
    input.window = toScreenRect(frame);
    input.clientHeight = height();
    input.stackTop = stack_->y();
    input.panelHeight = measuredPanelHeight();
    input.stored = readPanelDialogRect(toU16String(panelName_));
    input.resizableHorizontally = resizableHorizontally_;
    input.resizableVertically = resizableVertically_;
    input.initialWidth = initialWidth_;
    input.initialHeight = initialHeight_;
    input.monitors = monitors();
    const ScreenRect placed = placePanelDialog(input);

    // Placement works on the frame, resize() on the area inside it. With a frame of 416 x 539
    // around 400 x 500 the difference is 16 x 39, so a placed rectangle of 600 x 700 resizes the
    // inside to 584 x 661. move() takes the frame's corner and needs no such correction.
    const QSize frameExtra = frame.size() - size();
    resize(placed.right - placed.left - frameExtra.width(), placed.bottom - placed.top - frameExtra.height());
    // Only a remembered place moves the window; otherwise the toolkit
    // places it as it places any dialog.
    if (placed.left != input.window.left || placed.top != input.window.top)
        move(placed.left, placed.top);

    // The limits start from the size just set; taken before the resize, they would be based on the
    // template's size.
    const DialogSizeLimits limits = panelDialogSizeLimits({width(), height()}, resizableHorizontally_,
                                                          resizableVertically_);
    setMinimumSize(limits.minimum.width, limits.minimum.height);
    setMaximumSize(limits.maximum.width, limits.maximum.height);
}

void PanelDialog::placePanel()
{
    // Without a panel widget, before initialise() or after finishDialog(), there is nothing to lay
    // out. `layingOut_` turns away a call that comes back in while the layout is running.
    if (!panelWidget_ || layingOut_)
        return;
    layingOut_ = true;
    stack_->stack().layoutPanelStack();
    layingOut_ = false;
}

void PanelDialog::relayout()
{
    // The live positions replace the template's, so each resize starts from the result of the one
    // before. Without a Cancel button its rectangle is left alone, and the layout is told there is
    // none.
    PanelDialogLayout current = templateLayout_;
    current.ok = {ok_->x(), ok_->y(), ok_->x() + ok_->width(), ok_->y() + ok_->height()};
    if (cancel_)
        current.cancel = {cancel_->x(), cancel_->y(), cancel_->x() + cancel_->width(),
                          cancel_->y() + cancel_->height()};
    current.stack = {stack_->x(), stack_->y(), stack_->x() + stack_->width(), stack_->y() + stack_->height()};
    const PanelDialogLayout layout = layoutPanelDialog(current, cancel_ != nullptr, width(), height());
    ok_->move(layout.ok.left, layout.ok.top);
    if (cancel_)
        cancel_->move(layout.cancel.left, layout.cancel.top);
    stack_->setGeometry(toQRect(layout.stack));
    placePanel();
}

void PanelDialog::resizeEvent(QResizeEvent* event)
{
    VeldmarkModalDialog::resizeEvent(event);
    relayout();
}

// QDialog::reject() would end with 0, so the button's id goes to done() directly.
void PanelDialog::reject() { done(kPanelDialogCancelId); }

void PanelDialog::done(int result)
{
    // Runs before the base ends the dialog, so the rectangle is read while the window is still in
    // place.
    finishDialog();
    VeldmarkModalDialog::done(result);
}

void PanelDialog::finishDialog()
{
    // A dialog that was never shown has nothing to undo and must not overwrite the remembered
    // rectangle.
    if (finished_ || !initialiseRan_)
        return;
    finished_ = true;
    if (listening_ && services_.events)
        (void)services_.events->removeAppEventListener(&events_);
    listening_ = false;
    // The stack closes its panel (once) as it lets go of it.
    if (stack_)
        stack_->stack().clearPanelStack();
    // The widget has been closed with its panel; null keeps placePanel() and the event forwarding
    // from touching it.
    panelWidget_ = nullptr;
    // Remembered whatever the answer; a failed write is of no consequence.
    (void)writePanelDialogRect(toU16String(panelName_), toScreenRect(frameGeometry()));
}

HRESULT PanelDialog::Events::onAppEvent(std::uint32_t code, void* data)
{
    // `finished_` is set before the stack is cleared, so an event sent during the closing does not
    // reach the panel.
    if (dialog_.panel_ && dialog_.panelWidget_ && !dialog_.finished_) {
        bool redraw = false;
        (void)dialog_.panel_->onAppEvent(code, data, &redraw);
        if (redraw)
            dialog_.panelWidget_->update();
    }
    return S_OK;
}

} // namespace vm
