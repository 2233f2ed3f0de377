// The state behind the rig creation wizard's view: the wizard's settings
// as last read from the per-user store, the rig list and rig mapping of
// the latest grouping, and the handling of the two application events that
// drive it (a settings change regroups, the grouping's end rebuilds the rig
// tree). The window parts (the tree, the detail side) are reached through
// hooks, so the state runs without a toolkit. User-interface thread only.
#pragma once

#include "applications/app/jobs/rigs/rig_detection.h"
#include "applications/app/jobs/rigs/rig_image_import.h"
#include "applications/core/properties/property_set.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vm {

// Every value starts unset (−1, no text), so the first read is a change.
struct RigWizardSettings {
    std::int32_t source = -1;
    std::int32_t groupingType = -1;
    std::int32_t cameraGroupingType = -1;
    std::int32_t ruleSize = -1;
    std::optional<std::u16string> ruleFormat;
    std::optional<std::u16string> sourcePath;
};

inline constexpr char16_t kRigDefaultRuleFormat[] = u"#rig\\#pose\\#camera.*";

// Reads, in this order: "rigSource" (1), the source path of a folder
// ("rigSrcFolder") or image-list ("rigSrcImageList") source, "rigGroupingType"
// (0), then "rigRuleSize" (2) for grouping 0 or "rigRuleFormat" for grouping 1,
// and "rigCamGroupingType" (0) last. `changed` tells whether any value was new.
// E_NOTIMPL for another grouping type, whose value is kept all the same (the
// remaining reads run in every case); E_INVALIDARG without a store.
HRESULT readRigWizardSettings(IPropertySet* store, RigWizardSettings& settings, bool* changed);

// The detection's parameters for the settings (unset values as defaults).
RigDetectionParams rigDetectionParamsFromSettings(const RigWizardSettings& settings);

struct RigWizardHooks {
    // Hands the grouping's results to the rig tree and rebuilds it.
    std::function<HRESULT(IRigList* list, IRigMapping* mapping)> rebuildTree;
    // Empties the detail side (the panel stack shown without panels).
    std::function<HRESULT()> clearDetail;
    // Requests a grouping; empty hooks use submitRigDetection.
    std::function<HRESULT(const RigDetectionParams& params, IRigList* list, IRigMapping* mapping)> regroup;
};

class RigWizardState {
public:
    RigWizardState(const AppServices& services, IPropertySet* store, RigWizardHooks hooks);

    // The first read when the window comes up: a change regroups. Failures
    // are answered but leave the state usable.
    HRESULT start();
    // kAppEventSettingChanged (data: a SettingChange or null) and
    // kAppEventRigDetection (data: the phase); any other code answers S_OK.
    HRESULT onAppEvent(std::uint32_t code, void* data);
    // Fresh empty rig list and mapping; the first failure.
    HRESULT recreateRigObjects();

    const RigWizardSettings& settings() const { return settings_; }
    IRigList* rigList() const { return list_.get(); }
    IRigMapping* rigMapping() const { return mapping_.get(); }
    // What the wizard's finish imports.
    RigImageSetup finishSetup() const;

private:
    HRESULT onSettingsChanged(void* data);
    HRESULT onGrouping(void* data);
    HRESULT regroup();

    AppServices services_;
    Holder<IPropertySet> store_;
    RigWizardHooks hooks_;
    RigWizardSettings settings_;
    Holder<IRigList> list_;
    Holder<IRigMapping> mapping_;
};

} // namespace vm
