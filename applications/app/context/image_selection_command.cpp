#include "applications/app/context/image_selection_command.h"

#include "applications/app/context/app_services.h"
#include "applications/app/context/ui_services.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/imaging/import/image_selection.h"

namespace vm {

namespace {

constexpr std::uint32_t kTextLoadTitle = 7968;
constexpr std::uint32_t kTextListFiles = 7969;
constexpr std::uint32_t kTextUnsupportedFormat = 6004;
constexpr std::uint32_t kTextLoadFailed = 6218;
// An error box: OK with the stop icon.
constexpr std::uint32_t kErrorBoxFlags = 0x10;

bool hasImageListExtension(const char16_t* path)
{
    const char16_t* extension = nullptr;
    for (const char16_t* p = path; *p; ++p) {
        if (*p == u'.')
            extension = p;
    }
    if (!extension)
        return false;
    const char16_t* wanted = u".imagelist";
    for (; *wanted; ++wanted, ++extension) {
        char16_t c = *extension;
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c - u'A' + u'a');
        if (c != *wanted)
            return false;
    }
    return *extension == 0;
}

} // namespace

HRESULT loadImageSelectionCommand(const AppServices& services)
{
    if (!services.shell || !services.stores || !services.queues)
        return E_UNEXPECTED;
    UiServices* ui = services.shell->uiServices();
    StringHolder title;
    StringHolder filter;
    loadLocalizedString(kTextLoadTitle, title, u"Load Image Selection");
    loadLocalizedString(kTextListFiles, filter, u"Image List Files ");
    StringHolder chosen;
    const HRESULT hr = ui->chooseOpenFile(stringText(title), stringText(filter), u"*.imagelist", nullptr,
                                          u"importImageSelectionPath", chosen);
    VM_RETURN_IF_FAILED(hr);
    if (hr == S_FALSE || !stringText(chosen) || !stringText(chosen)[0])
        return E_FAIL;
    if (!hasImageListExtension(stringText(chosen))) {
        StringHolder text;
        loadLocalizedString(kTextLoadFailed, title, u"Load image selection failed");
        loadLocalizedString(kTextUnsupportedFormat, text, u"Unsupported format.");
        (void)ui->showMessage(stringText(title), stringText(text), kErrorBoxFlags);
        return S_OK;
    }
    if (!services.stores->sfmPipeline())
        return E_UNEXPECTED;
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createImageSelectionTask(task.put(), stringText(chosen), services.stores->sfmPipeline()));
    return services.queues->postMainTask(task.get());
}

} // namespace vm
