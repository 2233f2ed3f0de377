// The application's message boxes: the choice box of the UI services with
// remembered "Don't show again" answers, the boxes by kind, and the front
// ends that take their texts by string id.
//
// A remembered answer is the DWORD "answer" under the per-user subkey
// `dontShowAgainKey(text, caption)` of the application's section: 0 or more
// is an answer (the box is not shown, a notification says so and offers
// "Show again"), -1 or nothing is none.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/core/base/object_model.h"
#include "applications/core/tasks/task.h"
#include "applications/core/templates/message_template.h"

#include <cstdint>
#include <string>

namespace vm {

// Box kinds of showKindMessageBox and showMessageBoxKind.
enum MessageBoxKind : std::uint32_t {
    kBoxClose = 0,
    kBoxOkCancel = 1,
    kBoxRetryCancelIgnore = 2,
    kBoxYesNoCancel = 3,
    kBoxYesNo = 4,
    kBoxRetryCancel = 5,
    kBoxCancelTryContinue = 6,
};
// In the type of showMessageBoxKind: offer "Don't show again".
inline constexpr std::uint32_t kBoxDontShowAgain = 0x80000000u;

// "DSTA-" + 32 hexadecimal digits of the texts' sums + "-" + caption. The
// sums read the first n bytes of each text's UTF-16 memory (n its length in
// units), the counter running on from the text into the caption.
// E_INVALIDARG for a null text or caption or a key above 1023 characters.
HRESULT dontShowAgainKey(const char16_t* text, const char16_t* caption, std::u16string* key);

// The action of the "Show again" button: writes -1 as "answer" under the
// key, so the box that remembered an answer asks again (E_FAIL when the
// write fails). It answers INotificationAction with not checked, enabled,
// not running, valid. E_POINTER for a null out, E_OUTOFMEMORY.
HRESULT createResetAnswerAction(ITask** out, const char16_t* key);

// The choice box with up to three buttons (null: none). With
// `dontShowAgain` a remembered answer is returned without showing
// anything; otherwise a ticked box remembers an answer other than 2 and 8.
// -1 when the box cannot be shown.
std::int32_t showCheckMessageBox(const AppServices& services, const char16_t* text, const char16_t* caption,
                                 std::uint32_t height, const char16_t* button1, std::uint32_t button1Colour,
                                 std::uint32_t backgroundColour, const char16_t* button2, const char16_t* button3,
                                 bool dontShowAgain);

// The box of a kind, its answer mapped through the kind's table; -1 for a
// kind above 6.
std::int32_t showKindMessageBox(const AppServices& services, const char16_t* text, const char16_t* caption,
                                std::uint32_t height, bool dontShowAgain, std::uint32_t ignored, std::uint32_t kind);

// The front ends by string id, the text a message template expanded with
// the arguments (the caption too). -1 when a text cannot be had.
std::int32_t showMessageBoxKind(const AppServices& services, std::uint32_t textId, std::uint32_t captionId,
                                std::uint32_t type, std::uint32_t height, std::uint32_t argumentCount = 0,
                                const MessageArgument* arguments = nullptr);
// Explicit buttons by id (0: none); 6 for the first button.
std::int32_t showCustomMessageBox(const AppServices& services, std::uint32_t textId, std::uint32_t captionId,
                                  std::uint32_t height, std::uint32_t button1Id, std::uint32_t button1Colour,
                                  std::uint32_t backgroundColour, std::uint32_t button2Id, std::uint32_t button3Id,
                                  bool dontShowAgain, std::uint32_t argumentCount = 0,
                                  const MessageArgument* arguments = nullptr);
// One Close button (6036).
std::int32_t showHtmlMessageBox(const AppServices& services, std::uint32_t textId, std::uint32_t captionId,
                                std::uint32_t height, std::uint32_t argumentCount = 0,
                                const MessageArgument* arguments = nullptr);

} // namespace vm
