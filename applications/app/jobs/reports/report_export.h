// The report export: a template export of one format of the report
// descriptor file ("report.xml", root "Report") over every report data
// provider, in a fixed order (a name registered twice is reached in its
// later registration, so a report's "Set" is the settings one):
//
//  1 histogram functions     2 base functions       3 settings functions
//  4 camera and point export 5 control-point export 6 scene functions
//  7 component functions     8 project information  9 distance constraints
// 10 ortho projections      11 model functions     12 input statistics
// 13 image functions        14 camera errors
//
// Rows 4 and 5 share the report transform; row 4 lists the cameras of the
// selected images (all without a selection), disabled ones included, and
// writes no image; row 5 has every control point; row 10 the selected
// ortho projections. A provider whose object is missing (no control-point
// store, no settings store) is an empty provider in its place, keeping the
// order. The report is written under a temporary name and moved into place
// only when the whole run succeeded, so a failing template leaves no file.
//
// Threads: the task runs on the processing queue (or the caller's thread
// from a probe); the providers run on that thread.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/context/context_interfaces.h"
#include "applications/app/exports/export_format_list.h"
#include "applications/app/exports/export_transform.h"
#include "applications/app/exports/template_exporter.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/tasks/app_event_listener.h"
#include "applications/core/tasks/task.h"

#include <functional>
#include <vector>

namespace vm {

inline constexpr std::uint32_t kReportStage = 20567;
inline constexpr std::uint32_t kDefaultReportHintText = 7953;
inline constexpr char kReportDescriptorRoot[] = "Report";
inline constexpr char16_t kReportDescriptorFile[] = u"report.xml";

// A provider that registers nothing: the place of a provider this build
// does not have.
HRESULT createEmptyReportProvider(ITemplateDataProvider** out);

// The report's frame for `component`: the output system (kind 1) of the
// per-user settings for a georeferenced component, else the project's own
// frame (kind 0); never moved, unit scale, whatever the export settings
// say. E_POINTER for a null out, E_INVALIDARG for a null component.
HRESULT createReportExportTransform(IComponent* component, IPropertySet* settings, IExportTransform** out);

// The providers of the current component, in the order above. E_INVALIDARG
// without the project's stores and state, the component list or the
// settings; E_FAIL without a current component; the first failure
// otherwise.
HRESULT addReportDataProviders(ITemplateExporter* exporter, const AppServices& services);

// One entry of the template choice: the format's desc, its index and hint.
struct ReportTemplateEntry {
    const char* name = nullptr;
    std::uint32_t index = 0;
    StringHolder hint;
    std::uint32_t strId = 0;
};
// The hint of a format's body (its "hint" element; a non-zero strId gives
// the localised text of that id). The entry's hint is cleared first, so a
// format without a hint never shows the one before it. The reader's
// failure is returned.
HRESULT readReportTemplateHint(const char* body, ReportTemplateEntry* entry);

// Slot k of `out` receives the item of the k-th id found by `find` (any
// component), or stays empty. A null id list empties the array.
HRESULT collectSelectedItems(const std::vector<GUID>* ids, const std::function<HRESULT(const GUID&, IUnknown**)>& find,
                             std::vector<Holder<IUnknown>>* out);

// The event by which the template page hands the task one of its calls,
// with a ReportPageCall record; the call 0x2001 chooses the template of
// its argument.
inline constexpr std::uint32_t kReportPageCallEvent = 22276;
inline constexpr std::int32_t kReportSelectCall = 0x2001;
struct ReportPageCall {
    std::int32_t code = 0;
    std::uint32_t argument = 0;
    std::uint32_t second = 0;
};

// The task is also an IAppEventListener: kReportPageCallEvent with the
// call 0x2001 records the argument as the chosen template; every event is
// answered S_OK.
struct IReportExportTask : ITask {
    static constexpr IID IID_ = makeGuid("5C0E7A13-9B64-4E28-A1D7-3F8E2B6C9D40");
    virtual void setSelectedIndex(std::uint32_t index) = 0;
    // Whether the finished report is opened in the browser (set at start).
    virtual void setOpenAfter(bool open) = 0;
};

// E_INVALIDARG without a path, list, the queues or the services the
// providers read.
HRESULT createReportExportTask(IReportExportTask** out, const char16_t* outputPath, IExportFormatList* list,
                               const AppServices& services);

} // namespace vm
