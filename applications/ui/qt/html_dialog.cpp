/*
 * Shows the program's pages in a dialog and decides what each address, anchor or call from a page
 * does. navigate classifies an address and then shows text, loads a help file, hands a link to the
 * desktop, or treats it as a click or call. While a page loads, the browser asks loadResource for
 * its parts, which are checked against the same address rules and resolved against the dialog's
 * current base address. That base must therefore be set before any text reaches the browser.
 * Clicks and calls end in onElementClick and externalInvoke, which subclasses override to observe
 * or veto them, and done gives the dialog its result.
 */
#include "applications/ui/qt/html_dialog.h"

#include "applications/core/resources/string_resources.h"
#include "applications/ui/qt/message_box_dialogs.h"
#include "applications/ui/qt/qt_text.h"
#include "platform/desktop_open.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QScreen>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vm {
namespace {

PageAddressKind kindOf(const QString& address, const PageAddressRules& rules)
{
    return classifyPageAddress(toU16String(address), rules);
}

// Local files by their decoded path (so an encoded ".." is seen as one);
// other addresses as written.
QString addressText(const QUrl& url)
{
    if (url.isLocalFile())
        return QStringLiteral("file://") + url.toLocalFile();
    return url.toString();
}

// A page resource's stored text: one character per byte.
QString rawPageText(const PageResource* page)
{
    // The 64-bit size is capped at 32 MiB before the cast, so a huge value cannot turn into a
    // negative length.
    const auto size = static_cast<qsizetype>(std::min<std::uint64_t>(page->size, kPageMaxFileBytes));
    return QString::fromLatin1(reinterpret_cast<const char*>(page->bytes), size);
}

// The page as a template without variables, else as it is stored.
QString resourcePageText(const PageResource* page)
{
    StringHolder html;
    StringHolder address;
    if (SUCCEEDED(expandPageTemplate({page->number, nullptr}, nullptr, 0, nullptr, html, address)))
        return toQString(stringText(html));
    return rawPageText(page);
}

// Yes and No buttons.
constexpr std::uint32_t kConfirmBoxStyle = 4;

// Leaves *out alone when the value does not convert. Text converts too, so a page may pass "12" as
// well as 12.
bool readInt(const QVariant& value, std::int32_t* out)
{
    bool ok = false;
    const int number = value.toInt(&ok);
    if (ok)
        *out = number;
    return ok;
}

} // namespace

// ---------------------------------------------------------------------------

PageBrowserWidget::PageBrowserWidget(DHTMLDialog& dialog, QWidget* parent) : QTextBrowser(parent), dialog_(dialog)
{
    setObjectName(QStringLiteral("pageBrowser"));
    // With link opening off the browser still emits anchorClicked but does not navigate, so
    // followLink is the one way an anchor takes effect.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    (void)currentPageAddressRules(rules_);
    connect(this, &QTextBrowser::anchorClicked, this, [this](const QUrl& link) { dialog_.followLink(link); });
    drops_ = std::make_unique<PageDropTarget>(this);
}

// Called by the browser for the page itself and for the style sheets and pictures it names. A case
// that returns has supplied the content; one that breaks, such as a picture asked from a page
// resource or a help file that cannot be opened, falls through to the refusal record that
// loadHelpFile reads afterwards.
QVariant PageBrowserWidget::loadResource(int type, const QUrl& name)
{
    const QUrl url = name.isRelative() ? dialog_.pageBaseUrl().resolved(name) : name;
    const QString address = addressText(url);
    const std::u16string text = toU16String(address);
    switch (classifyPageAddress(text, rules_)) {
    case PageAddressKind::Blank:
        return QString();
    case PageAddressKind::Resource:
        if (type == QTextDocument::HtmlResource || type == QTextDocument::StyleSheetResource) {
            if (const PageResource* page = pageResourceOfAddress(text, rules_))
                return resourcePageText(page);
        }
        break;
    case PageAddressKind::HelpFile: {
        // Regular files only: a pipe or a device could block the read.
        const QString path = toQString(pageFilePath(text));
        const QFileInfo info(path);
        QFile file(path);
        if (!info.isFile() || info.size() > kPageMaxFileBytes || !file.open(QIODevice::ReadOnly))
            break;
        // The read is capped as well, because the file may grow after its size was checked.
        return file.read(kPageMaxFileBytes);
    }
    default:
        break;
    }
    refused_.append(address);
    // Empty rather than null: the document reads a local file itself when
    // the browser gives it nothing.
    return QByteArray();
}

bool PageBrowserWidget::swallowsKey(const QKeyEvent* event)
{
    // No reload, and none of the main window's open, new and address keys.
    const bool control = event->modifiers().testFlag(Qt::ControlModifier);
    const int key = event->key();
    return key == Qt::Key_F5 || (control && (key == Qt::Key_L || key == Qt::Key_N || key == Qt::Key_O));
}

bool PageBrowserWidget::event(QEvent* event)
{
    // Taking the shortcut question keeps the window's shortcuts from firing.
    if (event->type() == QEvent::ShortcutOverride && swallowsKey(static_cast<QKeyEvent*>(event))) {
        // Once the override is accepted Qt delivers the key as an ordinary key press, which
        // keyPressEvent then drops.
        event->accept();
        return true;
    }
    return QTextBrowser::event(event);
}

void PageBrowserWidget::keyPressEvent(QKeyEvent* event)
{
    if (swallowsKey(event)) {
        event->accept();
        return;
    }
    QTextBrowser::keyPressEvent(event);
}

void PageBrowserWidget::contextMenuEvent(QContextMenuEvent* event) { event->accept(); }

// ---------------------------------------------------------------------------

std::int32_t PageScriptingObject::SetValue(std::int32_t id, const QVariant& value)
{
    return dialog_ ? dialog_->externalSetValue(id, value) : E_FAIL;
}

QVariant PageScriptingObject::GetValue(std::int32_t id, std::int32_t a, std::int32_t b)
{
    return dialog_ ? dialog_->externalGetValue(id, a, b) : QVariant(static_cast<std::int32_t>(E_FAIL));
}

std::int32_t PageScriptingObject::Invoke(std::int32_t code, const QVariant& a, const QVariant& b)
{
    return dialog_ ? dialog_->externalInvoke(code, a, b) : E_FAIL;
}

// ---------------------------------------------------------------------------

DHTMLDialog::DHTMLDialog(QWidget* parent) : QDialog(parent), scripting_(std::make_shared<PageScriptingObject>(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    browser_ = new PageBrowserWidget(*this, this);
    layout->addWidget(browser_);
    // Kept as the reference for setZoom. It is -1 when the font is sized in pixels, and then
    // zooming leaves the font alone.
    baseFontSize_ = browser_->document()->defaultFont().pointSizeF();
    lastAddress_ = QString::fromUtf16(kBlankPageAddress);
}

// Others may share the scripting object beyond this point; clearing its pointer makes their later
// calls return E_FAIL instead of reaching a destroyed dialog.
DHTMLDialog::~DHTMLDialog() { scripting_->dialogGone(); }

// Only the four kinds that show a page in this dialog announce themselves through
// onBeforeNavigate. Web links, clicks and calls leave the page, its base and lastAddress_ as they
// are, unless the handler they reach loads another one.
HRESULT DHTMLDialog::navigate(const QString& address)
{
    const PageAddressKind kind = kindOf(address, browser_->addressRules());
    switch (kind) {
    case PageAddressKind::Blank:
        onBeforeNavigate(address);
        return showPage(QString(), address);
    case PageAddressKind::Inline: {
        onBeforeNavigate(address);
        // The text is taken out of the member before it is shown, since a hook run by showPage may
        // call loadInline again and its new text must not be cleared. Navigating to the inline
        // address without loadInline shows an empty page.
        const QString text = pendingInline_;
        pendingInline_.clear();
        return showPage(text, inlineAddress_.isEmpty() ? address : inlineAddress_);
    }
    case PageAddressKind::Resource: {
        // Looked up before the announcement, so a missing resource fails without any navigation
        // event.
        const PageResource* page = pageResourceOfAddress(toU16String(address), browser_->addressRules());
        if (!page)
            return E_FAIL;
        onBeforeNavigate(address);
        return showPage(resourcePageText(page), address);
    }
    case PageAddressKind::HelpFile:
        onBeforeNavigate(address);
        return loadHelpFile(address);
    case PageAddressKind::DesktopBrowser:
        return openWithDesktop(DesktopVerb::Open, address.toUtf8().constData(), nullptr, nullptr);
    case PageAddressKind::Click:
        onElementClick(toQString(pageClickId(toU16String(address))));
        return S_OK;
    case PageAddressKind::Call: {
        PageCall call;
        if (!pageCallOf(toU16String(address), &call))
            return E_ACCESSDENIED;
        return onPageCall(call.code, call.argument);
    }
    case PageAddressKind::Refused:
        break;
    }
    return E_ACCESSDENIED;
}

HRESULT DHTMLDialog::loadInline(const QString& text, const QString& address)
{
    // navigate receives only the fixed inline address, so the text and the address it stands for
    // travel in these two members and must be set first.
    pendingInline_ = text;
    inlineAddress_ = address;
    return navigate(QString::fromUtf16(kInlinePageAddress));
}

HRESULT DHTMLDialog::showPage(const QString& html, QString address)
{
    // An inline page's relative addresses resolve against "vm:inline", so
    // they match no allowed address.
    baseUrl_ = QUrl(address);
    // The base is already in place because setHtml may ask loadResource for a style sheet at once,
    // and relative names are resolved against it.
    browser_->setHtml(html);
    // Cleared before the hooks run, so that a hook which loads another inline page keeps the
    // address it sets.
    inlineAddress_.clear();
    lastAddress_ = address;
    onNavigateComplete(address);
    onPageShown(address);
    return S_OK;
}

// setSource returns no result, so failure is read from the refusal list. With two earlier refusals
// the search starts at index 2: an older refusal of the same address does not count, and a refused
// picture has another address and does not fail the page.
HRESULT DHTMLDialog::loadHelpFile(QString address)
{
    const qsizetype before = browser_->refusedLoads().size();
    const QUrl previous = baseUrl_;
    baseUrl_ = QUrl(address);
    browser_->setSource(baseUrl_, QTextDocument::HtmlResource);
    if (browser_->refusedLoads().indexOf(address, before) >= 0) {
        // Puts back the base of the page before; lastAddress_ has not changed yet and no
        // completion hook has run.
        baseUrl_ = previous;
        return E_FAIL;
    }
    inlineAddress_.clear();
    lastAddress_ = address;
    onNavigateComplete(address);
    onPageShown(address);
    return S_OK;
}

// The result is dropped, so a refused link simply does nothing.
void DHTMLDialog::followLink(const QUrl& link)
{
    const QUrl url = link.isRelative() ? baseUrl_.resolved(link) : link;
    (void)navigate(addressText(url));
}

QSizeF DHTMLDialog::pageContentSize() const
{
    QTextDocument* document = browser_->document();
    // The height depends on where lines wrap, so the document is laid out at the viewport's width
    // before it is measured. This changes the document's layout although the method is const.
    document->setTextWidth(browser_->viewport()->width());
    return document->size();
}

HRESULT DHTMLDialog::sizeToPage()
{
    const qreal height = pageContentSize().height() + 2 * browser_->frameWidth();
    // Rounded up so that the last line is not cut: a document 219.2 high in a frame 1 wide gives
    // 221.2 and reports 222. The bound of 16777216 keeps the cast in range.
    const auto reported = static_cast<std::int32_t>(std::ceil(std::min<qreal>(height, 1 << 24)));
    // Going through the virtual call lets a subclass see or refuse the height, and applies the
    // minimum and the limit as for a page's own request.
    return externalInvoke(kPageInvokeHeight, QVariant(reported), QVariant());
}

HRESULT DHTMLDialog::setZoom(std::int32_t percent)
{
    if (percent <= 0 || percent > 1000)
        return E_INVALIDARG;
    zoom_ = percent;
    QFont font = browser_->document()->defaultFont();
    if (baseFontSize_ > 0) {
        // Computed from the first font size, not the current one, so zooms do not compound: from 9
        // points, 150 gives 13.5 and a later 100 gives 9 again.
        font.setPointSizeF(baseFontSize_ * percent / 100.0);
        browser_->document()->setDefaultFont(font);
    }
    return S_OK;
}

void DHTMLDialog::onPageShown(const QString& address) { (void)address; }

HRESULT DHTMLDialog::externalSetValue(std::int32_t id, const QVariant& value)
{
    (void)id;
    (void)value;
    return E_NOTIMPL;
}

QVariant DHTMLDialog::externalGetValue(std::int32_t id, std::int32_t a, std::int32_t b)
{
    (void)id, (void)a, (void)b;
    return QVariant(static_cast<std::int32_t>(E_NOTIMPL));
}

// The meaning of `a` depends on the code: the end value for the two ending codes, a height, or the
// name of a page resource. `b` is used only as the question's text. An unknown code or an
// unreadable number gives E_INVALIDARG and changes nothing.
HRESULT DHTMLDialog::externalInvoke(std::int32_t code, const QVariant& a, const QVariant& b)
{
    std::int32_t value = 0;
    switch (code) {
    case kPageInvokeEnd:
        if (!readInt(a, &value))
            return E_INVALIDARG;
        done(value);
        return S_OK;
    case kPageInvokeConfirmEnd: {
        if (!readInt(a, &value))
            return E_INVALIDARG;
        MessageRequest request;
        request.caption = u"Veldmark";
        request.text = toU16String(b.toString());
        request.flags = kConfirmBoxStyle;
        QWidget* owner = parentWidget() ? parentWidget()->window() : this;
        const MessageAnswer answer = confirmPresenter_ ? confirmPresenter_->present(request)
                                                       : showMessageDialog(request, owner);
        // Any answer but Yes leaves the dialog open, and the call still succeeds, so the caller
        // cannot tell the answer from the result.
        if (answer.button == kPageAnswerYes)
            done(value);
        return S_OK;
    }
    case kPageInvokeHeight:
        // A height under 30 is refused, while one that is too large is cut down: under a limit of
        // 500, a request for 800 gives 500.
        if (!readInt(a, &value) || value < kPageMinimumHeight)
            return E_INVALIDARG;
        resize(width(), std::min(value, heightLimit()));
        return S_OK;
    case kPageInvokeNavigate: {
        // Kept in a local because the resource reference holds only a pointer to its characters,
        // which must last through the load.
        const QByteArray name = a.toString().toLatin1();
        return loadResourcePage(this, {0, name.constData()}) ? S_OK : E_FAIL;
    }
    default:
        return E_INVALIDARG;
    }
}

std::int32_t DHTMLDialog::heightLimit() const
{
    const QWidget* main = parentWidget() ? parentWidget()->window() : nullptr;
    std::int32_t height = 0;
    if (main)
        height = main->contentsRect().height();
    else if (const QScreen* screen = QApplication::primaryScreen())
        height = screen->availableGeometry().height();
    // A client height of 600 gives 500. A height of 120 would leave 20, so the floor of 40
    // applies, as it does when there is neither a parent nor a screen.
    return std::max(height - kPageHeightMargin, kPageHeightFloor);
}

HRESULT DHTMLDialog::onPageCall(std::int32_t code, std::uint32_t argument)
{
    return externalInvoke(code, QVariant(argument), QVariant(0));
}

void DHTMLDialog::onElementClick(const QString& id)
{
    if (id == QLatin1String("idYes"))
        done(kPageAnswerYes);
    else if (id == QLatin1String("idNo"))
        done(kPageAnswerNo);
    else if (id == QLatin1String("idCancel"))
        done(kPageAnswerCancel);
}

void DHTMLDialog::onBeforeNavigate(const QString& address) { (void)address; }

void DHTMLDialog::onNavigateComplete(const QString& address) { (void)address; }

void DHTMLDialog::accept() { done(kPageAnswerYes); }

void DHTMLDialog::reject() { done(kPageAnswerCancel); }

// A top-level dialog is closed by QDialog, an embedded one stays visible. For the page answers 6,
// 7 and 2, which are neither QDialog::Accepted nor Rejected, the accepted and rejected signals are
// not emitted, so callers must use finished or the result.
void DHTMLDialog::done(int value)
{
    if (isWindow()) {
        QDialog::done(value);
        return;
    }
    setResult(value);
    Q_EMIT finished(value);
}

void DHTMLDialog::resizeEvent(QResizeEvent* event) { QDialog::resizeEvent(event); }

// ---------------------------------------------------------------------------

DHTMLDialogCheck::DHTMLDialogCheck(bool checked, QWidget* parent) : DHTMLDialog(parent), checked_(checked) {}

// The check box's click is consumed here and does not end the dialog; other ids keep their base
// behaviour.
void DHTMLDialogCheck::onElementClick(const QString& id)
{
    if (id == QLatin1String("idCheck1")) {
        checked_ = !checked_;
        return;
    }
    DHTMLDialog::onElementClick(id);
}

// ---------------------------------------------------------------------------

TBEventPassingDHTMLDialog::TBEventPassingDHTMLDialog(PageEventListener* listener, QWidget* parent)
    : DHTMLDialog(parent), listener_(listener)
{
}

HRESULT TBEventPassingDHTMLDialog::pass(std::uint32_t code, void* record)
{
    // Without a listener the answer is success, so that externalInvoke goes on to the base
    // handling.
    return listener_ ? listener_->onPageEvent(code, record) : S_OK;
}

// Does not call the base method, so idYes and idNo are only reported and the listener decides
// whether to end the dialog. Other ids are dropped without an event.
void TBEventPassingDHTMLDialog::onElementClick(const QString& id)
{
    std::int32_t value = 0;
    if (id == QLatin1String("idYes"))
        value = kPageAnswerYes;
    else if (id == QLatin1String("idNo"))
        value = kPageAnswerNo;
    else if (id == QLatin1String("idCancel"))
        value = kPageAnswerCancel;
    else if (id == QLatin1String("idBtnReserved"))
        value = kPageReservedButtonValue;
    else
        return;
    // The record lives on the stack and points at the caller's id, so a listener must not keep it
    // after the event.
    PageEventRecord record{value, &id};
    (void)pass(kPageEventClick, &record);
    // Runs whatever the listener returned, so it cannot veto a cancel; it must not delete the
    // dialog during the event either.
    if (value == kPageAnswerCancel)
        done(kPageAnswerCancel);
}

void TBEventPassingDHTMLDialog::onPageShown(const QString& address)
{
    PageNavigationRecord record{nullptr, &address};
    (void)pass(kPageEventShown, &record);
}

void TBEventPassingDHTMLDialog::onBeforeNavigate(const QString& address)
{
    PageNavigationRecord record{nullptr, &address};
    (void)pass(kPageEventBeforeNavigate, &record);
}

void TBEventPassingDHTMLDialog::onNavigateComplete(const QString& address)
{
    PageNavigationRecord record{nullptr, &address};
    (void)pass(kPageEventNavigated, &record);
}

HRESULT TBEventPassingDHTMLDialog::externalInvoke(std::int32_t code, const QVariant& a, const QVariant& b)
{
    PageInvokeRecord record{code, &a, &b};
    const HRESULT hr = pass(kPageEventInvoke, &record);
    // A failure from the listener is a veto: the base action is skipped and the code goes back to
    // the caller. Anchor calls and sizeToPage pass through here too.
    if (FAILED(hr))
        return hr;
    return DHTMLDialog::externalInvoke(code, a, b);
}

void TBEventPassingDHTMLDialog::accept() { (void)pass(kPageEventOk, nullptr); }

void TBEventPassingDHTMLDialog::reject()
{
    (void)pass(kPageEventCancel, nullptr);
    DHTMLDialog::reject();
}

// ---------------------------------------------------------------------------

HRESULT expandHtmlTemplate(DHTMLDialog* dialog, const PageResourceRef& resource,
                           const TemplateVariableDescriptor* variables, std::uint64_t count, const void* record)
{
    if (!dialog)
        return E_POINTER;
    StringHolder text;
    StringHolder address;
    // A failed expansion returns before anything is loaded, so the page on show stays.
    VM_RETURN_IF_FAILED(expandPageTemplate(resource, variables, count, record, text, address));
    return loadInlinePage(dialog, stringText(text), stringText(address));
}

bool loadResourcePage(DHTMLDialog* dialog, const PageResourceRef& resource)
{
    // A null dialog fails here and again at the lookup below, which ends in false.
    if (SUCCEEDED(expandHtmlTemplate(dialog, resource, nullptr, 0, nullptr)))
        return true;
    // A page that does not expand is shown as it is stored.
    const PageResource* page = dialog ? findPage(resource) : nullptr;
    StringHolder address;
    if (!page || FAILED(resourcePageUrl(resource, address)))
        return false;
    return SUCCEEDED(dialog->loadInline(rawPageText(page), toQString(stringText(address))));
}

HRESULT loadInlinePage(DHTMLDialog* dialog, const char16_t* text, const char16_t* address)
{
    if (!dialog)
        return E_POINTER;
    return dialog->loadInline(toQString(text), address ? toQString(address) : QString::fromUtf16(kInlinePageAddress));
}

HRESULT setPageZoom(DHTMLDialog* dialog, std::int32_t percent)
{
    if (!dialog)
        return E_POINTER;
    return dialog->setZoom(percent);
}

HRESULT callPageScript(DHTMLDialog* dialog, const char* function, const QVariant* arguments,
                       std::uint32_t argumentCount, QVariant* result)
{
    (void)dialog, (void)function, (void)arguments, (void)argumentCount, (void)result;
    return E_NOTIMPL;
}

} // namespace vm
