/*
 * Finds the active model for a tool's button, with a message box when there is none, and keeps the
 * settings store that a tool's panel edits. bind comes first: until it has succeeded, getSettings
 * answers E_FAIL and a replacement event changes nothing.
 */
#include "applications/app/tools/model_tool_settings.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/message_boxes.h"
#include "applications/app/project/model_document_lookup.h"

namespace vm {

namespace {

constexpr std::uint32_t kNoModelText = 6291;
constexpr std::uint32_t kNoModelCaption = 6171;
constexpr std::uint32_t kNoModelBoxHeight = 240;

} // namespace

HRESULT findToolModel(const AppServices& services, IModelDocument** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    Holder<IModelDocument> model;
    // A failed lookup and an empty one end alike in S_FALSE, which SUCCEEDED accepts, so a caller
    // must compare with S_OK or test the pointer before using the model.
    if (FAILED(findActiveModelDocument(services.components.get(), model.put())) || !model) {
        (void)showMessageBoxKind(services, kNoModelText, kNoModelCaption, kBoxClose, kNoModelBoxHeight);
        return S_FALSE;
    }
    *out = model.detach();
    return S_OK;
}

HRESULT ModelToolSettings::bind(IPropertySet* store)
{
    if (!store)
        return E_UNEXPECTED;
    store_.retain(store);
    return S_OK;
}

HRESULT ModelToolSettings::getSettings(IPropertySet** out) const
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!store_)
        return E_FAIL;
    return store_.copyTo(out);
}

HRESULT ModelToolSettings::onAppEvent(std::uint32_t code, void* data, bool* handled)
{
    if (handled)
        *handled = false;
    if (code == kAppEventUserSettingsReplaced && data) {
        const auto* replaced = static_cast<const SettingsReplacement*>(data);
        // Comparing the pointers keeps a tool that is bound to some other store where it is.
        if (store_ && replaced->current == store_.get() && replaced->replacement)
            store_.retain(replaced->replacement);
    }
    return S_OK;
}

} // namespace vm
