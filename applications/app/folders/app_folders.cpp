#include "applications/app/folders/app_folders.h"

#include "applications/core/base/out_of_memory.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/ui_services.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/core/properties/template_value_type.h"
#include "applications/core/templates/message_template.h"
#include "applications/core/text/text_utilities.h"
#include "platform/file_system.h"
#include "platform/wide_format.h"
#include "platform/wide_text.h"

namespace vm {

namespace {

constexpr std::uint32_t kTitleVeldmark = 6000;
constexpr std::uint32_t kTitleCache = 6077;
constexpr std::uint32_t kTextProposeFastDrive = 6078;
constexpr std::uint32_t kTextCustomFolderFailed = 6080;
constexpr std::uint32_t kTextTempFailed = 6081;
constexpr std::uint32_t kProgramPathChars = 260;

// The folder getters answer a buffer that is too small with E_FAIL.
HRESULT copyText(const std::u16string& text, char16_t* buffer, std::uint32_t capacity)
{
    const HRESULT hr = copyTextToBuffer(text, buffer, capacity);
    return hr == STRSAFE_E_INSUFFICIENT_BUFFER ? E_FAIL : hr;
}

std::int32_t showMessage(UiServices* ui, std::uint32_t titleId, const char16_t* text, std::uint32_t flags)
{
    if (!ui)
        return 0;
    StringHolder title;
    loadLocalizedString(titleId, title, u"Veldmark");
    return ui->showMessage(stringText(title), text, flags);
}

void showWarning(UiServices* ui, std::uint32_t textId)
{
    StringHolder text;
    loadLocalizedString(textId, text, u"");
    (void)showMessage(ui, kTitleVeldmark, stringText(text), kMessageOk | kMessageIconWarning);
}

void logLine(ContextLog* log, const char16_t* line)
{
    if (log)
        (void)log->appendLine(line);
}

// A non-empty folder with a separator at its end (either kind counts).
std::u16string withTrailingSeparator(std::u16string folder)
{
    if (folder.back() != u'/' && folder.back() != u'\\')
        folder.push_back(u'/');
    return folder;
}

bool defaultSameDrive(const char16_t* a, const char16_t* b) { return onSameFileSystem(a, b); }
std::u16string defaultFastDrive() { return chooseFastDrive(); }

// An empty folder is none: createDiskCache then takes the user's temporary
// folder for kDiskCacheGivenFolder as well.
struct Location {
    std::int32_t mode = kDiskCacheUserTemp;
    std::u16string folder;
};

// The first run's choice: the system temporary folder, unless the user
// takes the proposed fast drive. Stores the decided code.
HRESULT decideAutomatic(const CacheLocationRequest& request, Location& location)
{
    IPropertySet* settings = request.settings;
    location = Location{};
    if (request.filteringButtonState >= 0)
        return settings->SetInt32(kAppCacheLocationKey, kCacheLocationSystemTemp);

    std::int32_t decided = kCacheLocationSystemTemp;
    const std::u16string drive = (request.chooseFastDrive ? request.chooseFastDrive : defaultFastDrive)();
    if (!drive.empty()) {
        std::u16string temp;
        VM_RETURN_IF_FAILED(getTemporaryFolder(temp));
        auto sameDrive = request.sameDrive ? request.sameDrive : defaultSameDrive;
        if (!sameDrive(temp.c_str(), drive.c_str())) {
            const std::u16string proposal = withTrailingSeparator(drive) + u"Veldmark.Temp/";
            const MessageArgument argument{"cacheLocation", static_cast<std::uint32_t>(TemplateValueType::WideText),
                                           proposal.c_str()};
            StringHolder text;
            if (!formatMessageTemplate(kTextProposeFastDrive, 1, &argument, text))
                VM_RETURN_IF_FAILED(setString(text, proposal.c_str()));
            if (showMessage(request.ui, kTitleCache, stringText(text), kMessageYesNo | kMessageIconQuestion) ==
                kAnswerYes) {
                VM_RETURN_IF_FAILED(settings->SetString(kAppCacheCustomLocationKey, proposal.c_str()));
                decided = kCacheLocationCustom;
                location.mode = kDiskCacheGivenFolder;
                location.folder = proposal;
            }
        }
    }
    return settings->SetInt32(kAppCacheLocationKey, decided);
}

} // namespace

HRESULT getAppDataFolder(char16_t* buffer, std::uint32_t capacity)
{
    return answerOutOfMemory([&]() -> HRESULT {
        if (!buffer)
            return E_POINTER;
        std::u16string folder;
        VM_RETURN_IF_FAILED(getMachineDataFolder(folder));
        folder += u"Orvanta/Veldmark";
        VM_RETURN_IF_FAILED(copyText(folder, buffer, capacity < kAppPathChars ? capacity : kAppPathChars));
        return createFolders(buffer);
    });
}

HRESULT getSensorsDatabasePath(char16_t* buffer, std::uint32_t capacity)
{
    return answerOutOfMemory([&]() -> HRESULT {
        char16_t folder[kAppPathChars];
        VM_RETURN_IF_FAILED(getAppDataFolder(folder, kAppPathChars));
        return copyText(std::u16string(folder) + u"/sensorsdb.xml", buffer,
                        capacity < kAppPathChars ? capacity : kAppPathChars);
    });
}

HRESULT helpFolderOf(const char16_t* programPath, char16_t* buffer, std::uint32_t capacity)
{
    return answerOutOfMemory([&]() -> HRESULT {
        if (!buffer)
            return E_POINTER;
        if (!programPath)
            return E_INVALIDARG;
        const std::u16string path = programPath;
        if (path.size() >= kProgramPathChars)
            return E_FAIL;
        const std::size_t slash = path.find_last_of(u"/\\");
        if (slash == std::u16string::npos)
            return E_FAIL;
        return copyText(path.substr(0, slash + 1) + u"./help/", buffer, capacity);
    });
}

HRESULT getHelpFolder(char16_t* buffer, std::uint32_t capacity)
{
    return answerOutOfMemory([&]() -> HRESULT {
        std::u16string program;
        VM_RETURN_IF_FAILED(getProgramFile(program));
        return helpFolderOf(program.c_str(), buffer, capacity);
    });
}

HRESULT openSensorDatabase(ISensorDatabase** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    char16_t path[kAppPathChars];
    VM_RETURN_IF_FAILED(getSensorsDatabasePath(path, kAppPathChars));
    return loadSensorDatabase(path, out);
}

HRESULT openLocalisationCatalogue(ILanguageList** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    char16_t folder[kAppPathChars];
    VM_RETURN_IF_FAILED(getAppDataFolder(folder, kAppPathChars));
    return createLanguageList(folder, out);
}

HRESULT Translator::openCatalogue()
{
    languageId_ = 0;
    Holder<ILanguageList> catalogue;
    VM_RETURN_IF_FAILED(openLocalisationCatalogue(catalogue.put()));
    catalogue_ = std::move(catalogue);
    return S_OK;
}

HRESULT openConfiguredDiskCache(const CacheLocationRequest& request, IDiskCache** out)
{
    return answerOutOfMemory([&]() -> HRESULT {
        if (!out) {
            showWarning(request.ui, kTextTempFailed);
            return E_POINTER;
        }
        *out = nullptr;
        IPropertySet* settings = request.settings;
        if (!settings)
            return E_INVALIDARG;

        for (int attempt = 0;; ++attempt) {
            std::int32_t code = settings->GetInt32(kAppCacheLocationKey, kCacheLocationAutomatic);
            const char16_t* custom = settings->GetString(kAppCacheCustomLocationKey, nullptr);
            if (code < kCacheLocationProgramFolder || code > kCacheLocationAutomatic) {
                // A value no version wrote: starting without a cache would make
                // every start fail, so the system folder is used and stored.
                char16_t line[128];
                formatText(line, 128, u"Cache location %d is not valid; using the system temporary folder.", code);
                logLine(request.log, line);
                (void)settings->SetInt32(kAppCacheLocationKey, kCacheLocationSystemTemp);
                code = kCacheLocationSystemTemp;
            }

            Location location;
            switch (code) {
            case kCacheLocationProgramFolder:
                location.mode = kDiskCacheProgramTemp;
                break;
            case kCacheLocationSystemTemp:
                location.mode = kDiskCacheUserTemp;
                break;
            case kCacheLocationProject:
                // Without a project the path would be "temp/" at the root: the
                // system folder serves this run, and the setting stays.
                if (request.projectPath && *request.projectPath) {
                    location.mode = kDiskCacheGivenFolder;
                    location.folder = withTrailingSeparator(request.projectPath) + u"temp/";
                } else {
                    location.mode = kDiskCacheUserTemp;
                }
                break;
            case kCacheLocationCustom:
                location.mode = kDiskCacheGivenFolder;
                if (custom)
                    location.folder = custom;
                break;
            default:
                VM_RETURN_IF_FAILED(decideAutomatic(request, location));
                break;
            }

            Holder<IFileDiskCache> cache;
            const HRESULT hr = createDiskCache(location.mode, location.folder.c_str(), cache.put());
            if (SUCCEEDED(hr)) {
                if (!cache) {
                    showWarning(request.ui, kTextTempFailed);
                    return E_FAIL;
                }
                *out = cache.detach();
                return S_OK;
            }
            // The project code without a project already stands in the system
            // folder: its failure is that folder's, and the code stays stored.
            const bool chosenFolder = (code == kCacheLocationProject && !location.folder.empty()) ||
                                      code == kCacheLocationCustom || code == kCacheLocationAutomatic;
            if (chosenFolder && attempt == 0) {
                showWarning(request.ui, kTextCustomFolderFailed);
                VM_RETURN_IF_FAILED(settings->SetInt32(kAppCacheLocationKey, kCacheLocationSystemTemp));
                continue;
            }
            showWarning(request.ui, kTextTempFailed);
            return hr;
        }
    });
}

HRESULT openConfiguredDiskCache(IPropertySet* settings, const char16_t* projectPath, UiServices* ui,
                                std::int32_t filteringButtonState, IDiskCache** out)
{
    CacheLocationRequest request;
    request.settings = settings;
    request.projectPath = projectPath;
    request.ui = ui;
    request.filteringButtonState = filteringButtonState;
    return openConfiguredDiskCache(request, out);
}

HRESULT closeDiskCache(IDiskCache* cache, bool clearAfterwards)
{
    if (!cache)
        return S_OK;
    Holder<IFileDiskCache> files;
    if (FAILED(cache->QueryInterface(iidOf<IFileDiskCache>(), reinterpret_cast<void**>(files.put()))))
        return S_OK; // a stand-in without files
    HRESULT hr = files->close();
    if (clearAfterwards) {
        const HRESULT cleared = files->clear();
        // The clear's own write is waited for here rather than left to the
        // last release.
        const HRESULT closed = files->close();
        if (SUCCEEDED(hr))
            hr = FAILED(cleared) ? cleared : closed;
    }
    return hr;
}

} // namespace vm
