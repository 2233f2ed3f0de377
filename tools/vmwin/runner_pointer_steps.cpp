// The runner's wait for a 3-D view's gesture: the view input router
// decides a click only when no second press follows within its click time,
// so a click step waits, in real time, until the router has delivered it
// and the work it started has settled.
#include "tools/vmwin/runner.h"

#include "applications/app/context/application_context.h"
#include "applications/app/services/scene_navigation_factory.h"
#include "applications/frame/desktop_shell.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <cstdint>

namespace vm::vmwin {

namespace {

// Far above the router's click time; a router still undecided then fails
// the step.
constexpr std::int64_t kGestureLimitMilliseconds = 5000;

} // namespace

bool Runner::settleSceneGesture()
{
    ApplicationContext* context = setup_.shell->context();
    IViewInputRouter* router = context ? navigationRouter(context->navigationHost(0)) : nullptr;
    if (!router)
        return true;
    QElapsedTimer clock;
    clock.start();
    while (router->onTick() == S_FALSE) {
        if (clock.elapsed() > kGestureLimitMilliseconds)
            return false;
        QThread::msleep(5);
        QCoreApplication::processEvents();
    }
    return settle();
}

} // namespace vm::vmwin
