/*
 * Backs a settings panel of three text rows with a property set that fillValues copies from the
 * provider list. An edited token is read from that set by onRowChanged, carried by a queued task
 * to storeToken, written to the provider list and then announced by a broadcast. The handlers of
 * that event clear panelCreated_, and the next paint goes through addToStack again, which refills
 * the values and refreshes or builds the panel. init has to succeed first, since it supplies the
 * provider list and the property set that the rest works on.
 */
#include "applications/ui/panels/map_settings_source.h"

#include "applications/app/members/map_provider_list.h"
#include "applications/core/base/string_object.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/core/properties/property_set.h"
#include "applications/core/tasks/task.h"

#include <cstring>
#include <new>
#include <string>

namespace vm {

namespace {

// Runs at compile time, as the row array is constexpr, so each argument has to be a constant
// expression.
constexpr SettingsRow mapRow(std::uint32_t captionId, const char16_t* key, std::uint32_t rowId,
                             std::uint32_t descriptionId, std::uint32_t flags)
{
    SettingsRow row;
    row.label = RowText::id(captionId);
    row.key = key;
    row.rowId = rowId;
    row.type = kRowText;
    row.flags = rowFlagBits(flags);
    row.defaultValue = u"";
    row.description = RowText::id(descriptionId);
    return row;
}

// Only the token is the user's to edit; the provider rows show the list.
constexpr SettingsRow kMapSettingsRows[] = {
    mapRow(kMapNameCaptionId, kMapNameRowKey, 1, kMapNameDescriptionId, kRowReadOnly),
    mapRow(kMapUrlCaptionId, kMapUrlRowKey, 2, kMapUrlDescriptionId, kRowReadOnly),
    mapRow(kMapTokenCaptionId, kMapTokenRowKey, 3, kMapTokenDescriptionId, 0),
};
// The count is written by hand and has to change together with the array above.
constexpr SettingsRowTable kMapSettingsTable{kMapSettingsTableId, 3, kMapSettingsRows};

// Compares the characters, not the addresses, so a key from another copy of the name matches too.
// The null test comes first because a string view cannot be built from a null pointer; a null key
// matches no row.
bool sameKey(const char16_t* key, const char16_t* wanted) { return key && std::u16string_view(key) == wanted; }

// Bytes widened one to a character, as the token is stored.
HRESULT setWidened(IPropertySet* values, const char16_t* key, const char* bytes)
{
    // The cast through unsigned char matters where char is signed: byte 0xE9 becomes 0x00E9, not
    // 0xFFE9. The loop stops at the first zero byte, so the input has to be terminated; an empty
    // input still writes an empty string over the old value.
    std::u16string wide;
    for (const char* c = bytes; *c; ++c)
        wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(*c)));
    return values->SetString(key, wide.c_str());
}

// Stores a typed token on the main queue, then announces it.
class StoreTokenTask final : public ComObject<StoreTokenTask, ITask> {
public:
    // Holds the source so that it lives until the task has run, and copies the text, because
    // fillValues may overwrite the property it came from in the meantime. A null text becomes an
    // empty one.
    HRESULT init(MapSettingsSource* source, const char16_t* text)
    {
        source_.retain(source);
        text_ = text ? text : u"";
        return S_OK;
    }
    HRESULT Invoke(std::uint32_t, IProgressReportCallback*) override { return source_->storeToken(text_.c_str()); }

private:
    Holder<MapSettingsSource> source_;
    std::u16string text_;
};

} // namespace

// Any value other than SetCredentials gets the texts of the missing-token dialog.
const MapCredentialsDialogTexts& mapCredentialsDialogTexts(MapCredentialsDialog which)
{
    return which == MapCredentialsDialog::SetCredentials ? kSetCredentialsDialog : kTokenMissingDialog;
}

const SettingsRowTable& mapSettingsRowTable() { return kMapSettingsTable; }

bool isAcceptableMapToken(std::u16string_view text)
{
    if (text.size() > kMapTokenCapacity)
        return false;
    // The upper limit fits a store of one byte per character: 0xE9 passes, while 0x20AC is
    // refused. At the lower end 0x21 passes and the blank, 0x20, does not.
    for (char16_t c : text)
        if (c <= 0x20 || c == 0x7F || c > 0xFF)
            return false;
    return true;
}

HRESULT MapSettingsSource::init(IMapProviderList* providers, const AppServices& services)
{
    if (!providers)
        return E_INVALIDARG;
    providers_.retain(providers);
    services_ = services;
    // The property set has to exist before fillValues, which answers E_UNEXPECTED without it.
    VM_RETURN_IF_FAILED(createPropertySet(values_.put()));
    return fillValues();
}

HRESULT MapSettingsSource::fillValues()
{
    if (!providers_ || !values_)
        return E_UNEXPECTED;
    StringHolder name;
    const std::int32_t selected = providers_->getSelectedIndex();
    // With no selection (a negative index) or a failed lookup, the name of provider 0 is asked for
    // instead. The order of the test keeps a negative index from being cast to a huge unsigned
    // one. If the second lookup gives nothing either, the row is blank.
    if (selected < 0 || FAILED(providers_->getProviderName(static_cast<std::uint64_t>(selected), name.put())))
        (void)providers_->getProviderName(0, name.put());
    VM_RETURN_IF_FAILED(values_->SetString(kMapNameRowKey, name ? stringText(name) : u""));
    // The zero fill makes the host an empty string when getHost fails without writing, so its
    // result can be ignored.
    char host[kMapSettingsHostBytes + 1] = {};
    (void)providers_->getHost(host, sizeof host);
    VM_RETURN_IF_FAILED(setWidened(values_.get(), kMapUrlRowKey, host));
    char token[kMapSettingsTokenBytes + 1] = {};
    // A failed read may have left part of a token behind; ending the string at its first byte
    // shows an empty row instead.
    if (FAILED(providers_->getStoredToken(token, sizeof token)))
        token[0] = 0;
    const HRESULT hr = setWidened(values_.get(), kMapTokenRowKey, token);
    std::memset(token, 0, sizeof token);
    return hr;
}

HRESULT MapSettingsSource::addToStack(PanelStack& stack)
{
    // Set before the steps that can fail, so a failed attempt is not repeated at each paint. The
    // next attempt through preparePaint comes after a credentials change has cleared the flag.
    panelCreated_ = true;
    VM_RETURN_IF_FAILED(fillValues());
    const std::int32_t shown = stack.findPanelById(kMapSettingsPanelTypeId);
    if (shown >= 0) {
        IStackPanel* panel = stack.getPanelAt(shown);
        return panel ? panel->refreshKey(nullptr) : E_UNEXPECTED;
    }
    // The panel is given the same property set that fillValues writes to, and init creates that
    // set only once. A later refill followed by refreshKey is therefore enough to update a shown
    // panel.
    return stack.createAndAddSettingsPanel(services_, kMapSettingsPanelName, kMapSettingsPanelTypeId, 0,
                                           &kMapSettingsTable, values_.get(), this, kMapSettingsTableId, false);
}

HRESULT MapSettingsSource::preparePaint(PanelStack& stack)
{
    // The usual case of a repaint, which skips both the refill and the layout.
    if (panelCreated_)
        return S_FALSE;
    const HRESULT added = addToStack(stack);
    if (FAILED(added)) {
        stack.clearPanelStack();
        return added;
    }
    stack.layoutPanelStack();
    return S_OK;
}

HRESULT MapSettingsSource::paint(PanelStack& stack, IPaintContext& painter)
{
    // The texts are drawn without a background of their own: the one
    // under them is the stack's.
    static_assert(kMapSettingsBackground == kStackBackground);
    const HRESULT prepared = preparePaint(stack);
    painter.setTextColour(deviceColourToRgb(kMapSettingsTextColour));
    return prepared;
}

HRESULT MapSettingsSource::onStackAppEvent(PanelStack& stack, std::uint32_t code)
{
    if (code == kAppEventMapCredentialsChanged) {
        // Nothing is refilled here. The next preparePaint does it through addToStack, which finds
        // a panel still shown by its type id and does not add a second one.
        panelCreated_ = false;
        stack.layoutPanelStack();
        return S_OK;
    }
    if (code != kAppEventMapProviderChanged)
        return S_FALSE;
    VM_RETURN_IF_FAILED(fillValues());
    // A stack without the panel is no failure: the values are renewed and the layout still runs.
    const std::int32_t shown = stack.findPanelById(kMapSettingsPanelTypeId);
    if (IStackPanel* panel = shown >= 0 ? stack.getPanelAt(shown) : nullptr)
        VM_RETURN_IF_FAILED(panel->refreshKey(nullptr));
    stack.layoutPanelStack();
    return S_OK;
}

HRESULT MapSettingsSource::storeToken(const char16_t* text)
{
    if (!providers_)
        return E_UNEXPECTED;
    // A failure does not stop the steps below. The refill replaces the typed text with what the
    // list now holds, and it has to come before the broadcast, because onPanelEvent refreshes the
    // token row without filling the values itself.
    const HRESULT stored = providers_->setToken(text);
    // The panel shows what is stored, scrambled, from now on.
    (void)fillValues();
    if (services_.events)
        services_.events->broadcastAppEvent(kAppEventMapCredentialsChanged, nullptr);
    return stored;
}

HRESULT MapSettingsSource::getPanelSink(IPanelListener** out) { return copyPanelSink(this, out); }

HRESULT MapSettingsSource::onRowChanged(const char16_t* key, std::uint32_t /*rowId*/)
{
    if (!sameKey(key, kMapTokenRowKey))
        return S_OK;
    // The work is queued, not done here, because storeToken rewrites the very value whose change
    // is being reported.
    if (!services_.queues)
        return E_UNEXPECTED;
    Holder<StoreTokenTask> task(new (std::nothrow) StoreTokenTask);
    if (!task)
        return E_OUTOFMEMORY;
    VM_RETURN_IF_FAILED(task->init(this, values_->GetString(kMapTokenRowKey, u"")));
    return services_.queues->postMainTask(task.get());
}

HRESULT MapSettingsSource::onPanelEvent(IStackPanel* panel, std::uint32_t code, void* /*data*/, bool* redraw)
{
    if (code == kAppEventMapCredentialsChanged) {
        panelCreated_ = false;
        if (panel)
            (void)panel->refreshKey(kMapTokenRowKey);
        if (redraw)
            *redraw = true;
    } else if (code == kAppEventMapProviderChanged) {
        // Each step runs only if the one before it worked, so a redraw is asked for only after a
        // real refresh. Otherwise *redraw keeps the caller's value.
        if (SUCCEEDED(fillValues()) && panel && SUCCEEDED(panel->refreshKey(nullptr)) && redraw)
            *redraw = true;
    }
    return S_OK;
}

bool MapSettingsSource::onPanelButton(IStackPanel* /*panel*/, std::int32_t /*button*/, HRESULT* result)
{
    if (result)
        *result = S_OK;
    return false;
}

HRESULT MapSettingsSource::checkRowText(const char16_t* key, std::uint32_t /*rowId*/, const char16_t* text,
                                        std::u16string* refusal)
{
    if (!sameKey(key, kMapTokenRowKey) || isAcceptableMapToken(text ? text : u""))
        return S_OK;
    if (refusal) {
        StringHolder message;
        *refusal = loadLocalizedString(kMapTokenRefusedId, message, u"");
    }
    // S_FALSE is a success code, so a caller has to compare with it; FAILED does not detect a
    // refusal.
    return S_FALSE;
}

HRESULT createMapSettingsSource(MapSettingsSource** out, IMapProviderList* providers, const AppServices& services)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<MapSettingsSource> source(new (std::nothrow) MapSettingsSource);
    if (!source)
        return E_OUTOFMEMORY;
    // If init fails, the holder releases the half-made source and *out stays null.
    VM_RETURN_IF_FAILED(source->init(providers, services));
    *out = source.detach();
    return S_OK;
}

HRESULT runMapCredentialsDialog(MapCredentialsDialog which, IMapProviderList* providers, const AppServices& services,
                                PanelDialogRunner& dialogs)
{
    Holder<MapSettingsSource> source;
    VM_RETURN_IF_FAILED(createMapSettingsSource(source.put(), providers, services));
    const MapCredentialsDialogTexts& texts = mapCredentialsDialogTexts(which);
    // This object and the source stay alive until run returns, so the request may refer to both. A
    // token typed in the dialog takes the same path through storeToken, and its broadcast is how
    // other panels learn of it.
    const PanelDialogTexts loaded(texts.titleId, texts.headingId, texts.descriptionId);
    PanelDialogRequest request = loaded.request(source.get());
    request.templateId = static_cast<std::uint32_t>(texts.templateId);
    return dialogs.run(request);
}

HRESULT PanelMapCredentialsPrompt::openCredentialsDialog(MapCredentialsDialog which)
{
    // Asked for at each call, so the prompt keeps no provider list of its own.
    IMapProviderList* providers = services_.shell ? services_.shell->mapProviders() : nullptr;
    if (!providers)
        return E_UNEXPECTED;
    return runMapCredentialsDialog(which, providers, services_, dialogs_);
}

} // namespace vm
