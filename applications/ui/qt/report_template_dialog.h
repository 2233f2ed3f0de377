// The report template choice page (object name "reportTemplatePage") in
// the program's HTML dialog, shown in the message band over the main
// window. The browser runs no page scripts, so a click on a template's
// block does what the page's SelectTemplate does: the page call 0x2001
// with the block's index, which reaches the report task through the
// dialog's listener, then the end with the answer 1. Escape ends the page
// with 2 and no template.
//
// User-interface thread only.
#pragma once

#include "applications/app/jobs/reports/report_export.h"
#include "applications/ui/qt/html_dialog.h"

#include <cstdint>
#include <memory>

namespace vm {

class MessageOverlayWindow;

inline constexpr char kReportTemplatePageName[] = "reportTemplatePage";

class ReportTemplateDialog final : public TBEventPassingDHTMLDialog {
    Q_OBJECT

public:
    // Holds a reference to the task while the dialog lives.
    explicit ReportTemplateDialog(IReportExportTask* task, QWidget* parent = nullptr);
    ~ReportTemplateDialog() override;

    void onElementClick(const QString& id) override;
    // The selection call is the listener's alone: it is not an error of
    // the dialog's own calls.
    HRESULT externalInvoke(std::int32_t code, const QVariant& a, const QVariant& b) override;

private:
    class TaskListener;
    std::unique_ptr<TaskListener> listener_;
};

// Shows the page text (under `address`) in the band and waits for its
// answer. E_INVALIDARG without a text or a task; the band's -2 while it
// shows another content becomes E_UNEXPECTED.
HRESULT showReportTemplatePage(MessageOverlayWindow& band, IReportExportTask* task, const char16_t* text,
                               const char16_t* address, std::int32_t* answer);

} // namespace vm
