#include "applications/app/jobs/controlpoints/work_system_confirmation.h"

#include "applications/app/context/message_boxes.h"
#include "applications/app/jobs/alignment/lock_group_commands.h"
#include "applications/coordsys/coordinate_system.h"
#include "applications/core/properties/property_set.h"
#include "applications/document/controlpoints/control_point_store.h"

#include <string_view>

namespace vm {

namespace {

constexpr std::uint32_t kQuestionText = 6266;
constexpr std::uint32_t kQuestionCaption = 6265;
constexpr std::uint32_t kSetButton = 6267;
constexpr std::uint32_t kConvertButton = 6268;
constexpr std::uint32_t kCancelButton = 6269;
constexpr std::uint32_t kQuestionHeight = 240;
constexpr std::uint32_t kSetButtonColour = 33414;
constexpr std::uint32_t kQuestionBackground = 0xFFFFFF;

const char16_t* storedWorkDefinition(const AppServices& services)
{
    IPropertySet* user = services.settings ? services.settings->userSettings() : nullptr;
    return user ? user->GetString(u"CoordinateSystemWork", nullptr) : nullptr;
}

} // namespace

bool anyGroundPointHasOwnSystem(IControlPointStore* store)
{
    if (!store)
        return false;
    ControlPointStoreLock lock(store);
    const std::uint32_t count = store->getControlPointCount();
    for (std::uint32_t i = 0; i < count; ++i) {
        const ControlPoint* point = store->controlPointAt(i);
        if (point && point->type != kControlPointTie && point->coordinateSystem)
            return true;
    }
    return false;
}

HRESULT askSetWorkCoordinateSystem(const AppServices& services, const char16_t* type, const char16_t* definition,
                                   IUndoableCommand** out)
{
    if (!out)
        return E_POINTER;
    const std::int32_t answer = showCustomMessageBox(services, kQuestionText, kQuestionCaption, kQuestionHeight,
                                                     kSetButton, kSetButtonColour, kQuestionBackground, kConvertButton,
                                                     kCancelButton, false);
    if (answer == kWorkSystemAnswerSet) {
        Holder<IUndoableCommand> command;
        VM_RETURN_IF_FAILED(createSetWorkCoordinateSystemCommand(command.put(), services, type, definition));
        *out = command.detach();
        return S_OK;
    }
    if (answer == kWorkSystemAnswerConvert)
        return S_OK;
    return E_ABORT;
}

HRESULT confirmWorkCoordinateSystem(const AppServices& services, const char16_t* type, const char16_t* definition,
                                    IUndoableCommand** out)
{
    if (!out)
        return E_POINTER;
    const char16_t* stored = storedWorkDefinition(services);
    if (!stored || !*stored)
        return askSetWorkCoordinateSystem(services, type, definition, out);
    if (!definition)
        return E_INVALIDARG;
    if (std::u16string_view(stored) == std::u16string_view(definition))
        return S_OK;
    Holder<ICoordinateSystem> chosen;
    VM_RETURN_IF_FAILED(CreateCoordinateSystem(definition, chosen.put()));
    if (!chosen)
        return E_FAIL;
    bool geographic = false;
    if (SUCCEEDED(chosen->isGeographic(&geographic)) && geographic)
        return S_OK;
    IControlPointStore* store = services.stores ? services.stores->controlPointStore() : nullptr;
    if (anyGroundPointHasOwnSystem(store))
        return S_OK;
    return askSetWorkCoordinateSystem(services, type, definition, out);
}

} // namespace vm
