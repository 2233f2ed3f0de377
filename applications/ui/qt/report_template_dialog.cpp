/*
 * Shows the report template page in the message overlay band and hands back the page's result.
 * showReportTemplatePage loads the page into a dialog, wraps it as band content and runs the band
 * modally, while runContentModal waits in a nested event loop. A selection on the page reaches the
 * task through the dialog's listener and is followed by the call that ends the page. Hovering over
 * a template reloads the page with that template's hint.
 */
#include "applications/ui/qt/report_template_dialog.h"

#include "applications/ui/dialog_window_host.h"
#include "applications/ui/panels/report_export_command.h"
#include "applications/ui/qt/message_overlay_window.h"
#include "applications/ui/qt/qt_hosted_dialog.h"
#include "applications/ui/qt/qt_text.h"

#include <QEventLoop>
#include <QPointer>
#include <QScrollBar>

namespace vm {

// Links the page to the export task, which it holds for as long as the dialog has its listener.
// Events other than an invoke, or without a record, are answered with S_OK and go no further.
class ReportTemplateDialog::TaskListener final : public PageEventListener {
public:
    explicit TaskListener(IReportExportTask* task) : task_(task) {}
    HRESULT onPageEvent(std::uint32_t code, void* record) override
    {
        if (code != kPageEventInvoke || !record)
            return S_OK;
        const auto* call = static_cast<const PageInvokeRecord*>(record);
        // A call without an argument is passed on as 0.
        const std::uint32_t argument = call->a ? call->a->toUInt() : 0;
        return passReportPageCall(task_.get(), call->code, argument);
    }

private:
    Holder<IReportExportTask> task_;
};

ReportTemplateDialog::ReportTemplateDialog(IReportExportTask* task, IExportFormatList* list, QWidget* parent)
    : TBEventPassingDHTMLDialog(nullptr, parent), listener_(std::make_unique<TaskListener>(task)), list_(list)
{
    setListener(listener_.get());
    setObjectName(QLatin1String(kReportTemplatePageName));
    // The page's vmModalLoop: a window check goes on with its steps while
    // the band waits for the page.
    setProperty("vmModalLoop", true);
    connect(browser(), &QTextBrowser::highlighted, this, &ReportTemplateDialog::onAnchorHovered);
}

// listener_ is destroyed before the base class is, so the base must let go of it first.
ReportTemplateDialog::~ReportTemplateDialog() { setListener(nullptr); }

void ReportTemplateDialog::onAnchorHovered(const QUrl& link)
{
    std::uint32_t index = 0;
    // The upper bound keeps the index positive when cast to a signed number, since -1 stands for
    // no hint. An empty link, or one that names no template, gives -1.
    const bool onBlock = !link.isEmpty() && reportTemplateOfAddress(toU16String(link.toString()), &index) &&
                         index <= 0x7FFFFFFFu;
    const std::int32_t wanted = onBlock ? static_cast<std::int32_t>(index) : -1;
    if (wanted == wantedHint_)
        return;
    wantedHint_ = wanted;
    // Not inside the browser's own mouse handling: the new page replaces
    // the document it is reading.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Compared again when the queued call runs: if the pointer leaves template 2 and
            // returns before then, both queued calls find hint 2 already shown and skip the
            // reload.
            if (wantedHint_ != shownHint_)
                showHintOf(wantedHint_);
        },
        Qt::QueuedConnection);
}

void ReportTemplateDialog::showHintOf(std::int32_t hint)
{
    StringHolder text;
    StringHolder address;
    if (!list_ || FAILED(buildReportTemplatePage(list_.get(), text, address, hint)))
        return;
    // Loading replaces the document and with it the scroll position, so the value is read before
    // the load and put back after it.
    QScrollBar* bar = browser()->verticalScrollBar();
    const int scrolled = bar ? bar->value() : 0;
    if (FAILED(loadInlinePage(this, stringText(text), stringText(address))))
        return;
    if (bar)
        bar->setValue(scrolled);
    // Reached only after a successful load; after a failed one shownHint_ still names the old
    // hint, and a later change of hover can try again.
    shownHint_ = hint;
}

HRESULT ReportTemplateDialog::onPageCall(std::int32_t code, std::uint32_t argument)
{
    if (code != kReportPageSelect)
        return TBEventPassingDHTMLDialog::onPageCall(code, argument);
    (void)externalInvoke(kReportPageSelect, QVariant(argument), QVariant(0));
    // The selection is sent first, so the task has the index before the page is told to end. Its
    // result is dropped, and the end call follows even if the selection failed.
    return externalInvoke(kPageInvokeEnd, QVariant(kReportPageChosen), QVariant(0));
}

HRESULT ReportTemplateDialog::externalInvoke(std::int32_t code, const QVariant& a, const QVariant& b)
{
    const HRESULT hr = TBEventPassingDHTMLDialog::externalInvoke(code, a, b);
    // For a selection, E_INVALIDARG counts as success; its other failures, and those of other
    // codes, are returned unchanged.
    return code == kReportPageSelect && hr == E_INVALIDARG ? S_OK : hr;
}

namespace {

// A hosted dialog in the band: made a child of the band's widget when the
// band shows, its loop running until the dialog ends, destroyed when the
// band closes.
class HostedDialogContent final : public ComObject<HostedDialogContent, IOverlayContent> {
public:
    HRESULT init(IDialogWindowHost* host, QDialog* dialog)
    {
        if (!host || !dialog)
            return E_INVALIDARG;
        // The host is retained, but the dialog is only watched: dialog_ turns null once the dialog
        // is destroyed.
        host_.retain(host);
        dialog_ = dialog;
        return S_OK;
    }

    bool hasContentWindow() override { return host_->hostedWindow() && host_->hostedWindow()->hasWindow(); }

    HRESULT attachContent(IMessageOverlayWindow* overlay, const PaintRect& client) override
    {
        auto* band = dynamic_cast<MessageOverlayWindow*>(overlay);
        if (!band || !band->widget())
            return E_UNEXPECTED;
        // A second attach keeps the existing window and only fits it to the new size.
        if (hasContentWindow()) {
            resizeContent(client.width(), client.height());
            return S_OK;
        }
        return host_->createAsChild(band->widget(), ScreenRect{client.left, client.top, client.right, client.bottom});
    }

    void resizeContent(std::int32_t width, std::int32_t height) override
    {
        if (dialog_)
            dialog_->setGeometry(0, 0, width, height);
    }

    void closeContent() override { (void)host_->destroyHosted(); }

    std::int32_t runContentModal() override
    {
        // A page the band could not take would never end.
        if (!dialog_ || !hasContentWindow())
            return -1;
        // Either signal ends the loop. A dialog destroyed without finishing would otherwise leave
        // it running; dialog_ is then null and the result is -1.
        QEventLoop loop;
        QObject::connect(dialog_.data(), &QDialog::finished, &loop, &QEventLoop::quit);
        QObject::connect(dialog_.data(), &QObject::destroyed, &loop, &QEventLoop::quit);
        loop.exec();
        return dialog_ ? dialog_->result() : -1;
    }

private:
    Holder<IDialogWindowHost> host_;
    QPointer<QDialog> dialog_;
};

} // namespace

HRESULT showReportTemplatePage(MessageOverlayWindow& band, IReportExportTask* task, IExportFormatList* list,
                               const char16_t* text, const char16_t* address, std::int32_t* answer)
{
    if (!answer)
        return E_POINTER;
    *answer = 0;
    if (!task || !list || !text)
        return E_INVALIDARG;
    auto* dialog = new ReportTemplateDialog(task, list);
    const HRESULT loaded = loadInlinePage(dialog, text, address);
    // No host has the dialog yet, so a failed load must delete it here.
    if (FAILED(loaded)) {
        delete dialog;
        return loaded;
    }
    // The hosted form names its child; the page keeps its own name.
    Holder<IDialogWindowHost> host;
    VM_RETURN_IF_FAILED(createChildWindowHost(host.put(), std::make_unique<QtHostedDialog>(dialog, [](QDialog& shown) {
                                                  shown.setObjectName(QLatin1String(kReportTemplatePageName));
                                              })));
    Holder<IOverlayContent> content;
    VM_RETURN_IF_FAILED((createObject<IOverlayContent, HostedDialogContent>(content.put(), host.get(), dialog)));
    const std::int32_t result = band.showOverlayModal(content.get(), kReportPageBandHeight);
    // A busy band is not an answer from the page, so it becomes an error and the answer stays 0.
    if (result == MessageOverlay::kOverlayBusy)
        return E_UNEXPECTED;
    *answer = result;
    return S_OK;
}

} // namespace vm
