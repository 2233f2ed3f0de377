#include "applications/app/project/control_point_store_host.h"

#include "applications/alignment/controlpoints/control_point_triangulator.h"
#include "applications/app/context/application_context.h"
#include "applications/app/settings/settings_defaults.h"

namespace vm {

namespace {

constexpr const char16_t* kEnableBadControlPoints = u"appEnableBadCps";

} // namespace

ICoordinateSystem* ContextControlPointHost::workCoordinateSystem()
{
    return context_ ? context_->workCoordinateSystem() : nullptr;
}

HRESULT ContextControlPointHost::createTriangulator(IComponent* component, IControlPointTriangulator** out)
{
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!context_ || !context_->sfmPipeline())
        return E_UNEXPECTED;
    return createControlPointTriangulator(out, component, context_->sfmPipeline());
}

bool ContextControlPointHost::enableBadControlPoints()
{
    PropertyValue fallback;
    const bool enabled = SUCCEEDED(getSettingDefault(kEnableBadControlPoints, nullptr, &fallback)) &&
                         fallback.type == PropertyValueType::Bool && (fallback.payload & 0xFF) != 0;
    IPropertySet* settings = context_ ? context_->userSettings() : nullptr;
    return settings ? settings->GetBool(kEnableBadControlPoints, enabled) : enabled;
}

void ContextControlPointHost::reportLoadError(const char16_t* text)
{
    if (context_)
        (void)context_->writeLogText(text);
}

void ContextControlPointHost::writeLog(const char16_t* text)
{
    if (context_)
        (void)context_->writeLogText(text);
}

} // namespace vm
