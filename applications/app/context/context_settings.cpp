// The application context: its settings stores and their changes.
#include "applications/app/context/application_context.h"

#include "applications/app/context/entity_kinds.h"
#include "applications/app/context/setting_announcement.h"
#include "applications/app/context/setting_texts.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/localisation/localized_string.h"
#include "platform/wide_format.h"

#include <cstdarg>
#include <iterator>

namespace vm {

namespace {

// Compares length and then code units, so case matters. A null or unreadable text counts as length
// 0 and equals an empty one; the loop then never touches the null buffers.
bool textsEqual(IString* a, IString* b)
{
    const char16_t* ca = nullptr;
    const char16_t* cb = nullptr;
    std::uint64_t na = 0;
    std::uint64_t nb = 0;
    if (a && FAILED(a->GetBuffer(&ca, &na)))
        na = 0;
    if (b && FAILED(b->GetBuffer(&cb, &nb)))
        nb = 0;
    if (na != nb)
        return false;
    for (std::uint64_t i = 0; i < na; ++i)
        if (ca[i] != cb[i])
            return false;
    return true;
}

bool valuesEqual(const PropertyValue& a, const PropertyValue& b)
{
    // The type is part of the value: an integer 1 and a double 1.0 count as different.
    if (a.type != b.type)
        return false;
    switch (a.type) {
    case PropertyValueType::Text:
        return textsEqual(a.text.get(), b.text.get());
    case PropertyValueType::Double:
        // A NaN is unequal even to itself, so a setting that holds one is reported as changed each
        // time.
        return a.real() == b.real();
    case PropertyValueType::Void:
        return true;
    default:
        return a.uint32() == b.uint32();
    }
}

// The keys of `from` that `other` lacks or holds with another value, in
// the walk order of `from`.
HRESULT collectDifferences(IPropertySet* from, IPropertySet* other, bool lackingOnly, std::vector<std::u16string>& keys)
{
    Holder<IPropertySetEnumerator> walk;
    VM_RETURN_IF_FAILED(from->GetEnumerator(walk.put()));
    for (; !walk->IsDone(); walk->Next()) {
        const char16_t* key = walk->Key();
        PropertyValue* theirs = other->FindValue(key);
        // With lackingOnly the values are not compared. The keys are copied into strings, so they
        // stay usable after the walk ends.
        if (!theirs || (!lackingOnly && !valuesEqual(*walk->Value(), *theirs)))
            keys.emplace_back(key);
    }
    return S_OK;
}

} // namespace

// ---------------------------------------------------------------------------
// Settings.

HRESULT ApplicationContext::announceSetting(IPropertySet* store, const char16_t* key)
{
    // The record lives in this stack frame, so a listener must not keep its address beyond the
    // call.
    SettingChange change{store, key};
    return dispatchAppEvent(kAppEventSettingChanged, &change);
}

// Keys are joined in a string of their own length: a fixed buffer would
// cut long prefixes or names into another key.
HRESULT ApplicationContext::setSettingText(IPropertySet* store, const char16_t* prefix, const char16_t* name,
                                           const char16_t* text)
{
    if (!store || !prefix || !name)
        return E_INVALIDARG;
    // A text the store could not read back at the next start is refused.
    VM_RETURN_IF_FAILED(checkSettingTextLength(text));
    return answerOutOfMemory([&] {
        // No separator is added: the prefix "view" and the name "Type" give "viewType".
        const std::u16string key = std::u16string(prefix) + name;
        VM_RETURN_IF_FAILED(checkSettingTextLength(key.c_str()));
        VM_RETURN_IF_FAILED(store->SetString(key.c_str(), text));
        // The store already holds the new text here, so a failure returned from the announcement
        // does not mean that the setting was left unchanged.
        return announceSetting(store, key.c_str());
    });
}

HRESULT ApplicationContext::setSettingInt(IPropertySet* store, const char16_t* prefix, const char16_t* name,
                                          std::int32_t value)
{
    if (!store || !prefix || !name)
        return E_INVALIDARG;
    return answerOutOfMemory([&] {
        const std::u16string key = std::u16string(prefix) + name;
        VM_RETURN_IF_FAILED(checkSettingTextLength(key.c_str()));
        VM_RETURN_IF_FAILED(store->SetInt32(key.c_str(), value));
        return announceSetting(store, key.c_str());
    });
}

HRESULT ApplicationContext::setSettingTypeText(IPropertySet* store, const char16_t* prefix, const char16_t* text)
{
    return setSettingText(store, prefix, u"Type", text);
}

// The prefix is the whole key here; no name is appended to it.
HRESULT ApplicationContext::setSettingNarrowText(IPropertySet* store, const char16_t* prefix, const char* text)
{
    if (!store || !prefix)
        return E_INVALIDARG;
    VM_RETURN_IF_FAILED(checkSettingNarrowTextLength(text));
    VM_RETURN_IF_FAILED(checkSettingTextLength(prefix));
    VM_RETURN_IF_FAILED(store->SetStringA(prefix, text));
    return announceSetting(store, prefix);
}

HRESULT ApplicationContext::replaceUserSettings(IPropertySet* replacement)
{
    if (!replacement)
        return E_INVALIDARG;
    if (!running_.load())
        return E_UNEXPECTED;
    // Defaults and migration go into the caller's object before the comparison, so the differences
    // are taken from the final values. The replacement may stay altered even when a later step
    // fails.
    VM_RETURN_IF_FAILED(services_.settings->fillDefaults(replacement));
    VM_RETURN_IF_FAILED(services_.settings->migrateSettings(replacement));
    return answerOutOfMemory([&] {
        std::vector<std::u16string> changed;
        Holder<IPropertySet> current = userSettings_;
        // The first pass takes new and changed keys, the second only those that disappear, so no
        // changed key is collected twice. With A=1, B=2, D=5 in use and A=1, B=3, C=4 as the
        // replacement, the first pass gives B and C and the second gives D.
        VM_RETURN_IF_FAILED(collectDifferences(replacement, current.get(), false, changed));
        VM_RETURN_IF_FAILED(collectDifferences(current.get(), replacement, true, changed));

        // The store is replaced whether or not a window shows it, and only
        // then announced, so panels never switch to a store that is not
        // used. The retired list grows before anything changes.
        {
            std::lock_guard<std::mutex> lock(userSettingsLock_);
            retiredUserSettings_.reserve(retiredUserSettings_.size() + 1);
            // Keeps a reference to the old store, so that plain pointers obtained earlier from
            // userSettings() stay valid after the swap.
            retiredUserSettings_.push_back(current);
            userSettings_ = Holder<IPropertySet>(replacement);
        }
        // Broadcast after the lock's scope has ended, so listeners do not run with the lock held.
        SettingsReplacement record{current.get(), replacement};
        broadcastAppEvent(kAppEventUserSettingsReplaced, &record);
        // A post that fails ends the loop: the new store stays in use and the remaining keys are
        // not posted. A key that disappeared is posted with the new store too, where a reader may
        // find no value for it.
        for (const std::u16string& key : changed)
            VM_RETURN_IF_FAILED(postSettingChanged(this, replacement, key.c_str()));
        return S_OK;
    });
}

// The kind is an index into the table below, so the order of the entries must not change. Kinds 0
// to 2 show a notice box, 4 and 5 an error box, and 3 is an empty entry that shows nothing and
// answers S_OK. From 6 on the answer is E_INVALIDARG. The result of the box itself is ignored.
HRESULT ApplicationContext::showRestartMessage(std::uint32_t kind)
{
    // Style bits of the application's own notice boxes and the icon of the
    // standard error box.
    constexpr std::uint32_t kNoticeFlags = 0x8286;
    constexpr std::uint32_t kErrorIcon = 0x10;
    constexpr std::uint32_t kNoticeColour = 0xFFFFFF;
    constexpr std::uint32_t kCloseButtonText = 6022;
    struct Notice {
        std::uint32_t titleId;
        const char16_t* title;
        std::uint32_t textId;
        const char16_t* text;
        // 0 for a standard error box.
        std::uint32_t width;
    };
    static const Notice notices[] = {
        {6082, u"Application Restart Required", 6083,
         u"You need to restart the application to apply the settings\u2019 change. To restart the settings to "
         u"the default values, hold the shift key during the application start.",
         240},
        {6084, u"New Scene Start Required", 6085, u"You need to start a new scene to apply the settings\u2018 change.",
         200},
        {6086, u"Settings\u2018 Change", 6087,
         u"You need to restart the application or start a new scene to apply the settings\u2018 change. To "
         u"restart the settings to the default values, hold the shift key during the application start.",
         200},
        {0, nullptr, 0, nullptr, 0},
        {6001, u"Critical Error", 6088, u"Invalid alignment algorithm.", 0},
        {6001, u"Critical Error", 6089, u"Failed to initialize the alignment module. Please restart the application.",
         0},
    };
    if (kind >= std::size(notices))
        return E_INVALIDARG;
    const Notice& notice = notices[kind];
    if (!notice.title)
        return S_OK;
    // These holders must stay in scope until the box has been shown, as the text pointers may
    // refer to the strings they own.
    StringHolder title;
    StringHolder text;
    const char16_t* titleText = loadLocalizedString(notice.titleId, title, notice.title);
    const char16_t* bodyText = loadLocalizedString(notice.textId, text, notice.text);
    if (notice.width == 0) {
        (void)ui_->showMessage(titleText, bodyText, kErrorIcon);
        return S_OK;
    }
    StringHolder button;
    const char16_t* buttonText = loadLocalizedString(kCloseButtonText, button, u"Close");
    (void)ui_->showNoticeBox(titleText, bodyText, buttonText, notice.width, kNoticeFlags, kNoticeColour);
    return S_OK;
}

HRESULT ApplicationContext::writeLogMessage(std::uint32_t id, std::uint32_t count, const MessageArgument* arguments)
{
    if (!logCreated_)
        return E_UNEXPECTED;
    StringHolder text;
    if (!formatMessageTemplate(id, count, arguments, text) || !text)
        return E_FAIL;
    const char16_t* chars = nullptr;
    std::uint64_t length = 0;
    if (FAILED(text->GetBuffer(&chars, &length)) || !chars)
        return E_FAIL;
    // The buffer comes with a length, while appendLine takes only a pointer; the copy guarantees
    // the terminating null.
    return answerOutOfMemory([&] { return log_->appendLine(std::u16string(chars, length).c_str()); });
}

HRESULT ApplicationContext::writeLogLine(const char16_t* format, ...)
{
    if (!logCreated_)
        return E_UNEXPECTED;
    if (!format)
        return E_INVALIDARG;
    // Room for 1024 code units and the terminator, which is set by hand below so that the line
    // ends within the buffer however long the formatted text is.
    char16_t line[1025];
    va_list args;
    va_start(args, format);
    formatTextV(line, 1025, format, args);
    va_end(args);
    line[1024] = 0;
    return log_->appendLine(line);
}

// Applies no formatting, so a percent sign in the text needs no escaping, unlike in writeLogLine.
// A null line is written as an empty one.
HRESULT ApplicationContext::writeLogText(const char16_t* line)
{
    if (!logCreated_)
        return E_UNEXPECTED;
    return log_->appendLine(line ? line : u"");
}

} // namespace vm
