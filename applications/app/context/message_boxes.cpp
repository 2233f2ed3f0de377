/*
 * Shows message boxes and turns the way they end into an answer code. The front ends by string id
 * fetch their texts and pass them to showCheckMessageBox, directly or, for a box kind, through
 * showKindMessageBox, which adds button labels and maps the result. showCheckMessageBox first
 * looks in the registry for a remembered answer and otherwise shows the box and stores a ticked
 * one. The stored value is the box's own end value, so a remembered answer takes the same mapping
 * as a fresh one.
 */
#include "applications/app/context/message_boxes.h"

#include "applications/app/context/member_interfaces.h"
#include "applications/app/context/notification_posting.h"
#include "applications/app/context/ui_services.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/localisation/localized_string.h"
#include "platform/registry.h"

#include <iterator>

namespace vm {

namespace {

constexpr std::uint32_t kConfirmationNotShownTitle = 6627;
constexpr std::uint32_t kConfirmationNotShownText = 6628;
constexpr std::uint32_t kShowAgainButton = 6629;
constexpr std::uint32_t kDontShowAgainLabel = 8320;
constexpr std::uint32_t kCloseButton = 6036;
constexpr std::uint32_t kConfirmationNotShownFlags = kNotifyRemoveAfterAction | kNotifyReplaceSame |
                                                     kNotifyDropWithProject;
constexpr std::size_t kMaxKeyLength = 1023;
constexpr const char16_t* kAnswerValue = u"answer";

// One box kind: its label ids and its answer for each end value. An id of 0 leaves that place
// without a button.
struct KindRow {
    std::uint32_t buttons[3];
    std::uint32_t colour;
    std::int32_t onFirst; // end value 6
    std::int32_t onSecond; // end value 7
    std::int32_t onOther; // anything else; -1: the end value itself
};

// Indexed by MessageBoxKind, so the rows must keep the order of that enum. A new row widens the
// range checks, which use std::size(kKinds).
constexpr KindRow kKinds[] = {
    {{6036, 0, 0}, 0x008286, 8, 8, 8},         {{6024, 0, 6025}, 0x008286, 1, 2, 2},
    {{6033, 6034, 6035}, 0xDB0000, 4, 2, 5},   {{6028, 6029, 6030}, 0x129D02, 6, 7, -1},
    {{6026, 6027, 0}, 0x129D02, 6, 7, -1},     {{6031, 0, 6032}, 0xDB0000, 4, 2, 2},
    {{6037, 6038, 6039}, 0x008286, 2, 10, 11},
};

// For kind 2 an end value of 6 becomes 4, 7 becomes 2 and any other becomes 5. For kind 3 the -1
// in the last column lets an end value of 2 through as 2.
std::int32_t mapThroughKind(const KindRow& row, std::int32_t answer)
{
    if (answer == 6)
        return row.onFirst;
    if (answer == 7)
        return row.onSecond;
    return row.onOther < 0 ? answer : row.onOther;
}

// Forgets a remembered answer. Its state never changes.
class ResetAnswerAction final : public ComObject<ResetAnswerAction, ITask, INotificationAction> {
public:
    // The key is copied because the action outlives its maker: showCheckMessageBox passes a
    // pointer into a local string that is gone by the time the button is pressed.
    HRESULT init(const char16_t* key)
    {
        return answerOutOfMemory([&] {
            key_ = key ? key : u"";
            return S_OK;
        });
    }
    // The value is overwritten, not removed. showCheckMessageBox takes only 0 and above as an
    // answer, so -1 makes it show the box again.
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        return writeAppRegistrySubkeyInt(key_.c_str(), kAnswerValue, -1) ? S_OK : E_FAIL;
    }
    bool isActionChecked() override { return false; }
    bool isActionEnabled() override { return true; }
    bool isActionRunning() override { return false; }
    bool isActionValid() override { return true; }

private:
    std::u16string key_;
};

// "Confirmation Dialog Not Shown" with its "Show again" button.
void noteNotShown(const AppServices& services, const char16_t* text, const char16_t* caption, const char16_t* key)
{
    if (!services.queues || !services.shell)
        return;
    Holder<ITask> action;
    if (FAILED(createResetAnswerAction(action.put(), key)))
        return;
    const MessageArgument arguments[] = {
        {"title", static_cast<std::uint32_t>(TemplateValueType::WideText), caption},
        {"text", static_cast<std::uint32_t>(TemplateValueType::WideText), text},
    };
    (void)postNotification(services, 0, kConfirmationNotShownTitle, kConfirmationNotShownText,
                           kConfirmationNotShownFlags, action.get(), kShowAgainButton, GUID_NULL,
                           static_cast<std::uint32_t>(std::size(arguments)), arguments);
}

// The text of an id, as a template with arguments; false when missing.
bool textOfId(std::uint32_t id, std::uint32_t count, const MessageArgument* arguments, StringHolder& out)
{
    if (count == 0) {
        char16_t buffer[1024];
        const char16_t* text = loadLocalizedStringBuffer(id, buffer, std::size(buffer), nullptr);
        return text && SUCCEEDED(setString(out, text));
    }
    return formatMessageTemplate(id, count, arguments, out) != nullptr;
}

} // namespace

HRESULT dontShowAgainKey(const char16_t* text, const char16_t* caption, std::u16string* key)
{
    if (!text || !caption || !key)
        return E_INVALIDARG;
    // Four sums over the same bytes, each with its own multiplier, in unsigned arithmetic that
    // wraps at 32 bits. Stored answers are found by these digits, so changing a multiplier or the
    // byte order would lose the answers already remembered.
    std::uint32_t a = 0, b = 0, c = 0, d = 0;
    std::uint32_t counter = 0;
    for (const char16_t* s : {text, caption}) {
        std::size_t n = 0;
        while (s[n])
            ++n;
        // The first n bytes of the text's memory: units little-endian.
        for (std::size_t k = 0; k < n; ++k) {
            // An even k takes the low byte of unit k / 2, an odd k the high byte. For "Yes" n is
            // 3, and the bytes read are 0x59, 0x00 and 0x65.
            const char16_t unit = s[k / 2];
            const std::uint32_t byte = (k % 2 == 0) ? (unit & 0xFFu) : (unit >> 8);
            // Mixing in the counter makes a byte's position matter. Without it, the same bytes in
            // another order would give the same sums.
            const std::uint32_t v = byte ^ counter;
            ++counter;
            a += (v * 12963745u) ^ v;
            b += (v * 7655u) ^ v;
            c += (v * 123235u) ^ v;
            d += (v * 111927641u) ^ v;
        }
    }
    char16_t digits[33];
    static const char16_t hex[] = u"0123456789abcdef";
    std::size_t at = 0;
    for (const std::uint32_t sum : {a, b, c, d})
        for (int i = 0; i < 4; ++i) {
            // Lowest byte first: a sum of 0x12345678 is written as "78563412". Four sums of four
            // bytes fill the 32 digits.
            const std::uint32_t byte = (sum >> (8 * i)) & 0xFF;
            digits[at++] = hex[byte >> 4];
            digits[at++] = hex[byte & 15];
        }
    digits[32] = 0;
    return answerOutOfMemory([&] {
        std::u16string made = u"DSTA-";
        made += digits;
        made += u"-";
        made += caption;
        // The fixed part takes 38 characters, which leaves 985 for the caption. On failure the
        // caller's string is unchanged.
        if (made.size() > kMaxKeyLength)
            return E_INVALIDARG;
        *key = std::move(made);
        return S_OK;
    });
}

HRESULT createResetAnswerAction(ITask** out, const char16_t* key)
{
    if (!out)
        return E_POINTER;
    return createObject<ITask, ResetAnswerAction>(out, key);
}

std::int32_t showCheckMessageBox(const AppServices& services, const char16_t* text, const char16_t* caption,
                                 std::uint32_t height, const char16_t* button1, std::uint32_t button1Colour,
                                 std::uint32_t /*backgroundColour*/, const char16_t* button2, const char16_t* button3,
                                 bool dontShowAgain)
{
    UiServices* ui = services.shell ? services.shell->uiServices() : nullptr;
    if (!ui || !text || !caption)
        return -1;
    std::u16string key;
    bool offerCheck = false;
    // When no key can be made, for example because the caption is too long, the box is still
    // shown, but without the check box, as its answer could not be stored.
    if (dontShowAgain && SUCCEEDED(dontShowAgainKey(text, caption, &key))) {
        const std::int32_t stored = readAppRegistrySubkeyInt(key.c_str(), kAnswerValue);
        if (stored >= 0) {
            noteNotShown(services, text, caption, key.c_str());
            return stored;
        }
        offerCheck = true;
    }
    char16_t labelBuffer[1024];
    ChoiceBox box;
    box.title = caption;
    box.text = text;
    box.buttons[0] = button1;
    box.buttons[1] = button2;
    box.buttons[2] = button3;
    box.firstButtonColour = button1Colour;
    box.height = height;
    box.checkLabel = offerCheck ? loadLocalizedStringBuffer(kDontShowAgainLabel, labelBuffer, std::size(labelBuffer),
                                                            u"Don't show again")
                                : nullptr;
    const std::int32_t ended = ui->showChoiceBox(box);
    const bool ticked = offerCheck && (ended & kDontShowAgainTicked) != 0;
    const std::int32_t answer = ended & ~kDontShowAgainTicked;
    // These are end values before any mapping by kind. The second button of kind 2 ends in 7 and
    // is remembered, although the caller of showKindMessageBox receives 2 for it.
    if (ticked && answer != 2 && answer != 8)
        (void)writeAppRegistrySubkeyInt(key.c_str(), kAnswerValue, answer);
    return answer;
}

std::int32_t showKindMessageBox(const AppServices& services, const char16_t* text, const char16_t* caption,
                                std::uint32_t height, bool dontShowAgain, std::uint32_t, std::uint32_t kind)
{
    if (kind >= std::size(kKinds))
        return -1;
    const KindRow& row = kKinds[kind];
    // The labels may point into these buffers, so the buffers must last until the box has ended.
    char16_t buffers[3][256];
    const char16_t* buttons[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < 3; ++i)
        if (row.buttons[i])
            buttons[i] = loadLocalizedStringBuffer(row.buttons[i], buffers[i], std::size(buffers[i]), nullptr);
    const std::int32_t answer = showCheckMessageBox(services, text, caption, height, buttons[0], row.colour, 0xFFFFFF,
                                                    buttons[1], buttons[2], dontShowAgain);
    // A negative result must bypass the table, or kind 0 would turn a -1 into 8, its ordinary
    // answer.
    return answer < 0 ? answer : mapThroughKind(row, answer);
}

std::int32_t showMessageBoxKind(const AppServices& services, std::uint32_t textId, std::uint32_t captionId,
                                std::uint32_t type, std::uint32_t height, std::uint32_t argumentCount,
                                const MessageArgument* arguments)
{
    // The low four bits are the kind, the top bit the check box: 0x80000004 is a yes/no box that
    // offers "Don't show again".
    const std::uint32_t kind = type & 0xF;
    if (kind >= std::size(kKinds))
        return -1;
    StringHolder text;
    StringHolder caption;
    if (!textOfId(textId, argumentCount, arguments, text) || !textOfId(captionId, argumentCount, arguments, caption))
        return -1;
    // A remembered answer is keyed by the expanded texts, so the same ids with other arguments can
    // count as a different box.
    return showKindMessageBox(services, stringText(text), stringText(caption), height, (type & kBoxDontShowAgain) != 0,
                              0, kind);
}

std::int32_t showCustomMessageBox(const AppServices& services, std::uint32_t textId, std::uint32_t captionId,
                                  std::uint32_t height, std::uint32_t button1Id, std::uint32_t button1Colour,
                                  std::uint32_t backgroundColour, std::uint32_t button2Id, std::uint32_t button3Id,
                                  bool dontShowAgain, std::uint32_t argumentCount, const MessageArgument* arguments)
{
    StringHolder text;
    StringHolder caption;
    if (!textOfId(textId, argumentCount, arguments, text) || !textOfId(captionId, argumentCount, arguments, caption))
        return -1;
    char16_t buffers[3][256];
    const std::uint32_t ids[3] = {button1Id, button2Id, button3Id};
    const char16_t* buttons[3] = {nullptr, nullptr, nullptr};
    for (int i = 0; i < 3; ++i)
        if (ids[i])
            buttons[i] = loadLocalizedStringBuffer(ids[i], buffers[i], std::size(buffers[i]), nullptr);
    return showCheckMessageBox(services, stringText(text), stringText(caption), height, buttons[0], button1Colour,
                               backgroundColour, buttons[1], buttons[2], dontShowAgain);
}

std::int32_t showHtmlMessageBox(const AppServices& services, std::uint32_t textId, std::uint32_t captionId,
                                std::uint32_t height, std::uint32_t argumentCount, const MessageArgument* arguments)
{
    // The end value comes back unmapped, so the Close button answers 6 here, where kind 0 answers
    // 8.
    return showCustomMessageBox(services, textId, captionId, height, kCloseButton, 0x008286, 0xFFFFFF, 0, 0, false,
                                argumentCount, arguments);
}

} // namespace vm
