// What the probes that drive the program's tasks on a context share: a
// `--set KEY=VALUE` stored with the type its text reads as, and the
// notification centre's entries printed one line each.
#pragma once

#include "applications/app/context/application_context.h"
#include "applications/app/members/notification_center.h"
#include "platform/wide_text.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace vmprobe {

struct Setting {
    std::u16string key;
    std::string value;
};

// "true" and "false" as booleans, 32-bit decimal numbers as Int32, any
// other value as text.
inline HRESULT applySetting(vm::IPropertySet* store, const Setting& setting)
{
    if (setting.value == "true" || setting.value == "false")
        return store->SetBool(setting.key.c_str(), setting.value == "true" ? 1 : 0);
    errno = 0;
    char* end = nullptr;
    const long long number = std::strtoll(setting.value.c_str(), &end, 10);
    if (!setting.value.empty() && end && *end == 0 && errno == 0 && number >= INT32_MIN && number <= INT32_MAX)
        return store->SetInt32(setting.key.c_str(), static_cast<std::int32_t>(number));
    return store->SetString(setting.key.c_str(), vm::utf8ToUtf16(setting.value).c_str());
}

inline std::string notificationText(vm::IString* value)
{
    return value ? vm::utf16ToUtf8(vm::stringText(value)) : std::string();
}

struct PrintedNotification {
    GUID id;
    std::string title;
};

// Prints `notification kind=K title="..." text="..." button="..."` per entry,
// oldest first, and answers the entries' ids and titles.
inline std::vector<PrintedNotification> printNotifications(vm::ApplicationContext* context)
{
    std::vector<PrintedNotification> printed;
    auto* centre = static_cast<vm::NotificationCenter*>(context->notificationCenter());
    const std::uint64_t count = centre ? centre->entryCount() : 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        GUID id{};
        std::uint32_t kind = 0;
        vm::Holder<vm::IString> title;
        vm::Holder<vm::IString> message;
        vm::Holder<vm::IString> button;
        if (FAILED(centre->entryAt(i, &id, &kind, nullptr)) ||
            FAILED(centre->entryTexts(i, title.put(), message.put(), button.put())))
            continue;
        std::printf("notification kind=%u title=\"%s\" text=\"%s\" button=\"%s\"\n", kind,
                    notificationText(title.get()).c_str(), notificationText(message.get()).c_str(),
                    notificationText(button.get()).c_str());
        printed.push_back({id, notificationText(title.get())});
    }
    return printed;
}

} // namespace vmprobe
