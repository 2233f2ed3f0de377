// The report template choice page (object name "reportTemplatePage") in
// the program's HTML dialog, shown in the message band over the main
// window. The browser runs no page scripts, so a click on a template's
// anchor does what the page's SelectTemplate does: the page call 0x2001
// with the block's index, which reaches the report task through the
// dialog's listener, then the end with the answer 1. Moving onto an
// anchor shows its hint by expanding the page again with the hint box
// filled; moving off it, without the box. Escape ends the page with 2 and
// no template.
//
// User-interface thread only.
#pragma once

#include "applications/app/exports/export_format_list.h"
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
    // Holds a reference to the task and the list while the dialog lives.
    ReportTemplateDialog(IReportExportTask* task, IExportFormatList* list, QWidget* parent = nullptr);
    ~ReportTemplateDialog() override;

    // The block whose hint the page shows; -1 for none.
    std::int32_t shownHint() const { return shownHint_; }
    // The page for the anchor the pointer is on (empty: none); the hint
    // box follows it.
    void onAnchorHovered(const QUrl& link);

    HRESULT onPageCall(std::int32_t code, std::uint32_t argument) override;
    // The selection call is the listener's alone: it is not an error of
    // the dialog's own calls.
    HRESULT externalInvoke(std::int32_t code, const QVariant& a, const QVariant& b) override;

private:
    class TaskListener;
    // Expands the page again for `hint` (-1: no box), keeping its scroll.
    void showHintOf(std::int32_t hint);

    std::unique_ptr<TaskListener> listener_;
    Holder<IExportFormatList> list_;
    std::int32_t shownHint_ = -1;
    std::int32_t wantedHint_ = -1;
};

// Shows the page text (under `address`, built from `list`) in the band and
// waits for its answer. E_INVALIDARG without a text, a list or a task; the
// band's -2 while it shows another content becomes E_UNEXPECTED.
HRESULT showReportTemplatePage(MessageOverlayWindow& band, IReportExportTask* task, IExportFormatList* list,
                               const char16_t* text, const char16_t* address, std::int32_t* answer);

} // namespace vm
