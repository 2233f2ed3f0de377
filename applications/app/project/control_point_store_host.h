// What the project's control-point store asks of the program: the work
// coordinate system, a triangulator over a component through the project's
// front end, the "appEnableBadCps" setting, and the log.
#pragma once

#include "applications/document/controlpoints/control_point_store.h"

namespace vm {

struct AppServices;
struct IAppQueues;
struct IProjectStores;
struct ISettingsStores;

class ContextControlPointHost final : public ControlPointStoreHost {
public:
    // Borrows the stores, the settings and the log of `services`: the
    // project service this host belongs to is part of its context's wiring
    // and must not keep the context alive.
    void attach(const AppServices& services);

    ICoordinateSystem* workCoordinateSystem() override;
    HRESULT createTriangulator(IComponent* component, IControlPointTriangulator** out) override;
    bool enableBadControlPoints() override;
    void reportLoadError(const char16_t* text) override;
    void writeLog(const char16_t* text) override;

private:
    IProjectStores* stores_ = nullptr;
    ISettingsStores* settings_ = nullptr;
    IAppQueues* queues_ = nullptr;
};

} // namespace vm
