// The report command: the save dialog for the report file, the report
// templates of the program's "report.xml", the template choice page and
// the report task queued for processing once a template was chosen.
//
// The choice page is page resource 411 expanded with the list's formats:
// one block per format showing its name, the hint of its body on
// mouse-over, and a click that reports the block's index (page call
// 0x2001) and closes the page with the answer 1. The block of format k is
// the element "idTemplate<k>", an anchor "vm:click/idTemplate<k>" for a
// browser that runs no page scripts.
//
// What the window does (show the page, answer its calls) goes through
// ReportExportHost. User-interface thread only.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/exports/export_format_list.h"
#include "applications/app/jobs/reports/report_export.h"
#include "applications/core/base/string_object.h"
#include "applications/core/templates/template_context.h"
#include "platform/hresult.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vm {

class IFileDialogPresenter;

inline constexpr std::uint32_t kReportTemplatePage = 411;
inline constexpr std::uint32_t kExportReportTitle = 7952;
inline constexpr std::uint32_t kReportTemplatePageText = 7953;
// The page's calls: the chosen index, then the end with the answer.
inline constexpr std::int32_t kReportPageSelect = 0x2001;
inline constexpr std::int32_t kReportPageChosen = 1;
// The height of the message band that shows the page.
inline constexpr std::uint32_t kReportPageBandHeight = 320;
inline constexpr char16_t kReportTemplateElementPrefix[] = u"idTemplate";

// The template function "ExportFormats": its body expanded once per format
// of the list with the variables name (the desc), index and hint. The
// user data is a ReportPageState.
struct ReportPageState {
    IExportFormatList* list = nullptr;
    TemplateContext* context = nullptr;
};
HRESULT exportFormatsFunction(const void* arguments, std::uint64_t length, void* userData,
                              const TemplateFunctionEntry* registration);

// Resource 411 expanded over the list into `text`; `address` receives the
// page's resource address. E_FAIL for a missing resource, E_INVALIDARG
// without a list; both outputs unchanged on failure.
HRESULT buildReportTemplatePage(IExportFormatList* list, StringHolder& text, StringHolder& address);

// The index of a block's element id ("idTemplate<k>"); false for any
// other id.
bool reportTemplateIndexOfElement(std::u16string_view id, std::uint32_t* index);

// A page call reaching the task: 0x2001 records its first argument as the
// chosen template. Every call is answered S_OK.
HRESULT passReportPageCall(IReportExportTask* task, std::int32_t code, std::uint32_t argument);

class ReportExportHost {
public:
    virtual ~ReportExportHost() = default;
    virtual AppServices services() = 0;
    virtual IFileDialogPresenter& fileDialogs() = 0;
    // Shows the page (text and address) modally over the main window with
    // its calls reaching the task; the page's answer, or a failure code
    // when it could not be shown.
    virtual HRESULT showTemplatePage(IReportExportTask* task, const char16_t* text, const char16_t* address,
                                     std::int32_t* answer) = 0;
    // The report descriptor (the program folder's "report.xml").
    virtual HRESULT openReportList(IExportFormatList** out);
    // The task queued for processing.
    virtual HRESULT submitReport(IReportExportTask* task);
};

// The command: a cancelled dialog or a page closed without a choice does
// nothing and answers S_OK; an unreadable descriptor answers the reader's
// failure before any page shows.
HRESULT exportReportCommand(ReportExportHost& host);

} // namespace vm
