/*
 * Keeps three things in step for the unwrap panel: the copy its rows edit, the per-user store
 * behind it and the active model's statistics. Creation takes the copy and ends in a refresh, so a
 * controller that is handed out has already found an active model. An edit travels from the copy
 * to the store and on to a save task, and the calculate row then starts the unwrap. Events either
 * refresh the copy, take the path of an edit, or move the controller to a new store. A refresh
 * writes its values first and announces them afterwards.
 */
#include "applications/app/tools/unwrap_tool_panel.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/model_tool_coordinates.h"
#include "applications/app/context/setting_announcement.h"
#include "applications/app/jobs/model/model_small_tasks.h"
#include "applications/app/jobs/model/unwrap_job.h"
#include "applications/app/project/model_document_lookup.h"
#include "applications/app/settings/settings_save_task.h"
#include "applications/core/base/string_object.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/core/templates/message_template.h"
#include "applications/core/templates/template_value.h"
#include "applications/document/model/model_document.h"
#include "platform/wide_text.h"

#include <new>
#include <string>

namespace vm {

namespace {

constexpr std::uint32_t kTexelSizeText = 4557;
constexpr std::uint32_t kProcessingText = 4506;
constexpr std::uint32_t kUnitsText = 4514;
// Used while the copy has no threshold of its own.
constexpr std::int32_t kDefaultLargeTriangleThr = 10;

// A plain counter without a lock, so controllers must be created and destroyed on one thread.
std::uint32_t& liveCount()
{
    static std::uint32_t count = 0;
    return count;
}

// A null key matches nothing, not even another null. Case is ignored for ASCII letters.
bool sameKey(const char16_t* a, const char16_t* b) { return a && b && textCompareAsciiNoCase(a, b) == 0; }

} // namespace

std::uint32_t unwrapToolPanelCount() { return liveCount(); }

UnwrapToolPanel::UnwrapToolPanel(const AppServices& services, ToolPanelHooks hooks)
    : services_(services), hooks_(std::move(hooks))
{
    // Counted before init runs. When creation fails, the destructor of the discarded controller
    // takes the count down again.
    ++liveCount();
}

UnwrapToolPanel::~UnwrapToolPanel() { --liveCount(); }

HRESULT UnwrapToolPanel::create(std::unique_ptr<UnwrapToolPanel>* out, const AppServices& services,
                                ToolPanelHooks hooks)
{
    if (!out)
        return E_POINTER;
    // Destroys whatever controller the caller still had there before a new one is built, and
    // leaves the output empty on every failure below.
    out->reset();
    // The constructor is private, which rules out std::make_unique; the nothrow form turns a
    // failed allocation into E_OUTOFMEMORY.
    std::unique_ptr<UnwrapToolPanel> panel(new (std::nothrow) UnwrapToolPanel(services, std::move(hooks)));
    if (!panel)
        return E_OUTOFMEMORY;
    IPropertySet* source = services.settings ? services.settings->userSettings() : nullptr;
    if (!source)
        return E_UNEXPECTED;
    VM_RETURN_IF_FAILED(panel->init(source));
    *out = std::move(panel);
    return S_OK;
}

// Runs at creation and again when the store is replaced. Until the copy has been obtained the
// members are untouched, so a failure up to there leaves the old store and copy in use.
HRESULT UnwrapToolPanel::init(IPropertySet* source)
{
    if (!source)
        return E_INVALIDARG;
    Holder<IPropertySet> copy;
    VM_RETURN_IF_FAILED(source->GetChild(kUnwrapToolPrefix, false, copy.put()));
    if (!copy)
        return E_FAIL;
    source_.retain(source);
    tool_ = copy;
    // Has to come before refresh, which reads the unit factor from this copy.
    VM_RETURN_IF_FAILED(setModelToolCoordinateSystem(services_, tool_.get()));
    return refresh();
}

HRESULT UnwrapToolPanel::getToolSettings(IPropertySet** out) { return tool_.copyTo(out); }

// S_FALSE means there was nothing to write. It is a success code, so onValueChanged goes on and
// the calculate row still starts its job when its key has no value.
HRESULT UnwrapToolPanel::writeBack(const char16_t* key)
{
    PropertyValue* value = tool_ ? tool_->FindValue(key) : nullptr;
    if (!value || !source_)
        return S_FALSE;
    // For example, "unwrapMaxTexResolution" in the copy becomes
    // "unwrapTool_unwrapMaxTexResolution" in the store.
    const std::u16string prefixed = std::u16string(kUnwrapToolPrefix) + key;
    VM_RETURN_IF_FAILED(source_->SetValue(prefixed.c_str(), *value));
    // The store reaches the registry with the next idle main queue, not
    // with some later save.
    Holder<ITask> save;
    VM_RETURN_IF_FAILED(createSettingsSaveTask(save.put(), services_));
    return services_.queues ? services_.queues->postMainTask(save.get()) : E_UNEXPECTED;
}

HRESULT UnwrapToolPanel::onValueChanged(const char16_t* key, std::uint32_t rowId)
{
    if (!key)
        return S_OK;
    // The edit is stored before any unwrap starts, and a failed write stops the unwrap too.
    VM_RETURN_IF_FAILED(writeBack(key));
    if (rowId != kUnwrapCalcRow)
        return S_OK;
    Holder<IModelDocument> model;
    if (FAILED(findActiveModelDocument(services_.components.get(), model.put())) || !model)
        return S_FALSE;
    return startUnwrap(services_, tool_.get(), model.get(), true, nullptr);
}

HRESULT UnwrapToolPanel::refreshOrClose()
{
    const HRESULT hr = refresh();
    // A failed refresh closes the panel at depth 1, or when no depth hook is set, and leaves it
    // open at depth 2. The failure is returned in both cases.
    if (FAILED(hr) && hooks_.depth() <= 1)
        hooks_.close(kUnwrapPanelTitle);
    return hr;
}

HRESULT UnwrapToolPanel::onAppEvent(std::uint32_t code, void* data)
{
    switch (code) {
    // refresh sets unwrapButtonDisabled before announcing it, so the Contains test below is false
    // for that announcement and it does not start another refresh.
    case kAppEventSettingChanged: {
        const auto* change = static_cast<const SettingChange*>(data);
        if (!change || !change->key)
            return S_OK;
        // Whichever store announced it: the choice may be set from outside
        // the panel (another panel, a settings file).
        if (sameKey(change->key, kUnwrapMaxTexResolutionKey))
            return onValueChanged(kUnwrapMaxTexResolutionKey, kUnwrapMaxTexResolutionRow);
        // A reset emptied the copy: the panel must show its state again.
        if (sameKey(change->key, kUnwrapButtonDisabledKey) && tool_ && !tool_->Contains(kUnwrapButtonDisabledKey))
            return refreshOrClose();
        return S_OK;
    }
    case kToolPanelModelChanged:
    case kAppEventActiveItemChanged:
    case kToolPanelComponentChanged:
        return refreshOrClose();
    case kAppEventUserSettingsReplaced: {
        const auto* replaced = static_cast<const SettingsReplacement*>(data);
        // Stores are compared by address; the replacement of any store other than our source is
        // ignored.
        if (!replaced || !replaced->replacement || !source_ || replaced->current != source_.get())
            return S_OK;
        return replaceSource(replaced->replacement);
    }
    default:
        return S_OK;
    }
}

HRESULT UnwrapToolPanel::replaceSource(IPropertySet* replacement)
{
    // Keeps the old copy alive: init overwrites tool_, and the swap below still needs the old
    // address.
    Holder<IPropertySet> oldTool = tool_;
    VM_RETURN_IF_FAILED(init(replacement));
    // The panel swaps its own store for the new copy; the copy never
    // becomes the source (the source is compared above, and is the new
    // store by now).
    SettingsReplacement swap{oldTool.get(), tool_.get()};
    // If this broadcast comes back to onAppEvent it is ignored there, because it names the old
    // copy as current and not source_.
    if (services_.events)
        services_.events->broadcastAppEvent(kAppEventUserSettingsReplaced, &swap);
    // The refresh inside init announced the new copy before the swap was broadcast; this repeats
    // it for listeners that have taken the copy over since.
    return postSettingsStoreChanged(services_, tool_.get());
}

HRESULT UnwrapToolPanel::refresh()
{
    if (!tool_)
        return E_FAIL;
    Holder<IModelDocument> model;
    VM_RETURN_IF_FAILED(findActiveModelDocument(services_.components.get(), model.put()));
    if (!model)
        return E_FAIL;
    // Stored before the check below, so optimalTexelSize returns 0 while the model has no measured
    // size.
    optimal_ = model->getMinimalTexelSize();
    const std::int32_t threshold = tool_->GetInt32(kUnwrapLargeTriangleThrKey, kDefaultLargeTriangleThr);
    // The size is shown only if it was measured with the current threshold. Model statistics taken
    // at 10 fail this test once the setting is 15, and are computed again. The comparison is
    // exact, which holds for whole numbers of this size in a float.
    if (optimal_ != 0 && model->getUnwrapLargeTriangleRemovalThr() == static_cast<float>(threshold)) {
        double scaled = optimal_;
        // The result is set again on failure, so whatever the failed call may have left in
        // `scaled` is not shown.
        if (FAILED(model->scaleLength(optimal_, &scaled)))
            scaled = optimal_;
        // Turns the length into the panel's unit: 0.002 with a factor of 0.001 shows as 2. A
        // missing factor counts as 1, and a factor of 0 skips the division.
        const double factor = tool_->GetDouble(u"modelToolUnitsToMeter", 1.0);
        const double value = factor != 0 ? scaled / factor : scaled;
        // Declared outside the fallback because `unit` may point to its text until the message is
        // formatted.
        StringHolder units;
        const char16_t* unit = tool_->GetString(kUnwrapUnitsNameKey, nullptr);
        if (!unit)
            unit = loadLocalizedString(kUnitsText, units, u"units");
        // Holds the addresses of `value` and the unit's text, so both must live until the
        // formatting call returns.
        const MessageArgument arguments[] = {
            {"value", static_cast<std::uint32_t>(TemplateValueType::Double), &value},
            {"unit", static_cast<std::uint32_t>(TemplateValueType::WideText), unit},
        };
        StringHolder text;
        const char16_t* shown = formatMessageTemplate(kTexelSizeText, 2, arguments, text);
        if (!shown)
            return E_FAIL;
        VM_RETURN_IF_FAILED(tool_->SetString(kUnwrapOptimalTexelSizeKey, shown));
        VM_RETURN_IF_FAILED(tool_->SetInt32(kUnwrapButtonDisabledKey, 0));
        VM_RETURN_IF_FAILED(postSettingChanged(services_, tool_.get(), kUnwrapButtonDisabledKey));
    } else {
        // The callback handed to the statistics job captures a copy of the hooks and not this
        // controller, so it can still run after the controller is gone.
        StringHolder processing;
        VM_RETURN_IF_FAILED(tool_->SetString(kUnwrapOptimalTexelSizeKey,
                                             loadLocalizedString(kProcessingText, processing, u"< processing >")));
        // Set before the job is posted, so that the 0 written by the refresh after the job is not
        // overwritten by this 1.
        VM_RETURN_IF_FAILED(tool_->SetInt32(kUnwrapButtonDisabledKey, 1));
        VM_RETURN_IF_FAILED(postSettingChanged(services_, tool_.get(), kUnwrapButtonDisabledKey));
        // Statistics that cannot be measured close the panel.
        VM_RETURN_IF_FAILED(postUnwrapStatistics(services_, model.get(), threshold,
                                                 [hooks = hooks_] { hooks.close(kUnwrapPanelTitle); }));
    }
    // Written on both paths: 1 when the model has at least one item, otherwise 0.
    VM_RETURN_IF_FAILED(tool_->SetUInt32(kUnwrapFillTexturesKey, model->getTotalItemCount() != 0 ? 1u : 0u));
    return postSettingsStoreChanged(services_, tool_.get());
}

} // namespace vm
