/*
 * Answers the control-point store's requests by passing them on to the application services
 * captured in `attach`. Before `attach`, or when a service is absent, each request falls back to
 * null, an error code, the built-in default or silence.
 */
#include "applications/app/project/control_point_store_host.h"

#include "applications/alignment/controlpoints/control_point_triangulator.h"
#include "applications/app/context/app_services.h"
#include "applications/app/settings/settings_defaults.h"

namespace vm {

namespace {

constexpr const char16_t* kEnableBadControlPoints = u"appEnableBadCps";

} // namespace

void ContextControlPointHost::attach(const AppServices& services)
{
    // Plain pointers without a reference: the services must outlive this host or be replaced by
    // another `attach`.
    stores_ = services.stores.get();
    settings_ = services.settings.get();
    queues_ = services.queues.get();
}

ICoordinateSystem* ContextControlPointHost::workCoordinateSystem()
{
    return stores_ ? stores_->workCoordinateSystem() : nullptr;
}

HRESULT ContextControlPointHost::createTriangulator(IComponent* component, IControlPointTriangulator** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // A triangulator can't be built without the project's pipeline, so its absence is an error
    // rather than a null result with success.
    if (!stores_ || !stores_->sfmPipeline())
        return E_UNEXPECTED;
    return createControlPointTriangulator(out, component, stores_->sfmPipeline());
}

bool ContextControlPointHost::enableBadControlPoints()
{
    // The built-in default is looked up first because it serves twice: as the fallback for the
    // user's settings and as the answer when there are none. A default that is missing or not a
    // Bool counts as false. Only the low byte of the payload holds the value.
    PropertyValue fallback;
    const bool enabled = SUCCEEDED(getSettingDefault(kEnableBadControlPoints, nullptr, &fallback)) &&
                         fallback.type == PropertyValueType::Bool && (fallback.payload & 0xFF) != 0;
    IPropertySet* settings = settings_ ? settings_->userSettings() : nullptr;
    return settings ? settings->GetBool(kEnableBadControlPoints, enabled) : enabled;
}

void ContextControlPointHost::reportLoadError(const char16_t* text)
{
    // Load errors go to the same log as ordinary messages, and a failed write is ignored.
    if (queues_)
        (void)queues_->writeLogText(text);
}

void ContextControlPointHost::writeLog(const char16_t* text)
{
    if (queues_)
        (void)queues_->writeLogText(text);
}

} // namespace vm
