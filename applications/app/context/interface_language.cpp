#include "applications/app/context/interface_language.h"

#include "applications/app/context/message_boxes.h"
#include "applications/app/context/setting_announcement.h"
#include "applications/core/localisation/language_choice.h"
#include "applications/core/properties/template_value_type.h"
#include "applications/core/templates/message_template.h"

#include <mutex>

namespace vm {

namespace {

// The Ok/Cancel box's Ok.
constexpr std::int32_t kAnswerOk = 1;

class LanguageChangeTask final : public ComObject<LanguageChangeTask, ITask> {
public:
    HRESULT init(ApplicationContext* context, std::uint32_t languageId)
    {
        context_ = Holder<ApplicationContext>(context);
        request_.languageId = languageId;
        request_.ask = true;
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        return switchInterfaceLanguage(*context_.get(), request_);
    }

private:
    Holder<ApplicationContext> context_;
    LanguageSwitch request_;
};

// Chooses the language and, when it is not the one shown, confirms and
// applies it.
HRESULT chooseAndApply(ApplicationContext& context, LanguageSwitch& request)
{
    VM_RETURN_IF_FAILED(context.loadLocalisationCatalogue());
    ILanguageList* catalogue = context.localisationCatalogue();
    if (!catalogue)
        return E_FAIL;

    LanguageEntry entry{};
    Holder<IStringTable> language;
    if (request.languageId == kAutomaticLanguageId) {
        EnvironmentPreferredLanguages environment;
        IPreferredLanguages* preferred = request.preferred ? request.preferred : &environment;
        VM_RETURN_IF_FAILED(pickUiLanguage(catalogue, preferred, &entry, language.put()));
    } else {
        VM_RETURN_IF_FAILED(findLanguageById(request.languageId, catalogue, &entry, language.put()));
    }

    if (entry.langID == context.shownLanguageId()) {
        // Its texts are already shown: only the choice is new (automatic
        // named it, or it was named explicitly), and remembering it keeps
        // the stored choice from being put back below.
        context.setInterfaceLanguageId(request.languageId);
        return S_OK;
    }

    if (request.ask) {
        const MessageArgument name{"langName", static_cast<std::uint32_t>(TemplateValueType::WideText),
                                   entry.name ? entry.name : u""};
        if (showMessageBoxKind(AppServices(context), kSetLanguageText, kSetLanguageCaption, kBoxOkCancel, 0, 1,
                               &name) != kAnswerOk)
            return S_OK;
    }

    VM_RETURN_IF_FAILED(context.setTranslator(request.languageId, entry.langID, language.get()));
    UiServices* ui = context.uiServices();
    if (ui && ui->hasMainWindow())
        (void)ui->applyRibbonTexts(language.get(), &request.labelCounter);
    // Without a main window the listeners and the notification centre have
    // still heard it: S_FALSE, as every broadcast of the context answers.
    return context.dispatchAppEvent(kAppEventLanguageChanged, nullptr);
}

} // namespace

HRESULT switchInterfaceLanguage(ApplicationContext& context, LanguageSwitch& request)
{
    if (request.languageId == context.interfaceLanguageId())
        return S_OK;
    const HRESULT result = chooseAndApply(context, request);

    // The stored choice names the language in use, so a refused or failed
    // switch shows the previous one in the settings again. While only the
    // built-in texts were ever shown there is none to name, and an
    // automatic choice stays so that a translation installed later is
    // still picked.
    IPropertySet* settings = context.userSettings();
    const std::uint32_t inUse = context.interfaceLanguageId();
    if (settings && inUse != 0) {
        const std::uint32_t stored = static_cast<std::uint32_t>(
            settings->GetInt32(kUiLanguageKey, kAutomaticLanguageId));
        if (stored != (inUse & 0xFFFF) &&
            SUCCEEDED(settings->SetInt32(kUiLanguageKey, static_cast<std::int32_t>(inUse & 0xFFFF))))
            (void)postSettingChanged(AppServices(context), settings, kUiLanguageKey);
    }
    return result;
}

HRESULT postLanguageChange(ApplicationContext& context, std::uint32_t languageId)
{
    Holder<ITask> task;
    VM_RETURN_IF_FAILED((createObject<ITask, LanguageChangeTask>(task.put(), &context, languageId)));
    return context.postMainTask(task.get());
}

HRESULT applyStartUpLanguage(ApplicationContext& context, IPreferredLanguages* preferred)
{
    LanguageSwitch request;
    IPropertySet* settings = context.userSettings();
    request.languageId = settings ? static_cast<std::uint32_t>(settings->GetInt32(kUiLanguageKey, kAutomaticLanguageId))
                                  : kAutomaticLanguageId;
    request.preferred = preferred;
    return switchInterfaceLanguage(context, request);
}

// The context's side: the catalogue and the language in use.

HRESULT ApplicationContext::loadLocalisationCatalogue()
{
    if (localisationCatalogue_)
        return S_OK;
    Holder<ILanguageList> catalogue;
    VM_RETURN_IF_FAILED(services_.dataStores->openLocalisationCatalogue(catalogue.put()));
    if (!catalogue)
        return E_FAIL;
    localisationCatalogue_ = std::move(catalogue);
    return S_OK;
}

std::uint32_t ApplicationContext::interfaceLanguageId()
{
    std::lock_guard<std::mutex> lock(languageLock_);
    return language_.languageId();
}

std::uint16_t ApplicationContext::shownLanguageId()
{
    std::lock_guard<std::mutex> lock(languageLock_);
    return shownLanguageId_;
}

HRESULT ApplicationContext::setTranslator(std::uint32_t languageId, std::uint16_t shownId, IStringTable* language)
{
    std::lock_guard<std::mutex> lock(languageLock_);
    VM_RETURN_IF_FAILED(language_.setTranslator(languageId, language));
    shownLanguageId_ = shownId;
    return S_OK;
}

void ApplicationContext::setInterfaceLanguageId(std::uint32_t languageId)
{
    std::lock_guard<std::mutex> lock(languageLock_);
    if (language_.language())
        (void)language_.setTranslator(languageId, language_.language());
}

HRESULT ApplicationContext::getTranslationTable(IStringTable** out)
{
    std::lock_guard<std::mutex> lock(languageLock_);
    return language_.getTranslationTable(out);
}

} // namespace vm
