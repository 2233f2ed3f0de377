#include "applications/app/settings/reset_settings_command.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/message_boxes.h"
#include "applications/app/context/setting_announcement.h"
#include "applications/app/settings/settings_defaults.h"
#include "applications/core/base/out_of_memory.h"
#include "applications/core/base/string_object.h"
#include "applications/core/templates/message_template.h"

#include <string>

namespace vm {
namespace {

// Runs `body(key, value)` for every entry of the set; the first failure
// ends the walk.
template <class Body>
HRESULT forEachEntry(IPropertySet* set, Body&& body)
{
    Holder<IPropertySetEnumerator> entries;
    VM_RETURN_IF_FAILED(set->GetEnumerator(entries.put()));
    for (; !entries->IsDone(); entries->Next())
        VM_RETURN_IF_FAILED(body(entries->Key(), *entries->Value()));
    return S_OK;
}

class ResetSettingsCommand final : public UndoableCommandObject<ResetSettingsCommand> {
public:
    HRESULT init(const AppServices& services, IStringSet* keys, IPropertySet* store)
    {
        if (!keys || !store)
            return E_INVALIDARG;
        services_ = services;
        keys_.retain(keys);
        store_.retain(store);
        return S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        if (!keys_)
            return Redo();
        Holder<IPropertySet> snapshot;
        VM_RETURN_IF_FAILED(createPropertySet(snapshot.put()));
        VM_RETURN_IF_FAILED(forEachEntry(store_.get(), [&](const char16_t* key, const PropertyValue& value) {
            return keys_->Contains(key) ? snapshot->SetValue(key, value) : S_OK;
        }));
        snapshot_ = std::move(snapshot);
        keys_.reset();
        return Redo();
    }

    HRESULT Redo() override
    {
        if (!snapshot_)
            return E_UNEXPECTED;
        return forEachEntry(snapshot_.get(), [&](const char16_t* key, const PropertyValue&) -> HRESULT {
            PropertyValue value;
            if (defaultOf(key, &value))
                VM_RETURN_IF_FAILED(store_->SetValue(key, value));
            else
                VM_RETURN_IF_FAILED(store_->Remove(key));
            return announce(key);
        });
    }

    HRESULT Undo() override
    {
        if (!snapshot_)
            return E_UNEXPECTED;
        return forEachEntry(snapshot_.get(), [&](const char16_t* key, const PropertyValue& value) -> HRESULT {
            VM_RETURN_IF_FAILED(store_->SetValue(key, value));
            return announce(key);
        });
    }

    HRESULT GetName(IString** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        StringHolder name;
        VM_RETURN_IF_FAILED(setString(name, kResetSettingsCommandName));
        *out = name.detach();
        return S_OK;
    }

private:
    friend class ComObject<ResetSettingsCommand, IUndoableCommand>;
    ~ResetSettingsCommand() override = default;

    // The key's default: the context answers (the central default, then
    // what its listeners make of it); without a context the central one.
    bool defaultOf(const char16_t* key, PropertyValue* value)
    {
        if (!services_.events) {
            IPropertySet* user = services_.settings ? services_.settings->userSettings() : nullptr;
            return SUCCEEDED(getSettingDefault(key, user, value));
        }
        DefaultValueQuery query{key, value, 0};
        (void)services_.events->dispatchAppEvent(kAppEventDefaultValueAsked, &query);
        return query.found != 0;
    }

    HRESULT announce(const char16_t* key)
    {
        return services_.queues ? postSettingChanged(services_, store_.get(), key) : S_OK;
    }

    AppServices services_;
    Holder<IStringSet> keys_;
    Holder<IPropertySet> store_;
    Holder<IPropertySet> snapshot_;
};

class PanelResetTask final : public ComObject<PanelResetTask, ITask> {
public:
    HRESULT init(const AppServices& services, IStringSet* keys, IPropertySet* store, const char16_t* panelName)
    {
        services_ = services;
        keys_.retain(keys);
        store_.retain(store);
        return panelName ? setString(name_, panelName) : S_OK;
    }

    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override
    {
        return confirmPanelReset(services_, keys_.get(), store_.get(), name_ ? stringText(name_) : nullptr);
    }

private:
    friend class ComObject<PanelResetTask, ITask>;
    ~PanelResetTask() override = default;

    AppServices services_;
    Holder<IStringSet> keys_;
    Holder<IPropertySet> store_;
    StringHolder name_;
};

} // namespace

HRESULT createResetSettingsCommand(IUndoableCommand** out, const AppServices& services, IStringSet* keys,
                                   IPropertySet* store)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<IUndoableCommand, ResetSettingsCommand>(out, services, keys, store);
}

HRESULT confirmPanelReset(const AppServices& services, IStringSet* keys, IPropertySet* store, const char16_t* panelName)
{
    std::u16string name;
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        name = panelName ? panelName : kDefaultResetPanelName;
        if (name.size() > 1023)
            name.resize(1023);
        return S_OK;
    }));
    const MessageArgument argument{"panelName", static_cast<std::uint32_t>(TemplateValueType::WideText), name.c_str()};
    const std::int32_t answer = showMessageBoxKind(services, kResetPanelText, kResetPanelCaption, kBoxYesNo, 0, 1,
                                                   &argument);
    if (answer != 6)
        return S_FALSE;
    if (!services.queues)
        return E_UNEXPECTED;
    Holder<IUndoableCommand> command;
    VM_RETURN_IF_FAILED(createResetSettingsCommand(command.put(), services, keys, store));
    return services.queues->postMainTask(command.get());
}

HRESULT createPanelResetTask(ITask** out, const AppServices& services, IStringSet* keys, IPropertySet* store,
                             const char16_t* panelName)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<ITask, PanelResetTask>(out, services, keys, store, panelName);
}

} // namespace vm
