#include "applications/ui/panels/coordinate_system_dialog_callbacks.h"

#include "applications/app/context/context_tasks.h"
#include "applications/app/context/message_boxes.h"

namespace vm {

namespace {

constexpr std::uint32_t kOpenErrorText = 6264;
constexpr std::uint32_t kOpenErrorCaption = 6263;
constexpr std::uint32_t kOpenErrorHeight = 240;
constexpr std::uint32_t kCloseButton = 6036;
constexpr std::uint32_t kCloseButtonColour = 16;
constexpr std::uint32_t kCloseTextColour = 0xFFFFFF;

} // namespace

HRESULT refreshCoordinateSystemList(CoordinateSystemDialogLink* link)
{
    if (link && link->dialog() && !link->closing())
        (void)link->dialog()->refreshCoordinateSystemList();
    return S_OK;
}

HRESULT reportDatabaseOpenError(const AppServices& services, CoordinateSystemDialogLink*)
{
    (void)showCustomMessageBox(services, kOpenErrorText, kOpenErrorCaption, kOpenErrorHeight, kCloseButton,
                               kCloseButtonColour, kCloseTextColour, 0, 0, false);
    return S_OK;
}

HRESULT postCoordinateSystemListRefresh(const AppServices& services, CoordinateSystemDialogLink* link)
{
    return postMainCall(services.queues.get(), [held = Holder<CoordinateSystemDialogLink>(link)] {
        return refreshCoordinateSystemList(held.get());
    });
}

HRESULT postDatabaseOpenError(const AppServices& services, CoordinateSystemDialogLink* link)
{
    return postMainCall(services.queues.get(), [services, held = Holder<CoordinateSystemDialogLink>(link)] {
        return reportDatabaseOpenError(services, held.get());
    });
}

} // namespace vm
