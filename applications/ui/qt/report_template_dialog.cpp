#include "applications/ui/qt/report_template_dialog.h"

#include "applications/ui/dialog_window_host.h"
#include "applications/ui/panels/report_export_command.h"
#include "applications/ui/qt/message_overlay_window.h"
#include "applications/ui/qt/qt_hosted_dialog.h"
#include "applications/ui/qt/qt_text.h"

#include <QEventLoop>
#include <QPointer>

namespace vm {

class ReportTemplateDialog::TaskListener final : public PageEventListener {
public:
    explicit TaskListener(IReportExportTask* task) : task_(task) {}
    HRESULT onPageEvent(std::uint32_t code, void* record) override
    {
        if (code != kPageEventInvoke || !record)
            return S_OK;
        const auto* call = static_cast<const PageInvokeRecord*>(record);
        const std::uint32_t argument = call->a ? call->a->toUInt() : 0;
        return passReportPageCall(task_.get(), call->code, argument);
    }

private:
    Holder<IReportExportTask> task_;
};

ReportTemplateDialog::ReportTemplateDialog(IReportExportTask* task, QWidget* parent)
    : TBEventPassingDHTMLDialog(nullptr, parent), listener_(std::make_unique<TaskListener>(task))
{
    setListener(listener_.get());
    setObjectName(QLatin1String(kReportTemplatePageName));
}

ReportTemplateDialog::~ReportTemplateDialog() { setListener(nullptr); }

void ReportTemplateDialog::onElementClick(const QString& id)
{
    std::uint32_t index = 0;
    if (!reportTemplateIndexOfElement(toU16String(id), &index)) {
        TBEventPassingDHTMLDialog::onElementClick(id);
        return;
    }
    (void)externalInvoke(kReportPageSelect, QVariant(index), QVariant(0));
    (void)externalInvoke(kPageInvokeEnd, QVariant(kReportPageChosen), QVariant(0));
}

HRESULT ReportTemplateDialog::externalInvoke(std::int32_t code, const QVariant& a, const QVariant& b)
{
    const HRESULT hr = TBEventPassingDHTMLDialog::externalInvoke(code, a, b);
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

HRESULT showReportTemplatePage(MessageOverlayWindow& band, IReportExportTask* task, const char16_t* text,
                               const char16_t* address, std::int32_t* answer)
{
    if (!answer)
        return E_POINTER;
    *answer = 0;
    if (!task || !text)
        return E_INVALIDARG;
    auto* dialog = new ReportTemplateDialog(task);
    const HRESULT loaded = loadInlinePage(dialog, text, address);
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
    if (result == MessageOverlay::kOverlayBusy)
        return E_UNEXPECTED;
    *answer = result;
    return S_OK;
}

} // namespace vm
