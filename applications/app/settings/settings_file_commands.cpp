/*
 * Turns a confirmed file dialog into a task on the main queue that saves or loads the settings of
 * one panel. Both directions share one task class and differ in the function pointer it receives.
 * The path is complete before the task is created, and the settings file is read or written only
 * when the task is invoked. The task therefore holds its own references to the panel's owner and
 * store, since the caller may have returned long before.
 */
#include "applications/app/settings/settings_file_commands.h"

#include "applications/app/context/ui_services.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/base/string_object.h"
#include "applications/core/localisation/localized_string.h"

#include <string_view>
#include <utility>

namespace vm {
namespace {

constexpr char16_t kSettingsFileExtension[] = u".xml";

UiServices* uiOf(const AppServices& services) { return services.shell ? services.shell->uiServices() : nullptr; }

// The context's objects, held for a task that runs later.
class HeldPanel {
public:
    HRESULT hold(const PanelSettingsContext& context)
    {
        // Checked before anything is stored, so a refused context leaves this object as it was.
        // The owner is not checked.
        if (!context.store || !context.rows)
            return E_INVALIDARG;
        context_ = context;
        // Copying the context takes over its raw pointers; these two holders add the references
        // that keep owner and store alive. Anything else the context refers to must be kept alive
        // by them or by someone else.
        owner_.retain(context.owner);
        store_.retain(context.store);
        return S_OK;
    }
    const PanelSettingsContext& context() const { return context_; }

private:
    PanelSettingsContext context_;
    Holder<IUnknown> owner_;
    Holder<IPropertySet> store_;
};

// Saves the panel's settings to the file, or loads them from it, when it
// runs on the main queue.
class PanelSettingsFileTask final : public ComObject<PanelSettingsFileTask, ITask> {
public:
    using Action = HRESULT (*)(const AppServices&, const PanelSettingsContext&, const char16_t*);

    HRESULT init(const AppServices& services, const char16_t* path, const PanelSettingsContext& panel, Action action)
    {
        services_ = services;
        action_ = action;
        // A context without store or rows is refused here, at creation, so Invoke can rely on
        // both.
        VM_RETURN_IF_FAILED(panel_.hold(panel));
        return setString(path_, path);
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        // The action's result is the task's result; the progress callback is not used.
        return action_(services_, panel_.context(), stringText(path_));
    }

private:
    friend class ComObject<PanelSettingsFileTask, ITask>;
    // Private, so that outside code can neither delete a task directly nor put one on the stack;
    // the befriended base may destroy it.
    ~PanelSettingsFileTask() override = default;

    AppServices services_;
    HeldPanel panel_;
    StringHolder path_;
    Action action_ = nullptr;
};

HRESULT postTask(const AppServices& services, ITask* task)
{
    return services.queues ? services.queues->postMainTask(task) : E_UNEXPECTED;
}

bool emptyText(const char16_t* text) { return !text || !*text; }

} // namespace

ChosenFile splitChosenPath(const std::u16string& path)
{
    ChosenFile chosen;
    // "/data/a/set.xml" splits into "/data/a/" and "set.xml". A path ending in "/" gives an empty
    // name, which the posting and task functions refuse with E_INVALIDARG.
    const std::size_t slash = path.rfind(u'/');
    if (slash == std::u16string::npos) {
        chosen.name = path;
        return chosen;
    }
    chosen.folder = path.substr(0, slash + 1);
    chosen.name = path.substr(slash + 1);
    return chosen;
}

std::u16string settingsFileExportPath(const std::u16string& folder, const std::u16string& name)
{
    const std::size_t dot = name.rfind(u'.');
    // The name is turned into a view before substr. Calling substr on the string itself would make
    // a temporary, and the view would dangle after this statement.
    const std::u16string_view extension = dot == std::u16string::npos ? std::u16string_view()
                                                                      : std::u16string_view(name).substr(dot);
    std::u16string path = folder + name;
    // The comparison is exact: "scan" becomes "scan.xml", "scan.v2" becomes "scan.v2.xml" and
    // "scan.XML" becomes "scan.XML.xml".
    if (extension != kSettingsFileExtension)
        path += kSettingsFileExtension;
    return path;
}

HRESULT runExportSettingsCommand(const AppServices& services, const PanelSettingsContext& source)
{
    UiServices* ui = uiOf(services);
    if (!ui)
        return S_OK;
    StringHolder title;
    const char16_t* text = loadLocalizedString(kExportSettingsTitle, title, kExportSettingsTitleText);
    StringHolder picked;
    const HRESULT hr = ui->chooseSaveFile(text ? text : kExportSettingsTitleText, kSettingsFileFilterName,
                                          kSettingsFileFilterPattern, nullptr, u"xml", kExportSettingsFolderValue,
                                          picked);
    if (FAILED(hr))
        return hr;
    // A success code other than S_OK counts as a cancelled dialog, and so does an empty path.
    if (hr != S_OK || emptyText(stringText(picked)))
        return S_OK;
    ChosenFile chosen;
    // Building the strings allocates and may throw; the wrapper turns that into an HRESULT, so no
    // exception leaves the command.
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        chosen = splitChosenPath(stringText(picked));
        return S_OK;
    }));
    return postSettingsExport(services, chosen.folder.c_str(), chosen.name.c_str(), source);
}

HRESULT postSettingsExport(const AppServices& services, const char16_t* folder, const char16_t* name,
                           const PanelSettingsContext& source)
{
    // Must come before the path is built: an empty name would become ".xml", which the empty-path
    // check in createSettingsExportTask lets through.
    if (emptyText(name))
        return E_INVALIDARG;
    std::u16string path;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        path = settingsFileExportPath(folder ? folder : u"", name);
        return S_OK;
    }));
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createSettingsExportTask(task.put(), services, path.c_str(), source));
    return postTask(services, task.get());
}

HRESULT createSettingsExportTask(ITask** out, const AppServices& services, const char16_t* path,
                                 const PanelSettingsContext& source)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (emptyText(path))
        return E_INVALIDARG;
    return createObject<ITask, PanelSettingsFileTask>(out, services, path, source, &savePanelSettingsFile);
}

HRESULT importPanelSettingsCommand(const AppServices& services, const PanelSettingsContext& panel)
{
    UiServices* ui = uiOf(services);
    if (!ui)
        return S_OK;
    StringHolder picked;
    const HRESULT hr = ui->chooseOpenFile(kImportSettingsTitleText, kSettingsFileFilterName, kSettingsFileFilterPattern,
                                          nullptr, kImportSettingsFolderValue, picked);
    if (FAILED(hr))
        return hr;
    if (hr != S_OK || emptyText(stringText(picked)))
        return S_OK;
    ChosenFile chosen;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        chosen = splitChosenPath(stringText(picked));
        return S_OK;
    }));
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(
        createPanelSettingsImportTask(task.put(), services, chosen.folder.c_str(), chosen.name.c_str(), panel));
    return postTask(services, task.get());
}

HRESULT createPanelSettingsImportTask(ITask** out, const AppServices& services, const char16_t* folder,
                                      const char16_t* name, const PanelSettingsContext& panel)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Tests the name, not the joined path: folder "/data/" with an empty name would give the
    // non-empty path "/data/", which names no file.
    if (emptyText(name))
        return E_INVALIDARG;
    std::u16string path;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        // The folder ends with its own separator: the name follows it.
        path = std::u16string(folder ? folder : u"") + name;
        return S_OK;
    }));
    return createObject<ITask, PanelSettingsFileTask>(out, services, path.c_str(), panel, &loadPanelSettingsFile);
}

} // namespace vm
