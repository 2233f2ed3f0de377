// What the project's control-point store asks of the program: the work
// coordinate system, a triangulator over a component through the context's
// front end, the "appEnableBadCps" setting, and the log.
#pragma once

#include "applications/document/controlpoints/control_point_store.h"

namespace vm {

class ApplicationContext;

class ContextControlPointHost final : public ControlPointStoreHost {
public:
    void attach(ApplicationContext* context) { context_ = context; }

    ICoordinateSystem* workCoordinateSystem() override;
    HRESULT createTriangulator(IComponent* component, IControlPointTriangulator** out) override;
    bool enableBadControlPoints() override;
    void reportLoadError(const char16_t* text) override;
    void writeLog(const char16_t* text) override;

private:
    ApplicationContext* context_ = nullptr;
};

} // namespace vm
