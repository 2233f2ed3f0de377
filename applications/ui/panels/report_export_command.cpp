/*
 * Takes the report export from the save dialog to a queued task. The chosen path, the list of
 * formats and the services make the task, the formats are expanded into the choice page, and the
 * task is submitted once the host brings back the answer for a chosen template. The page is built
 * in a template context whose "ExportFormats" function repeats its body per format; both sides
 * share the list and the context through a ReportPageState. Calls from the open page run the other
 * way, from an address parsed into an index or from a call handed to the task as an event.
 */
#include "applications/ui/panels/report_export_command.h"

#include "applications/core/localisation/localized_string.h"
#include "applications/core/templates/message_template.h"
#include "applications/ui/html_pages.h"
#include "applications/ui/panels/export_failure_box.h"
#include "applications/ui/panels/file_picker.h"
#include "applications/ui/panels/presenter_file_backend.h"
#include "applications/ui/panels/region_commands.h"

#include <cstddef>

namespace vm {

namespace {

// The registration calls below take the value types as plain 32-bit numbers, so the enumerators
// are converted once here.
constexpr auto kNarrowText = static_cast<std::uint32_t>(TemplateValueType::NarrowText);
constexpr auto kWideText = static_cast<std::uint32_t>(TemplateValueType::WideText);
constexpr auto kUnsigned = static_cast<std::uint32_t>(TemplateValueType::UInt32);
constexpr auto kStringObject = static_cast<std::uint32_t>(TemplateValueType::StringObject);

// Stands in when text 7953 cannot be loaded. It serves both as the page's prompt and as the hint
// of a format whose own hint cannot be read.
constexpr char16_t kDefaultHintText[] = u"Please, select a report template.";

// The format's desc becomes the block's name: the variable is bound to it
// anew for every format.
HRESULT bindName(TemplateContext* context, const char* desc)
{
    TemplateVariableBinding binding;
    // Needs the "name" that expandFormats registers beforehand. Writing through the binding's
    // storage changes the text without registering the variable again, and a null desc becomes
    // empty text.
    VM_RETURN_IF_FAILED(findTemplateVariable(context, "name", &binding));
    *binding.storage = desc ? desc : "";
    return S_OK;
}

// Registers the variables once in their own scope, then expands the same body for the formats in
// list order. index and hint are registered by the address of entry's members, so assigning to
// entry is enough to change them; name needs bindName. A list of three formats gives three copies
// of the body with index 0, 1 and 2. Apart from an unreadable hint, the first failure ends the
// loop.
HRESULT expandFormats(ReportPageState& state, const void* body, std::uint64_t length, const StringHolder& fallback)
{
    TemplateContext* c = state.context;
    TemplateScopeGuard scope(c);
    VM_RETURN_IF_FAILED(scope.result());
    ReportTemplateEntry entry;
    VM_RETURN_IF_FAILED(registerTemplateVariable(c, "name", kNarrowText, ""));
    VM_RETURN_IF_FAILED(registerTemplateVariable(c, "index", kUnsigned, &entry.index));
    VM_RETURN_IF_FAILED(registerTemplateVariable(c, "hint", kStringObject, &entry.hint));
    const std::uint32_t count = state.list->GetCount();
    for (std::uint32_t i = 0; i < count; ++i) {
        ExportFormat format;
        VM_RETURN_IF_FAILED(state.list->GetFormat(i, &format));
        entry.name = format.desc;
        entry.index = i;
        // An unreadable hint does not drop the format from the page. The fallback also replaces
        // what the previous format left in entry, which is reused from one round to the next.
        if (FAILED(readReportTemplateHint(format.body, &entry)))
            entry.hint = fallback;
        VM_RETURN_IF_FAILED(bindName(c, entry.name));
        // The source is set again in each round so that every expansion starts at the beginning of
        // the body.
        setTemplateSource(c, body, length);
        VM_RETURN_IF_FAILED(expandTemplateRange(c));
    }
    return S_OK;
}

} // namespace

// The arguments are the body to repeat, passed on as they came. The fallback hint is loaded once
// here and shared by the formats that need it.
HRESULT exportFormatsFunction(const void* arguments, std::uint64_t length, void* userData, const TemplateFunctionEntry*)
{
    auto* state = static_cast<ReportPageState*>(userData);
    if (!state || !state->list || !state->context)
        return E_UNEXPECTED;
    StringHolder fallback;
    (void)loadLocalizedString(kReportTemplatePageText, fallback, kDefaultHintText);
    return expandFormats(*state, arguments, length, fallback);
}

// Follows the same fallback rule as expandFormats, so the hint box and the block agree. out is
// assigned after the format was fetched, so an index the list rejects leaves it as it was.
HRESULT reportTemplateHint(IExportFormatList* list, std::uint32_t index, StringHolder& out)
{
    if (!list)
        return E_INVALIDARG;
    ExportFormat format;
    VM_RETURN_IF_FAILED(list->GetFormat(index, &format));
    ReportTemplateEntry entry;
    if (FAILED(readReportTemplateHint(format.body, &entry)))
        (void)loadLocalizedString(kReportTemplatePageText, entry.hint, kDefaultHintText);
    out = std::move(entry.hint);
    return S_OK;
}

HRESULT buildReportTemplatePage(IExportFormatList* list, StringHolder& text, StringHolder& address,
                                std::int32_t shownHint)
{
    if (!list)
        return E_INVALIDARG;
    const PageResource* page = findPage({kReportTemplatePage, nullptr});
    if (!page)
        return E_FAIL;
    char16_t titleBuffer[1024];
    char16_t textBuffer[1024];
    const char16_t* title = loadLocalizedStringBuffer(kExportReportTitle, titleBuffer, 1024, u"Export Report");
    const char16_t* prompt = loadLocalizedStringBuffer(kReportTemplatePageText, textBuffer, 1024, kDefaultHintText);
    // The box is on the page only while it has a text to show.
    StringHolder hint;
    // With three formats, 0 to 2 fetch a hint, while -1 and 3 leave it empty. An empty hint,
    // whether for that reason or because the format's own is blank, makes hinted 0.
    if (shownHint >= 0 && static_cast<std::uint32_t>(shownHint) < list->GetCount())
        VM_RETURN_IF_FAILED(reportTemplateHint(list, static_cast<std::uint32_t>(shownHint), hint));
    std::uint32_t hinted = stringText(hint) && *stringText(hint) ? 1 : 0;
    TemplateContext context(TemplateFlavour::Page);
    TemplateScopeGuard scope(&context);
    VM_RETURN_IF_FAILED(scope.result());
    VM_RETURN_IF_FAILED(registerTemplateVariable(&context, "title", kWideText, title ? title : u""));
    VM_RETURN_IF_FAILED(registerTemplateVariable(&context, "text", kWideText, prompt ? prompt : u""));
    // hinted and hint are registered by address, so both have to stay in place until
    // loadTextResource has expanded the page.
    VM_RETURN_IF_FAILED(registerTemplateVariable(&context, "hinted", kUnsigned, &hinted));
    VM_RETURN_IF_FAILED(registerTemplateVariable(&context, "shownHint", kStringObject, &hint));
    VM_RETURN_IF_FAILED(registerBuiltinTemplateFunctions(&context));
    // May live on the stack because the expansion that uses it happens inside this call. The
    // function must be registered before loadTextResource runs.
    ReportPageState state{list, &context};
    VM_RETURN_IF_FAILED(registerTemplateFunction(&context, "ExportFormats", exportFormatsFunction, &state));
    StringHolder expanded;
    VM_RETURN_IF_FAILED(loadTextResource(&context, expanded.put(), page));
    StringHolder url;
    VM_RETURN_IF_FAILED(resourcePageUrl({kReportTemplatePage, nullptr}, url));
    // The outputs are assigned only here, after the last step that can fail, so a caller never
    // gets a new text with an old address.
    text = std::move(expanded);
    address = std::move(url);
    return S_OK;
}

// index is optional and is written only on a match: "vm:call/0x2001/2" gives 2, and a call with
// another code gives false.
bool reportTemplateOfAddress(std::u16string_view address, std::uint32_t* index)
{
    PageCall call;
    if (!pageCallOf(address, &call) || call.code != kReportPageSelect)
        return false;
    if (index)
        *index = call.argument;
    return true;
}

HRESULT passReportPageCall(IReportExportTask* task, std::int32_t code, std::uint32_t argument)
{
    // A null task, or one that does not offer the listener interface, drops the call quietly.
    Holder<IAppEventListener> listener;
    if (!task || FAILED(Holder<IReportExportTask>(task).queryTo(listener)) || !listener)
        return S_OK;
    // The record lives in this frame, so a listener can use it only during onAppEvent.
    ReportPageCall call;
    call.code = code;
    call.argument = argument;
    (void)listener->onAppEvent(kReportPageCallEvent, &call);
    return S_OK;
}

HRESULT ReportExportHost::openReportList(IExportFormatList** out)
{
    return openExportFormatList(kReportDescriptorFile, kReportDescriptorRoot, out);
}

HRESULT ReportExportHost::submitReport(IReportExportTask* task)
{
    const AppServices services = this->services();
    if (!services.queues)
        return E_UNEXPECTED;
    return services.queues->postProcessingTask(task);
}

namespace {

// After the file was chosen: the list, the task, the page and its answer.
HRESULT chooseTemplateAndQueue(ReportExportHost& host, const AppServices& services, const std::u16string& path)
{
    Holder<IExportFormatList> list;
    // The code is kept because S_FALSE passes the failure check: S_FALSE without a list ends the
    // command quietly, while any other success without a list becomes E_UNEXPECTED.
    const HRESULT read = host.openReportList(list.put());
    VM_RETURN_IF_FAILED(read);
    if (!list)
        return read == S_FALSE ? S_FALSE : E_UNEXPECTED;
    Holder<IReportExportTask> task;
    // Created before the page is shown, since the page's calls need a task to record the choice
    // in.
    VM_RETURN_IF_FAILED(createReportExportTask(task.put(), path.c_str(), list.get(), services));
    StringHolder page;
    StringHolder address;
    VM_RETURN_IF_FAILED(buildReportTemplatePage(list.get(), page, address));
    std::int32_t answer = 0;
    VM_RETURN_IF_FAILED(host.showTemplatePage(task.get(), list.get(), stringText(page), stringText(address), &answer));
    // Any other answer means that nothing was chosen; the holder then lets go of the task without
    // queuing it.
    return answer == kReportPageChosen ? host.submitReport(task.get()) : S_OK;
}

} // namespace

HRESULT exportReportCommand(ReportExportHost& host)
{
    const AppServices services = host.services();
    PresenterFileBackend backend(host.fileDialogs());
    ExportFileDialog dialog(backend, services);
    dialog.setSaveMode();
    StringHolder title;
    const char16_t* text = loadLocalizedString(kExportReportTitle, title, u"Export Report");
    dialog.title = text ? text : u"";
    dialog.defaultName = u"report";
    dialog.folderValueName = u"exportReportFilePath";
    dialog.extensionValueName = u"exportReportFilePathExt";
    VM_RETURN_IF_FAILED(dialog.addFileTypeFilter(u"html", u"Veldmark Report (HTML)"));
    if (!dialog.showFileDialog(false))
        return S_OK;
    const std::u16string path = joinFolderAndName(dialog.chosenFolder(), dialog.firstChosenName());
    // A failure the person is told of ends the command as any ending the
    // person knows of does: S_FALSE.
    const HRESULT hr = chooseTemplateAndQueue(host, services, path);
    // When no box was shown the result passes through unchanged, which covers S_OK as well as
    // E_ABORT.
    return showExportFailure(services, dialog.title.c_str(), hr) ? S_FALSE : hr;
}

} // namespace vm
