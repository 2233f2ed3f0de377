// The application-event listener of the rig creation wizard's page: every
// event goes first to the page's options panel, then to its rig report
// (whose answer is the listener's). The page detaches it at Finish and
// before it is destroyed, so no event reaches a page being torn down.
#pragma once

#include "applications/app/context/app_services.h"
#include "applications/app/jobs/rigs/rig_wizard_state.h"
#include "applications/core/base/object_model.h"
#include "applications/core/tasks/app_event_listener.h"

#include <cstdint>
#include <functional>

namespace vm {

using RigWizardEventHandler = std::function<HRESULT(std::uint32_t code, void* data)>;

class RigWizardListener final : public ComObject<RigWizardListener, IAppEventListener> {
public:
    // Registers with the events; E_INVALIDARG without them.
    HRESULT init(const AppServices& services, RigWizardEventHandler options, RigWizardEventHandler report);

    HRESULT onAppEvent(std::uint32_t code, void* data) override;
    // Unregisters and drops both handlers; S_FALSE once detached.
    HRESULT detach();
    bool attached() const { return attached_; }

private:
    friend class ComObject<RigWizardListener, IAppEventListener>;
    ~RigWizardListener() override = default;

    Holder<IAppEvents> events_;
    RigWizardEventHandler options_;
    RigWizardEventHandler report_;
    bool attached_ = false;
};

// A registered listener with one reference. E_POINTER for a null out.
HRESULT createRigWizardListener(RigWizardListener** out, const AppServices& services, RigWizardEventHandler options,
                                RigWizardEventHandler report);

// The wizard's Finish: the listener is detached first, then the images are
// imported with the state's rigs; the import's result.
HRESULT finishRigWizard(const AppServices& services, RigWizardListener* listener, const RigWizardState& state);

} // namespace vm
