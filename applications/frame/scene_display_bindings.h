// The ribbon's scene display commands on the frame: the display switches,
// the camera scale, track length and relation-line sliders, the thumbnails
// and the component box. Their rules and handlers are the window's logic
// (ui/scene_display_commands); here they meet the ribbon's widgets and the
// current component entry's builders.
#pragma once

#include "applications/ui/command_registry.h"
#include "applications/ui/component_state_queries.h"

#include <memory>

namespace vm {

class ApplicationContext;
class RibbonBar;
class SceneDisplayHost;

class SceneDisplayBindings {
public:
    // Both are borrowed and outlive the bindings; `ribbon` may be null.
    SceneDisplayBindings(ApplicationContext& context, RibbonBar* ribbon);
    ~SceneDisplayBindings();

    // Registers every command not registered yet.
    HRESULT registerCommands(CommandRegistry& commands);
    // Puts the sliders at the values they stand for.
    void showSliderValues();
    // The inputs changed: the position priors are looked for again.
    void forgetPositionPriors() { priors_->clear(); }

private:
    class EntryHost;
    class RibbonValues;

    ApplicationContext& context_;
    RibbonBar* ribbon_;
    std::shared_ptr<PositionPriorCache> priors_;
    std::shared_ptr<SceneDisplayHost> host_;
    std::unique_ptr<RibbonValues> values_;
};

} // namespace vm
