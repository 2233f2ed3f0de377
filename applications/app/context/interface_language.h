// Switching the running program to another interface language: the
// language is found in the localisation catalogue (by its id, or for
// kAutomaticLanguageId the first of the user's and then the system's
// preferred languages the catalogue offers), confirmed when the settings
// asked for it, made the translation, the ribbon re-labelled and every
// window told to redraw its texts. Afterwards the stored choice
// "UserInterfaceLanguageId" names the language in use, so a refused or
// failed switch puts the settings back.
//
// User-interface thread only: at start-up before the main window shows,
// later as a task of the main queue.
#pragma once

#include "applications/app/context/application_context.h"
#include "platform/ui/preferred_languages.h"

#include <cstdint>

namespace vm {

// Broadcast once the texts have changed: the windows redraw theirs.
inline constexpr std::uint32_t kAppEventLanguageChanged = 0x50004;
// Lets the preferred languages decide.
inline constexpr std::uint32_t kAutomaticLanguageId = 0xFFFF;
inline constexpr const char16_t* kUiLanguageKey = u"UserInterfaceLanguageId";
// "Are you sure you want to set UI language to '$(langName)'" / "Set Language".
inline constexpr std::uint32_t kSetLanguageText = 6301;
inline constexpr std::uint32_t kSetLanguageCaption = 6302;

struct LanguageSwitch {
    std::uint32_t languageId = kAutomaticLanguageId;
    // Ask the user before switching (a choice made in the settings).
    bool ask = false;
    // Numbers the ribbon's elements that have no command id.
    std::uint32_t labelCounter = 0;
    // Null: the process environment and the system's locale file.
    IPreferredLanguages* preferred = nullptr;
};

// S_OK at once when the id is the one in use. Otherwise the catalogue's
// (or finding the language's) failure, or the result of the redraw
// broadcast: S_FALSE without a main window, whose listeners heard it all
// the same. A refused confirmation answers S_OK with nothing changed.
HRESULT switchInterfaceLanguage(ApplicationContext& context, LanguageSwitch& request);

// Queues a switch that asks first (a choice made in the settings); the
// queue's result, E_OUTOFMEMORY.
HRESULT postLanguageChange(ApplicationContext& context, std::uint32_t languageId);

// The switch the window's start-up makes, without asking: to the stored
// "UserInterfaceLanguageId" (kAutomaticLanguageId when there is none).
HRESULT applyStartUpLanguage(ApplicationContext& context, IPreferredLanguages* preferred = nullptr);

} // namespace vm
