/*
 * Keeps the wizard's settings and its rig objects in step with the user store. start() and the
 * settings event read the store into settings_, and a changed value leads on to a fresh list and
 * mapping and a grouping requested for them. The grouping's event then hands the same two objects
 * to the tree, and finishSetup() offers them for import.
 */
#include "applications/app/jobs/rigs/rig_wizard_state.h"

#include "applications/app/context/application_context.h"
#include "applications/core/base/out_of_memory.h"

#include <utility>

namespace vm {
namespace {

bool storeInt(std::int32_t& field, std::int32_t value)
{
    if (field == value)
        return false;
    field = value;
    return true;
}

// A null text counts as empty, but an unset field differs from an empty one, so the first read of
// an empty path is still a change. The flag is raised here and not cleared, which lets one flag
// collect several reads.
HRESULT storeText(std::optional<std::u16string>& field, const char16_t* text, bool& changed)
{
    const char16_t* value = text ? text : u"";
    if (field && *field == value)
        return S_OK;
    return answerOutOfMemory([&] {
        field = std::u16string(value);
        changed = true;
        return S_OK;
    });
}

} // namespace

HRESULT readRigWizardSettings(IPropertySet* store, RigWizardSettings& settings, bool* changed)
{
    bool any = false;
    if (changed)
        *changed = false;
    if (!store)
        return E_INVALIDARG;
    HRESULT result = S_OK;
    any |= storeInt(settings.source, store->GetInt32(u"rigSource", 1));
    if (settings.source == 2 || settings.source == 3) {
        const char16_t* key = settings.source == 2 ? u"rigSrcFolder" : u"rigSrcImageList";
        const HRESULT hr = storeText(settings.sourcePath, store->GetString(key, u""), any);
        if (FAILED(hr))
            result = hr;
    }
    any |= storeInt(settings.groupingType, store->GetInt32(u"rigGroupingType", 0));
    if (settings.groupingType == 0) {
        any |= storeInt(settings.ruleSize, store->GetInt32(u"rigRuleSize", 2));
    } else if (settings.groupingType == 1) {
        const HRESULT hr = storeText(settings.ruleFormat, store->GetString(u"rigRuleFormat", kRigDefaultRuleFormat),
                                     any);
        // The first failure is the one answered, while the reads go on so that the later settings
        // are still brought up to date.
        if (FAILED(hr) && SUCCEEDED(result))
            result = hr;
    } else if (SUCCEEDED(result)) {
        result = E_NOTIMPL;
    }
    any |= storeInt(settings.cameraGroupingType, store->GetInt32(u"rigCamGroupingType", 0));
    if (changed)
        *changed = any;
    return result;
}

RigDetectionParams rigDetectionParamsFromSettings(const RigWizardSettings& settings)
{
    RigDetectionParams params;
    // A negative value means unset and gets the default the store read uses: source 1, groupings
    // 0, rule size 2.
    params.source = settings.source < 0 ? 1 : settings.source;
    params.groupingType = settings.groupingType < 0 ? 0 : settings.groupingType;
    params.cameraGroupingType = settings.cameraGroupingType < 0 ? 0 : settings.cameraGroupingType;
    params.tupleSize = settings.ruleSize < 0 ? 2 : settings.ruleSize;
    params.pattern = settings.ruleFormat ? *settings.ruleFormat : std::u16string(kRigDefaultRuleFormat);
    if (params.source == 2 || params.source == 3)
        params.sourcePath = settings.sourcePath ? *settings.sourcePath : std::u16string();
    return params;
}

RigWizardState::RigWizardState(const AppServices& services, IPropertySet* store, RigWizardHooks hooks)
    : services_(services), store_(store), hooks_(std::move(hooks))
{
}

HRESULT RigWizardState::start()
{
    bool changed = false;
    VM_RETURN_IF_FAILED(readRigWizardSettings(store_.get(), settings_, &changed));
    // Reached when the store holds what was read before; the list and mapping stay as they are.
    if (!changed)
        return S_FALSE;
    VM_RETURN_IF_FAILED(recreateRigObjects());
    return regroup();
}

HRESULT RigWizardState::onAppEvent(std::uint32_t code, void* data)
{
    if (code == kAppEventSettingChanged)
        return onSettingsChanged(data);
    if (code == kAppEventRigDetection)
        return onGrouping(data);
    return S_OK;
}

HRESULT RigWizardState::recreateRigObjects()
{
    // Both are dropped before either is made, so a failed creation cannot leave a new list beside
    // an old mapping.
    list_.reset();
    mapping_.reset();
    VM_RETURN_IF_FAILED(createRigListObject(list_.put()));
    return createRigMapping(mapping_.put());
}

RigImageSetup RigWizardState::finishSetup() const
{
    RigImageSetup setup;
    setup.list = list_.get();
    setup.mapping = mapping_.get();
    setup.source = settings_.source;
    if (settings_.sourcePath)
        setup.folder = *settings_.sourcePath;
    return setup;
}

HRESULT RigWizardState::onSettingsChanged(void* data)
{
    // A null payload names no store and therefore leads to a read; a change in another store is
    // ignored.
    if (data && static_cast<const SettingChange*>(data)->store != store_.get())
        return S_OK;
    bool changed = false;
    const HRESULT hr = readRigWizardSettings(store_.get(), settings_, &changed);
    if (FAILED(hr) || !changed)
        return hr;
    // The objects are replaced before the grouping is requested, because regroup() passes on
    // whatever the two holders contain.
    VM_RETURN_IF_FAILED(recreateRigObjects());
    VM_RETURN_IF_FAILED(regroup());
    return hooks_.clearDetail ? hooks_.clearDetail() : S_OK;
}

HRESULT RigWizardState::onGrouping(void* data)
{
    // The data points to the phase number, and only phase 1 rebuilds the tree.
    if (!data || *static_cast<const std::int32_t*>(data) != 1)
        return S_OK;
    return hooks_.rebuildTree ? hooks_.rebuildTree(list_.get(), mapping_.get()) : S_OK;
}

HRESULT RigWizardState::regroup()
{
    RigDetectionParams params;
    // Copying the texts into the parameters can run out of memory, which is answered as a result
    // here.
    VM_RETURN_IF_FAILED(answerOutOfMemory([&] {
        params = rigDetectionParamsFromSettings(settings_);
        return S_OK;
    }));
    if (hooks_.regroup)
        return hooks_.regroup(params, list_.get(), mapping_.get());
    return submitRigDetection(services_, params, list_.get(), mapping_.get());
}

} // namespace vm
