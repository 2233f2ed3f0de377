#include "applications/app/project/control_point_store_host.h"

#include "applications/alignment/controlpoints/control_point_triangulator.h"
#include "applications/app/context/application_context.h"

namespace vm {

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
    IPropertySet* settings = context_ ? context_->userSettings() : nullptr;
    return settings && settings->GetBool(u"appEnableBadCps", false);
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
