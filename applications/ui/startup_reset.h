// The reset offered at start-up while SHIFT is held, before the settings
// stores are read: the user picks one of four options in the reset dialog
// and `runStartupReset` acts on it. The answer says whether the stored
// settings must stay unread, so that the defaults apply.
//
// | index | option                                  | settings read |
// |-------|-----------------------------------------|---------------|
// | 0     | "Reset the application settings"        | no            |
// | 1     | "Reset the user interface and layout"   | yes           |
// | 2     | "Reset both config & UI"                | no            |
// | 3     | "Make it like a clean install"          | no            |
//
// Options 1 and 2 forget the "Don't show again" answers ("DSTA-" entries;
// the hint boxes' "DS-" answers stay), the stored layouts (as the layout
// reset does, the coordinate-system dialog's placement with them) and the
// settings panels' group states ("panelstates"); option 3 empties the
// per-user hive. All of it happens before the panel states are loaded.
//
// User-interface thread only.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vm {

inline constexpr std::uint32_t kResetCaptionId = 10078;
inline constexpr std::uint32_t kResetExplanationId = 10079;
inline constexpr std::uint32_t kResetOkId = 10080;
inline constexpr std::uint32_t kResetCancelId = 10081;
inline constexpr std::uint32_t kResetFirstOptionId = 10095;
inline constexpr std::int32_t kResetOptionCount = 4;
// The longest text of an option the dialog lists.
inline constexpr std::size_t kResetOptionMaxLength = 1023;

// The dialog's texts: translated, else the built-in ones.
struct ResetDialogTexts {
    std::u16string caption;
    std::u16string explanation;
    std::u16string ok;
    std::u16string cancel;
    std::array<std::u16string, kResetOptionCount> options;
};
ResetDialogTexts resetDialogTexts();

// Shows the reset dialog and answers the chosen option's index, -1 when
// it was cancelled or could not be shown.
class IStartupResetDialog {
public:
    virtual ~IStartupResetDialog() = default;
    virtual std::int32_t chooseResetOption() = 0;
};

// Acts on one option; true when the stored settings must stay unread. An
// index outside 0 to 3 does nothing and answers false.
bool applyStartupReset(std::int32_t option);

// Asks `dialog` (null: as if cancelled) and acts on the answer.
bool runStartupReset(IStartupResetDialog* dialog);

// The user-interface part of options 1 and 2; failures are passed over.
void resetUserInterfaceState();

} // namespace vm
