/*
 * Forwards application events to two handlers from registration until detach, and runs the
 * wizard's Finish. The attached_ flag guards both ends: events are passed on only while it is set,
 * and a repeated detach does nothing.
 */
#include "applications/app/jobs/rigs/rig_wizard_listener.h"

#include <utility>

namespace vm {

HRESULT RigWizardListener::init(const AppServices& services, RigWizardEventHandler options,
                                RigWizardEventHandler report)
{
    if (!services.events)
        return E_INVALIDARG;
    events_ = services.events;
    options_ = std::move(options);
    report_ = std::move(report);
    VM_RETURN_IF_FAILED(events_->addAppEventListener(this));
    // Set after the registration succeeded, so a failed init leaves detach() nothing to
    // unregister.
    attached_ = true;
    return S_OK;
}

HRESULT RigWizardListener::onAppEvent(std::uint32_t code, void* data)
{
    if (!attached_)
        return S_OK;
    if (options_)
        (void)options_(code, data);
    return report_ ? report_(code, data) : S_OK;
}

HRESULT RigWizardListener::detach()
{
    if (!attached_)
        return S_FALSE;
    // Cleared ahead of the unregister call, so an event that arrives meanwhile stops at the check
    // in onAppEvent and does not reach the emptied handlers.
    attached_ = false;
    options_ = {};
    report_ = {};
    // The events may hold the last other reference.
    Holder<RigWizardListener> self(this);
    return events_->removeAppEventListener(this);
}

HRESULT createRigWizardListener(RigWizardListener** out, const AppServices& services, RigWizardEventHandler options,
                                RigWizardEventHandler report)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    return createObject<RigWizardListener, RigWizardListener>(out, services, std::move(options), std::move(report));
}

HRESULT finishRigWizard(const AppServices& services, RigWizardListener* listener, const RigWizardState& state)
{
    if (listener)
        (void)listener->detach();
    return importImagesWithRig(services, state.finishSetup());
}

} // namespace vm
