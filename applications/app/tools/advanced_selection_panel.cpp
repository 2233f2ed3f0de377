/*
 * Runs one panel's triangle selection buttons through a settings store, where the texts and states
 * of its rows are written and then announced by key. create must succeed first: it keeps the
 * store, calls refresh and then enables the buttons. A press reaches onValueChanged, which turns
 * the held keys into a mode and calls one of the starts, by default a job posted to the processing
 * queue. onAppEvent answers application events with a refresh, a change of button state or a
 * change of store. averageEdge_, read by refresh, scales the thresholds of later presses.
 */
#include "applications/app/tools/advanced_selection_panel.h"

#include "applications/app/context/application_context.h"
#include "applications/app/context/setting_announcement.h"
#include "applications/app/jobs/model/model_selection_tasks.h"
#include "applications/app/project/model_document_lookup.h"
#include "applications/app/settings/panel_key_sets.h"
#include "applications/core/base/string_object.h"
#include "applications/core/localisation/localized_string.h"
#include "applications/core/selection/selection_posting.h"
#include "applications/document/model/model_document.h"
#include "platform/wide_text.h"

#include <cmath>
#include <cstdio>
#include <new>
#include <string>

namespace vm {

namespace {

constexpr std::uint32_t kUnitsText = 4514;
constexpr char16_t kProcessingText[] = u"Processing...";
constexpr const char16_t* kButtonKeys[] = {kMarginalTrianglesKey, kLargestComponentKey, kLargeTrianglesKey,
                                           kSmallTrianglesKey};

std::uint32_t& liveCount()
{
    static std::uint32_t count = 0;
    return count;
}

bool blockingStage(std::uint32_t stage)
{
    return stage == kSelectionBlockingStageA || stage == kSelectionBlockingStageB;
}

// The 32-bit word `index` of an event's data; false without data.
bool dataWord(const void* data, std::uint32_t index, std::uint32_t* out)
{
    // The index is not checked against the size of the data, so a caller must know its event's
    // layout: here a begin event is read at word 0 and an end event at word 1.
    if (!data)
        return false;
    *out = static_cast<const std::uint32_t*>(data)[index];
    return true;
}

// `made` is the result of creating `task`, and a failure is passed on before the task is used.
// Callers store that result in a local first, because the order in which arguments are evaluated
// is unspecified and task.get() could otherwise be read while the holder is still empty.
HRESULT postProcessing(const AppServices& services, HRESULT made, ITask* task)
{
    VM_RETURN_IF_FAILED(made);
    return services.queues->postProcessingTask(task);
}

// "%f %ls": the length in the model-tool units, as a float.
std::u16string edgeLengthText(IModelDocument* model, double length)
{
    double scaled = length;
    if (FAILED(model->scaleLength(length, &scaled)))
        scaled = length;
    StringHolder unitName;
    double factor = 1.0;
    // A unit is used only with a name and a positive finite factor; the negated comparison also
    // turns away NaN. Otherwise name and factor are replaced together, so that a length is not
    // divided by one unit and labelled with another.
    if (FAILED(model->getUnitScale(unitName.put(), &factor)) || !stringText(unitName) || !(factor > 0) ||
        !std::isfinite(factor)) {
        factor = 1.0;
        (void)loadLocalizedString(kUnitsText, unitName, u"units");
    }
    const char16_t* unit = stringText(unitName) ? stringText(unitName) : u"units";
    char number[64];
    // A scaled length of 5 with a factor of 2 gives "2.500000", followed by the unit name.
    // Narrowing to float also bounds the text: the largest finite float prints 39 digits, a point
    // and 6 decimals, which fits the 64 bytes.
    std::snprintf(number, sizeof number, "%f", static_cast<double>(static_cast<float>(scaled / factor)));
    return utf8ToUtf16(number) + u" " + unit;
}

} // namespace

std::uint32_t advancedSelectionPanelCount() { return liveCount(); }

AdvancedSelectionStarts processingSelectionStarts(const AppServices& services)
{
    AdvancedSelectionStarts starts;
    // The starts capture `services` by value, so they can be called after the argument of this
    // function is gone.
    starts.edgeLength = [services](double threshold, bool small, std::uint32_t mode) {
        if (!services.queues)
            return E_UNEXPECTED;
        Holder<ITask> task;
        const HRESULT hr = createEdgeLengthSelectionJob(task.put(), services, nullptr, threshold, 0, mode,
                                                        small ? 1u : 0u);
        return postProcessing(services, hr, task.get());
    };
    starts.marginal = [services](std::uint32_t mode) {
        if (!services.queues)
            return E_UNEXPECTED;
        Holder<ITask> task;
        const HRESULT hr = createMarginalTrianglesJob(task.put(), services, nullptr, mode);
        return postProcessing(services, hr, task.get());
    };
    starts.largestComponent = [services](std::uint32_t mode) {
        if (!services.queues)
            return E_UNEXPECTED;
        Holder<ITask> task;
        const HRESULT hr = createLargestComponentTask(task.put(), services, nullptr, mode);
        return postProcessing(services, hr, task.get());
    };
    return starts;
}

AdvancedSelectionPanel::AdvancedSelectionPanel(Setup setup) : setup_(std::move(setup)) { ++liveCount(); }

AdvancedSelectionPanel::~AdvancedSelectionPanel() { --liveCount(); }

HRESULT AdvancedSelectionPanel::create(std::unique_ptr<AdvancedSelectionPanel>* out, Setup setup)
{
    if (!out)
        return E_POINTER;
    out->reset();
    const AdvancedSelectionStarts defaults = processingSelectionStarts(setup.services);
    if (!setup.starts.edgeLength)
        setup.starts.edgeLength = defaults.edgeLength;
    if (!setup.starts.marginal)
        setup.starts.marginal = defaults.marginal;
    if (!setup.starts.largestComponent)
        setup.starts.largestComponent = defaults.largestComponent;
    // Taken before `setup` is moved into the panel, after which its services can no longer be
    // relied on.
    IPropertySet* store = setup.services.settings ? setup.services.settings->userSettings() : nullptr;
    std::unique_ptr<AdvancedSelectionPanel> panel(new (std::nothrow) AdvancedSelectionPanel(std::move(setup)));
    if (!panel)
        return E_OUTOFMEMORY;
    if (!store)
        return E_UNEXPECTED;
    panel->store_.retain(store);
    // From here on a failure destroys the panel through its unique_ptr, which also lowers the live
    // count again.
    VM_RETURN_IF_FAILED(panel->refresh());
    VM_RETURN_IF_FAILED(panel->setButtonsEnabled(true));
    *out = std::move(panel);
    return S_OK;
}

HRESULT AdvancedSelectionPanel::getSettings(IPropertySet** out) { return store_.copyTo(out); }

HRESULT AdvancedSelectionPanel::setButtonsEnabled(bool enabled)
{
    if (!store_)
        return E_FAIL;
    for (const char16_t* key : kButtonKeys) {
        // The state is stored under the key plus the suffix, but the announcement names the bare
        // key. The first failure ends the loop, leaving earlier buttons switched and later ones as
        // they were.
        const std::u16string state = std::u16string(key) + kCommandStateSuffix;
        VM_RETURN_IF_FAILED(store_->SetBool(state.c_str(), enabled ? 1 : 0));
        VM_RETURN_IF_FAILED(postSettingChanged(setup_.services, store_.get(), key));
    }
    return S_OK;
}

HRESULT AdvancedSelectionPanel::onValueChanged(const char16_t* key, std::uint32_t rowId)
{
    if (!key)
        return S_OK;
    const std::uint32_t held = setup_.heldKeys ? setup_.heldKeys() : 0;
    const std::uint32_t mode = selectionModeFromKeys(held);
    switch (rowId) {
    case kLargeTrianglesRow:
    case kSmallTrianglesRow: {
        const double multiplier = store_ ? store_->GetDouble(kEdgeLengthMultiplierKey, kDefaultEdgeLengthMultiplier)
                                         : kDefaultEdgeLengthMultiplier;
        // The threshold is in the model's own units, not those of the displayed text: with the
        // default multiplier of 12 and an average edge of 0.5 it is 6.0. Both rows compute the
        // same value and differ only in the `small` flag.
        return setup_.starts.edgeLength(multiplier * averageEdge_, rowId == kSmallTrianglesRow, mode);
    }
    case kMarginalTrianglesRow:
        return setup_.starts.marginal(mode);
    case kLargestComponentRow:
        return setup_.starts.largestComponent(mode);
    default:
        return S_OK;
    }
}

HRESULT AdvancedSelectionPanel::refreshOrClose()
{
    const HRESULT hr = refresh();
    if (FAILED(hr) && setup_.hooks.depth() <= 1)
        setup_.hooks.close(kAdvancedSelectionPanelTitle);
    return hr;
}

HRESULT AdvancedSelectionPanel::onAppEvent(std::uint32_t code, void* data)
{
    std::uint32_t stage = 0;
    switch (code) {
    case kAppEventSettingChanged: {
        // refresh announces this same key, but only after setting it, so Contains is true by then
        // and the panel's own announcement does not start another refresh.
        const auto* change = static_cast<const SettingChange*>(data);
        // Only a reset that emptied the store shows the rows anew.
        if (!change || !change->key || textCompareAsciiNoCase(change->key, kEdgeLengthPanelDisabledKey) != 0 ||
            !store_ || store_->Contains(kEdgeLengthPanelDisabledKey))
            return S_OK;
        return refreshOrClose();
    }
    case kToolPanelModelChanged:
    case kAppEventActiveItemChanged:
    case kToolPanelComponentChanged:
        return refreshOrClose();
    case kToolPanelProcessingBegins:
        return dataWord(data, 0, &stage) && blockingStage(stage) ? setButtonsEnabled(false) : S_OK;
    case kToolPanelProcessingEnds:
        return dataWord(data, 1, &stage) && blockingStage(stage) ? setButtonsEnabled(true) : S_OK;
    case kAppEventUserSettingsReplaced: {
        const auto* replaced = static_cast<const SettingsReplacement*>(data);
        if (replaced && replaced->replacement && store_ && replaced->current == store_.get())
            store_.retain(replaced->replacement);
        return S_OK;
    }
    default:
        return S_OK;
    }
}

HRESULT AdvancedSelectionPanel::refresh()
{
    if (!store_)
        return E_FAIL;
    Holder<IModelDocument> model;
    VM_RETURN_IF_FAILED(findActiveModelDocument(setup_.services.components.get(), model.put()));
    if (!model)
        return E_FAIL;
    averageEdge_ = model->getAverageEdgeLength();
    // An average of 0 stands for one not yet known. For a known average the text is stored and
    // announced before the disabled flag is cleared, so the rows have their value by the time they
    // are enabled.
    if (averageEdge_ != 0) {
        VM_RETURN_IF_FAILED(
            store_->SetString(kAverageEdgeLengthKey, edgeLengthText(model.get(), averageEdge_).c_str()));
        VM_RETURN_IF_FAILED(postSettingChanged(setup_.services, store_.get(), kAverageEdgeLengthKey));
        VM_RETURN_IF_FAILED(store_->SetInt32(kEdgeLengthPanelDisabledKey, 0));
        return postSettingChanged(setup_.services, store_.get(), kEdgeLengthPanelDisabledKey);
    }
    VM_RETURN_IF_FAILED(store_->SetString(kAverageEdgeLengthKey, kProcessingText));
    VM_RETURN_IF_FAILED(store_->SetInt32(kEdgeLengthPanelDisabledKey, 1));
    VM_RETURN_IF_FAILED(postSettingChanged(setup_.services, store_.get(), kEdgeLengthPanelDisabledKey));
    if (!setup_.services.queues)
        return E_UNEXPECTED;
    Holder<ITask> task;
    VM_RETURN_IF_FAILED(createAverageEdgeLengthTask(task.put(), setup_.services, model.get()));
    return setup_.services.queues->postBackgroundTask(task.get());
}

} // namespace vm
