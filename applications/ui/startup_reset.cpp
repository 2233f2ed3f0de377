/*
 * Turns the index chosen in the reset dialog into registry deletions and one answer about reading
 * the stored settings. `runStartupReset` hands the index to `applyStartupReset`, where options 1
 * and 2 share `resetUserInterfaceState`; the dialog's texts are built separately. Results of the
 * deletions are dropped, so the answer depends on the option alone.
 */
#include "applications/ui/startup_reset.h"

#include "applications/app/settings/panel_states.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/ui/pane_layouts.h"
#include "platform/registry.h"

namespace vm {

namespace {

// The order is fixed by the string ids and the switch in `applyStartupReset`: index 3 pairs with
// id 10095 + 3 = 10098 and with case 3.
constexpr const char16_t* kBuiltInOptions[kResetOptionCount] = {
    u"Reset the application settings",
    u"Reset the user interface and layout",
    u"Reset both config & UI",
    u"Make it like a clean install",
};

std::u16string localized(std::uint32_t id, const char16_t* fallback)
{
    // One unit more than the longest option, for the terminator. The text is copied into a string
    // before this buffer goes.
    char16_t buffer[kResetOptionMaxLength + 1];
    const char16_t* text = loadLocalizedStringBuffer(id, buffer, kResetOptionMaxLength + 1, fallback);
    return text ? std::u16string(text) : std::u16string();
}

} // namespace

ResetDialogTexts resetDialogTexts()
{
    ResetDialogTexts texts;
    texts.caption = localized(kResetCaptionId, u"Veldmark Reset");
    texts.explanation = localized(kResetExplanationId, u"Here you can restart the application settings and user "
                                                       u"interface to its defaults. Select a restart option:");
    texts.ok = localized(kResetOkId, u"Reset");
    texts.cancel = localized(kResetCancelId, u"Cancel");
    for (std::int32_t i = 0; i < kResetOptionCount; ++i) {
        std::u16string& option = texts.options[static_cast<std::size_t>(i)];
        option = localized(kResetFirstOptionId + static_cast<std::uint32_t>(i), kBuiltInOptions[i]);
        if (option.size() > kResetOptionMaxLength)
            option.resize(kResetOptionMaxLength);
    }
    return texts;
}

void resetUserInterfaceState()
{
    (void)deleteAppRegistryPrefix(u"DSTA-");
    resetLayouts();
    (void)registryDeleteValue(RegistryHive::CurrentUser, appRegistrySection(), kPanelStatesValueName);
}

bool applyStartupReset(std::int32_t option)
{
    switch (option) {
    // Deletes nothing: the answer true is the whole effect.
    case 0:
        return true;
    case 1:
        resetUserInterfaceState();
        return false;
    case 2:
        resetUserInterfaceState();
        return true;
    case 3:
        (void)resetCleanInstall();
        return true;
    // A cancelled dialog's -1 ends here.
    default:
        return false;
    }
}

bool runStartupReset(IStartupResetDialog* dialog)
{
    return dialog ? applyStartupReset(dialog->chooseResetOption()) : false;
}

} // namespace vm
