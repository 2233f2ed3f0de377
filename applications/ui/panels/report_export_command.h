// The report command: the save dialog for the report file, the report
// templates of the program's "report.xml", the template choice page and
// the report task queued for processing once a template was chosen.
//
// The choice page is page resource 411 expanded with the list's formats:
// one block per format showing its name, an anchor "vm:call/0x2001/<k>"
// that reports the block's index k (page call 0x2001) and closes the page
// with the answer 1, and a hint box that shows the hint of one block. The
// browser runs no page scripts and cannot hide an element, so the page is
// expanded again with the hovered block's hint in the box, or without it.
//
// What the window does (show the page, answer its calls) goes through
// ReportExportHost. A failure that ends the command before its task is
// queued is shown in a box captioned "Export Report". User-interface
// thread only.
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
// page's resource address. With `shownHint` the index of a format, the
// hint box holds that format's hint; -1 (or an index past the list)
// leaves the box out. E_FAIL for a missing resource, E_INVALIDARG without
// a list; both outputs unchanged on failure.
HRESULT buildReportTemplatePage(IExportFormatList* list, StringHolder& text, StringHolder& address,
                                std::int32_t shownHint = -1);

// The hint of format `index` as its block shows it: the body's hint, or
// the default text when the body cannot be read.
HRESULT reportTemplateHint(IExportFormatList* list, std::uint32_t index, StringHolder& out);

// The index of a block's anchor ("vm:call/0x2001/<k>"); false for any
// other address.
bool reportTemplateOfAddress(std::u16string_view address, std::uint32_t* index);

// A page call reaching the task: handed to the task's IAppEventListener as
// kReportPageCallEvent with the call's record, so that 0x2001 records its
// first argument as the chosen template. Every call is answered S_OK.
HRESULT passReportPageCall(IReportExportTask* task, std::int32_t code, std::uint32_t argument);

class ReportExportHost {
public:
    virtual ~ReportExportHost() = default;
    virtual AppServices services() = 0;
    virtual IFileDialogPresenter& fileDialogs() = 0;
    // Shows the page (text and address, built from `list`, which it may
    // build again for a hovered block) modally over the main window with
    // its calls reaching the task; the page's answer, or a failure code
    // when it could not be shown.
    virtual HRESULT showTemplatePage(IReportExportTask* task, IExportFormatList* list, const char16_t* text,
                                     const char16_t* address, std::int32_t* answer) = 0;
    // The report descriptor (the program folder's "report.xml").
    virtual HRESULT openReportList(IExportFormatList** out);
    // The task queued for processing.
    virtual HRESULT submitReport(IReportExportTask* task);
};

// The command: a cancelled dialog or a page closed without a choice does
// nothing and answers S_OK. A failure before the task is queued (an
// unreadable descriptor before any page shows, a page that cannot be
// shown) is told in a box captioned with the title, text the failure's
// message, and answered S_FALSE; E_ABORT is answered as it is, silently.
HRESULT exportReportCommand(ReportExportHost& host);

} // namespace vm
